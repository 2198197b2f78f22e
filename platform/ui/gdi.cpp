/*
 * Carries out GDI-style drawing with a QPainter. Brushes, pens and fonts are GdiObject records:
 * those made by NewObject are counted and freed through DeleteObject, while the stock ones are
 * shared and stay. A CDC starts with the stock objects selected, SelectObject swaps pointers, and
 * Rectangle and DrawText apply the selected objects to the painter between save and restore. The
 * CDC does not own what is selected, so an object must outlive its use there.
 */
#include "platform/ui/gdi.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/ui/gdi_objects.h"
#include "platform/ui/native_window.h"
#include "platform/ui/wnd.h"

namespace {
int g_objectsInUse = 0;

// All three objects are built on the first call, whichever kind is asked for. The font is the
// application's at that moment and does not follow later changes.
GdiObject* Stock(GdiObject::Kind kind) {
  static GdiObject brush{GdiObject::Kind::Brush, QColor(Qt::white), 0, QFont(), true};
  static GdiObject pen{GdiObject::Kind::Pen, QColor(Qt::black), 1, QFont(), true};
  static GdiObject font{GdiObject::Kind::Font, QColor(), 0, QApplication::font(), true};
  switch (kind) {
    case GdiObject::Kind::Brush: return &brush;
    case GdiObject::Kind::Pen: return &pen;
    case GdiObject::Kind::Font: return &font;
  }
  return nullptr;
}

GdiObject* NewObject(GdiObject object) {
  ++g_objectsInUse;
  return new GdiObject(std::move(object));
}
}  // namespace

QColor ToQColor(COLORREF color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

COLORREF FromQColor(const QColor& color) {
  return RGB(static_cast<BYTE>(color.red()), static_cast<BYTE>(color.green()),
             static_cast<BYTE>(color.blue()));
}

COLORREF GetSysColor(int nIndex) {
  // Read afresh on each call, so a changed palette takes effect at once; an index not listed below
  // gives 0, which is black.
  QPalette palette = QApplication::palette();
  switch (nIndex) {
    case COLOR_WINDOW: return FromQColor(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT: return FromQColor(palette.color(QPalette::Text));
    case COLOR_BTNFACE: return FromQColor(palette.color(QPalette::Button));
    case COLOR_BTNTEXT: return FromQColor(palette.color(QPalette::ButtonText));
    default: return 0;
  }
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return NewObject(GdiObject{GdiObject::Kind::Brush, ToQColor(color), 0, QFont(), false});
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  // Only solid pens exist here. Passing the null result to SelectObject leaves the current pen
  // selected.
  if (iStyle != PS_SOLID) return nullptr;
  return NewObject(GdiObject{GdiObject::Kind::Pen, ToQColor(color), cWidth, QFont(), false});
}

BOOL DeleteObject(HGDIOBJ hObject) {
  // Stock objects are static, so deleting one would be invalid; they were never counted either.
  if (!hObject || hObject->stock) return FALSE;
  delete hObject;
  --g_objectsInUse;
  return TRUE;
}

int GdiObjectsInUse() {
  return g_objectsInUse;
}

BOOL CFont::CreatePointFont(int nPointSize, const char* lpszFaceName, CDC*) {
  // An object that already holds a font refuses a second one, which would lose the first handle;
  // call DeleteObject before creating again.
  if (m_hObject || nPointSize <= 0) return FALSE;
  QFont font(QString::fromUtf8(lpszFaceName ? lpszFaceName : ""));
  // The size comes in tenths of a point, so 95 means 9.5 points.
  font.setPointSizeF(nPointSize / 10.0);
  m_hObject = NewObject(GdiObject{GdiObject::Kind::Font, QColor(), 0, font, false});
  return TRUE;
}

BOOL CFont::DeleteObject() {
  BOOL deleted = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return deleted;
}

CDC::CDC(QPainter* painter)
    : m_painter(painter),
      m_brush(Stock(GdiObject::Kind::Brush)),
      m_pen(Stock(GdiObject::Kind::Pen)),
      m_font(Stock(GdiObject::Kind::Font)) {}

CDC::~CDC() = default;

// The object's kind picks the slot it replaces. Callers keep the returned object and select it
// again before deleting their own.
HGDIOBJ CDC::SelectObject(HGDIOBJ hObject) {
  if (!hObject) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (hObject->kind) {
    case GdiObject::Kind::Brush: slot = &m_brush; break;
    case GdiObject::Kind::Pen: slot = &m_pen; break;
    case GdiObject::Kind::Font: slot = &m_font; break;
  }
  HGDIOBJ previous = *slot;
  *slot = hObject;
  return previous;
}

BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
  if (!m_painter || x2 <= x1 || y2 <= y1) return FALSE;
  m_painter->save();
  m_painter->setRenderHint(QPainter::Antialiasing, false);
  m_painter->fillRect(QRect(x1, y1, x2 - x1, y2 - y1), m_brush->color);
  // The right and bottom edges are exclusive and width 0 counts as 1. For (0, 0, 10, 10) with a
  // pen of 2, the outline runs from 1 to 9 and its stroke covers 0 to 10.
  int w = std::max(1, m_pen->width);
  QPen pen(m_pen->color, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  m_painter->setPen(pen);
  m_painter->setBrush(Qt::NoBrush);
  // The pen's strokes lie inside the rectangle.
  m_painter->drawRect(QRectF(x1 + w / 2.0, y1 + w / 2.0, x2 - x1 - w, y2 - y1 - w));
  m_painter->restore();
  return TRUE;
}

int CDC::SetBkMode(int nBkMode) {
  return std::exchange(m_bkMode, nBkMode);
}

COLORREF CDC::SetTextColor(COLORREF color) {
  return std::exchange(m_textColor, color);
}

int CDC::DrawText(const CString& text, LPRECT lpRect, UINT nFormat) {
  // Only format 0 is supported; with flags set nothing is drawn and the result is 0.
  if (!m_painter || !lpRect || nFormat != 0) return 0;
  QRect rect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
  QString qtext = QString::fromUtf8(static_cast<const char*>(text));
  m_painter->save();
  m_painter->setClipRect(rect);
  m_painter->setFont(m_font->font);
  // Measured after setFont, because the bounds depend on the painter's font. They limit the opaque
  // background to the text and give the returned height.
  QRect bounds = m_painter->boundingRect(rect, flags, qtext);
  if (m_bkMode == OPAQUE) m_painter->fillRect(bounds, ToQColor(m_bkColor));
  m_painter->setPen(ToQColor(m_textColor));
  m_painter->drawText(rect, flags, qtext);
  m_painter->restore();
  return bounds.height();
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
  if (!m_painter || !hIcon) return FALSE;
  // The size agrees with what GetSystemMetrics reports for SM_CXICON and SM_CYICON.
  m_painter->drawPixmap(x, y, hIcon->icon.pixmap(32, 32));
  return TRUE;
}

// Qt allows painting on a widget only during its paint event, so create this object while handling
// one. It owns the painter, which the base class merely borrows, and deleting it in the destructor
// ends the painting.
CPaintDC::CPaintDC(CWnd* pWnd) : CDC(new QPainter(pWnd->m_hWnd->Widget())) {}

CPaintDC::~CPaintDC() {
  delete m_painter;
}
