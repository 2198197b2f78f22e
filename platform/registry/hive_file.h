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
// Comment lines (starting with ';') and blank lines are kept where they stand.
//
// Text is written between quotes (with \\ and \" escaped) only when that gives back exactly the
// stored bytes: a REG_SZ of valid UTF-8 without control characters, ending in its one NUL.
// Every other value is written as hex bytes with its type, so any value survives a save and a
// load byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/win_types.h"

namespace registry_detail {

struct HiveValue {
  std::string name;  // empty: the default value
  DWORD type = 0;
  std::string data;  // the stored bytes
  // The comment and blank lines that stood in the file just before the value, each with its
  // line end: a save writes them back in the same place.
  std::string leading;

  HiveValue() = default;
  HiveValue(std::string valueName, DWORD valueType, std::string bytes, std::string before = "")
      : name(std::move(valueName)),
        type(valueType),
        data(std::move(bytes)),
        leading(std::move(before)) {}
};

struct HiveKey {
  std::string name;
  std::vector<HiveValue> values;
  std::vector<std::unique_ptr<HiveKey>> children;
  // The comment and blank lines before the key's section. A key the program makes is set off
  // from the one before by a blank line, as an export does.
  std::string leading = "\n";
  // The key has a section of its own. A key that a file names only as the parent of another
  // (and the root) gets one on a save only once it holds values.
  bool listed = false;

  HiveKey() = default;
  HiveKey(const HiveKey& other);  // copies the whole tree below
  HiveKey& operator=(const HiveKey& other);
  HiveKey(HiveKey&&) = default;
  HiveKey& operator=(HiveKey&&) = default;

  HiveKey* FindChild(std::string_view childName) const;
  // A new listed child.
  HiveKey& AddChild(std::string_view childName);
  HiveValue* FindValue(std::string_view valueName);
  const HiveValue* FindValue(std::string_view valueName) const;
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
  // The comment and blank lines after the last value or section; a new file ends in a blank
  // line.
  std::string trailing = "\n";

  // The key at the given path, or nullptr.
  HiveKey* Find(const std::vector<std::string>& path);
  const HiveKey* Find(const std::vector<std::string>& path) const;
  // The key at the given path, created with its missing parents; *created tells whether any
  // key was added.
  HiveKey& Create(const std::vector<std::string>& path, bool* created);
};

// Parses the text of a hive file for the named root, in time linear in its length. False when
// the text is not a complete hive of that root: no REGEDIT4 line, a line that does not parse
// (as a line cut short does not), or a section of another root; *error (when given) then says
// which line and why, for the user who mends the file.
bool ParseHive(std::string_view text, std::string_view rootName, Hive* hive,
               std::string* error = nullptr);

// The text of the hive. Comment and blank lines read from a file come back where they stood,
// so a file that is saved unchanged keeps its bytes (but for a byte order mark and CR line
// ends, which are dropped).
std::string SerializeHive(const Hive& hive);

}  // namespace registry_detail
