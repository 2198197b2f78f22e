// Files dropped onto a window that accepts them (CWnd::DragAcceptFiles) arrive as
// WM_DROPFILES with a drop handle, queried by index and released with DragFinish.
#pragma once

#include "platform/ui/ui_types.h"

// iFile 0xFFFFFFFF: the number of files. With a null buffer: the length of name iFile without
// its NUL. Otherwise copies at most cch - 1 characters and a NUL; returns the count copied.
UINT DragQueryFileA(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch);
void DragFinish(HDROP hDrop);
