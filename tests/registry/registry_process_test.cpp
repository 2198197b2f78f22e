// The registry between programs: a value stored by one program is there for the next, programs
// writing at the same time keep each other's values, and a program killed in the middle of a
// write leaves a whole hive behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/reg_setting.h"
#include "platform/registry/hive_store.h"
#include "tests/registry/run_program.h"
#include "tests/registry/temp_registry.h"

namespace {

const char kSubKey[] = "Software\\Corvane\\Lumeno";

pid_t Start(const std::vector<std::string>& args) {
  return StartProgram(REGISTRY_TOOL, args);
}

int RunTool(const std::vector<std::string>& args, std::string* printed = nullptr) {
  return RunProgram(REGISTRY_TOOL, args, printed);
}

TEST(RegistryProcesses, AValueStoredByOneProgramIsReadByTheNext) {
  TempRegistry registry;
  const std::string folder =
      "/media/Meine Filme/\xC3\x9C"
      "bersicht";
  ASSERT_EQ(RunTool({"write", kSubKey, "LastDirectory", folder}), 0);
  std::string printed;
  ASSERT_EQ(RunTool({"read", kSubKey, "LastDirectory"}, &printed), 0);
  EXPECT_EQ(printed, folder);

  // And in this program too, which has never written anything.
  char buffer[256] = {};
  DWORD size = sizeof buffer;
  EXPECT_EQ(ReadRegSetting(HKEY_CURRENT_USER, kSubKey, "LastDirectory", buffer, REG_SZ, &size), 1);
  EXPECT_EQ(buffer, folder);
}

// This program has read the value (and keeps the hive in memory); another one changes it.
TEST(RegistryProcesses, AChangeByAnotherProgramIsReadByTheNextCall) {
  TempRegistry registry;
  ASSERT_EQ(RunTool({"write", kSubKey, "LastDirectory", "/first"}), 0);
  char buffer[64] = {};
  DWORD size = sizeof buffer;
  ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, kSubKey, "LastDirectory", buffer, REG_SZ, &size), 1);
  EXPECT_STREQ(buffer, "/first");
  ASSERT_EQ(RunTool({"write", kSubKey, "LastDirectory", "/other"}), 0);
  size = sizeof buffer;
  ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, kSubKey, "LastDirectory", buffer, REG_SZ, &size), 1);
  EXPECT_STREQ(buffer, "/other");
}

// A hive put back from a backup with its old modification time (cp -p, rsync -t), at the same
// size, long after it was read: only its change time tells, and it must be read afresh.
TEST(RegistryProcesses, AHiveRestoredWithItsOldTimesIsReadAfresh) {
  TempRegistry registry;
  const std::string head = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n";
  registry.WriteHive("user.reg", head + "\"Language\"=\"GER\"\n");
  struct stat before;
  ASSERT_EQ(::stat(registry.Hive("user.reg").c_str(), &before), 0);
  // Old enough that no later change can have the same time stamps: from here on the file is
  // known by its stamps alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  char buffer[16] = {};
  DWORD size = sizeof buffer;
  ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, g_regLanguage.m_pszSubKey, "Language", buffer, REG_SZ,
                           &size),
            1);
  EXPECT_STREQ(buffer, "GER");

  registry.WriteHive("user.reg", head + "\"Language\"=\"FRE\"\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, registry.Hive("user.reg").c_str(), times, 0), 0);
  size = sizeof buffer;
  ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, g_regLanguage.m_pszSubKey, "Language", buffer, REG_SZ,
                           &size),
            1);
  EXPECT_STREQ(buffer, "FRE");
}

// The dialog program reads its language while it starts; a Browse then changes the current
// folder before anything is stored. With a relative HOME, the settings go where HOME pointed
// when the program started, and nothing lands in the chosen folder.
TEST(RegistryProcesses, SettingsStayWhereTheProgramStartedAfterAChangeOfFolder) {
  TempRegistry base;
  ScopedEnv noDir("SABREL_REGISTRY_DIR", nullptr);
  ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "home");
  const std::string videos = base.Dir() + "/Videos";
  ASSERT_EQ(::mkdir(videos.c_str(), 0700), 0);

  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(base.Dir().c_str()), 0);
  const int status = RunProgram(STARTUP_FOLDER_PROBE, {videos});
  ASSERT_EQ(::chdir(here), 0);
  ASSERT_EQ(status, 0);

  const std::string hive = ReadText(base.Dir() + "/home/.config/sabrel/user.reg");
  EXPECT_NE(hive.find("\"Language\"=\"FRE\""), std::string::npos) << hive;
  EXPECT_NE(hive.find("\"LastDirectory\"=\"" + videos + "\""), std::string::npos) << hive;
  EXPECT_TRUE(FolderNames(videos).empty()) << "nothing in the chosen folder";
}

TEST(RegistryProcesses, ProgramsWritingAtOnceKeepEachOthersValues) {
  TempRegistry registry;
  constexpr int kEach = 60;
  const pid_t first = Start({"write-many", kSubKey, "A", std::to_string(kEach)});
  const pid_t second = Start({"write-many", kSubKey, "B", std::to_string(kEach)});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitProgram(first), 0);
  EXPECT_EQ(WaitProgram(second), 0);

  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      char buffer[64] = {};
      DWORD size = sizeof buffer;
      ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, kSubKey, name.c_str(), buffer, REG_SZ, &size), 1)
          << name << " was lost";
      EXPECT_EQ(std::string(buffer), "value " + name);
    }
  }
}

TEST(RegistryProcesses, AProgramKilledWhileWritingLeavesAWholeHive) {
  TempRegistry registry;
  // A value written before, which every state of the file must still hold.
  ASSERT_EQ(RunTool({"write", kSubKey, "Keep", "kept"}), 0);

  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const pid_t writer = Start({"write-forever", kSubKey, "Busy"});
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 397 * round));
    ::kill(writer, SIGKILL);
    WaitProgram(writer);

    std::shared_ptr<const registry_detail::Hive> hive;
    ASSERT_EQ(registry_detail::LoadHive(registry_detail::HIVE_CURRENT_USER, &hive), 0)
        << registry.ReadHive("user.reg");
    char buffer[128] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(ReadRegSetting(HKEY_CURRENT_USER, kSubKey, "Keep", buffer, REG_SZ, &size), 1);
    EXPECT_STREQ(buffer, "kept");
    size = sizeof buffer;
    if (ReadRegSetting(HKEY_CURRENT_USER, kSubKey, "Busy", buffer, REG_SZ, &size) == 1) {
      const std::string text = buffer;
      const std::size_t colon = text.find(':');
      ASSERT_NE(colon, std::string::npos) << text;
      const unsigned long i = std::stoul(text.substr(1, colon - 1));
      EXPECT_EQ(text.size() - colon - 1, i % 90) << "a value cut short: " << text;
    }
  }

  // The next write clears away what a killed writer left behind.
  ASSERT_EQ(RunTool({"write", kSubKey, "Keep", "still kept"}), 0);
  for (const std::string& name : registry.Files()) {
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
}

TEST(RegistryProcesses, AHiveCutInTheMiddleOfALineIsLeftAsItIs) {
  TempRegistry registry;
  ASSERT_EQ(RunTool({"write", kSubKey, "LastDirectory", "/home/anna/Videos"}), 0);
  const std::string whole = registry.ReadHive("user.reg");
  const std::string cut = whole.substr(0, whole.find("/Videos"));  // inside the quoted text
  registry.WriteHive("user.reg", cut);

  EXPECT_EQ(RunTool({"read", kSubKey, "LastDirectory"}), 1) << "reads find nothing";
  EXPECT_EQ(RunTool({"write", kSubKey, "Other", "x"}), 1) << "writes fail";
  EXPECT_EQ(registry.ReadHive("user.reg"), cut);
}

}  // namespace
