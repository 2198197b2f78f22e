// theLanguage reads the stored language while the program starts, before main: the registry
// record it reads through must already be filled then, whatever order the objects were linked.
#include <gtest/gtest.h>

#include <string>

#include "tests/registry/run_program.h"
#include "tests/registry/temp_registry.h"

namespace {

TEST(StartupOrder, TheLanguageAtStartIsTheStoredOne) {
  const struct {
    const char* what;
    const char* userHive;  // nullptr: none
    const char* usersHive;
    const char* locale;
    const char* printed;  // language id and offset
  } cases[] = {
      {"stored German, French user",
       "[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"
       "\"Language\"=\"GER\"\n",
       nullptr, "fr_FR.UTF-8", "7 1000\n"},
      {"stored French for the default user, German user", nullptr,
       "[HKEY_USERS\\.DEFAULT\\Software\\Corvane\\Velloq Settings]\n\"Language\"=\"FRE\"\n",
       "de_DE.UTF-8", "12 2000\n"},
      {"nothing stored, Swiss German user", nullptr, nullptr, "de_CH.UTF-8", "7 1000\n"},
      {"nothing stored, Spanish user", nullptr, nullptr, "es_ES.UTF-8", "9 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    ScopedEnv locale("LC_ALL", c.locale);
    if (c.userHive) registry.WriteHive("user.reg", std::string("REGEDIT4\n\n") + c.userHive);
    if (c.usersHive) registry.WriteHive("users.reg", std::string("REGEDIT4\n\n") + c.usersHive);
    std::string printed;
    ASSERT_EQ(RunProgram(STARTUP_PROBE, {}, &printed), 0);
    EXPECT_EQ(printed, c.printed);
  }
}

}  // namespace
