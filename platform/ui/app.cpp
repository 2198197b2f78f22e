#include "platform/ui/app.h"

#include <QApplication>
#include <QFileInfo>

#include "platform/ui/dialog.h"

namespace {
CWinApp* g_pApp = nullptr;  // the application object, set while it exists
}

CWinApp::CWinApp(const char* lpszAppName) : m_pszAppName(lpszAppName) {
  g_pApp = this;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

CWinApp* AfxGetApp() {
  return g_pApp;
}

CWnd* AfxGetMainWnd() {
  return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

int AfxWinMain(int argc, char** argv) {
  QApplication application(argc, argv);
  if (!g_pApp) return 1;
  if (g_pApp->m_pszAppName)
    QApplication::setApplicationName(QString::fromUtf8(g_pApp->m_pszAppName));
  else if (argc > 0)
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
  // No message loop of the application's own: the program's life is its modal dialogs.
  g_pApp->InitInstance();
  return 0;
}
