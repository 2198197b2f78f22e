// Types and constants of the window layer: handles, message parameters, messages,
// notifications and styles, with the values the product code and the templates use.
#pragma once

#include <cstdint>

#include "platform/kernel/win_types.h"

class NativeWindow;  // the window behind a handle; private to the layer
// Declarations are enough, because the handles below are plain pointers. Brush, pen and font
// handles share one pointer type, so the compiler does not notice when they are mixed up.
struct GdiObject;
struct IconData;
struct DropData;

using HWND = NativeWindow*;
using HGDIOBJ = GdiObject*;
using HBRUSH = GdiObject*;
using HPEN = GdiObject*;
using HFONT = GdiObject*;
using HICON = IconData*;
using HCURSOR = IconData*;
using HDROP = DropData*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = DWORD;  // 0x00BBGGRR

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
  LONG x;
  LONG y;
};

// Red takes the lowest byte, the reverse of the usual hex notation: RGB(0x12, 0x34, 0x56) is
// 0x00563412.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c & 0xFF);
}
// Shifts green down to the low byte before masking: 0x00563412 gives 0x34.
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>((c >> 16) & 0xFF);
}

constexpr WORD LOWORD(std::uintptr_t v) {
  return static_cast<WORD>(v & 0xFFFF);
}
// Bits above the 32nd are dropped, so a sign-extended value yields the same word. The result is
// unsigned; cast it to short where a negative number was packed.
constexpr WORD HIWORD(std::uintptr_t v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// The high word is widened before the shift; as a plain int, a value of 0x8000 or more would not
// fit after it.
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
  return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16);
}
// Joined as DWORD before the cast. A spin range of -5 to 10 is packed as MAKELPARAM(10, 0xFFFB),
// giving 0xFFFB000A, and casting the high word to short restores -5.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}

// Command ids of the standard buttons and dialog results.
inline constexpr int IDOK = 1;
// Also the command sent for Escape and by a dialog's default WM_CLOSE handling.
inline constexpr int IDCANCEL = 2;

// Window messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
// wParam is the buffer size including the terminator, while the result and WM_GETTEXTLENGTH leave
// the terminator out.
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_INITDIALOG = 0x0110;
// The low word of wParam is the id and the high word the notification code. lParam is the sending
// control, or 0 when the dialog itself raises the command from a key or a close.
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
// wParam carries the HDROP.
inline constexpr UINT WM_DROPFILES = 0x0233;

// Button control.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
// Being zero, it leaves wParam of WM_COMMAND equal to the bare id.
inline constexpr WORD BN_CLICKED = 0;

// Edit control.
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;

// Combo box.
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
// Negative, so it cannot be confused with an index or a count.
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELENDOK = 9;

// Progress bar.
inline constexpr UINT PBM_SETPOS = 0x0402;
// The two ends travel in wParam and lParam, so they are not limited to 16 bits as those of
// UDM_SETRANGE are.
inline constexpr UINT PBM_SETRANGE32 = 0x0406;
inline constexpr UINT PBM_GETPOS = 0x0408;

// Up-down control.
inline constexpr UINT UDM_SETRANGE = 0x0465;
// The result has the lower end in the high word and the upper end in the low word, each a signed
// 16-bit number.
inline constexpr UINT UDM_GETRANGE = 0x0466;
inline constexpr UINT UDM_SETBUDDY = 0x0469;
inline constexpr UINT UDM_GETBUDDY = 0x046A;

// System commands.
inline constexpr UINT SC_MINIMIZE = 0xF020;
// System commands have their low four bits clear, and the dialog masks those bits off before
// comparing.
inline constexpr UINT SC_CLOSE = 0xF060;

// WM_SETICON.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// Menu items.
inline constexpr UINT MF_STRING = 0x0000;
// Zero, like MF_STRING and MF_BYCOMMAND, so it cannot be tested with &; an item is enabled when
// MF_GRAYED is absent.
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Window styles.
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
// Two bits, one of them WS_BORDER. Compare the masked style with the whole value, since a plain &
// is also nonzero for a frame with just a border.
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
// Marks the first control of a group, which runs up to the next control with this bit.
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;  // on a dialog frame (same bit as WS_GROUP)

inline constexpr DWORD WS_EX_RIGHT = 0x00001000u;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010u;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;

// Dialog frame styles.
inline constexpr DWORD DS_SETFONT = 0x0040u;
inline constexpr DWORD DS_MODALFRAME = 0x0080u;
inline constexpr DWORD DS_3DLOOK = 0x0004u;

// Control styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000u;
// The button kinds are numbers, not flags: BS_AUTORADIOBUTTON (9) contains this bit too, so mask
// the low four bits and compare.
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001u;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009u;
inline constexpr DWORD BS_GROUPBOX = 0x0007u;
inline constexpr DWORD ES_RIGHT = 0x0002u;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080u;
inline constexpr DWORD ES_NUMBER = 0x2000u;
inline constexpr DWORD SS_LEFT = 0x0000u;
inline constexpr DWORD SS_ICON = 0x0003u;
inline constexpr DWORD SS_WHITERECT = 0x0006u;
inline constexpr DWORD SS_NOPREFIX = 0x0080u;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200u;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003u;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002u;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020u;

// System colour indexes.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNTEXT = 18;

// Drawing.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int PS_SOLID = 0;

// System metrics.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

// Message boxes.
inline constexpr UINT MB_OK = 0x0000u;
inline constexpr UINT MB_ICONERROR = 0x0010u;
inline constexpr UINT MB_ICONINFORMATION = 0x0040u;

// File dialog flags.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002u;
// The OFN values are separate bits, so they can be joined with | and tested singly.
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004u;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008u;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200u;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800u;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000u;
