// CWinApp: the one application object; AfxWinMain starts the toolkit and runs InitInstance.
#pragma once

#include "platform/ui/icon.h"
#include "platform/ui/wnd.h"

class CWinApp {
 public:
  // Becomes the application object; without a name the program's file name is used.
  explicit CWinApp(const char* lpszAppName = nullptr);
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual ~CWinApp();

  // Called once by AfxWinMain; FALSE ends the program when it returns.
  virtual BOOL InitInstance() = 0;
  HICON LoadIcon(UINT nIDResource) const { return AfxLoadIcon(nIDResource); }

  const char* m_pszAppName;
  CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// The program entry: sets up the toolkit with the command line, then InitInstance of the
// application object. Returns the program's exit status.
int AfxWinMain(int argc, char** argv);
