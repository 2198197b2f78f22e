#include "platform/ui/file_dialog.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <cassert>
#include <memory>

#include "platform/ui/file_names.h"
#include "platform/ui/native_window.h"

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : CDialog(0, pParentWnd),
      m_dwFlags(dwFlags),
      m_defExt(lpszDefExt ? lpszDefExt : ""),
      m_fileName(lpszFileName ? lpszFileName : "") {
  assert(bOpenFileDialog);
  (void)bOpenFileDialog;
  std::vector<std::string> parts;
  std::string filter = lpszFilter ? lpszFilter : "";
  std::size_t start = 0;
  for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1) {
    if (bar == start) break;  // "||" ends the list
    parts.push_back(filter.substr(start, bar - start));
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string pattern = parts[i + 1];
    for (char& c : pattern)
      if (c == ';') c = ' ';
    const std::string& desc = parts[i];
    std::string suffix = "(" + pattern + ")";
    bool shown = desc.size() >= suffix.size() &&
                 desc.compare(desc.size() - suffix.size(), suffix.size(), suffix) == 0;
    m_filters.push_back(shown ? desc : desc + " " + suffix);
    std::vector<std::string> patterns;
    for (const QString& one : QString::fromStdString(pattern).split(' ', Qt::SkipEmptyParts))
      patterns.push_back(one == "*.*" ? "*" : one.toStdString());
    m_patterns.push_back(patterns);
  }
}

CFileDialog::~CFileDialog() = default;

std::vector<std::string> CFileDialog::ListedFiles(const std::string& folder,
                                                  std::size_t index) const {
  QStringList patterns;
  if (index < m_patterns.size())
    for (const std::string& one : m_patterns[index]) patterns << QString::fromStdString(one);
  std::vector<std::string> names;
  for (const QString& name :
       QDir(QString::fromStdString(folder)).entryList(patterns, QDir::Files, QDir::Name))
    names.push_back(name.toStdString());
  return names;
}

INT_PTR CFileDialog::DoModal() {
  CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  QWidget* ownerWidget = owner && owner->m_hWnd ? owner->m_hWnd->Widget() : nullptr;
  auto dialog = std::make_unique<QFileDialog>(ownerWidget);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode((m_dwFlags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
  dialog->setDirectory(QDir::currentPath());
  // The dialog shows each filter's text as given and matches the patterns it is handed in a
  // last pair of parentheses, which it hides; so "All Files (*.*)" reads as written and lists
  // every file.
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters;
  for (std::size_t i = 0; i < m_filters.size(); ++i) {
    QStringList patterns;
    for (const std::string& one : m_patterns[i]) patterns << QString::fromStdString(one);
    filters << QString::fromStdString(m_filters[i]) + " (" + patterns.join(' ') + ")";
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  if (!m_defExt.empty()) dialog->setDefaultSuffix(QString::fromStdString(m_defExt));
  if (!m_fileName.empty()) dialog->selectFile(QString::fromStdString(m_fileName));
  m_chosen.clear();
  m_failed = false;
  QObject::connect(dialog.get(), &QFileDialog::finished, [this, d = dialog.get()](int result) {
    if (result == QDialog::Accepted)
      Accept(d->selectedFiles());
    else
      EndDialog(IDCANCEL);
  });
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  RunModalLoop();
  QObject::disconnect(dialog.get(), nullptr, nullptr, nullptr);
  dialog->hide();
  dialog.reset();

  if (m_failed) return 0;
  INT_PTR result = m_chosen.empty() ? IDCANCEL : IDOK;
  if (result == IDOK && !(m_dwFlags & OFN_NOCHANGEDIR)) {
    const std::string& first = m_chosen.front();
    std::string folder = first.substr(0, std::max<std::size_t>(first.rfind('/'), 1));
    if (chdir(folder.c_str()) != 0) {
      // The folder is that of a file just chosen; if it cannot be entered the current
      // folder simply stays.
    }
  }
  return result;
}

void CFileDialog::Accept(const QStringList& files) {
  m_chosen.clear();
  for (const QString& file : files) {
    std::string bytes;
    if (!ExactFileName(QFileInfo(file).absoluteFilePath(), bytes)) {
      m_chosen.clear();
      m_failed = true;
      EndDialog(0);
      return;
    }
    m_chosen.push_back(std::move(bytes));
  }
  EndDialog(m_chosen.empty() ? IDCANCEL : IDOK);
}

void CFileDialog::ChooseFiles(const std::vector<std::string>& paths) {
  QStringList shown;
  for (const std::string& path : paths) shown << QFile::decodeName(QByteArray::fromStdString(path));
  Accept(shown);
}

POSITION CFileDialog::GetStartPosition() const {
  return m_chosen.empty() ? nullptr : reinterpret_cast<POSITION>(std::uintptr_t{1});
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  auto index = reinterpret_cast<std::uintptr_t>(pos);
  if (index == 0 || index > m_chosen.size()) {
    pos = nullptr;
    return CString();
  }
  CString path(m_chosen[index - 1]);
  pos = index < m_chosen.size() ? reinterpret_cast<POSITION>(index + 1) : nullptr;
  return path;
}
