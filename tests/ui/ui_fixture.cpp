#include "tests/ui/ui_fixture.h"

#include <QPushButton>

#include "platform/ui/message_box.h"

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_EN_CHANGE(10, OnChangeA)
ON_EN_CHANGE(11, OnChangeB)
ON_EN_SETFOCUS(10, OnSetFocusA)
ON_EN_SETFOCUS(11, OnSetFocusB)
ON_EN_KILLFOCUS(10, OnKillFocusA)
ON_EN_KILLFOCUS(11, OnKillFocusB)
ON_BN_CLICKED(30, OnButton)
ON_BN_CLICKED(51, OnRadioTwo)
ON_WM_SYSCOMMAND()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

INT_PTR RunModal(CTestDlg& dlg, std::vector<std::string>* boxTexts) {
  HookScope scope([boxTexts](CDialog* d) {
    if (auto* test = dynamic_cast<CTestDlg*>(d)) {
      if (test->steps) test->steps(*test);
    } else if (auto* box = dynamic_cast<CMessageBoxDlg*>(d)) {
      if (boxTexts) boxTexts->push_back(box->GetText());
      if (auto* ok = qobject_cast<QPushButton*>(ItemWidget(*box, IDOK))) ok->click();
    }
  });
  return dlg.DoModal();
}
