#include "app/main_app.h"

#include "app/command_line.h"
#include "app/main_dlg.h"
#include "language/toolkit_language.h"

BOOL CMainApp::InitInstance() {
  // The toolkit draws every control in the desktop's own style; there is no look to switch on.
  // The toolkit's own texts (file dialog, edit menus) in the language in force.
  ShowToolkitInLanguage();
  CMainDlg dlg;
  // Dialogs without a parent of their own (About box, file dialog, messages) are owned by it.
  m_pMainWnd = &dlg;
  dlg.SetStartFiles(CommandLineFiles(AfxGetCommandLineArgs()));
  // The dialog ends only with IDCANCEL; -1 (no template) ends the program the same way.
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
