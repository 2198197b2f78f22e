// sabrel: the dialog program.
//
// Start-up order: the registry records g_regLastDirectory and g_regLanguage are constant data,
// filled before any constructor runs; theLanguage (language/) reads through g_regLanguage when
// it is constructed, and theApp below reads nothing, so whichever of the two is constructed
// first, the language is fixed before InitInstance builds the main dialog.
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/main_app.h"
#include "io/undo_journal.h"

#ifndef SABREL_VERSION
#define SABREL_VERSION "unknown"
#endif

CMainApp theApp;

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  switch (CommandLineActionOf(argc, argv)) {
    case CommandLineAction::Help: std::fputs(CommandLineUsage(), stdout); return 0;
    case CommandLineAction::Version: std::printf("sabrel %s\n", SABREL_VERSION); return 0;
    case CommandLineAction::Run: break;
  }
  // Without a display the toolkit would abort with a page of its own; one line says it better.
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "sabrel: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "use sabrel-cli to convert files from a terminal\n");
    return 1;
  }
  // Fixed before any dialog can change the current folder (Browse does).
  UndoJournalFolder();
  return AfxWinMain(argc, argv);
}
