// The file-open dialog, with several files chosen at once.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

struct PositionTag;
using POSITION = PositionTag*;

class CFileDialog : public CDialog {
 public:
  // Only the open dialog is offered (bOpenFileDialog TRUE); OFN_HIDEREADONLY and
  // OFN_OVERWRITEPROMPT change nothing in it. `lpszFilter` in the form
  // "description|pattern|description|pattern||". The dialog opens in the process's current folder;
  // unless OFN_NOCHANGEDIR is given, OK makes the folder of the chosen files the current folder.
  CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
              const char* lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
              const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
  ~CFileDialog() override;

  // IDOK or IDCANCEL; 0 when the dialog failed: a chosen name has no exact form in the
  // toolkit's strings (see ExactFileName), and nothing is chosen. Any number of names of any
  // length can be chosen.
  INT_PTR DoModal() override;
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

  // The filters as the dialog shows them ("description (pattern)").
  const std::vector<std::string>& GetFilters() const { return m_filters; }
  // For the modal hook: choose these files (full paths, one folder) as the dialog shows them,
  // and press Open.
  void ChooseFiles(const std::vector<std::string>& paths);

 private:
  DWORD m_dwFlags;
  std::string m_defExt;
  std::string m_fileName;
  std::vector<std::string> m_filters;
  // The patterns of each filter as matched here: "*.*" stands for every file, also those
  // without a dot in their name, as users of the filter text expect.
  std::vector<std::vector<std::string>> m_patterns;
  std::vector<std::string> m_chosen;
  bool m_failed = false;
  // Takes the names the dialog gives back; every one must reach the system exactly.
  void Accept(const QStringList& files);
};
