// The registry calls over the hive files: keys, typed values, sizes, where the files live and
// what happens to a file that is damaged or read-only.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/registry/temp_registry.h"

namespace {

// Results are signed LONG and the error codes are compared as DWORD, so the cast keeps both sides
// of an EXPECT_EQ unsigned.
DWORD Code(LONG result) {
  return static_cast<DWORD>(result);
}

const BYTE* AsBytes(const char* text) {
  return reinterpret_cast<const BYTE*>(text);
}

// Returns 0 when the file can't be examined, so a missing file fails the mode comparison without a
// check of its own. The mask keeps the permission bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Stores one named value under HKEY_CURRENT_USER\<subKey>, creating the key.
LONG Store(const char* subKey, const char* name, DWORD type, const std::string& bytes) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyA(HKEY_CURRENT_USER, subKey, &key);
  if (result != ERROR_SUCCESS) return result;
  // Stores exactly the bytes given and adds no NUL. Callers that want terminated text pass it
  // along, as in std::string("old", 4).
  result =
      RegSetValueExA(key, name, 0, type, AsBytes(bytes.data()), static_cast<DWORD>(bytes.size()));
  // The key is closed whether or not the value was stored, and the caller gets the result of the
  // store, not of the close.
  RegCloseKey(key);
  return result;
}

TEST(Registry, OpenFindsOnlyWhatExistsAndCreateMakesEveryParent) {
  TempRegistry registry;
  HKEY key = nullptr;
  EXPECT_EQ(Code(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Corvane", &key)), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(registry.Files().empty()) << "opening must not create anything";

  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Corvane\\Lumeno", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Lookup ignores case and accepts one trailing backslash, so the last spelling opens the same
  // key as the one created above.
  for (const char* path : {"Software", "Software\\Corvane", "software\\CORVANE\\lumeno\\"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A key opened from an open key, and bad paths.
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &parent), ERROR_SUCCESS);
  // Paths are relative to the open key, so this reaches Software\Corvane\Lumeno.
  EXPECT_EQ(RegOpenKeyA(parent, "Corvane\\Lumeno", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // An empty path component is an error at the start and in the middle, even though a single
  // backslash at the end is accepted.
  EXPECT_EQ(Code(RegOpenKeyA(parent, "\\Corvane", &key)), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Code(RegCreateKeyA(parent, "A\\\\B", &key)), ERROR_BAD_PATHNAME);
  RegCloseKey(parent);

  // Compares the whole file. Parents come before their children, each with its own section, and
  // the spelling is the one used at creation and not that of the later lookup. The refused A\\B
  // must not have left a key A behind.
  EXPECT_EQ(registry.ReadHive("user.reg"),
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n\n");
}

// A value of 6 bytes ("hello" plus NUL) is queried without a buffer, with one byte too few and
// with exactly enough room. The size parameter goes in as capacity and comes out as the size
// needed, so it has to be set again before each call that relies on it.
TEST(Registry, QueryReportsTheSizeItNeedsAndRefusesASmallBuffer) {
  TempRegistry registry;
  ASSERT_EQ(Store("K", "Name", REG_SZ, std::string("hello", 6)), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "K", &key), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the call succeeds even with a size of 0. This is how a caller learns how much
  // to allocate.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_SZ);

  BYTE buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  size = 5;
  // The lower-case name also shows that value names are matched without regard to case.
  EXPECT_EQ(Code(RegQueryValueExA(key, "name", nullptr, nullptr, buffer, &size)), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[0], 0xAA) << "a refused query leaves the buffer alone";

  size = 6;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("hello", 6));

  EXPECT_EQ(Code(RegQueryValueExA(key, "Missing", nullptr, nullptr, buffer, &size)),
            ERROR_FILE_NOT_FOUND);
  // A buffer without a size gives the call no capacity to respect, so it is refused.
  EXPECT_EQ(Code(RegQueryValueExA(key, "Name", nullptr, nullptr, buffer, nullptr)),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// Values must survive the trip through the text form of the hive with type and length intact. Text
// stored without a NUL comes back without one: "GER" stays 3 bytes and the empty value stays 0
// bytes.
TEST(Registry, ValuesComeBackByteForByte) {
  TempRegistry registry;
  std::string allBytes;
  // Every byte value once, including NUL, newline, quote and backslash, which a text file could
  // easily mangle.
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Folder", REG_SZ,
       std::string("/home/j\xC3\xBCrgen/Eigene Filme/\xC3\x84rger \\ \"a\"") + '\0'},
      {"NoNul", REG_SZ, "GER"},
      {"Empty", REG_SZ, ""},
      {"Binary", REG_BINARY, allBytes},
      {"Expand", REG_EXPAND_SZ, std::string("%HOME%\\x") + '\0'},
      {"Number", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"", REG_SZ, std::string("default") + '\0'},
  };
  // All values go in before the first is read, so each store also has to keep the ones written
  // before it.
  for (const auto& c : cases) ASSERT_EQ(Store("Software\\Bytes", c.name, c.type, c.bytes), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Bytes", &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[300];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(buffer, size), c.bytes);
  }
  RegCloseKey(key);
  EXPECT_NE(registry.ReadHive("user.reg")
                .find("\"Folder\"=\"/home/j\xC3\xBCrgen/Eigene Filme/"
                      "\xC3\x84rger \\\\ \\\"a\\\"\"\n"),
            std::string::npos)
      << "text stays readable in the file";
}

// These calls reach the default value of a sub key by path, without opening it. Unlike
// RegQueryValueExA they promise terminated text, so their size can be larger than what was stored.
TEST(Registry, DefaultValueOfASubKey) {
  TempRegistry registry;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\T", &key), ERROR_SUCCESS);

  // The length argument is 0, yet the whole text is stored: for REG_SZ the length comes from the
  // string. The missing keys Sub and Sub\Deeper are created on the way.
  EXPECT_EQ(RegSetValueA(key, "Sub\\Deeper", REG_SZ, "text", 0), ERROR_SUCCESS);
  char buffer[16] = {};
  LONG size = sizeof buffer;
  EXPECT_EQ(RegQueryValueA(key, "Sub\\Deeper", buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5);
  EXPECT_STREQ(buffer, "text");

  size = 4;
  EXPECT_EQ(Code(RegQueryValueA(key, "Sub\\Deeper", buffer, &size)), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5);
  size = sizeof buffer;
  // Sub exists only as the parent of Deeper. A key without a default value and a missing key give
  // the same error, so a caller can't tell them apart by the code.
  EXPECT_EQ(Code(RegQueryValueA(key, "Sub", buffer, &size)), ERROR_FILE_NOT_FOUND)
      << "a key without a default value has nothing to read";
  EXPECT_EQ(Code(RegQueryValueA(key, "Nowhere", buffer, &size)), ERROR_FILE_NOT_FOUND);
  // The default value can be set through this call only as text, so REG_BINARY is refused.
  EXPECT_EQ(Code(RegSetValueA(key, "Sub", REG_BINARY, "x", 1)), ERROR_INVALID_PARAMETER);

  // A default value stored without its NUL still reads as terminated text.
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyA(key, "Sub", &sub), ERROR_SUCCESS);
  // A null name stands for the default value. The count of 3 leaves out the terminator on purpose.
  ASSERT_EQ(RegSetValueExA(sub, nullptr, 0, REG_SZ, AsBytes("abc"), 3), ERROR_SUCCESS);
  // Fills the buffer with a letter, so the NUL found below must come from the query and not from
  // old contents.
  std::memset(buffer, 'x', sizeof buffer);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueA(key, "Sub", buffer, &size), ERROR_SUCCESS);
  // Three stored bytes plus the NUL that the query adds.
  EXPECT_EQ(size, 4);
  EXPECT_STREQ(buffer, "abc");
  RegCloseKey(sub);
  RegCloseKey(key);
}

TEST(Registry, RefusesHandlesItDidNotGive) {
  TempRegistry registry;
  HKEY key = nullptr;
  // Real, readable memory that is no key, so the call has to recognise the handle itself and can't
  // count on a null check.
  int notAKey[4] = {};
  for (HKEY bogus : {static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(notAKey)}) {
    EXPECT_EQ(Code(RegOpenKeyA(bogus, "A", &key)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Code(RegSetValueExA(bogus, "A", 0, REG_SZ, AsBytes("a"), 2)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Code(RegCloseKey(bogus)), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(Code(RegOpenKeyA(HKEY_CURRENT_USER, "A", nullptr)), ERROR_INVALID_PARAMETER);
  // Root keys are constants and not opened handles, so code that closes whatever key it was given
  // also works with a root.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS) << "closing a root key is harmless";
  EXPECT_TRUE(registry.Files().empty());
}

// A write under one root touches that root's hive and lock file only, and each hive names its own
// root in its section headers.
TEST(Registry, EachRootHasItsOwnFile) {
  TempRegistry registry;
  const struct {
    HKEY root;
    const char* file;
    const char* section;
  } roots[] = {
      {HKEY_CURRENT_USER, "user.reg", "[HKEY_CURRENT_USER\\Software\\X]\n\"V\"=\"1\"\n"},
      {HKEY_USERS, "users.reg", "[HKEY_USERS\\Software\\X]\n\"V\"=\"1\"\n"},
      {HKEY_LOCAL_MACHINE, "machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"V\"=\"1\"\n"},
  };
  for (const auto& r : roots) {
    SCOPED_TRACE(r.file);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(r.root, "Software\\X", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, AsBytes("1"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(registry.ReadHive(r.file).find(r.section), std::string::npos);
    // Settings can hold personal paths, so a new hive is readable and writable by its owner alone.
    EXPECT_EQ(ModeOf(registry.Hive(r.file)), 0600u);
  }
  // The lock files stay in the folder after the writes are done, so code that lists the folder
  // must expect them.
  EXPECT_EQ(registry.Files(),
            (std::vector<std::string>{"machine.reg", "machine.reg.lock", "user.reg",
                                      "user.reg.lock", "users.reg", "users.reg.lock"}));
}

// A damaged hive keeps what the user had in it: nothing reads from it and nothing replaces it,
// until someone mends or removes the file.
TEST(Registry, AHiveThatDoesNotParseIsNeverOverwritten) {
  // Cut inside quoted text, after half a byte of a hex list, and inside a section header.
  const char* const damaged[] = {
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\K]\n\"LastDirectory\"=\"/home/an",
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\K]\n\"Flags\"=hex:01,0",
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\K",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    TempRegistry registry;
    registry.WriteHive("user.reg", text);

    HKEY key = nullptr;
    // Reads only have to fail; which error they give is left open here. The writes below must
    // report ERROR_BADDB.
    EXPECT_NE(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\K", &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_NE(RegQueryValueExA(HKEY_CURRENT_USER, "V", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    // A write rewrites the hive from what was loaded. If a hive that does not parse were treated
    // as empty, this call would replace the user's settings with a single new key.
    EXPECT_EQ(Code(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key)), ERROR_BADDB);
    EXPECT_EQ(Code(RegSetValueExA(HKEY_CURRENT_USER, "V", 0, REG_SZ, AsBytes("x"), 2)),
              ERROR_BADDB);
    EXPECT_EQ(Code(RegSetValueA(HKEY_CURRENT_USER, "Software\\K", REG_SZ, "x", 0)), ERROR_BADDB);
    EXPECT_EQ(registry.ReadHive("user.reg"), text);
  }
}

// An empty file (made with touch, or emptied by hand) has nothing to lose and must not block
// every later save.
TEST(Registry, AnEmptyHiveFileReadsAsEmptyAndTakesAWrite) {
  TempRegistry registry;
  registry.WriteHive("user.reg", "");
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\K", &key), ERROR_SUCCESS);
  // The file lacks even the REGEDIT4 line, but with no content there is nothing a write could
  // destroy, so it is not treated as damaged.
  EXPECT_EQ(Code(RegSetValueA(HKEY_CURRENT_USER, "Software\\K", REG_SZ, "x", 0)), ERROR_SUCCESS);
  EXPECT_NE(registry.ReadHive("user.reg").find("[HKEY_CURRENT_USER\\Software\\K]"),
            std::string::npos);
}

TEST(Registry, MakesAMissingFolderForTheUserOnTheFirstWrite) {
  TempRegistry base;
  const std::string dir = base.Dir() + "/not/yet";
  // Two folder levels are missing, so the first write has to create the parent as well as the
  // registry folder.
  ScopedEnv env("SABREL_REGISTRY_DIR", dir.c_str());

  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
  EXPECT_FALSE(PathExists(base.Dir() + "/not")) << "a read creates nothing";

  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ModeOf(base.Dir() + "/not"), 0700u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/user.reg"), 0600u);
}

// Like a file without any write bit, a read-only hive or folder refuses writes, for root too.
TEST(Registry, AReadOnlyHiveIsReadButNotWritten) {
  TempRegistry registry;
  ASSERT_EQ(Store("K", "V", REG_SZ, std::string("old", 4)), ERROR_SUCCESS);
  const std::string before = registry.ReadHive("user.reg");
  // Replacing a file by renaming needs write permission on its folder only, and root passes
  // permission checks anyway, so the hive's own write bits have to be looked at explicitly.
  ASSERT_EQ(::chmod(registry.Hive("user.reg").c_str(), 0444), 0);

  EXPECT_EQ(Code(Store("K", "V", REG_SZ, std::string("new", 4))), ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry.ReadHive("user.reg"), before);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "K", &key), ERROR_SUCCESS);
  char buffer[8];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "old");
  RegCloseKey(key);

  // Makes the file writable again before locking the folder, so that the second refusal can only
  // come from the folder's mode.
  ASSERT_EQ(::chmod(registry.Hive("user.reg").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(registry.Dir().c_str(), 0555), 0);
  EXPECT_EQ(Code(Store("K", "V", REG_SZ, std::string("new", 4))), ERROR_ACCESS_DENIED);
  ::chmod(registry.Dir().c_str(), 0700);
  EXPECT_EQ(registry.ReadHive("user.reg"), before);
}

// Without SABREL_REGISTRY_DIR the user's hive goes to XDG_CONFIG_HOME, or to .config under HOME
// when that is unset. The shared hives are searched along XDG_CONFIG_DIRS.
TEST(Registry, WithoutARegistryFolderTheHivesFollowTheXdgFolders) {
  TempRegistry base;
  ScopedEnv noDir("SABREL_REGISTRY_DIR", nullptr);
  const std::string home = base.Dir() + "/home";
  ScopedEnv homeEnv("HOME", home.c_str());
  const std::string first = base.Dir() + "/etc1";
  const std::string second = base.Dir() + "/etc2";
  // The relative entry stands first on purpose: if it were not skipped, the new users.reg at the
  // end would be made there and not in etc1.
  const std::string dirs = "relative/ignored:" + first + ":" + second;
  ScopedEnv dirsEnv("XDG_CONFIG_DIRS", dirs.c_str());
  ::mkdir(second.c_str(), 0700);
  ::mkdir((second + "/sabrel").c_str(), 0700);
  // Only the second folder has a machine.reg, and the first does not even exist yet, so the search
  // must go on past a missing folder.
  WriteText(second + "/sabrel/machine.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"V\"=\"from etc2\"\n");

  {
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ASSERT_EQ(Store("Software\\X", "V", REG_SZ, std::string("home", 5)), ERROR_SUCCESS);
    EXPECT_TRUE(PathExists(home + "/.config/sabrel/user.reg"));
  }
  const std::string config = base.Dir() + "/config";
  // HOME is still set and its hive already holds "home", so this also shows that XDG_CONFIG_HOME
  // takes precedence.
  ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
  ASSERT_EQ(Store("Software\\X", "V", REG_SZ, std::string("config", 7)), ERROR_SUCCESS);
  EXPECT_NE(ReadText(config + "/sabrel/user.reg").find("\"V\"=\"config\""), std::string::npos);

  // The shared hives: read from the first folder of the list that has the file ...
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\X", &key), ERROR_SUCCESS);
  char buffer[16];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "from etc2");
  RegCloseKey(key);
  // ... and one that exists nowhere is made in the first.
  ASSERT_EQ(RegCreateKeyA(HKEY_USERS, ".DEFAULT", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The first usable folder had to be created for this, together with its sabrel folder.
  EXPECT_TRUE(PathExists(first + "/sabrel/users.reg"));
}

// A hive kept elsewhere through a symbolic link (a dotfiles folder) is updated where it is.
TEST(Registry, AWriteFollowsASymbolicLinkToTheHive) {
  TempRegistry registry;
  const std::string target = registry.Dir() + "/kept";
  ::mkdir(target.c_str(), 0700);
  WriteText(target + "/user.reg", "REGEDIT4\n\n");
  ASSERT_EQ(::symlink((target + "/user.reg").c_str(), registry.Hive("user.reg").c_str()), 0);

  ASSERT_EQ(Store("K", "V", REG_SZ, std::string("x", 2)), ERROR_SUCCESS);
  struct stat info;
  // lstat looks at the link itself, where stat would follow it. A write that renamed a new file
  // onto the link's path would leave a plain file here and the old contents in the target.
  ASSERT_EQ(::lstat(registry.Hive("user.reg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(ReadText(target + "/user.reg").find("\"V\"=\"x\""), std::string::npos);
}

}  // namespace
