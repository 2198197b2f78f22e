#include "skin/color_label.h"

BEGIN_MESSAGE_MAP(CColorLabel, CStatic)
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_WM_PAINT()
END_MESSAGE_MAP()

CColorLabel::CColorLabel() = default;

CColorLabel::~CColorLabel() = default;

// The text is kept here and not passed on, so GetWindowText still gives the creation text.
LRESULT CColorLabel::OnSetText(WPARAM, LPARAM lParam) {
  m_strText = reinterpret_cast<const char*>(lParam);
  InvalidateRect(nullptr, TRUE);
  return TRUE;
}

void CColorLabel::OnPaint() {
  CPaintDC dc(this);
  RECT rect;
  GetClientRect(&rect);
  if (m_strText.IsEmpty()) GetWindowText(m_strText);

  // Brush, pen and font are made for this paint only; when one cannot be made, the device
  // context's own is used.
  HBRUSH brush = MakeBrush(COLOR_BTNFACE);
  HGDIOBJ oldBrush = brush ? dc.SelectObject(brush) : nullptr;
  HPEN pen = MakePen(COLOR_BTNFACE, 1);
  HGDIOBJ oldPen = pen ? dc.SelectObject(pen) : nullptr;
  CFont font;
  HGDIOBJ oldFont = nullptr;
  if (font.CreatePointFont(m_nPointSize, m_pszFaceName)) oldFont = dc.SelectObject(font);

  dc.Rectangle(rect.left, rect.top, rect.right, rect.bottom);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetColor(COLOR_BTNTEXT));
  dc.DrawText(m_strText, &rect, 0);

  if (oldBrush) dc.SelectObject(oldBrush);
  if (oldPen) dc.SelectObject(oldPen);
  if (oldFont) dc.SelectObject(oldFont);
  if (brush) DeleteObject(brush);
  if (pen) DeleteObject(pen);
  font.DeleteObject();
}
