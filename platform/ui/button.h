/*
 * Sets and reads a button's check state by sending it messages.
 */
#pragma once

#include "platform/ui/wnd.h"

class CButton : public CWnd {
 public:
  void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
};
