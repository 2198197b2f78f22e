// CDialog: a window built from a dialog template, run modally in a nested loop; dialog data
// exchange; the hook through which tests answer modal dialogs.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/dialog_template.h"
#include "platform/ui/wnd.h"

using INT_PTR = std::intptr_t;

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
  CWnd* m_pDlgWnd;
};

// Attaches `rControl` to control `nIDC` of the dialog (once; later exchanges keep it).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Copies the text of control `nIDC` to or from `value`.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Builds the window, runs it until EndDialog and destroys it. Returns the value given to
  // EndDialog, or -1 when the template cannot be found.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  // Dialog units to pixels with this dialog's font.
  void MapDialogRect(LPRECT rect) const;
  UINT GetTemplateId() const { return m_nIDTemplate; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  // Runs the data exchange into the controls; TRUE lets the dialog manager put the focus on
  // the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* pDX);
  // IDOK: exchanges the data from the controls and ends the dialog with IDOK.
  virtual void OnOK();
  // IDCANCEL (the button, Escape, the close box): ends the dialog with IDCANCEL.
  virtual void OnCancel();

  // Instead of a numbered template, the dialog built from `tmpl` (kept by the caller).
  void InitModalIndirect(const DlgTemplate* tmpl) { m_lpTemplate = tmpl; }

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

  // Runs a modal loop until EndDialog; the modal hook, if set, is called inside it.
  void RunModalLoop();

 private:
  const DlgTemplate* m_lpTemplate = nullptr;
  int m_nModalResult = -1;
  bool m_bEnded = false;
  struct ModalLoop;
  ModalLoop* m_pLoop = nullptr;
};

// The window that dialogs without a parent of their own are owned by (the application's main
// window), or null.
CWnd* AfxGetMainWnd();

// For tests: a function called once inside the loop of every modal dialog, message box and
// file dialog as soon as it is shown, with the dialog object. It answers the dialog (clicks,
// types, ends it); a dialog that is still running when it returns is ended with IDCANCEL, so
// a test never waits for a person. Returns the hook it replaces; an empty hook turns it off.
using ModalHook = std::function<void(CDialog* dialog)>;
ModalHook AfxSetModalHook(ModalHook hook);
