// Shared pieces of the dialog tests: a dialog on a template of the test's own that logs the
// notifications it gets, and the modal hook that runs a test's steps inside a dialog's loop.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/native_window.h"

inline QWidget* WidgetOf(const CWnd* wnd) {
  return wnd && wnd->m_hWnd ? wnd->m_hWnd->Widget() : nullptr;
}
inline QWidget* ItemWidget(const CWnd& dialog, int id) {
  return WidgetOf(dialog.GetDlgItem(id));
}

// Replaces the modal hook for one scope.
class HookScope {
 public:
  explicit HookScope(ModalHook hook) : m_old(AfxSetModalHook(std::move(hook))) {}
  ~HookScope() { AfxSetModalHook(std::move(m_old)); }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  ModalHook m_old;
};

// A dialog on a template given by the test; `steps` runs inside its modal loop.
class CTestDlg : public CDialog {
 public:
  explicit CTestDlg(const DlgTemplate* tmpl, CWnd* pParent = nullptr) : CDialog(0, pParent) {
    InitModalIndirect(tmpl);
  }
  std::function<void(CTestDlg&)> steps;
  std::vector<std::string> log;
  std::function<void()> onButton;  // control 30
  std::function<void(HDROP)> onDrop;

 protected:
  void OnChangeA() { log.push_back("change A"); }
  void OnChangeB() { log.push_back("change B"); }
  void OnSetFocusA() { log.push_back("setfocus A"); }
  void OnSetFocusB() { log.push_back("setfocus B"); }
  void OnKillFocusA() { log.push_back("killfocus A"); }
  void OnKillFocusB() { log.push_back("killfocus B"); }
  void OnButton() {
    log.push_back("button");
    if (onButton) onButton();
  }
  void OnRadioTwo() { log.push_back("radio two"); }
  void OnSysCommand(UINT nID, LPARAM lParam) {
    log.push_back("syscommand " + std::to_string(nID));
    CDialog::OnSysCommand(nID, lParam);
  }
  void OnDropFiles(HDROP hDrop) {
    if (onDrop) onDrop(hDrop);
  }
  void OnOK() override {
    log.push_back("ok");
    CDialog::OnOK();
  }
  void OnCancel() override {
    log.push_back("cancel");
    CDialog::OnCancel();
  }
  DECLARE_MESSAGE_MAP()
};

// Runs dlg modally; every CTestDlg that opens runs its own steps, and a message box is
// answered with OK after its text has been noted in `boxTexts` (when given).
INT_PTR RunModal(CTestDlg& dlg, std::vector<std::string>* boxTexts = nullptr);

// What the toolkit's own file dialog shows while a CFileDialog runs (for its modal hook): the
// folder it is in, its file name box and the names it lists with the filter chosen, in the
// order shown, and the filters as the toolkit was given them (what a desktop's own dialog
// would match). Empty when no such dialog is open.
struct ShownFileDialog {
  QString folder;
  QString nameBox;
  QStringList listed;
  QStringList toolkitFilters;
};
ShownFileDialog ShowFileDialog();
// Chooses the filter at `index` in the open file dialog.
void ChooseFileDialogFilter(int index);
