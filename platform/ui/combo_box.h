/*
 * Gives a combo box typed methods that send CB_ messages through SendMessage and cast the result.
 * The class adds no fields of its own: strings, item data and selection live in the control, and
 * an error result such as CB_ERR reaches the caller as a negative int.
 */
#pragma once

#include "platform/ui/wnd.h"

class CComboBox : public CWnd {
 public:
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int AddString(const char* text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  int SetItemData(int nIndex, DWORD data) {
    return static_cast<int>(
        SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(data)));
  }
  DWORD GetItemData(int nIndex) const {
    return static_cast<DWORD>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
  }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int SetCurSel(int nSelect) {
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect)));
  }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  void GetLBText(int nIndex, CString& text) const {
    int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex)));
    if (length < 0) {
      text.Empty();
      return;
    }
    /* CB_GETLBTEXT also writes a NUL, so a text of 5 bytes needs a buffer of 6; the resize
       afterwards drops that extra byte. */
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<std::size_t>(length));
    text = CString(buffer);
  }
};
