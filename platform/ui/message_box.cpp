#include "platform/ui/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "platform/ui/app.h"
#include "platform/ui/native_window.h"

namespace {
constexpr const char* kFace = "MS Sans Serif";
constexpr int kPoint = 8;
constexpr const char* kErrorIcon = "#32513";
constexpr const char* kInformationIcon = "#32516";
// The widest line of text, in pixels; longer lines wrap.
constexpr int kLineWidth = 400;

// The text with a line break put into every piece that is wider than a line by itself (a file's
// path through folders with long names): the box would otherwise grow with it beyond the
// screen. Between such pieces the text wraps as every static text does, at spaces and after
// slashes.
QString BreakLongPieces(const QString& text, const QFontMetrics& metrics) {
  QString broken;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    if (end <= start) end = text.size();
    const QString piece = text.mid(start, end - start);
    if (metrics.horizontalAdvance(piece.trimmed()) <= kLineWidth) {
      broken += piece;
    } else {
      QString line;
      for (qsizetype i = 0; i < piece.size(); ++i) {
        // A character and what belongs to it (a surrogate pair) stay together.
        const qsizetype n = piece[i].isHighSurrogate() && i + 1 < piece.size() ? 2 : 1;
        const QString character = piece.mid(i, n);
        i += n - 1;
        if (!line.isEmpty() && !character.trimmed().isEmpty() &&
            metrics.horizontalAdvance(line + character) > kLineWidth) {
          broken += line + '\n';
          line.clear();
        }
        line += character;
      }
      broken += line;
    }
    start = end;
  }
  return broken;
}
}  // namespace

CMessageBoxDlg::CMessageBoxDlg(const char* lpszText, UINT nType)
    : CDialog(0), m_text(lpszText ? lpszText : ""), m_type(nType) {
  // The caption is the program's name as its main window shows it; without a main window,
  // the application's name.
  CWinApp* app = AfxGetApp();
  CWnd* main = AfxGetMainWnd();
  if (main && main->m_hWnd) {
    CString title;
    main->GetWindowText(title);
    m_caption = title.str();
  }
  if (m_caption.empty())
    m_caption = (app && app->m_pszAppName) ? app->m_pszAppName
                                           : QApplication::applicationName().toStdString();

  // The box grows with its text, measured in dialog units of its own font.
  DlgTemplate probe{};
  probe.faceName = kFace;
  probe.pointSize = kPoint;
  QFont font = DialogFontOf(probe);
  DlgBaseUnits units = DialogBaseUnitsOf(font);
  const QFontMetrics metrics(font);
  m_shown = BreakLongPieces(QString::fromStdString(m_text), metrics).toStdString();
  QRect textPx = metrics.boundingRect(QRect(0, 0, kLineWidth, 2000), Qt::TextWordWrap,
                                      QString::fromStdString(m_shown));
  short textW = static_cast<short>(std::max(60, MulDiv(textPx.width(), 4, units.cx) + 4));
  short textH = static_cast<short>(std::max(8, MulDiv(textPx.height(), 8, units.cy) + 2));
  const char* iconName = (nType & MB_ICONERROR)         ? kErrorIcon
                         : (nType & MB_ICONINFORMATION) ? kInformationIcon
                                                        : nullptr;
  bool icon = iconName != nullptr;
  short textX = icon ? 41 : 10;
  short width = static_cast<short>(textX + textW + 10);
  short bodyH = static_cast<short>(std::max<int>(textH, icon ? 20 : 0));
  short buttonY = static_cast<short>(10 + bodyH + 8);
  short height = static_cast<short>(buttonY + 14 + 7);
  width = std::max<short>(width, 80);

  std::size_t n = 0;
  if (icon) m_items[n++] = {DlgItemKind::Static, 20, iconName, 10, 10, 20, 20, SS_ICON, 0, false};
  m_items[n++] = {DlgItemKind::Static,
                  IDC_TEXT,
                  m_shown.c_str(),
                  textX,
                  10,
                  textW,
                  textH,
                  SS_LEFT | SS_NOPREFIX,
                  0,
                  false};
  m_items[n++] = {DlgItemKind::Button,
                  IDOK,
                  "OK",
                  static_cast<short>((width - 50) / 2),
                  buttonY,
                  50,
                  14,
                  BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP,
                  0,
                  false};
  m_template = DlgTemplate{0,
                           m_caption.c_str(),
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                           0,
                           0,
                           0,
                           width,
                           height,
                           kPoint,
                           kFace,
                           std::span<const DlgItemTemplate>(m_items.data(), n)};
  InitModalIndirect(&m_template);
}

BOOL CMessageBoxDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  return TRUE;
}

// A box whose only button is OK answers OK to Escape and to the close box.
void CMessageBoxDlg::OnCancel() {
  EndDialog(IDOK);
}

int AfxMessageBox(const char* lpszText, UINT nType, UINT) {
  CMessageBoxDlg box(lpszText, nType);
  INT_PTR result = box.DoModal();
  return result < 0 ? 0 : static_cast<int>(result);
}
