// The process's current folder, as the main dialog reads and sets it around the file dialog.
// Offered here because the platform layer has no such call yet; no Qt.
#pragma once

#include "platform/kernel/win_types.h"

// Copies the current folder and a NUL into buffer and returns its length. When the folder and
// its NUL do not fit into bufferLength characters, nothing is copied and the size needed
// (NUL included) is returned; 0 on failure.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);

// Makes pathName the current folder; FALSE (and nothing changed) when it cannot be entered.
BOOL SetCurrentDirectoryA(LPCSTR pathName);
