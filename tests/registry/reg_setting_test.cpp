// ReadRegSetting and WriteRegSetting over the real hive files: each case starts from hive files
// written by hand and, where the stored form matters, reads the file back.
#include "io/reg_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/registry/temp_registry.h"

namespace {

constexpr char kHeader[] = "REGEDIT4\n\n";
const std::string kLong246(246, 'k');  // ".DEFAULT\" plus this is 255 characters
const std::string kLong247(247, 'k');  // one more than the path buffer holds

// Builds one section as the hive writer lays it out: the bracketed path, the value lines, then an
// empty line. Each entry in lines must bring its own newline. With lines empty the result is the
// bare key, which is how the write cases describe parents without values. The write cases search
// the stored file for this exact text.
std::string Section(const std::string& root, const std::string& path, const std::string& lines) {
  return "[" + root + "\\" + path + "]\n" + lines + "\n";
}

// One read and its expected outcome. The buffer is 64 bytes in every case; capacity is only what
// the call is told, so it can be smaller than the real memory.
struct ReadCase {
  const char* what;
  std::string userHive;   // user.reg before the read; empty: no file
  std::string usersHive;  // users.reg
  HKEY root;
  std::string subKey;
  const char* valueName;
  DWORD type;
  bool nullSize;
  DWORD capacity;
  LONG result;
  std::string buffer;  // expected start of the buffer; the rest must be untouched
  // Text counts include the NUL, so "/srv" gives 5. A read that finds nothing leaves the caller's
  // 64 in place, while a buffer that is too small gets the size needed: "eleven char" is 11
  // characters plus the NUL, hence 12.
  DWORD size;          // expected count (when given)
};

// The explicit length keeps zero bytes. Bytes("/srv", 5) takes the literal's own terminator as its
// fifth byte, so n may be at most the literal's length plus one.
std::string Bytes(const char* text, std::size_t n) {
  return std::string(text, n);
}

// Uses the machine's own byte order, because the calls exchange numbers as an integer in memory
// and not as hive text.
std::string NumberBytes(std::int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Covers where a value is looked up and how each type code delivers it. A miss under
// HKEY_CURRENT_USER is retried under HKEY_USERS\.DEFAULT with the same sub key; other roots get
// one attempt. The number code reads the default text of the sub key named by the value name, so
// "-17" under K\Count arrives as a four-byte integer.
TEST(ReadRegSetting, ReadsWithItsFallbackAndItsTypeCodes) {
  const std::string lumeno = "Software\\Corvane\\Lumeno";
  const std::string cu = "HKEY_CURRENT_USER";
  const std::string hu = "HKEY_USERS";
  // Four distinct bytes, as wide as a number, so a refused read or a number without digits can be
  // seen to have left them alone.
  const std::string filled = "\x11\x22\x33\x44";  // what the buffer holds before a read
  const ReadCase cases[] = {
      {"value under the current user",
       kHeader + Section(cu, lumeno, "\"LastDirectory\"=\"/home/anna\"\n"), "", HKEY_CURRENT_USER,
       lumeno, "LastDirectory", REG_SZ, false, 64, 1, Bytes("/home/anna", 11), 11},
      {"value only under the default user", "",
       kHeader + Section(hu, ".DEFAULT\\" + lumeno, "\"LastDirectory\"=\"/srv\"\n"),
       HKEY_CURRENT_USER, lumeno, "LastDirectory", REG_SZ, false, 64, 1, Bytes("/srv", 5), 5},
      {"current user wins over the default user",
       kHeader + Section(cu, lumeno, "\"LastDirectory\"=\"/mine\"\n"),
       kHeader + Section(hu, ".DEFAULT\\" + lumeno, "\"LastDirectory\"=\"/srv\"\n"),
       HKEY_CURRENT_USER, lumeno, "LastDirectory", REG_SZ, false, 64, 1, Bytes("/mine", 6), 6},
      {"key present, value missing: falls back", kHeader + Section(cu, lumeno, "\"Other\"=\"x\"\n"),
       kHeader + Section(hu, ".DEFAULT\\" + lumeno, "\"LastDirectory\"=\"/srv\"\n"),
       HKEY_CURRENT_USER, lumeno, "LastDirectory", REG_SZ, false, 64, 1, Bytes("/srv", 5), 5},
      {"the local machine has no fallback", "",
       kHeader + Section(hu, ".DEFAULT\\" + lumeno, "\"LastDirectory\"=\"/srv\"\n"),
       HKEY_LOCAL_MACHINE, lumeno, "LastDirectory", REG_SZ, false, 64, 0, filled, 64},
      {"no second fallback from the default user", "",
       kHeader + Section(hu, ".DEFAULT\\" + lumeno, "\"LastDirectory\"=\"/srv\"\n"), HKEY_USERS,
       lumeno, "LastDirectory", REG_SZ, false, 64, 0, filled, 64},
      {"the stored type is not checked", kHeader + Section(cu, "K", "\"V\"=hex:01,02\n"), "",
       HKEY_CURRENT_USER, "K", "V", REGSET_TEXT, false, 64, 1, Bytes("\x01\x02", 2), 2},
      {"number without digits: read, buffer unchanged",
       kHeader + Section(cu, "K\\Count", "@=\"abc\"\n"), "", HKEY_CURRENT_USER, "K", "Count",
       REGSET_DEFAULT_NUMBER, false, 64, 1, filled, 4},
      {"number -17", kHeader + Section(cu, "K\\Count", "@=\"-17\"\n"), "", HKEY_CURRENT_USER, "K",
       "Count", REGSET_DEFAULT_NUMBER, false, 64, 1, NumberBytes(-17), 4},
      {"number missing everywhere", "", "", HKEY_CURRENT_USER, "K", "Count", REGSET_DEFAULT_NUMBER,
       false, 64, 0, filled, 64},
      {"default text of a sub key", kHeader + Section(cu, "K\\Name", "@=\"hello\"\n"), "",
       HKEY_CURRENT_USER, "K", "Name", REGSET_DEFAULT_TEXT, false, 64, 1, Bytes("hello", 6), 6},
      {"dword with a null size", kHeader + Section(cu, "K", "\"N\"=dword:0000002a\n"), "",
       HKEY_CURRENT_USER, "K", "N", REG_DWORD, true, 0, 1, NumberBytes(42), 4},
      {"text with a null size has no room", kHeader + Section(cu, "K", "\"V\"=\"x\"\n"), "",
       HKEY_CURRENT_USER, "K", "V", REG_SZ, true, 0, 0, filled, 0},
      {"type code 5 is refused", kHeader + Section(cu, "K", "\"V\"=\"x\"\n"), "", HKEY_CURRENT_USER,
       "K", "V", 5, false, 64, 0, filled, 64},
      // The first query reports the 21 bytes it needed; the fallback must still get only the
      // 8 the buffer holds.
      {"fallback keeps the caller's capacity",
       kHeader + Section(cu, "K", "\"V\"=\"twenty characters...\"\n"),
       kHeader + Section(hu, ".DEFAULT\\K", "\"V\"=\"eleven char\"\n"), HKEY_CURRENT_USER, "K", "V",
       REG_SZ, false, 8, 0, filled, 12},
      {"default path of 255 characters", "",
       kHeader + Section(hu, ".DEFAULT\\" + kLong246, "\"V\"=\"deep\"\n"), HKEY_CURRENT_USER,
       kLong246, "V", REG_SZ, false, 64, 1, Bytes("deep", 5), 5},
      {"default path of 256 characters is refused", "",
       kHeader + Section(hu, ".DEFAULT\\" + kLong247, "\"V\"=\"deep\"\n"), HKEY_CURRENT_USER,
       kLong247, "V", REG_SZ, false, 64, 0, filled, 64},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Constructed inside the loop, so that no case can find a value written for an earlier one.
    TempRegistry registry;
    // An empty string means that the hive does not exist at all, which is not the same as an empty
    // hive file.
    if (!c.userHive.empty()) registry.WriteHive("user.reg", c.userHive);
    if (!c.usersHive.empty()) registry.WriteHive("users.reg", c.usersHive);
    // Taken after the hives are in place, so a file that the read itself adds, such as a lock
    // file, shows up as a difference.
    const auto before = registry.Files();

    char buffer[64];
    // Fill first, then lay the four marker bytes over the start; in the other order the fill would
    // wipe them out.
    std::memset(buffer, 0x5A, sizeof buffer);
    std::memcpy(buffer, filled.data(), filled.size());
    // Where the capacity is 8, the other 56 bytes still belong to the buffer, so a write past the
    // stated size is caught by the pattern check below.
    DWORD size = c.capacity;
    EXPECT_EQ(ReadRegSetting(c.root, c.subKey.c_str(), c.valueName, buffer, c.type,
                             c.nullSize ? nullptr : &size),
              c.result);
    // With a null size the call has nowhere to report a count, and the local variable says nothing
    // about the result.
    if (!c.nullSize) {
      EXPECT_EQ(size, c.size);
    }
    // Compares by length and not as a C string, so the terminator and the zero bytes of a number
    // count too.
    EXPECT_EQ(std::string(buffer, c.buffer.size()), c.buffer);
    // The first four bytes hold the markers and not 0x5A, so the scan can't start before byte 4.
    // The two-byte binary value is therefore scanned from 4, and "/home/anna" with its NUL from
    // 11.
    std::size_t untouched = std::max(c.buffer.size(), filled.size());
    for (std::size_t i = untouched; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " written";
    }
    EXPECT_EQ(registry.Files(), before) << "a read changes no file";
  }
}

// One write to HKEY_CURRENT_USER and the state it must leave behind. An empty expectInFile marks a
// refusal, which is then checked against the hive as it was before.
struct WriteCase {
  const char* what;
  std::string userHive;  // user.reg before; empty: no file
  const char* subKey;
  const char* valueName;
  std::string data;  // text, bytes, or a number's four bytes
  DWORD type;
  bool nullSize;
  // Only binary data takes its length from here. Text is measured by its NUL, so 100 characters
  // are stored although this is 0.
  DWORD sizeIn;
  LONG result;
  // On success this is the number of bytes stored, not of bytes passed in: the number 42 becomes
  // "42" plus NUL, so 3, and -17 gives 4. A refused write leaves sizeIn unchanged, as with 7 for
  // the overlong text.
  DWORD sizeOut;
  std::string expectInFile;  // must appear in user.reg afterwards; empty: file unchanged
};

// Each type code has its own stored form, and text has a limit of 100 characters: text100 is
// stored with a count of 101, while text101 is refused instead of being shortened.
TEST(WriteRegSetting, StoresEachTypeCodeInItsForm) {
  const std::string cu = "HKEY_CURRENT_USER";
  const std::string text100(100, 'a');
  const std::string text101(101, 'b');
  // The refused cases start from this hive, so that there is content which a wrong write would
  // damage.
  const std::string previous = kHeader + Section(cu, "K", "\"V\"=\"previous\"\n");
  const WriteCase cases[] = {
      {"text of 100 characters", previous, "K", "V", text100, REG_SZ, false, 0, 1, 101,
       "\"V\"=\"" + text100 + "\"\n"},
      {"text of 101 characters is refused", previous, "K", "V", text101, REG_SZ, false, 7, 0, 7,
       ""},
      {"missing key and parents are created", "", "Software\\Corvane\\Velloq Settings", "Language",
       "GER", REG_SZ, false, 0, 1, 4,
       Section(cu, "Software", "") + Section(cu, "Software\\Corvane", "") +
           Section(cu, "Software\\Corvane\\Velloq Settings", "\"Language\"=\"GER\"\n")},
      {"number 42 as default text", "", "K", "Count", NumberBytes(42), REGSET_DEFAULT_NUMBER, false,
       0, 1, 3, Section(cu, "K\\Count", "@=\"42\"\n")},
      {"number -17 as default text", "", "K", "Count", NumberBytes(-17), REGSET_DEFAULT_NUMBER,
       false, 0, 1, 4, Section(cu, "K\\Count", "@=\"-17\"\n")},
      {"default text of a sub key", "", "K", "Name", "hello", REGSET_DEFAULT_TEXT, false, 0, 1, 6,
       Section(cu, "K\\Name", "@=\"hello\"\n")},
      {"named text", "", "K", "V", "x y", REGSET_TEXT, false, 0, 1, 4,
       Section(cu, "K", "\"V\"=\"x y\"\n")},
      {"expandable text", "", "K", "V", "%H%", REG_EXPAND_SZ, false, 0, 1, 4,
       Section(cu, "K", "\"V\"=hex(2):25,48,25,00\n")},
      {"dword", "", "K", "N", NumberBytes(42), REG_DWORD, false, 0, 1, 4,
       Section(cu, "K", "\"N\"=dword:0000002a\n")},
      {"binary with its count", "", "K", "B", Bytes("\x00\xff\x0a", 3), REG_BINARY, false, 3, 1, 3,
       Section(cu, "K", "\"B\"=hex:00,ff,0a\n")},
      {"binary of no bytes is refused", previous, "K", "B", "abc", REG_BINARY, false, 0, 0, 0, ""},
      {"binary with a null size is refused", previous, "K", "B", "abc", REG_BINARY, true, 0, 0, 0,
       ""},
      {"text with a null size", "", "K", "V", "ok", REG_SZ, true, 0, 1, 0,
       Section(cu, "K", "\"V\"=\"ok\"\n")},
      {"type code 5 is refused", previous, "K", "V", "x", 5, false, 9, 0, 9, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    if (!c.userHive.empty()) registry.WriteHive("user.reg", c.userHive);
    const auto filesBefore = registry.Files();

    DWORD size = c.sizeIn;
    // std::string keeps a NUL behind its contents, so the same pointer serves as terminated text,
    // as counted bytes or as the four bytes of a number.
    const void* data = c.data.data();
    EXPECT_EQ(WriteRegSetting(HKEY_CURRENT_USER, c.subKey, c.valueName, data, c.type,
                              c.nullSize ? nullptr : &size),
              c.result);
    if (!c.nullSize) {
      EXPECT_EQ(size, c.sizeOut);
    }
    // Both checks are needed: the list of names shows a file that was added, the contents show a
    // change inside the existing one.
    if (c.expectInFile.empty()) {
      EXPECT_EQ(registry.Files(), filesBefore) << "a refused write touches nothing";
      EXPECT_EQ(registry.ReadHive("user.reg"), c.userHive);
    } else {
      const std::string file = registry.ReadHive("user.reg");
      // A search and not a comparison of the whole file, since creating K\Count also writes a
      // section for its parent K that the case does not mention.
      EXPECT_NE(file.find(c.expectInFile), std::string::npos) << file;
      EXPECT_FALSE(PathExists(registry.Hive("users.reg"))) << "a write never falls back";
    }
  }
}

// The size is 4 and not 0, so the binary case is refused for its null data and not for an empty
// count.
TEST(WriteRegSetting, RefusesMissingData) {
  TempRegistry registry;
  DWORD size = 4;
  for (DWORD type : {REGSET_DEFAULT_TEXT, REG_SZ, REG_BINARY, REG_DWORD, REGSET_DEFAULT_NUMBER}) {
    EXPECT_EQ(WriteRegSetting(HKEY_CURRENT_USER, "K", "V", nullptr, type, &size), 0);
  }
  // Key K does not exist here, so the data has to be checked before the key is created; otherwise
  // a hive would be left behind.
  EXPECT_TRUE(registry.Files().empty());
}

// These names are the address of settings already stored on disk. Changing one makes the existing
// value unreachable, so they are pinned here as literals.
TEST(RegSettings, TheTwoRecordsNameTheirValues) {
  const struct {
    const CRegSetting& record;
    const char* subKey;
    const char* valueName;
  } records[] = {
      {g_regLastDirectory, "Software\\Corvane\\Lumeno", "LastDirectory"},
      {g_regLanguage, "Software\\Corvane\\Velloq Settings", "Language"},
  };
  for (const auto& r : records) {
    EXPECT_EQ(r.record.m_hRoot, HKEY_CURRENT_USER);
    EXPECT_STREQ(r.record.m_pszSubKey, r.subKey);
    EXPECT_STREQ(r.record.m_pszValueName, r.valueName);
    EXPECT_EQ(r.record.m_nType, REG_SZ);
  }
  CRegSetting machine;
  // With FALSE as the second argument the record belongs to the local machine, unlike the two
  // records above, which belong to the current user.
  EXPECT_EQ(machine.Set("S", FALSE, "V", REGSET_TEXT).m_hRoot, HKEY_LOCAL_MACHINE);
}

// A folder name with umlauts and spaces, written and read through the LastDirectory record.
TEST(RegSettings, TheLastFolderComesBackEqual) {
  TempRegistry registry;
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "d" of "dte" would become part of \xA4. The "r" after \xBC is no hex digit and
  // needs no split.
  const char folder[] =
      "/home/j\xC3\xBCrgen/Meine Videos/St\xC3\xA4"
      "dte 2024";
  const CRegSetting& r = g_regLastDirectory;
  // Text may be written with a null size, as its length comes from the NUL.
  ASSERT_EQ(WriteRegSetting(r.m_hRoot, r.m_pszSubKey, r.m_pszValueName, folder, r.m_nType, nullptr),
            1);
  char buffer[256] = {};
  DWORD size = sizeof buffer;
  ASSERT_EQ(ReadRegSetting(r.m_hRoot, r.m_pszSubKey, r.m_pszValueName, buffer, r.m_nType, &size),
            1);
  EXPECT_STREQ(buffer, folder);
  // sizeof folder counts the terminator, and so does the size reported by the read.
  EXPECT_EQ(size, sizeof folder);
}

}  // namespace
