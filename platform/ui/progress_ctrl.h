#pragma once

#include "platform/ui/wnd.h"

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int nLower, int nUpper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), static_cast<LPARAM>(nUpper));
  }
  // Returns the previous position. The bar repaints at once.
  int SetPos(int nPos) {
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos)));
  }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};
