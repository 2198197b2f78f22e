#pragma once

#include "platform/ui/wnd.h"

// The up-down control. With UDS_SETBUDDYINT it steps the number in its buddy's text and
// writes the result back as plain decimal text; with UDS_ARROWKEYS the Up and Down keys in
// the buddy step too. The value stays at the ends of the range (no wrap-around).
class CSpinButtonCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper) {
    SendMessage(UDM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(nUpper), static_cast<WORD>(nLower)));
  }
  void GetRange(int& lower, int& upper) const {
    auto range = static_cast<std::uintptr_t>(SendMessage(UDM_GETRANGE));
    lower = static_cast<short>(HIWORD(range));
    upper = static_cast<short>(LOWORD(range));
  }
  // Returns the previous buddy.
  CWnd* SetBuddy(CWnd* pWndBuddy) {
    return FromHandle(reinterpret_cast<HWND>(SendMessage(
        UDM_SETBUDDY, reinterpret_cast<WPARAM>(pWndBuddy ? pWndBuddy->m_hWnd : nullptr))));
  }
  CWnd* GetBuddy() const { return FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
};
