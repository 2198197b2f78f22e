// The registry between programs: a value stored by one program is there for the next, programs
// writing at the same time keep each other's values, and a program killed in the middle of a
// write leaves a whole hive behind.
#include <gtest/gtest.h>

#include <chrono>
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

    registry_detail::Hive hive;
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
