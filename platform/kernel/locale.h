// The platform's version and the user's default language.
//
// The user's default language comes from the POSIX locale of the process environment: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, in the form
// language[_territory][.codeset][@modifier]. It is given as a language id: the primary
// language in the low 10 bits, the sub-language (the territory) above them. "C", "POSIX", no
// locale at all and languages without an id give English (United States), 0x0409.
#pragma once

#include "platform/kernel/win_types.h"

using LANGID = WORD;

inline constexpr WORD LANG_GERMAN = 0x07;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_SPANISH = 0x0A;
inline constexpr WORD LANG_FRENCH = 0x0C;

inline constexpr WORD SUBLANG_DEFAULT = 0x01;

constexpr LANGID MAKELANGID(WORD primary, WORD sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr WORD PRIMARYLANGID(LANGID id) {
  return static_cast<WORD>(id & 0x3FF);
}
constexpr WORD SUBLANGID(LANGID id) {
  return static_cast<WORD>(id >> 10);
}
constexpr BYTE LOBYTE(DWORD value) {
  return static_cast<BYTE>(value & 0xFF);
}

// The interface level the layer offers: major version in the low byte, minor in the next.
// Every call the program makes exists from major version 4 on, the user's default language
// included, so that is what the layer reports.
DWORD GetVersion();

// Offered directly: nothing needs looking up by name at run time on this platform.
LANGID GetUserDefaultLangID();

// The language id of one locale name ("de_CH.UTF-8"); what GetUserDefaultLangID applies to
// the locale it finds.
LANGID LangIdFromLocaleName(const char* locale);
