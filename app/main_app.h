// CMainApp: the application object. It runs the main dialog modally as the program's only
// window; the program ends when that dialog closes.
#pragma once

#include "platform/ui/app.h"

class CMainApp : public CWinApp {
 public:
  CMainApp() = default;  // no name: the program's file name is used

  // Runs the main dialog and returns FALSE, so that no message loop of the application's own
  // starts once the dialog has closed.
  BOOL InitInstance() override;
};
