// For bench/dialog_pass: the main dialog's pass ROUNDS times over FILE in one process, as
// "Use timecode of current file" and Start run it, on whatever display the toolkit is given, so
// that a whole process of it can be timed beside as many runs of sabrel-cli keep; the toolkit's
// start-up is then spread over the rounds. Prints nothing; exit status 0 when every round went
// through without an error message.
//
//   dialog_pass_probe ROUNDS FILE
#include <cstdlib>
#include <string>

#include "app/main_dlg.h"
#include "io/undo_journal.h"
#include "platform/ui/app.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"

namespace {

int g_rounds = 0;
std::string g_file;
int g_errors = 0;

class CProbeApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    CMainDlg dlg;
    m_pMainWnd = &dlg;
    AfxSetModalHook([&dlg](CDialog* d) {
      if (dynamic_cast<CMessageBoxDlg*>(d)) {
        ++g_errors;
        d->EndDialog(IDOK);
        return;
      }
      if (d != &dlg) return;
      dlg.m_nStartMode = START_KEEP;
      for (int i = 0; i < g_rounds; ++i) {
        dlg.SetDlgItemText(IDC_FILE_FIELD, g_file.c_str());
        dlg.m_strFileList = g_file;
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
};

CProbeApp theProbe;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) <= 0) return 2;
  g_rounds = std::atoi(argv[1]);
  g_file = argv[2];
  UndoJournalFolder();
  AfxWinMain(1, argv);
  return g_errors == 0 ? 0 : 1;
}
