// CTimeCodeDlg: the small modal dialog (template 1030, no caption) in which the user sees the
// start time code read from a file and types the one the file is to be rewritten from. The
// current row is read only; the new row is four two-character edits with one shared up-down
// control that follows the focus.
#pragma once

#include <cstdint>

#include "engine/gop_time_code.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/spin_button_ctrl.h"
#include "platform/ui/static.h"
#include "skin/color_label.h"

class CTimeCodeDlg : public CDialog {
 public:
  // currentCode: the file's start time code, shown read only; null leaves the current row
  // blank. newCode: shown in the new row at start and written on OK; null leaves the fields
  // blank and OK writes nothing. pictureBound 24 makes 24 the highest picture number, any
  // other value 29. topY: a negative value keeps the template position inside the owner's
  // client area; otherwise the dialog is centred horizontally over its owner with its top edge
  // at that screen y coordinate. Both pointers must outlive the object.
  CTimeCodeDlg(const TimeCodeFields* currentCode, TimeCodeFields* newCode, WORD pictureBound,
               LONG topY);

  CSpinButtonCtrl m_spinCurrent;  // 1017, hidden and never shown
  CSpinButtonCtrl m_spinNew;      // 1029, shared by the four new-value fields
  CColorLabel m_lblCurrentHours;
  CColorLabel m_lblCurrentMinutes;
  CColorLabel m_lblCurrentSeconds;
  CColorLabel m_lblCurrentPictures;
  CEdit m_editNewHours;
  CEdit m_editNewMinutes;
  CEdit m_editNewSeconds;
  CEdit m_editNewPictures;
  CEdit m_editDummy;  // 1019, invisible; holds the up-down controls while no field has focus
  CStatic m_staticHeader;
  CStatic m_staticCurrentCaption;
  CStatic m_staticNewCaption;
  CColorLabel m_lblCurrentSep1;
  CColorLabel m_lblCurrentSep2;
  CColorLabel m_lblCurrentSep3;
  CColorLabel m_lblNewSep1;
  CColorLabel m_lblNewSep2;
  CColorLabel m_lblNewSep3;
  const TimeCodeFields* m_pCurrentCode;  // the caller's; read, never written
  // The current time code is a drop-frame label: shown with ';' before the pictures. Set
  // before DoModal.
  bool m_bCurrentDropFrame = false;
  TimeCodeFields* m_pNewCode;  // the caller's; written only in OnOK
  std::int16_t m_nMaxPicture;  // upper bound of the pictures field
  LONG m_nTopY;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // The digit fields: every change of a field is clamped to its range when the user made it,
  // a field that is left is shown with two digits, and the shared up-down control follows the
  // focus.
  void OnChangeHours();
  void OnChangeMinutes();
  void OnChangeSeconds();
  void OnChangePictures();
  void OnKillFocusHours();
  void OnKillFocusMinutes();
  void OnKillFocusSeconds();
  void OnKillFocusPictures();
  void OnSetFocusHours();
  void OnSetFocusMinutes();
  void OnSetFocusSeconds();
  void OnSetFocusPictures();

  // Pulls a value that the user typed or pasted into `field` back into 0 to `upper`; texts the
  // program set (nothing to undo) and empty fields are left alone.
  static void ClampDigitField(CEdit& field, int upper);
  // Rewrites the number in `field` with two digits and parks both up-down controls on the
  // dummy edit with an empty range.
  void LeaveDigitField(CEdit& field);
  // Attaches the shared up-down control to `field` with the range 0 to `upper`.
  void AttachSpin(CEdit& field, int upper);

  DECLARE_MESSAGE_MAP()
};

// Reads one decimal integer the way "%d" does (leading blanks skipped, optional sign, then
// digits, the rest ignored); a number too large for an int is held at the nearest end instead
// of being undefined. FALSE, leaving *value as it was, when the text does not begin with one.
BOOL ScanDecimal(const char* text, int* value);
