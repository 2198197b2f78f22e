/*
 * Turns a POSIX locale name into a 16-bit language id and reports a fixed version number. The
 * environment lookup picks one name and hands it to the parser, which cuts off the language and
 * territory codes, folds their case and looks them up in two constant tables. A name that can't be
 * parsed, or a language not in the table, ends as English (United States), so callers get a usable
 * id and no error. Nothing is cached: the environment is read again on each call.
 */
#include "platform/kernel/locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Several languages may share one primary number, and then only the sub-language tells them apart:
// "hr", "sr" and "bs" are all 0x1A, with 1, 2 and 5.
struct LanguageCode {
  char code[4];  // ISO 639 language code, lower case
  WORD primary;
  WORD defaultSub;  // the sub-language when no territory (or an unknown one) is given
};

constexpr LanguageCode kLanguages[] = {
    {"af", 0x36, 1}, {"ar", 0x01, 1}, {"be", 0x23, 1}, {"bg", 0x02, 1}, {"bs", 0x1A, 5},
    {"ca", 0x03, 1}, {"cs", 0x05, 1}, {"cy", 0x52, 1}, {"da", 0x06, 1}, {"de", 0x07, 1},
    {"el", 0x08, 1}, {"en", 0x09, 1}, {"es", 0x0A, 3}, {"et", 0x25, 1}, {"eu", 0x2D, 1},
    {"fa", 0x29, 1}, {"fi", 0x0B, 1}, {"fo", 0x38, 1}, {"fr", 0x0C, 1}, {"ga", 0x3C, 2},
    {"gl", 0x56, 1}, {"he", 0x0D, 1}, {"hi", 0x39, 1}, {"hr", 0x1A, 1}, {"hu", 0x0E, 1},
    {"id", 0x21, 1}, {"is", 0x0F, 1}, {"it", 0x10, 1}, {"ja", 0x11, 1}, {"ko", 0x12, 1},
    {"lt", 0x27, 1}, {"lv", 0x26, 1}, {"mk", 0x2F, 1}, {"ms", 0x3E, 1}, {"nb", 0x14, 1},
    {"nl", 0x13, 1}, {"nn", 0x14, 2}, {"no", 0x14, 1}, {"pl", 0x15, 1}, {"pt", 0x16, 2},
    {"rm", 0x17, 1}, {"ro", 0x18, 1}, {"ru", 0x19, 1}, {"sk", 0x1B, 1}, {"sl", 0x24, 1},
    {"sq", 0x1C, 1}, {"sr", 0x1A, 2}, {"sv", 0x1D, 1}, {"th", 0x1E, 1}, {"tr", 0x1F, 1},
    {"uk", 0x22, 1}, {"ur", 0x20, 1}, {"vi", 0x2A, 1}, {"zh", 0x04, 2},
};

// Both codes form the key, since a territory's number depends on the language: "CH" is 2 under
// "de" but 4 under "fr".
struct Territory {
  char language[4];
  char territory[4];  // ISO 3166 country code, upper case
  WORD sub;
};

// Territories that have a sub-language of their own; any other gives the language's default.
constexpr Territory kTerritories[] = {
    {"de", "DE", 1},  {"de", "CH", 2},  {"de", "AT", 3},  {"de", "LU", 4},  {"de", "LI", 5},
    {"en", "US", 1},  {"en", "GB", 2},  {"en", "AU", 3},  {"en", "CA", 4},  {"en", "NZ", 5},
    {"en", "IE", 6},  {"en", "ZA", 7},  {"en", "JM", 8},  {"en", "BZ", 10}, {"en", "TT", 11},
    {"en", "ZW", 12}, {"en", "PH", 13}, {"en", "IN", 16}, {"en", "MY", 17}, {"en", "SG", 18},
    {"fr", "FR", 1},  {"fr", "BE", 2},  {"fr", "CA", 3},  {"fr", "CH", 4},  {"fr", "LU", 5},
    {"fr", "MC", 6},  {"es", "MX", 2},  {"es", "ES", 3},  {"es", "GT", 4},  {"es", "CR", 5},
    {"es", "PA", 6},  {"es", "DO", 7},  {"es", "VE", 8},  {"es", "CO", 9},  {"es", "PE", 10},
    {"es", "AR", 11}, {"es", "EC", 12}, {"es", "CL", 13}, {"es", "UY", 14}, {"es", "PY", 15},
    {"es", "BO", 16}, {"es", "SV", 17}, {"es", "HN", 18}, {"es", "NI", 19}, {"es", "PR", 20},
    {"es", "US", 21}, {"it", "IT", 1},  {"it", "CH", 2},  {"nl", "NL", 1},  {"nl", "BE", 2},
    {"pt", "BR", 1},  {"pt", "PT", 2},  {"sv", "SE", 1},  {"sv", "FI", 2},  {"zh", "TW", 1},
    {"zh", "CN", 2},  {"zh", "HK", 3},  {"zh", "SG", 4},  {"zh", "MO", 5},
};

constexpr LANGID kEnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);

// Folds ASCII letters only, so the result doesn't depend on the C library's current locale.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Copies a run of two or three letters into out; false when the run has another length.
bool TakeCode(const char*& text, char out[4], char (*fold)(char)) {
  // Counting stops at four, enough to reject a longer run while three letters and the terminator
  // still fit in out. On failure text stays where it was.
  std::size_t length = 0;
  while (IsLetter(text[length]) && length < 4) ++length;
  if (length < 2 || length > 3) return false;
  for (std::size_t i = 0; i < length; ++i) out[i] = fold(text[i]);
  out[length] = '\0';
  text += length;
  return true;
}

}  // namespace

DWORD GetVersion() {
  return 4;
}

LANGID LangIdFromLocaleName(const char* locale) {
  if (locale == nullptr) return kEnglishUnitedStates;
  const char* rest = locale;
  char language[4];
  if (!TakeCode(rest, language, Lower)) return kEnglishUnitedStates;  // "C", "POSIX", ...
  // The language code must end at a separator or the end of the name, so "en1" isn't taken for
  // English with a suffix.
  if (*rest != '\0' && *rest != '_' && *rest != '-' && *rest != '.' && *rest != '@') {
    return kEnglishUnitedStates;
  }
  const LanguageCode* found = nullptr;
  for (const LanguageCode& entry : kLanguages) {
    if (std::strcmp(entry.code, language) == 0) found = &entry;
  }
  if (found == nullptr) return kEnglishUnitedStates;
  WORD sub = found->defaultSub;
  char territory[4];
  // The increment steps over the separator. If no two- or three-letter code follows, as in
  // "es_419" or "zh_Hant", the language's default stays.
  if ((*rest == '_' || *rest == '-') && TakeCode(++rest, territory, Upper)) {
    for (const Territory& entry : kTerritories) {
      if (std::strcmp(entry.language, language) == 0 &&
          std::strcmp(entry.territory, territory) == 0) {
        sub = entry.sub;
      }
    }
  }
  // For "de_CH.UTF-8" this is (2 << 10) | 0x07 = 0x0807.
  return MAKELANGID(found->primary, sub);
}

LANGID GetUserDefaultLangID() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even if its language is unknown: LC_ALL=C gives English
    // although LANG may be de_DE.
    if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
  }
  return kEnglishUnitedStates;
}
