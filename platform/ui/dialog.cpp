/*
 * Runs modal dialogs on a nested Qt event loop. DoModal finds the template, builds the native
 * window, attaches this object to it, sends WM_INITDIALOG and stays in RunModalLoop until
 * EndDialog stores a result and quits the loop. Clicks on IDOK and IDCANCEL arrive through
 * OnCommand and go to OnOK and OnCancel, while UpdateData moves data through DoDataExchange in
 * either direction. EndDialog and the loop meet in m_bEnded and m_pLoop, so a dialog can also be
 * ended before its loop starts.
 */
#include "platform/ui/dialog.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <utility>

#include "platform/ui/native_window.h"

namespace {
ModalHook& Hook() {
  static ModalHook hook;
  return hook;
}
}  // namespace

ModalHook AfxSetModalHook(ModalHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

struct CDialog::ModalLoop {
  QEventLoop loop;
};

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (!rControl.m_hWnd) rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (pDX->m_bSaveAndValidate)
    pDX->m_pDlgWnd->GetDlgItemText(nIDC, value);
  else
    pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  const DlgTemplate* tmpl = m_lpTemplate ? m_lpTemplate : AfxFindDialogTemplate(m_nIDTemplate);
  if (!tmpl) return -1;
  CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  // A main window running its own DoModal would otherwise become its own owner, and a parent
  // without a window has no handle to pass on; both cases continue without an owner.
  if (owner == this || (owner && !owner->m_hWnd)) owner = nullptr;

  auto window = std::make_unique<NativeDialog>(*tmpl, owner ? owner->m_hWnd : nullptr);
  SubclassWindow(window.get());
  // Reset before WM_INITDIALOG, because OnInitDialog may already call EndDialog; the window is
  // then never shown and that result is returned. It also lets the same object run again.
  m_nModalResult = -1;
  m_bEnded = false;
  if (SendMessage(WM_INITDIALOG) && !m_bEnded) window->FocusFirstTabStop();
  if (!m_bEnded) {
    QWidget* w = window->Widget();
    // An owned dialog blocks the rest of the program; one without an owner is the program's
    // main window, modal to nothing (window managers would otherwise show it as a dialog of
    // some hidden window).
    if (owner) w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->activateWindow();
    RunModalLoop();
  }
  // Controls attached by the data exchange let go of their windows with the dialog.
  UnsubclassWindow();
  window.reset();
  return m_nModalResult;
}

void CDialog::RunModalLoop() {
  if (m_bEnded) return;
  ModalLoop loop;
  m_pLoop = &loop;
  if (Hook()) {
    // The zero timer fires only once exec() is processing events, so an EndDialog made by the hook
    // finds a running loop to quit.
    QTimer::singleShot(0, &loop.loop, [this] {
      // Calling a copy lets the hook install another one without destroying the function being
      // executed.
      ModalHook hook = Hook();
      hook(this);
      if (!m_bEnded) EndDialog(IDCANCEL);
    });
  }
  loop.loop.exec();
  m_pLoop = nullptr;
}

void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bEnded = true;
  // Only hides the window: this is often called from one of its own handlers, so DoModal destroys
  // it after the loop has returned.
  if (m_hWnd) m_hWnd->Widget()->hide();
  if (m_pLoop) m_pLoop->loop.quit();
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::MapDialogRect(LPRECT rect) const {
  auto* dialog = dynamic_cast<NativeDialog*>(m_hWnd);
  if (!dialog) return;
  DlgBaseUnits units = dialog->BaseUnits();
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height: with base units 8 by 16, x 50 becomes 100 pixels and y 14 becomes 28.
  rect->left = MulDiv(rect->left, units.cx, 4);
  rect->right = MulDiv(rect->right, units.cx, 4);
  rect->top = MulDiv(rect->top, units.cy, 8);
  rect->bottom = MulDiv(rect->bottom, units.cy, 8);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The base class goes first, and a command it reports as handled does not reach the IDOK and
  // IDCANCEL defaults.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: OnOK(); return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    default: return FALSE;
  }
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}
