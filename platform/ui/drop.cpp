/*
 * Reads dropped file names, as bytes, out of a drop handle, a heap object that DragFinish deletes.
 */
#include "platform/ui/drop.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/gdi_objects.h"

UINT DragQueryFileA(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch) {
  if (!hDrop) return 0;
  if (iFile == 0xFFFFFFFFu) return static_cast<UINT>(hDrop->files.size());
  if (iFile >= hDrop->files.size()) return 0;
  const std::string& name = hDrop->files[iFile];
  if (!lpszFile) return static_cast<UINT>(name.size());
  if (cch == 0) return 0;
  // `cch` is at least 1 here, so the subtraction cannot wrap; with cch 4, "photo" is stored as
  // "pho" and a NUL, and 3 is returned.
  std::size_t n = std::min<std::size_t>(name.size(), cch - 1);
  std::memcpy(lpszFile, name.data(), n);
  lpszFile[n] = '\0';
  return static_cast<UINT>(n);
}

void DragFinish(HDROP hDrop) {
  delete hDrop;
}
