// The user's default language from the POSIX locale of the environment.
#include "platform/kernel/locale.h"

#include <gtest/gtest.h>

#include "tests/registry/temp_registry.h"

namespace {

// One environment to test: an empty string is a variable set to nothing, nullptr one that is not
// set at all. Both rows must fall through to the next variable, but by different paths.
struct LocaleCase {
  const char* lcAll;  // nullptr: not set
  const char* lcMessages;
  const char* lang;
  LANGID expected;
};

TEST(UserDefaultLanguage, FollowsTheFirstLocaleVariableThatIsSet) {
  const LocaleCase cases[] = {
      {"de_DE.UTF-8", nullptr, nullptr, 0x0407},
      {"de_CH.UTF-8", nullptr, nullptr, 0x0807},
      {"fr_FR", nullptr, nullptr, 0x040C},
      {"es_ES.UTF-8", nullptr, nullptr, 0x0C0A},
      {"en_US.UTF-8", nullptr, nullptr, 0x0409},
      {"C", nullptr, nullptr, 0x0409},
      // LC_ALL before LC_MESSAGES before LANG; an empty one does not count.
      {"fr_FR.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", 0x040C},
      {"", "de_CH.UTF-8", "fr_FR.UTF-8", 0x0807},
      {nullptr, nullptr, "fr_FR.UTF-8", 0x040C},
      {nullptr, "", "de_AT", 0x0C07},
      {nullptr, nullptr, nullptr, 0x0409},
      {"", "", "", 0x0409},
  };
  for (const LocaleCase& c : cases) {
    // An unset variable prints as "-", so a failing row is told apart from one whose variable is
    // set but empty.
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcMessages ? c.lcMessages : "-")
                 << " / " << (c.lang ? c.lang : "-"));
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv messages("LC_MESSAGES", c.lcMessages);
    ScopedEnv lang("LANG", c.lang);
    // Held at Italian in each round: were LC_CTYPE consulted, the row with nothing set would give
    // 0x0410 instead of 0x0409.
    ScopedEnv ctype("LC_CTYPE", "it_IT.UTF-8");  // names no language of messages
    EXPECT_EQ(GetUserDefaultLangID(), c.expected);
  }
}

// A LANGID holds the primary language in its low ten bits and the sublanguage above them: 0x0807
// is 2 << 10 | 7. An unknown territory keeps the language (de_XX gives 0x0407, as de does), an
// unknown language gives 0x0409, and "deutsch" must not match by its first two letters.
TEST(UserDefaultLanguage, MapsLanguageAndTerritoryOfALocaleName) {
  const struct {
    const char* name;
    LANGID expected;
  } cases[] = {
      {"de_DE", 0x0407},       {"de_CH.UTF-8", 0x0807}, {"de_DE@euro", 0x0407},
      {"de", 0x0407},          {"de_XX", 0x0407},       {"DE_de.utf8", 0x0407},
      {"en_GB.UTF-8", 0x0809}, {"fr_CA", 0x0C0C},       {"fr_CH", 0x100C},
      {"es_MX", 0x080A},       {"es", 0x0C0A},          {"pt_BR", 0x0416},
      {"it_IT", 0x0410},       {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
      {"xx_YY", 0x0409},       {"deutsch", 0x0409},     {"", 0x0409},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LangIdFromLocaleName(c.name), c.expected) << c.name;
  }
}

}  // namespace
