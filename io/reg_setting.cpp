#include "io/reg_setting.h"

#include <cstdio>
#include <cstring>

// Both records are filled by constant initialisation, which the language completes before any
// dynamic initialisation in any translation unit: the language set-up that reads through
// g_regLanguage while the program starts always finds it filled.
constinit CRegSetting g_regLastDirectory =
    CRegSetting().Set("Software\\Corvane\\Lumeno", TRUE, "LastDirectory", REG_SZ);
constinit CRegSetting g_regLanguage =
    CRegSetting().Set("Software\\Corvane\\Velloq Settings", TRUE, "Language", REG_SZ);

namespace {

constexpr char kDefaultUserPrefix[] = ".DEFAULT\\";
constexpr std::size_t kDefaultPathCapacity = 255;  // characters, without the NUL
constexpr DWORD kNumberTextSize = 30;

bool IsKnownType(DWORD type) {
  return type <= REG_DWORD || type == REGSET_DEFAULT_NUMBER || type == REGSET_TEXT;
}

// One attempt under one root; *count is the capacity on entry.
bool ReadOnce(HKEY root, LPCSTR subKey, LPCSTR valueName, LPVOID buffer, DWORD type, DWORD* count) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS) return false;
  bool read = false;
  if (type == REGSET_DEFAULT_TEXT) {
    LONG size = static_cast<LONG>(*count);
    read = RegQueryValueA(key, valueName, static_cast<LPSTR>(buffer), &size) == ERROR_SUCCESS;
    *count = static_cast<DWORD>(size);
  } else if (type == REGSET_DEFAULT_NUMBER) {
    char text[kNumberTextSize + 1] = {};  // one spare byte: always terminated for sscanf
    LONG size = static_cast<LONG>(kNumberTextSize);
    read = RegQueryValueA(key, valueName, text, &size) == ERROR_SUCCESS;
    if (read) {
      long number = 0;
      // Text without a number still counts as read; the buffer then keeps what it held.
      if (buffer != nullptr && std::sscanf(text, "%ld", &number) == 1) {
        const auto value = static_cast<std::int32_t>(number);
        std::memcpy(buffer, &value, sizeof value);
      }
      *count = sizeof(std::int32_t);
    }
  } else {
    read = RegQueryValueExA(key, valueName, nullptr, nullptr, static_cast<BYTE*>(buffer), count) ==
           ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return read;
}

}  // namespace

LONG ReadRegSetting(HKEY root, LPCSTR subKey, LPCSTR valueName, LPVOID buffer, DWORD type,
                    LPDWORD size) {
  DWORD localCount = 0;
  DWORD* count = size != nullptr ? size : &localCount;
  if (!IsKnownType(type)) return 0;
  if (type == REG_DWORD) *count = sizeof(DWORD);

  // A failed query may leave the size it needs in the count; the second attempt gets the
  // caller's capacity again, never more than the buffer holds.
  const DWORD capacity = *count;
  if (ReadOnce(root, subKey, valueName, buffer, type, count)) return 1;
  if (root != HKEY_CURRENT_USER) return 0;

  const std::size_t subLength = subKey == nullptr ? 0 : std::strlen(subKey);
  if (sizeof kDefaultUserPrefix - 1 + subLength > kDefaultPathCapacity) return 0;
  char path[kDefaultPathCapacity + 1];
  std::memcpy(path, kDefaultUserPrefix, sizeof kDefaultUserPrefix - 1);
  if (subLength > 0) std::memcpy(path + sizeof kDefaultUserPrefix - 1, subKey, subLength);
  path[sizeof kDefaultUserPrefix - 1 + subLength] = '\0';
  *count = capacity;
  return ReadOnce(HKEY_USERS, path, valueName, buffer, type, count) ? 1 : 0;
}

LONG WriteRegSetting(HKEY root, LPCSTR subKey, LPCSTR valueName, LPCVOID data, DWORD type,
                     LPDWORD size) {
  DWORD localCount = 0;
  DWORD* count = size != nullptr ? size : &localCount;
  if (!IsKnownType(type) || data == nullptr) return 0;

  DWORD bytes = 0;
  if (type == REGSET_DEFAULT_TEXT || type == REG_SZ || type == REG_EXPAND_SZ ||
      type == REGSET_TEXT) {
    const std::size_t length = std::strlen(static_cast<const char*>(data));
    if (length > REGSET_MAX_TEXT) return 0;
    bytes = static_cast<DWORD>(length + 1);
    *count = bytes;
  } else if (type == REG_BINARY) {
    bytes = *count;
    if (bytes == 0) return 0;
  } else {
    bytes = sizeof(std::int32_t);
    if (type == REG_DWORD) *count = bytes;
  }

  HKEY key = nullptr;
  if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS &&
      RegCreateKeyA(root, subKey, &key) != ERROR_SUCCESS) {
    return 0;
  }
  LONG status = ERROR_SUCCESS;
  if (type == REGSET_DEFAULT_TEXT) {
    status = RegSetValueA(key, valueName, REG_SZ, static_cast<LPCSTR>(data), bytes);
  } else if (type == REGSET_DEFAULT_NUMBER) {
    std::int32_t number = 0;
    std::memcpy(&number, data, sizeof number);
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
    *count = static_cast<DWORD>(length + 1);
    status = RegSetValueA(key, valueName, REG_SZ, text, *count);
  } else {
    const DWORD storedType = type == REGSET_TEXT ? REG_SZ : type;
    status = RegSetValueExA(key, valueName, 0, storedType, static_cast<const BYTE*>(data), bytes);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}
