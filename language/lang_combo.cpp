#include "language/lang_combo.h"

#include "language/ui_language.h"

CUILangCombo::~CUILangCombo() = default;

BOOL CUILangCombo::Init(UINT nID, CWnd* pParent) {
  BOOL attached = SubclassDlgItem(nID, pParent);
  FillList();
  return attached;
}

void CUILangCombo::FillList() {
  ResetContent();
  for (const LANGUAGEENTRY& row : g_languageTable) {
    CString name;
    name.LoadString(row.m_nNameId + static_cast<UINT>(theLanguage.m_nOffset));
    if (name.IsEmpty()) continue;  // a language without a name is not offered
    int index = AddString(name);
    if (index >= 0) SetItemData(index, static_cast<WORD>(row.m_dwLangId));
  }
  int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (GetItemData(i) == theLanguage.m_wLangId) {
      SetCurSel(i);
      break;
    }
  }
}

void CUILangCombo::OnSelEndOk() {
  // Every pick runs all steps, also a pick of the language already in force.
  DWORD data = GetItemData(GetCurSel());
  theLanguage.m_wLangId = static_cast<WORD>(data & 0xFFFF);
  theLanguage.Resolve();
  theLanguage.WriteToRegistry();
  FillList();
}
