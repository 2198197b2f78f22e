#include "language/ui_language.h"

#include <cstring>

#include "io/reg_setting.h"
#include "language/string_table.h"
#include "platform/registry/registry.h"

CUILanguage theLanguage;

namespace {

constexpr DWORD kCodeBufferSize = 80;

const LANGUAGEENTRY* FindRow(WORD langId) {
  for (const LANGUAGEENTRY& row : g_languageTable) {
    if (static_cast<WORD>(row.m_dwLangId) == langId) return &row;
  }
  return nullptr;
}

}  // namespace

CUILanguage::CUILanguage() {
  // This runs while the program starts, before any dialog: the settings files are placed now,
  // from the current folder as it is, so that a relative HOME or SABREL_REGISTRY_DIR does not
  // follow a later change of folder (Browse makes one) into the user's video folder.
  RegFixHivePlaces();
  const LANGID candidate = CandidateLanguage(GetVersion());
  if (ReadFromRegistry()) return;
  m_wLangId = PRIMARYLANGID(candidate);
  Resolve();
}

LANGID CUILanguage::CandidateLanguage(DWORD version) {
  return LOBYTE(version) >= 4 ? GetUserDefaultLangID() : LANG_ENGLISH;
}

BOOL CUILanguage::ReadFromRegistry() {
  // One spare byte stays NUL, so a stored value without its terminator still ends in the
  // buffer.
  char code[kCodeBufferSize + 1] = {};
  DWORD size = kCodeBufferSize;
  if (ReadRegSetting(g_regLanguage.m_hRoot, g_regLanguage.m_pszSubKey, g_regLanguage.m_pszValueName,
                     code, g_regLanguage.m_nType, &size) == 0) {
    return FALSE;
  }
  SelectByCode(code);
  return TRUE;
}

void CUILanguage::SelectByCode(LPCSTR code) {
  m_wLangId = 0;
  for (const LANGUAGEENTRY& row : g_languageTable) {
    if (code != nullptr && std::strcmp(code, row.m_szCode) == 0) {
      m_wLangId = static_cast<WORD>(row.m_dwLangId);
      break;
    }
  }
  Resolve();
}

void CUILanguage::Resolve() {
  const LANGUAGEENTRY* row = FindRow(m_wLangId);
  if (row == nullptr) row = &g_languageTable[0];
  m_wLangId = static_cast<WORD>(row->m_dwLangId);
  m_nOffset = row->m_nOffset;
}

BOOL CUILanguage::WriteToRegistry() {
  const LANGUAGEENTRY* row = FindRow(m_wLangId);
  if (row == nullptr) return FALSE;
  // A failed write is not reported: the language stays in force for this run.
  WriteRegSetting(g_regLanguage.m_hRoot, g_regLanguage.m_pszSubKey, g_regLanguage.m_pszValueName,
                  row->m_szCode, g_regLanguage.m_nType, nullptr);
  return TRUE;
}

const char* CUILanguage::LoadText(UINT baseId) const {
  return FindStringResource(baseId + static_cast<UINT>(m_nOffset));
}
