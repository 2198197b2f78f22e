#include "language/about_dlg.h"

#include "language/toolkit_language.h"
#include "res/resource_ids.h"

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
ON_CBN_SELENDOK(IDC_LANGUAGE, OnSelEndOkLanguage)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* pNotifyWnd) : CDialog(IDD_ABOUTBOX), m_pNotifyWnd(pNotifyWnd) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_comboLanguage.Init(IDC_LANGUAGE, this);
  return TRUE;
}

// The box's other texts stay as they are; the opener reloads its own after the box closes.
void CAboutDlg::OnSelEndOkLanguage() {
  m_comboLanguage.OnSelEndOk();
  ShowToolkitInLanguage();
}
