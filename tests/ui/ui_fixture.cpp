/*
 * Runs a test's steps while a modal dialog blocks its caller, and reads or changes an open file
 * dialog. RunModal keeps its hook installed for the whole of DoModal, so dialogs and message boxes
 * opened by the steps pass through the same hook. The file dialog functions keep no state: they
 * look for a visible dialog at each call and do nothing without one.
 */
#include "tests/ui/ui_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/ui/message_box.h"

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_EN_CHANGE(10, OnChangeA)
ON_EN_CHANGE(11, OnChangeB)
ON_EN_SETFOCUS(10, OnSetFocusA)
ON_EN_SETFOCUS(11, OnSetFocusB)
ON_EN_KILLFOCUS(10, OnKillFocusA)
ON_EN_KILLFOCUS(11, OnKillFocusB)
ON_BN_CLICKED(30, OnButton)
ON_BN_CLICKED(51, OnRadioTwo)
ON_WM_SYSCOMMAND()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

INT_PTR RunModal(CTestDlg& dlg, std::vector<std::string>* boxTexts) {
  HookScope scope([boxTexts](CDialog* d) {
    if (auto* test = dynamic_cast<CTestDlg*>(d)) {
      if (test->steps) test->steps(*test);
    } else if (auto* box = dynamic_cast<CMessageBoxDlg*>(d)) {
      if (boxTexts) boxTexts->push_back(box->GetText());
      // The click ends the box's own modal loop, so the code that opened it can go on.
      if (auto* ok = qobject_cast<QPushButton*>(ItemWidget(*box, IDOK))) ok->click();
    }
  });
  return dlg.DoModal();
}

namespace {

QFileDialog* OpenFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

QStringList ListedNow(QFileDialog* dialog) {
  QStringList names;
  auto* view = dialog->findChild<QAbstractItemView*>("treeView");
  if (!view || !view->model()) return names;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row)
    names << view->model()->index(row, 0, root).data().toString();
  return names;
}

}  // namespace

ShownFileDialog ShowFileDialog() {
  ShownFileDialog shown;
  QFileDialog* dialog = OpenFileDialog();
  if (!dialog) return shown;
  shown.folder = dialog->directory().absolutePath();
  shown.toolkitFilters = dialog->nameFilters();
  if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) shown.nameBox = name->text();
  // The folder is read on a thread of the toolkit's: wait until the list has stood still.
  QStringList before;
  // Stops at two equal readings in a row, but not before the fifth, about 125 ms in, as a list not
  // yet filled also stands still. After 40 readings, about a second, the last one is taken as it
  // is.
  for (int i = 0; i < 40; ++i) {
    QTest::qWait(25);
    shown.listed = ListedNow(dialog);
    if (i >= 4 && shown.listed == before) break;
    before = shown.listed;
  }
  return shown;
}

void ChooseFileDialogFilter(int index) {
  if (QFileDialog* dialog = OpenFileDialog()) {
    const QStringList filters = dialog->nameFilters();
    // An index outside the list leaves the chosen filter as it was.
    if (index >= 0 && index < filters.size()) dialog->selectNameFilter(filters[index]);
  }
}
