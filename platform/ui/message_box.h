// The framework's message box: a modal dialog with a text, an icon and an OK button.
#pragma once

#include <array>
#include <string>

#include "platform/ui/dialog.h"

// Shows `lpszText` with an OK button (MB_OK) and, with MB_ICONERROR or MB_ICONINFORMATION, the
// error or information icon, owned by the main window. Returns IDOK, also when the box is
// closed with Escape or the close box.
int AfxMessageBox(const char* lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The message box as the modal hook sees it.
class CMessageBoxDlg : public CDialog {
 public:
  static constexpr int IDC_TEXT = 0xFFFF;
  CMessageBoxDlg(const char* lpszText, UINT nType);
  const std::string& GetText() const { return m_text; }
  UINT GetType() const { return m_type; }

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;

 private:
  std::string m_text;
  std::string m_shown;  // the text as the box shows it, broken where a line could not be
  std::string m_caption;
  UINT m_type;
  std::array<DlgItemTemplate, 3> m_items{};
  DlgTemplate m_template{};
};
