// The behaviour of the four new-value fields of the time code entry dialog while the user
// types, tabs and spins.
#include <cstdio>

#include "timecode_dialog/timecode_dlg.h"

namespace {

constexpr int kMaxHours = 10;
constexpr int kMaxMinutes = 59;
constexpr int kMaxSeconds = 59;

}  // namespace

void CTimeCodeDlg::ClampDigitField(CEdit& field, int upper) {
  // The program's own texts leave nothing to undo, so only the user's typing, pasting and
  // deleting gets through here, and the rewrite below does not come back.
  if (!field.GetSafeHwnd() || !field.CanUndo()) return;
  char text[10] = "";
  field.GetWindowText(text, static_cast<int>(sizeof text));
  int value = 0;
  if (!ScanDecimal(text, &value)) return;  // an empty field is allowed
  int clamped = value < 0 ? 0 : (value > upper ? upper : value);
  if (clamped == value) return;  // a value in range stays exactly as typed
  char shown[16];
  std::snprintf(shown, sizeof shown, "%2d", clamped);
  field.SetWindowText(shown);
}

void CTimeCodeDlg::LeaveDigitField(CEdit& field) {
  char text[100] = "";
  field.GetWindowText(text, static_cast<int>(sizeof text));
  int value = 0;
  if (ScanDecimal(text, &value)) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "%02d", value);
    field.SetWindowText(shown);
  }
  // With an empty range on the invisible edit, the arrows change no visible value while none
  // of the four fields has the focus.
  m_spinCurrent.SetBuddy(&m_editDummy);
  m_spinCurrent.SetRange(0, 0);
  m_spinNew.SetBuddy(&m_editDummy);
  m_spinNew.SetRange(0, 0);
}

void CTimeCodeDlg::AttachSpin(CEdit& field, int upper) {
  m_spinNew.SetRange(0, static_cast<short>(upper));
  m_spinNew.SetBuddy(&field);
}

void CTimeCodeDlg::OnChangeHours() {
  ClampDigitField(m_editNewHours, kMaxHours);
}
void CTimeCodeDlg::OnChangeMinutes() {
  ClampDigitField(m_editNewMinutes, kMaxMinutes);
}
void CTimeCodeDlg::OnChangeSeconds() {
  ClampDigitField(m_editNewSeconds, kMaxSeconds);
}
void CTimeCodeDlg::OnChangePictures() {
  ClampDigitField(m_editNewPictures, m_nMaxPicture);
}

void CTimeCodeDlg::OnKillFocusHours() {
  LeaveDigitField(m_editNewHours);
}
void CTimeCodeDlg::OnKillFocusMinutes() {
  LeaveDigitField(m_editNewMinutes);
}
void CTimeCodeDlg::OnKillFocusSeconds() {
  LeaveDigitField(m_editNewSeconds);
}
void CTimeCodeDlg::OnKillFocusPictures() {
  LeaveDigitField(m_editNewPictures);
}

void CTimeCodeDlg::OnSetFocusHours() {
  AttachSpin(m_editNewHours, kMaxHours);
}
void CTimeCodeDlg::OnSetFocusMinutes() {
  AttachSpin(m_editNewMinutes, kMaxMinutes);
}
void CTimeCodeDlg::OnSetFocusSeconds() {
  AttachSpin(m_editNewSeconds, kMaxSeconds);
}
void CTimeCodeDlg::OnSetFocusPictures() {
  AttachSpin(m_editNewPictures, m_nMaxPicture);
}
