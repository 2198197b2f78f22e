// The hive files as the user meets them: where they are put, what a save leaves of the user's
// own lines and files, that another program's change is read, and what is said about a file
// that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "io/reg_setting.h"
#include "tests/registry/temp_registry.h"

namespace {

const char kLumeno[] = "Software\\Corvane\\Lumeno";

std::string Read(const char* name = "LastDirectory") {
  char buffer[128] = {};
  DWORD size = sizeof buffer - 1;
  if (ReadRegSetting(HKEY_CURRENT_USER, kLumeno, name, buffer, REG_SZ, &size) == 0) {
    return "(nothing)";
  }
  return buffer;
}

bool Write(const std::string& text, const char* name = "LastDirectory") {
  return WriteRegSetting(HKEY_CURRENT_USER, kLumeno, name, text.c_str(), REG_SZ, nullptr) == 1;
}

// Goes into a folder for the scope, as Browse does, and comes back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) {
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) m_old = here;
    Go(folder);
  }
  ~ScopedCurrentFolder() { Go(m_old); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  static void Go(const std::string& folder) { EXPECT_EQ(::chdir(folder.c_str()), 0) << folder; }

 private:
  std::string m_old;
};

// What this process writes to stderr during the scope.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    m_file = std::tmpfile();
    ::dup2(::fileno(m_file), STDERR_FILENO);
  }
  ~CapturedStderr() { Stop(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string Text() {
    Stop();
    return m_text;
  }

 private:
  void Stop() {
    if (m_file == nullptr) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    std::rewind(m_file);
    char buffer[1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, got);
    std::fclose(m_file);
    m_file = nullptr;
  }

  int m_saved = -1;
  std::FILE* m_file = nullptr;
  std::string m_text;
};

// Browse changes the current folder to the one the user chose; with a relative HOME or
// SABREL_REGISTRY_DIR the settings must stay where they were when the program started, and
// nothing may appear in the video folder.
TEST(HiveStore, AChangeOfFolderDoesNotMoveTheSettings) {
  TempRegistry base;
  const struct {
    const char* what;
    const char* registryDir;  // nullptr: unset
    const char* configHome;
    std::string home;
    const char* hive;  // where user.reg must be, below the folder the program started in
  } cases[] = {
      {"relative HOME", nullptr, nullptr, "home", "home/.config/sabrel/user.reg"},
      {"relative XDG_CONFIG_HOME is ignored", nullptr, "config", "home2",
       "home2/.config/sabrel/user.reg"},
      {"relative SABREL_REGISTRY_DIR", "settings", nullptr, base.Dir() + "/home3",
       "settings/user.reg"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string start = base.Dir() + "/start" + std::to_string(++round);
    const std::string videos = start + "/Videos";
    ASSERT_EQ(::mkdir(start.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(videos.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((videos + "/deeper").c_str(), 0700), 0);
    ScopedEnv registryDir("SABREL_REGISTRY_DIR", c.registryDir);
    ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
    ScopedEnv home("HOME", c.home.c_str());

    ScopedCurrentFolder inStart(start);
    EXPECT_EQ(Read(), "(nothing)");  // the program starts and reads its settings
    ScopedCurrentFolder::Go(videos);
    EXPECT_TRUE(Write(videos));
    EXPECT_EQ(Read(), videos);
    ScopedCurrentFolder::Go(videos + "/deeper");
    EXPECT_TRUE(Write("/second", "Other"));
    EXPECT_EQ(Read("Other"), "/second");

    EXPECT_TRUE(PathExists(start + "/" + c.hive));
    EXPECT_EQ(FolderNames(videos), std::vector<std::string>{"deeper"});
    EXPECT_TRUE(FolderNames(videos + "/deeper").empty());
  }
}

// The user's notes in the file and the user's own files beside it outlive every save; only
// what a killed writer of this program left behind is cleared away.
TEST(HiveStore, ASaveKeepsTheUsersLinesAndFiles) {
  TempRegistry registry;
  registry.WriteHive("user.reg",
                     "REGEDIT4\n"
                     "; my settings, see the wiki\n"
                     "\n"
                     "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n"
                     "; the archive disk\n"
                     "\"LastDirectory\"=\"/media/archive\"\n"
                     "\n"
                     "; end of my settings\n");
  const char* const mine[] = {
      "user.reg.tmp.keep",    "user.reg.tmp.",          "user.reg.tmp.123",
      "user.reg.tmp.123.abc", "user.reg.tmp.x1.abcdef", "user.reg.tmp.123.abcdef.bak",
      "user.reg.bak"};
  for (const char* name : mine) registry.WriteHive(name, std::string("kept: ") + name);
  registry.WriteHive("user.reg.tmp.4242.Ab3xYz", "REGEDIT4\n[HKEY_CURRENT_USER\\Half");

  ASSERT_TRUE(Write("/media/new"));
  ASSERT_TRUE(Write("GER", "Added"));
  ASSERT_TRUE(Write("/media/newer"));

  EXPECT_EQ(registry.ReadHive("user.reg"),
            "REGEDIT4\n"
            "; my settings, see the wiki\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n"
            "; the archive disk\n"
            "\"LastDirectory\"=\"/media/newer\"\n"
            "\"Added\"=\"GER\"\n"
            "\n"
            "; end of my settings\n");
  for (const char* name : mine) {
    EXPECT_EQ(registry.ReadHive(name), std::string("kept: ") + name) << name;
  }
  EXPECT_FALSE(PathExists(registry.Hive("user.reg.tmp.4242.Ab3xYz")))
      << "a killed writer's temporary file stays behind";
}

// Reads come from memory while the file is unchanged; a change made in place, within the same
// second and at the same size, is still read.
TEST(HiveStore, AChangeInPlaceIsReadAtOnce) {
  TempRegistry registry;
  const std::string before = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n";
  registry.WriteHive("user.reg", before + "\"LastDirectory\"=\"/one\"\n");
  EXPECT_EQ(Read(), "/one");
  EXPECT_EQ(Read(), "/one");
  registry.WriteHive("user.reg", before + "\"LastDirectory\"=\"/two\"\n");
  EXPECT_EQ(Read(), "/two");
  registry.WriteHive("user.reg", before + "\"LastDirectory\"=\"/three\"\n");
  EXPECT_EQ(Read(), "/three");
}

// A damaged hive is said once per process, with its path and the reason, however often it is
// met; it is never overwritten.
TEST(HiveStore, AnUnreadableHiveIsReportedOnce) {
  const struct {
    const char* what;
    const char* text;  // nullptr: user.reg is a folder
    const char* reason;
  } cases[] = {
      {"cut short",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n\"LastDirectory\"=\"/home/an",
       ": line 4: a quoted text that does not end on its line."},
      {"a folder", nullptr, ": Is a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    if (c.text != nullptr) {
      registry.WriteHive("user.reg", c.text);
    } else {
      ASSERT_EQ(::mkdir(registry.Hive("user.reg").c_str(), 0700), 0);
    }
    CapturedStderr captured;
    EXPECT_EQ(Read(), "(nothing)");
    EXPECT_FALSE(Write("/new"));
    EXPECT_EQ(Read("Language"), "(nothing)");
    const std::string said = captured.Text();

    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("cannot read the settings file " + registry.Hive("user.reg") + c.reason),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("until it is repaired or removed"), std::string::npos) << said;
    if (c.text != nullptr) {
      EXPECT_EQ(registry.ReadHive("user.reg"), c.text);
    }
  }
}

}  // namespace
