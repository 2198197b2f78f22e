// The registry: keys below three root keys, typed values, each hive persisted as one text file.
//
// What callers rely on:
//  - RegOpenKeyA opens an existing key only; RegCreateKeyA creates the key and every missing
//    parent. A null or empty sub key names the key given.
//  - Key and value names compare without regard to ASCII case; a key keeps the spelling it was
//    created with. The empty value name is the key's default (unnamed) value.
//  - RegQueryValueExA gives back exactly the bytes that were stored, with their type. With no
//    buffer it reports the size; when the buffer is too small it fails with ERROR_MORE_DATA,
//    leaves the buffer alone and reports the size it needs.
//  - RegQueryValueA reads the default value of a sub key as NUL-terminated text; a key without
//    a default value has nothing to read (ERROR_FILE_NOT_FOUND).
//  - RegSetValueA stores NUL-terminated text as the default value of a sub key, creating the
//    sub key when it is missing; RegSetValueExA stores the bytes given with the type given.
//  - Every call that changes a hive rewrites its file under an inter-process lock, through a
//    temporary file that is flushed and renamed over the hive: concurrent programs keep each
//    other's values and a crash leaves the old or the new file whole.
//  - A hive file that does not parse is left untouched: reads find nothing in it and writes
//    fail with ERROR_BADDB. The first call in a process that meets such a file, or one that
//    cannot be read, says so on stderr: the path and why.
//  - A hive is parsed once and kept while its file stays the same; a change that another
//    program makes is seen by the next call.
//
// Where the hives live: $SABREL_REGISTRY_DIR/{user,users,machine}.reg when that variable is set;
// otherwise the current user's hive is $XDG_CONFIG_HOME/sabrel/user.reg (~/.config by default)
// and users.reg and machine.reg come from the first folder of $XDG_CONFIG_DIRS (/etc/xdg by
// default) below which they exist, sub folder sabrel. A relative SABREL_REGISTRY_DIR or HOME is
// taken from the current folder at the first call (a relative XDG variable is ignored), and
// the places stay where they were put while those variables keep their values.
#pragma once

#include "platform/kernel/file.h"
#include "platform/kernel/win_types.h"

// A key handle. The root keys are fixed objects, so a record naming one can be filled by
// constant initialisation, before any code of the program runs.
struct HKEY__ {
  std::uint32_t m_magic;
  int m_nHive;
};
using HKEY = const HKEY__*;
using PHKEY = HKEY*;

namespace registry_detail {
inline constexpr std::uint32_t kRootMagic = 0x52454752;  // "REGR"
inline constexpr HKEY__ g_rootKeys[3] = {{kRootMagic, 0}, {kRootMagic, 1}, {kRootMagic, 2}};
}  // namespace registry_detail

inline constexpr HKEY HKEY_CURRENT_USER = &registry_detail::g_rootKeys[0];
inline constexpr HKEY HKEY_USERS = &registry_detail::g_rootKeys[1];
inline constexpr HKEY HKEY_LOCAL_MACHINE = &registry_detail::g_rootKeys[2];

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Results beyond those of the file layer.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Not a call of the platform whose registry this stands in for, since its registry never
// moves: fixes the places of the hive files now, from the environment and the current folder
// as they are. The program calls it while it starts, before a dialog can change the current
// folder; the first of the calls below does the same.
void RegFixHivePlaces();

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);

// dataSize: on entry the capacity of data in bytes; on return the size of the default value.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize);
// dataSize: on entry the capacity of data in bytes; on return the size of the value.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD dataSize);

// type must be REG_SZ; dataSize is ignored, the text's length plus its NUL is stored.
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
