// File names between the toolkit's strings and the bytes the system knows them by. A name that
// is not valid UTF-8 has no exact string form; where only a string is at hand, such a name is
// refused, never replaced by a look-alike. Private to the layer.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

// The bytes of the file that `path` (absolute, as the toolkit shows it) stands for. False, with
// errno set (EILSEQ), when the string cannot stand for exactly one name: it holds what the
// system's encoding cannot carry, or a part of it reads the same as another name in its folder
// (a name that is not valid UTF-8 is shown with replacement characters).
bool ExactFileName(const QString& path, std::string& bytes);

// The bytes of a local file URL's path, from its percent-encoded form, which keeps every byte.
std::string LocalFileBytes(const QUrl& url);
