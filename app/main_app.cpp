#include "app/main_app.h"

#include "app/command_line.h"
#include "app/main_dlg.h"

BOOL CMainApp::InitInstance() {
  // The toolkit draws every control in the desktop's own style; there is no look to switch on.
  CMainDlg dlg;
  // Dialogs without a parent of their own (About box, file dialog, messages) are owned by it.
  m_pMainWnd = &dlg;
  dlg.SetStartFiles(CommandLineFiles());
  // The dialog ends only with IDCANCEL; -1 (no template) ends the program the same way.
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
