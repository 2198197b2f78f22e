// One hive in memory, and its text form: the registry export format that starts with the line
// REGEDIT4, so that a user can read and edit the file and import it elsewhere.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Corvane\Lumeno]
//   "LastDirectory"="/home/anna/Videos"
//   @="default value"
//   "Count"=dword:0000002a
//   "Blob"=hex:00,ff,10
//   "Other"=hex(2):25,48,00
//
// Text is written between quotes (with \\ and \" escaped) only when that gives back exactly the
// stored bytes: a REG_SZ of valid UTF-8 without control characters, ending in its one NUL.
// Every other value is written as hex bytes with its type, so any value survives a save and a
// load byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/win_types.h"

namespace registry_detail {

struct HiveValue {
  std::string name;  // empty: the default value
  DWORD type = 0;
  std::string data;  // the stored bytes
};

struct HiveKey {
  std::string name;
  std::vector<HiveValue> values;
  std::vector<std::unique_ptr<HiveKey>> children;

  HiveKey* FindChild(std::string_view childName) const;
  HiveKey& AddChild(std::string_view childName);
  HiveValue* FindValue(std::string_view valueName);
};

// Names compare without regard to ASCII case.
bool NamesEqual(std::string_view a, std::string_view b);

// A key path split at its backslashes. Empty components (a leading or doubled backslash) and
// control characters make the path invalid; one trailing backslash is allowed. A null or
// empty path gives no components.
bool SplitKeyPath(const char* path, std::vector<std::string>* components);

struct Hive {
  std::string rootName;  // "HKEY_CURRENT_USER", ...
  HiveKey root;

  // The key at the given path, or nullptr.
  HiveKey* Find(const std::vector<std::string>& path);
  // The key at the given path, created with its missing parents; *created tells whether any
  // key was added.
  HiveKey& Create(const std::vector<std::string>& path, bool* created);
};

// Parses the text of a hive file for the named root. False when the text is not a complete
// hive of that root: no REGEDIT4 line, a line that does not parse (as a line cut short does
// not), or a section of another root.
bool ParseHive(std::string_view text, std::string_view rootName, Hive* hive);

std::string SerializeHive(const Hive& hive);

}  // namespace registry_detail
