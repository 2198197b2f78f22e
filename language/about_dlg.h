// CAboutDlg: the About box (template 100) with the program's name, version and maker's lines,
// and the language list, through which the user changes the user-interface language.
#pragma once

#include "language/lang_combo.h"
#include "platform/ui/dialog.h"

class CAboutDlg : public CDialog {
 public:
  // pNotifyWnd: the window that opened the box; not owned.
  explicit CAboutDlg(CWnd* pNotifyWnd);

  CUILangCombo m_comboLanguage;
  CWnd* m_pNotifyWnd;

 protected:
  BOOL OnInitDialog() override;
  void OnSelEndOkLanguage();
  DECLARE_MESSAGE_MAP()
};
