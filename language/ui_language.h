// The current user-interface language: English, German or French, as a primary language id and
// the offset added to every string resource number.
#pragma once

#include "platform/kernel/locale.h"
#include "platform/kernel/win_types.h"

struct LANGUAGEENTRY {
  DWORD m_dwLangId;   // primary language id; only its low 16 bits are compared
  LONG m_nOffset;     // added to every string resource number
  UINT m_nNameId;     // base id of the language's name (loaded in the current language)
  char m_szCode[20];  // three-letter code, the stored form of the choice
};

// Searched in this order; row 0 is what every search that finds nothing falls back to, and the
// order in which the languages are listed.
inline constexpr LANGUAGEENTRY g_languageTable[3] = {
    {LANG_ENGLISH, 0, 20, "ENG"},
    {LANG_GERMAN, 1000, 21, "GER"},
    {LANG_FRENCH, 2000, 22, "FRE"},
};

class CUILanguage {
 public:
  // The start-up language: the stored choice, else the user's default language, else English.
  // Writes nothing.
  CUILanguage();

  // Reads the stored code and selects its language; FALSE, changing nothing, when no value can
  // be read.
  BOOL ReadFromRegistry();
  // Selects the row whose code equals code exactly, else English.
  void SelectByCode(LPCSTR code);
  // Sets the offset from the row of m_wLangId; an id in no row becomes English.
  void Resolve();
  // Stores the code of the current language; FALSE only when m_wLangId is in no row.
  BOOL WriteToRegistry();

  // The user's default language when the platform's version (GetVersion's value) offers it,
  // else English.
  static LANGID CandidateLanguage(DWORD version);

  // The text of base id baseId in the current language, or nullptr when there is none.
  const char* LoadText(UINT baseId) const;

  WORD m_wLangId = LANG_ENGLISH;
  LONG m_nOffset = 0;
};

// Constructed during static initialisation, after the registry records (which are constant
// data) and before the application starts.
extern CUILanguage theLanguage;
