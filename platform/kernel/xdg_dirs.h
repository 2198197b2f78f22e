// Where a user's files belong: the home folder and the XDG base folders, always as absolute
// paths, so that a later change of the current folder (a file dialog makes one) cannot move
// them.
#pragma once

#include <string>

// The current folder, or empty when it cannot be read.
std::string CurrentFolder();

// path itself when absolute; otherwise path taken from the current folder. Empty when path is
// empty or the current folder cannot be read.
std::string AbsolutePath(const std::string& path);

// The home folder: $HOME (made absolute), else the password database's entry; empty when
// neither gives one.
std::string HomeFolder();

// A per-user XDG base folder: the variable when it holds an absolute path (a relative one is
// ignored, as the XDG rules say), else the home folder followed by belowHome ("/.config",
// "/.local/state"). Empty when no home folder is known.
std::string XdgUserFolder(const char* variable, const char* belowHome);

// Makes the folder and its missing parents, each for the user alone (mode 0700), and makes each
// new one last by flushing the folder that holds it. Gives back 0, or the error number (ENOTDIR
// when something other than a folder stands in the way).
int MakeUserFolders(const std::string& folder);

// Flushes a folder's entries to disk, so that a file just made or renamed in it survives a
// crash. True also where the file system has nothing to flush.
bool SyncFolder(const std::string& folder);
