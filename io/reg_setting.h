// The registry accessor through which everything remembered between runs is read and stored.
//
// A CRegSetting names one value: root key, sub key, value name and a type code. Both functions
// return 1 or 0 and never report anything else; a failed read counts as a value that is not
// stored. Each call opens and closes its key and keeps no state.
#pragma once

#include "platform/kernel/win_types.h"
#include "platform/registry/registry.h"

// Type codes beyond the registry's own value types (REG_SZ, REG_EXPAND_SZ, REG_BINARY,
// REG_DWORD, which are understood as well):
// text in the default value of the sub key called by the value name.
inline constexpr DWORD REGSET_DEFAULT_TEXT = 0;
// a signed 32-bit number as decimal text in the default value of the sub key called by the
// value name.
inline constexpr DWORD REGSET_DEFAULT_NUMBER = 1000;
// text in a named value, stored as REG_SZ.
inline constexpr DWORD REGSET_TEXT = 2000;

// The longest text either function stores, in bytes, without its NUL.
inline constexpr DWORD REGSET_MAX_TEXT = 100;

struct CRegSetting {
  HKEY m_hRoot = nullptr;
  LPCSTR m_pszSubKey = nullptr;     // not owned: a string constant of the program
  LPCSTR m_pszValueName = nullptr;  // not owned
  DWORD m_nType = 0;

  // Root HKEY_CURRENT_USER when currentUser is non-zero, else HKEY_LOCAL_MACHINE. constexpr so
  // that a global record is filled by constant initialisation, before any code runs that could
  // read it.
  constexpr CRegSetting& Set(LPCSTR subKey, BOOL currentUser, LPCSTR valueName, DWORD type) {
    m_hRoot = currentUser != 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    m_pszSubKey = subKey;
    m_pszValueName = valueName;
    m_nType = type;
    return *this;
  }
};

// Reads the value into buffer. size: on entry the capacity of buffer, on return what the
// registry left there (4 for REG_DWORD and REGSET_DEFAULT_NUMBER); may be null, which stands
// for a capacity of 0. A value that HKEY_CURRENT_USER lacks is looked for once more under
// HKEY_USERS at ".DEFAULT\" followed by the sub key.
LONG ReadRegSetting(HKEY root, LPCSTR subKey, LPCSTR valueName, LPVOID buffer, DWORD type,
                    LPDWORD size);

// Stores data under the root given, creating the key and its missing parents. data is
// NUL-terminated text (at most REGSET_MAX_TEXT bytes), the bytes of a REG_BINARY (count in
// *size, not 0), or a signed 32-bit number (REG_DWORD, REGSET_DEFAULT_NUMBER). size may be
// null; for all types but REG_BINARY it receives the number of bytes stored.
LONG WriteRegSetting(HKEY root, LPCSTR subKey, LPCSTR valueName, LPCVOID data, DWORD type,
                     LPDWORD size);

// The folder in which files were last chosen.
extern constinit CRegSetting g_regLastDirectory;
// The user-interface language as a three-letter code.
extern constinit CRegSetting g_regLanguage;
