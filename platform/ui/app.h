// CWinApp: the one application object; AfxWinMain starts the toolkit and runs InitInstance.
#pragma once

#include <string>
#include <vector>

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

// The program's arguments after its own name, once the toolkit has taken its options, as the
// exact bytes the system gave.
const std::vector<std::string>& AfxGetCommandLineArgs();

// For a long pass inside a handler: lets the windows handle paint, expose and the other window
// events that are not the user's input, so covered windows are drawn again and controls show
// what was set since (a progress bar its new position). Does nothing when the last pump was
// less than minIntervalMs ago, so that a caller can report as often as it likes. Keys, clicks
// and close requests wait until the handler has returned.
void AfxPumpPaintMessages(int minIntervalMs);
// True while AfxPumpPaintMessages runs. Private to the layer.
bool AfxIsHoldingInput();

// The toolkit's own texts (file dialog, edit menus) in the language with this ISO 639-1 code
// ("de", "fr"; "en" or an unknown code: the toolkit's English).
void AfxSetToolkitLanguage(const char* code);

// The program entry: sets up the toolkit with the command line, then InitInstance of the
// application object. Returns the program's exit status.
int AfxWinMain(int argc, char** argv);
