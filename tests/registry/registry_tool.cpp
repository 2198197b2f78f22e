// A separate program for the multi-process registry tests; it works on the registry that
// SABREL_REGISTRY_DIR names.
//
//   registry_tool read SUBKEY NAME          prints the text value, exit 1 when it cannot be read
//   registry_tool write SUBKEY NAME TEXT    exit 1 when it cannot be stored
//   registry_tool write-many SUBKEY PREFIX COUNT
//                                           stores PREFIX0 .. PREFIX<COUNT-1>, each its own value
//   registry_tool write-forever SUBKEY NAME rewrites NAME with ever longer texts until killed
//   registry_tool read-repeat SUBKEY NAME COUNT
//                                           reads NAME COUNT times (the hive-size benchmark)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/reg_setting.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  const char* subKey = argv[2];
  const char* name = argv[3];
  if (command == "read") {
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    if (ReadRegSetting(HKEY_CURRENT_USER, subKey, name, buffer, REG_SZ, &size) == 0) return 1;
    std::fputs(buffer, stdout);
    return 0;
  }
  if (command == "read-repeat" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      char buffer[256] = {};
      DWORD size = sizeof buffer - 1;
      if (ReadRegSetting(HKEY_CURRENT_USER, subKey, name, buffer, REG_SZ, &size) == 0) return 1;
    }
    return 0;
  }
  if (command == "write" && argc == 5) {
    return WriteRegSetting(HKEY_CURRENT_USER, subKey, name, argv[4], REG_SZ, nullptr) ? 0 : 1;
  }
  if (command == "write-many" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      const std::string valueName = name + std::to_string(i);
      const std::string text = "value " + valueName;
      if (!WriteRegSetting(HKEY_CURRENT_USER, subKey, valueName.c_str(), text.c_str(), REG_SZ,
                           nullptr)) {
        return 1;
      }
    }
    return 0;
  }
  if (command == "write-forever") {
    for (unsigned long i = 0;; ++i) {
      // "v<i>:" and then as many x as the counter's low bits say, so the file keeps changing
      // length and a cut would show.
      std::string text = "v" + std::to_string(i) + ":" + std::string(i % 90, 'x');
      WriteRegSetting(HKEY_CURRENT_USER, subKey, name, text.c_str(), REG_SZ, nullptr);
    }
  }
  return 2;
}
