// Drawing: brushes, pens, fonts, the paint device context and the system colours.
#pragma once

#include "platform/ui/cstring.h"
#include "platform/ui/ui_types.h"

class CWnd;
class QPainter;

// The colour of system element `nIndex` (COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_WINDOW,
// COLOR_WINDOWTEXT) in the running style's palette, asked afresh at every call; 0 otherwise.
COLORREF GetSysColor(int nIndex);
int GetSystemMetrics(int nIndex);

// New objects belong to the caller, who releases them with DeleteObject. A null handle means
// the object could not be made.
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
BOOL DeleteObject(HGDIOBJ hObject);
// For tests: brushes, pens and fonts made and not yet deleted.
int GdiObjectsInUse();

class CFont {
 public:
  CFont() = default;
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  ~CFont() { DeleteObject(); }
  // `nPointSize` in tenths of a point, measured against the screen.
  BOOL CreatePointFont(int nPointSize, const char* lpszFaceName, class CDC* pDC = nullptr);
  BOOL DeleteObject();
  operator HFONT() const { return m_hObject; }
  HFONT m_hObject = nullptr;
};

class CDC {
 public:
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC();

  // Returns the object of the same kind that was selected before.
  HGDIOBJ SelectObject(HGDIOBJ hObject);
  // Fills with the brush and frames with the pen; right and bottom edges are outside.
  BOOL Rectangle(int x1, int y1, int x2, int y2);
  int SetBkMode(int nBkMode);
  COLORREF SetTextColor(COLORREF color);
  // Format 0: left-aligned from the top, lines broken only at the text's own line breaks,
  // clipped to the rectangle, "&" marking a mnemonic. Returns the height of the text. No
  // other format is offered: any other value draws nothing and returns 0, the failure value.
  int DrawText(const CString& text, LPRECT lpRect, UINT nFormat);
  BOOL DrawIcon(int x, int y, HICON hIcon);

 protected:
  explicit CDC(QPainter* painter);
  QPainter* m_painter;

 private:
  HBRUSH m_brush;
  HPEN m_pen;
  HFONT m_font;
  int m_bkMode = OPAQUE;
  COLORREF m_textColor = RGB(0, 0, 0);
  COLORREF m_bkColor = RGB(255, 255, 255);
};

// Only inside the window's WM_PAINT handling.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;
};
