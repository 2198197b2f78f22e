#include "platform/ui/file_dialog.h"

#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QTreeView>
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

namespace {

// The toolkit's own dialog opens small, with its columns cut ("18....MiB"): it is opened at a
// size of the font's, and whenever it shows a folder its columns of sizes, kinds and dates take
// the width of what they hold, the names the rest; the dialog grows (never beyond the screen)
// where they, or the filter's text, need more. A name too long for the screen is the one thing
// cut: the other columns stay in sight. A desktop's own dialog has none of these parts and is
// left as the desktop opens it.
void ShowColumnsWhole(QFileDialog* dialog) {
  auto* view = dialog->findChild<QTreeView*>("treeView");
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (!view || !model) return;
  auto* filter = dialog->findChild<QComboBox*>("fileTypeCombo");
  const QFontMetrics metrics(dialog->font());
  const QRect screen = dialog->screen() ? dialog->screen()->availableGeometry() : QRect();
  const auto bounded = [screen](QSize size) {
    return screen.isValid() ? size.boundedTo(screen.size() * 9 / 10) : size;
  };
  dialog->resize(bounded(QSize(metrics.averageCharWidth() * 110, metrics.height() * 30))
                     .expandedTo(dialog->minimumSizeHint()));

  const int fewestNameColumns = metrics.averageCharWidth() * 16;
  const auto fit = [dialog, view, filter, bounded, fewestNameColumns] {
    QHeaderView* header = view->header();
    auto* items = static_cast<QAbstractItemView*>(view);
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
      if (view->isColumnHidden(column)) continue;
      view->resizeColumnToContents(column);
      others += view->columnWidth(column);
    }
    const int name = std::max(items->sizeHintForColumn(0), header->sectionSizeHint(0));
    int missing = name + others - view->viewport()->width();
    if (filter) missing = std::max(missing, filter->sizeHint().width() - filter->width());
    if (missing > 0) {
      dialog->resize(bounded(dialog->size() + QSize(missing, 0)));
      dialog->layout()->activate();
    }
    // The names fill what the other columns leave, also where that cuts the longest.
    header->resizeSection(0, std::max(fewestNameColumns, view->viewport()->width() - others));
  };
  // Once a folder has been read, and whenever the dialog goes to one: a folder read before
  // (gone back to, or read while its path was typed) is not read again.
  QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, fit, Qt::QueuedConnection);
  QObject::connect(model, &QFileSystemModel::rootPathChanged, dialog, fit, Qt::QueuedConnection);
}

}  // namespace

INT_PTR CFileDialog::DoModal() {
  CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  QWidget* ownerWidget = owner && owner->m_hWnd ? owner->m_hWnd->Widget() : nullptr;
  // The desktop's own file dialog where the platform offers one (the platform theme's, or the
  // portal's), else the toolkit's.
  auto dialog = std::make_unique<QFileDialog>(ownerWidget);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode((m_dwFlags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
  dialog->setDirectory(QDir::currentPath());
  // The dialog shows each filter's text as given and matches the patterns it is handed in a
  // last pair of parentheses, which it hides; so "All Files (*.*)" reads as written and lists
  // every file. Each pattern goes in lower and in upper case too: the code's patterns are meant
  // to match whatever the case of a name, as they do where names are not case-sensitive, and a
  // desktop's own dialog matches them as written (cameras and DVDs write upper-case names).
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters;
  for (std::size_t i = 0; i < m_filters.size(); ++i) {
    QStringList patterns;
    for (const std::string& one : m_patterns[i]) {
      const QString pattern = QString::fromStdString(one);
      for (const QString& form : {pattern, pattern.toLower(), pattern.toUpper()})
        if (!patterns.contains(form)) patterns << form;
    }
    filters << QString::fromStdString(m_filters[i]) + " (" + patterns.join(' ') + ")";
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  if (!m_defExt.empty()) dialog->setDefaultSuffix(QString::fromStdString(m_defExt));
  // An initial name that names a file opens the dialog in its folder with it chosen. Anything
  // else (a list of names, a file that is gone) would only stand in the name box to be sent
  // back as a name that does not exist, or move the dialog into no folder at all.
  if (!m_fileName.empty()) {
    const QFileInfo initial(QDir::current(),
                            QFile::decodeName(QByteArray::fromStdString(m_fileName)));
    if (initial.isFile()) {
      dialog->setDirectory(initial.absolutePath());
      dialog->selectFile(initial.fileName());
    }
  }
  m_chosen.clear();
  m_failed = false;
  QObject::connect(dialog.get(), &QFileDialog::finished, [this, d = dialog.get()](int result) {
    if (result == QDialog::Accepted)
      Accept(d->selectedFiles());
    else
      EndDialog(IDCANCEL);
  });
  ShowColumnsWhole(dialog.get());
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
