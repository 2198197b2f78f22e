// The images of the program's icons, built into the program as Qt resources.
#include <QtCore/qglobal.h>

#include "platform/ui/icon.h"
#include "res/resource_ids.h"

// Resources in a static library are registered explicitly, not by a static initialiser that
// the linker may drop.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

const char* const* AfxFindIconImages(UINT id) {
  static const char* const kMainIcon[] = {":/icons/sabrel-16.png", ":/icons/sabrel-32.png",
                                          ":/icons/sabrel-48.png", ":/icons/sabrel-256.png",
                                          nullptr};
  static const bool initialised = (InitIconResources(), true);
  (void)initialised;
  return id == IDR_MAINFRAME ? kMainIcon : nullptr;
}
