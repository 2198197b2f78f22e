/*
 * Turns an icon number into a handle, taking two numbers from the running style and the others
 * from the program's image files, and keeps each loaded icon so that later requests get the same
 * handle.
 */
#include "platform/ui/icon.h"

#include <QApplication>
#include <QStyle>
#include <map>
#include <memory>

#include "platform/ui/gdi_objects.h"

namespace {
constexpr UINT kErrorIconId = 32513;        // the system's error icon
constexpr UINT kInformationIconId = 32516;  // and its information icon
}  // namespace

HICON AfxLoadIcon(UINT id) {
  static std::map<UINT, std::unique_ptr<IconData>> loaded;
  auto found = loaded.find(id);
  if (found != loaded.end()) return found->second.get();
  QIcon icon;
  if (id == kErrorIconId) {
    icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
  } else if (id == kInformationIconId) {
    icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
  } else if (const char* const* images = AfxFindIconImages(id)) {
    for (; *images; ++images) icon.addFile(QString::fromUtf8(*images));
  }
  // Nothing is stored for a failed load, so the next request for this id tries again.
  if (icon.isNull()) return nullptr;
  auto data = std::make_unique<IconData>(IconData{icon});
  HICON handle = data.get();
  loaded.emplace(id, std::move(data));
  return handle;
}
