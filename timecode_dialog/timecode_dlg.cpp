/*
 * Shows a current time code beside an editable new one and copies the edited numbers back when the
 * user confirms. The constructor only keeps the caller's pointers and limits; OnInitDialog binds
 * the controls, fills both rows and places the window. Until the dialog closes, the numbers live
 * in the edits' texts, which the mapped change and focus handlers keep in shape. ScanDecimal
 * parses for those handlers and for OnOK, so a text means the same number while typing and on
 * saving.
 */
#include "timecode_dialog/timecode_dlg.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "language/ui_language.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// Shows one field of a time code as the dialog's texts do: two digits with a leading zero,
// the field taken as a signed value.
void SetTwoDigits(CWnd& control, std::int16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(value));
  control.SetWindowText(text);
}

// Stores what one new-value edit holds into `field`; a text that does not begin with a number
// leaves the caller's value.
void ReadField(const CEdit& edit, std::int16_t& field) {
  // The text may start with a blank: ClampDigitField turns "-5" into " 0", which ScanDecimal still
  // reads as 0.
  char text[50] = "";
  edit.GetWindowText(text, static_cast<int>(sizeof text));
  int value = 0;
  if (ScanDecimal(text, &value)) field = static_cast<std::int16_t>(value);
}

}  // namespace

BOOL ScanDecimal(const char* text, int* value) {
  if (!text) return FALSE;
  // isspace and isdigit are undefined for negative char values, so the bytes are read as unsigned.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!std::isdigit(*p)) return FALSE;
  long long magnitude = 0;
  for (; std::isdigit(*p); ++p) {
    // Once past INT_MAX + 1 the value stops growing while the remaining digits are still consumed,
    // so no length of input overflows the long long. "99999999999" stops at 9999999999 after ten
    // digits and is then cut to INT_MAX.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX) signedValue = INT_MAX;
  if (signedValue < INT_MIN) signedValue = INT_MIN;
  *value = static_cast<int>(signedValue);
  return TRUE;
}

// When the focus moves between two fields, the old one's kill-focus arrives before the new one's
// set-focus. LeaveDigitField therefore parks the up-down control first and AttachSpin then claims
// it; the reverse order would leave it parked.
BEGIN_MESSAGE_MAP(CTimeCodeDlg, CDialog)
ON_EN_CHANGE(IDC_TC_NEW_HOURS, OnChangeHours)
ON_EN_CHANGE(IDC_TC_NEW_MINUTES, OnChangeMinutes)
ON_EN_CHANGE(IDC_TC_NEW_SECONDS, OnChangeSeconds)
ON_EN_CHANGE(IDC_TC_NEW_PICTURES, OnChangePictures)
ON_EN_KILLFOCUS(IDC_TC_NEW_HOURS, OnKillFocusHours)
ON_EN_KILLFOCUS(IDC_TC_NEW_MINUTES, OnKillFocusMinutes)
ON_EN_KILLFOCUS(IDC_TC_NEW_SECONDS, OnKillFocusSeconds)
ON_EN_KILLFOCUS(IDC_TC_NEW_PICTURES, OnKillFocusPictures)
ON_EN_SETFOCUS(IDC_TC_NEW_HOURS, OnSetFocusHours)
ON_EN_SETFOCUS(IDC_TC_NEW_MINUTES, OnSetFocusMinutes)
ON_EN_SETFOCUS(IDC_TC_NEW_SECONDS, OnSetFocusSeconds)
ON_EN_SETFOCUS(IDC_TC_NEW_PICTURES, OnSetFocusPictures)
END_MESSAGE_MAP()

CTimeCodeDlg::CTimeCodeDlg(const TimeCodeFields* currentCode, TimeCodeFields* newCode,
                           WORD pictureBound, LONG topY)
    : CDialog(IDD_TIMECODE_DIALOG, nullptr),
      m_pCurrentCode(currentCode),
      m_pNewCode(newCode),
      m_nMaxPicture(pictureBound == 24 ? 24 : 29),
      m_nTopY(topY) {}

void CTimeCodeDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_TC_CURRENT_SPIN, m_spinCurrent);
  DDX_Control(pDX, IDC_TC_CURRENT_HOURS, m_lblCurrentHours);
  DDX_Control(pDX, IDC_TC_CURRENT_MINUTES, m_lblCurrentMinutes);
  DDX_Control(pDX, IDC_TC_CURRENT_SECONDS, m_lblCurrentSeconds);
  DDX_Control(pDX, IDC_TC_CURRENT_PICTURES, m_lblCurrentPictures);
  DDX_Control(pDX, IDC_TC_NEW_SPIN, m_spinNew);
  DDX_Control(pDX, IDC_TC_NEW_HOURS, m_editNewHours);
  DDX_Control(pDX, IDC_TC_NEW_MINUTES, m_editNewMinutes);
  DDX_Control(pDX, IDC_TC_NEW_SECONDS, m_editNewSeconds);
  DDX_Control(pDX, IDC_TC_NEW_PICTURES, m_editNewPictures);
  DDX_Control(pDX, IDC_TC_DUMMY, m_editDummy);
  DDX_Control(pDX, IDC_TC_HEADER, m_staticHeader);
  DDX_Control(pDX, IDC_TC_CURRENT_CAPTION, m_staticCurrentCaption);
  DDX_Control(pDX, IDC_TC_NEW_CAPTION, m_staticNewCaption);
  DDX_Control(pDX, IDC_TC_CURRENT_SEP1, m_lblCurrentSep1);
  DDX_Control(pDX, IDC_TC_CURRENT_SEP2, m_lblCurrentSep2);
  DDX_Control(pDX, IDC_TC_CURRENT_SEP3, m_lblCurrentSep3);
  DDX_Control(pDX, IDC_TC_NEW_SEP1, m_lblNewSep1);
  DDX_Control(pDX, IDC_TC_NEW_SEP2, m_lblNewSep2);
  DDX_Control(pDX, IDC_TC_NEW_SEP3, m_lblNewSep3);
}

BOOL CTimeCodeDlg::OnInitDialog() {
  // Must come first: it runs DoDataExchange, and until then the control members have no windows to
  // act on.
  CDialog::OnInitDialog();

  m_spinCurrent.ShowWindow(SW_HIDE);

  CString caption;
  // Each caption's translations must sit at the same language offsets from its base id.
  caption.LoadString(IDS_LABEL_CURRENT + static_cast<UINT>(theLanguage.m_nOffset));
  m_staticCurrentCaption.SetWindowText(caption);
  caption.LoadString(IDS_LABEL_NEW + static_cast<UINT>(theLanguage.m_nOffset));
  m_staticNewCaption.SetWindowText(caption);

  CEdit* const fields[] = {&m_editNewHours, &m_editNewMinutes, &m_editNewSeconds,
                           &m_editNewPictures};
  // This limits what the user enters, not SetWindowText, so a preset of 100 still shows all three
  // digits.
  for (CEdit* field : fields) field->LimitText(2);

  // Texts set here are the program's own, so the fields do not clamp them: a value outside a
  // field's range is shown as it is until the user edits that field.
  if (m_pCurrentCode) {
    SetTwoDigits(m_lblCurrentHours, m_pCurrentCode->hours);
    SetTwoDigits(m_lblCurrentMinutes, m_pCurrentCode->minutes);
    SetTwoDigits(m_lblCurrentSeconds, m_pCurrentCode->seconds);
    SetTwoDigits(m_lblCurrentPictures, m_pCurrentCode->pictures);
    if (m_bCurrentDropFrame) m_lblCurrentSep3.SetWindowText(";");
  }
  if (m_pNewCode) {
    SetTwoDigits(m_editNewHours, m_pNewCode->hours);
    SetTwoDigits(m_editNewMinutes, m_pNewCode->minutes);
    SetTwoDigits(m_editNewSeconds, m_pNewCode->seconds);
    SetTwoDigits(m_editNewPictures, m_pNewCode->pictures);
  }

  // This parking lasts until a new-value field first gets the focus and AttachSpin sets its own
  // buddy and range.
  m_spinCurrent.SetBuddy(&m_editDummy);
  m_spinCurrent.SetRange(0, 1);
  m_spinNew.SetBuddy(&m_editDummy);
  m_spinNew.SetRange(0, 1);

  // A white face makes the labels' fill and frame disappear into the white boxes behind them.
  CColorLabel* const labels[] = {&m_lblCurrentSep1,    &m_lblCurrentSep2,    &m_lblCurrentSep3,
                                 &m_lblNewSep1,        &m_lblNewSep2,        &m_lblNewSep3,
                                 &m_lblCurrentHours,   &m_lblCurrentMinutes, &m_lblCurrentSeconds,
                                 &m_lblCurrentPictures};
  for (CColorLabel* label : labels) label->SetColor(COLOR_BTNFACE, kWhite);

  // Centring supplies the horizontal position, then only the top is replaced. With a centred left
  // edge of 300, right edge of 700 and m_nTopY of 50, the window moves to (300, 50) and stays 400
  // wide.
  if (m_nTopY >= 0) {
    CenterWindow();
    RECT rect;
    GetWindowRect(&rect);
    MoveWindow(rect.left, m_nTopY, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  }
  // The dialog manager puts the focus on the first tab stop, the new hours field.
  return TRUE;
}

// The edits are read before the base call closes the dialog. No range is applied here: a preset of
// 75 minutes that the user never edits is written back as 75.
void CTimeCodeDlg::OnOK() {
  if (m_pNewCode) {
    ReadField(m_editNewHours, m_pNewCode->hours);
    ReadField(m_editNewMinutes, m_pNewCode->minutes);
    ReadField(m_editNewSeconds, m_pNewCode->seconds);
    ReadField(m_editNewPictures, m_pNewCode->pictures);
  }
  CDialog::OnOK();
}

void CTimeCodeDlg::OnCancel() {
  CDialog::OnCancel();
}
