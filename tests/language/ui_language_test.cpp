// The language in force: chosen at start from the stored code or the user's default language,
// changed by a pick, and stored, all through the real hive files and a controlled locale.
#include "language/ui_language.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/registry/temp_registry.h"

namespace {

// Ends with the newline, so that a search for this string plus a value line matches only when the
// value stands directly below its section.
const std::string kSection = "[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n";
const std::string kDefaultSection = "[HKEY_USERS\\.DEFAULT\\Software\\Corvane\\Velloq Settings]\n";

// Builds a whole user hive around one value line: signature, blank line, section, value. The
// caller passes the line without its newline.
std::string UserHive(const std::string& languageLine) {
  return "REGEDIT4\n\n" + kSection + languageLine + "\n";
}

// The stored state and locale before the start, and the language and string offset that must come
// out.
struct StartCase {
  const char* what;
  std::string userHive;  // empty: no file
  std::string usersHive;
  const char* locale;  // LC_ALL
  WORD langId;
  LONG offset;
};

// A value that can be read settles the matter even when it is no known code: "ger", "German" and
// the empty string all give English, whatever the locale. Only when nothing usable comes back, as
// with a value too long for the buffer or a damaged hive, does the locale decide. The hex(1) row
// holds the bytes of FRE with no terminating zero.
TEST(UILanguage, StartsWithTheStoredChoiceElseTheUserDefault) {
  const StartCase cases[] = {
      {"nothing stored, German (Germany)", "", "", "de_DE.UTF-8", LANG_GERMAN, 1000},
      {"nothing stored, German (Switzerland)", "", "", "de_CH.UTF-8", LANG_GERMAN, 1000},
      {"nothing stored, French", "", "", "fr_FR.UTF-8", LANG_FRENCH, 2000},
      {"nothing stored, Spanish", "", "", "es_ES.UTF-8", LANG_ENGLISH, 0},
      {"nothing stored, no locale", "", "", "C", LANG_ENGLISH, 0},
      {"stored GER wins over French", UserHive("\"Language\"=\"GER\""), "", "fr_FR.UTF-8",
       LANG_GERMAN, 1000},
      {"stored FRE", UserHive("\"Language\"=\"FRE\""), "", "de_DE.UTF-8", LANG_FRENCH, 2000},
      {"stored ENG wins over German", UserHive("\"Language\"=\"ENG\""), "", "de_DE.UTF-8",
       LANG_ENGLISH, 0},
      {"stored ger", UserHive("\"Language\"=\"ger\""), "", "de_DE.UTF-8", LANG_ENGLISH, 0},
      {"stored German", UserHive("\"Language\"=\"German\""), "", "fr_FR.UTF-8", LANG_ENGLISH, 0},
      {"stored empty", UserHive("\"Language\"=\"\""), "", "fr_FR.UTF-8", LANG_ENGLISH, 0},
      {"stored without its NUL", UserHive("\"Language\"=hex(1):46,52,45"), "", "de_DE.UTF-8",
       LANG_FRENCH, 2000},
      {"stored for the default user only", "",
       "REGEDIT4\n\n" + kDefaultSection + "\"Language\"=\"FRE\"\n", "de_DE.UTF-8", LANG_FRENCH,
       2000},
      {"longer than the buffer: the user default decides",
       UserHive("\"Language\"=\"" + std::string(80, 'G') + "\""), "", "de_DE.UTF-8", LANG_GERMAN,
       1000},
      {"a damaged hive reads as nothing stored", "REGEDIT4\n\n" + kSection + "\"Language\"=\"GE",
       "", "fr_FR.UTF-8", LANG_FRENCH, 2000},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    ScopedEnv locale("LC_ALL", c.locale);
    if (!c.userHive.empty()) registry.WriteHive("user.reg", c.userHive);
    if (!c.usersHive.empty()) registry.WriteHive("users.reg", c.usersHive);
    // Taken after the hives are in place, so that any file the constructor adds shows up as a
    // difference.
    const auto files = registry.Files();

    // The constructor does the reading and choosing, so the hives and the locale must be set
    // before this line.
    CUILanguage language;
    EXPECT_EQ(language.m_wLangId, c.langId);
    EXPECT_EQ(language.m_nOffset, c.offset);
    EXPECT_EQ(registry.Files(), files) << "start-up writes nothing";
    EXPECT_EQ(registry.ReadHive("user.reg"), c.userHive);
  }
}

// The low byte of the version number is the major version: 3 ignores the locale and gives English,
// 4 uses it. The result is still the full id 0x0807, territory included; the start-up test shows
// it reduced to LANG_GERMAN.
TEST(UILanguage, TheUserDefaultCountsOnlyFromVersionFourOn) {
  ScopedEnv locale("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(CUILanguage::CandidateLanguage(0x00000003), LANG_ENGLISH);
  EXPECT_EQ(CUILanguage::CandidateLanguage(0x00000004), 0x0807);
  EXPECT_EQ(CUILanguage::CandidateLanguage(GetVersion()), 0x0807);
}

// The match is exact: a longer word, a trailing blank, an empty code and a null pointer all end in
// English.
TEST(UILanguage, SelectsByTheExactCodeElseEnglish) {
  const struct {
    const char* code;
    WORD langId;
    LONG offset;
  } cases[] = {{"GER", LANG_GERMAN, 1000},  {"FRE", LANG_FRENCH, 2000}, {"ENG", LANG_ENGLISH, 0},
               {"GERMAN", LANG_ENGLISH, 0}, {"GER ", LANG_ENGLISH, 0},  {"", LANG_ENGLISH, 0},
               {nullptr, LANG_ENGLISH, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "null");
    CUILanguage language;
    // Starts from French with its offset, so a call that changed nothing would fail in the rows
    // that expect English or German.
    language.m_wLangId = LANG_FRENCH;
    language.m_nOffset = 2000;
    language.SelectByCode(c.code);
    EXPECT_EQ(language.m_wLangId, c.langId);
    EXPECT_EQ(language.m_nOffset, c.offset);
  }
}

// LANG_SPANISH has no row, so the write is refused before any hive file is created. Resolve then
// replaces both the id and the deliberately wrong offset of 1000 with those of English.
TEST(UILanguage, AnIdInNoRowIsNeitherKeptNorStored) {
  TempRegistry registry;
  CUILanguage language;
  language.m_wLangId = LANG_SPANISH;
  EXPECT_FALSE(language.WriteToRegistry());
  EXPECT_TRUE(registry.Files().empty());
  language.m_nOffset = 1000;
  language.Resolve();
  EXPECT_EQ(language.m_wLangId, LANG_ENGLISH);
  EXPECT_EQ(language.m_nOffset, 0);
}

// The picker's order: set the id, Resolve, WriteToRegistry. The value is written even when it
// would select the same language again, as the stored form it must have.
TEST(UILanguage, APickIsStoredEvenWhenItIsTheLanguageInForce) {
  // Each row starts in German, but from a different source: the default user's hive, a value of
  // raw bytes (47 45 52 00 is GER), and the proper string form.
  const struct {
    const char* what;
    std::string userHive;
    std::string usersHive;
  } cases[] = {
      {"German from the default user only", "",
       "REGEDIT4\n\n" + kDefaultSection + "\"Language\"=\"GER\"\n"},
      {"German stored as bytes", UserHive("\"Language\"=hex:47,45,52,00"), ""},
      {"German stored", UserHive("\"Language\"=\"GER\""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    ScopedEnv locale("LC_ALL", "fr_FR.UTF-8");
    if (!c.userHive.empty()) registry.WriteHive("user.reg", c.userHive);
    if (!c.usersHive.empty()) registry.WriteHive("users.reg", c.usersHive);
    CUILanguage language;
    ASSERT_EQ(language.m_wLangId, LANG_GERMAN);
    // Zeroed because the first row has no user.reg: stat fails there, the inode number stays 0,
    // and the file created later is sure to differ.
    struct stat before = {};
    ::stat(registry.Hive("user.reg").c_str(), &before);

    language.m_wLangId = LANG_GERMAN;
    language.Resolve();
    EXPECT_TRUE(language.WriteToRegistry());
    struct stat after = {};
    ASSERT_EQ(::stat(registry.Hive("user.reg").c_str(), &after), 0);
    // In the last row the content is the same before and after, so only a new inode number proves
    // that the hive was written again.
    EXPECT_NE(after.st_ino, before.st_ino) << "the hive was not rewritten";
    const std::string file = registry.ReadHive("user.reg");
    EXPECT_NE(file.find(kSection + "\"Language\"=\"GER\"\n"), std::string::npos) << file;
    EXPECT_EQ(registry.ReadHive("users.reg"), c.usersHive) << "the default user is not written";
  }
}

// The choice in memory does not depend on the write. WriteToRegistry answers false for an id
// without a row, but true here although the file kept its old content.
TEST(UILanguage, APickThatCannotBeStoredStaysInForce) {
  TempRegistry registry;
  const std::string before = UserHive("\"Language\"=\"GER\"");
  registry.WriteHive("user.reg", before);
  ASSERT_EQ(::chmod(registry.Hive("user.reg").c_str(), 0444), 0);

  CUILanguage language;
  language.m_wLangId = LANG_FRENCH;
  language.Resolve();
  EXPECT_TRUE(language.WriteToRegistry()) << "a failed write is not reported";
  EXPECT_EQ(language.m_wLangId, LANG_FRENCH);
  EXPECT_EQ(language.m_nOffset, 2000);
  EXPECT_EQ(registry.ReadHive("user.reg"), before);
}

}  // namespace
