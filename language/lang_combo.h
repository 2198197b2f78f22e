// CUILangCombo: the drop-down list of the user-interface languages, named in the current
// language, each item's data being its language id. A pick makes that language current at
// once, stores it and relists the names in it.
#pragma once

#include "platform/ui/combo_box.h"

class CUILangCombo : public CComboBox {
 public:
  ~CUILangCombo() override;

  // Attaches to control nID of pParent and fills the list; the result of the attaching.
  BOOL Init(UINT nID, CWnd* pParent);
  // Relists the languages in the current language and selects the current one.
  void FillList();
  // Makes the selected item's language current, stores it and relists.
  void OnSelEndOk();
};
