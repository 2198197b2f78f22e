// The window layer's behaviours that the dialogs rely on.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/ui/button.h"
#include "platform/ui/drop.h"
#include "platform/ui/edit.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/spin_button_ctrl.h"
#include "tests/support/stream_builder.h"
#include "tests/ui/ui_fixture.h"

using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

using K = DlgItemKind;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr std::array<DlgItemTemplate, 11> kItems = {{
    {K::Edit, 10, "", 10, 10, 40, 12, kEdit, 0, false},
    {K::Edit, 11, "", 60, 10, 40, 12, kEdit | ES_NUMBER, 0, false},
    {K::UpDown, 20, "", 104, 9, 10, 14, UDS_SETBUDDYINT | UDS_ARROWKEYS, 0, false},
    {K::Button, 30, "Nested", 10, 30, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Button, 50, "One", 10, 50, 50, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, false},
    {K::Button, 51, "Two", 10, 62, 50, 10, BS_AUTORADIOBUTTON, 0, false},
    {K::Button, 52, "Three", 10, 74, 50, 10, BS_AUTORADIOBUTTON, 0, false},
    {K::Static, 60, "Other", 70, 50, 40, 8, SS_LEFT | WS_GROUP, 0, false},
    {K::Button, 53, "Alone", 70, 62, 50, 10, BS_AUTORADIOBUTTON | WS_GROUP, 0, false},
    {K::Button, IDOK, "OK", 70, 80, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Button, IDCANCEL, "Cancel", 115, 80, 40, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
}};
constexpr DlgTemplate kTemplate = {0,
                                   "Layer test",
                                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
                                   0,
                                   0,
                                   0,
                                   160,
                                   100,
                                   8,
                                   "MS Sans Serif",
                                   kItems};

CEdit* EditOf(CDialog& dlg, int id) {
  return static_cast<CEdit*>(dlg.GetDlgItem(id));
}
QLineEdit* LineOf(CDialog& dlg, int id) {
  return qobject_cast<QLineEdit*>(ItemWidget(dlg, id));
}

}  // namespace

// Lists of texts compare with a readable message.
namespace QTest {
template <>
inline char* toString(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& s : list) out << QString::fromStdString(s);
  return qstrdup(("{" + out.join(", ") + "}").toUtf8().constData());
}
}  // namespace QTest

namespace {

std::vector<std::string> Without(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& entry : log)
    if (entry.rfind(prefix, 0) != 0) out.push_back(entry);
  return out;
}

}  // namespace

class LayerTest : public QObject {
  Q_OBJECT

 private slots:
  // A text the program sets empties the undo buffer and is one EN_CHANGE; the user's own
  // typing and deleting can be undone and are one EN_CHANGE per change.
  void editUndoAndChange_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("canUndo");
    QTest::addColumn<int>("changes");
    QTest::newRow("typed") << QStringList{"type 12"} << true << 2;
    QTest::newRow("set by the program") << QStringList{"set 12"} << false << 1;
    QTest::newRow("same text set twice") << QStringList{"set 12", "set 12"} << false << 2;
    QTest::newRow("typed, then set") << QStringList{"type 7", "set 07"} << false << 2;
    QTest::newRow("set, then deleted") << QStringList{"set 12", "delete"} << true << 2;
    QTest::newRow("pasted") << QStringList{"paste 34"} << true << 1;
  }
  void editUndoAndChange() {
    QFETCH(QStringList, steps);
    QFETCH(bool, canUndo);
    QFETCH(int, changes);
    CTestDlg dlg(&kTemplate);
    bool undo = !canUndo;
    int seen = -1;
    dlg.steps = [&](CTestDlg& d) {
      d.log.clear();
      QLineEdit* line = LineOf(d, 10);
      for (const QString& step : steps) {
        QString arg = step.section(' ', 1);
        if (step.startsWith("type")) QTest::keyClicks(line, arg);
        if (step.startsWith("set")) EditOf(d, 10)->SetWindowText(arg.toUtf8().constData());
        if (step == "delete") QTest::keyClick(line, Qt::Key_Delete);
        if (step.startsWith("paste")) {
          QApplication::clipboard()->setText(arg);
          line->paste();
        }
      }
      undo = EditOf(d, 10)->CanUndo();
      seen = static_cast<int>(std::count(d.log.begin(), d.log.end(), "change A"));
    };
    RunModal(dlg);
    QCOMPARE(undo, canUndo);
    QCOMPARE(seen, changes);
  }

  // EM_LIMITTEXT and ES_NUMBER hold back what the user types, not what the program sets;
  // digits-only lets a paste through.
  void editLimitAndDigits_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    QTest::newRow("limit, typed") << 10 << "type"
                                  << "12345"
                                  << "12";
    QTest::newRow("limit, set by program") << 10 << "set"
                                           << "12345"
                                           << "12345";
    QTest::newRow("limit, an over-long text shortened") << 10 << "set, delete"
                                                        << "12345"
                                                        << "2345";
    QTest::newRow("digits, typed letters refused") << 11 << "type"
                                                   << "1a2"
                                                   << "12";
    QTest::newRow("digits, pasted letters kept") << 11 << "paste"
                                                 << "x5"
                                                 << "x5";
  }
  void editLimitAndDigits() {
    QFETCH(int, id);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, shown);
    CTestDlg dlg(&kTemplate);
    QString text;
    dlg.steps = [&](CTestDlg& d) {
      EditOf(d, 10)->LimitText(2);
      QLineEdit* line = LineOf(d, id);
      if (how == "type") QTest::keyClicks(line, input);
      if (how.startsWith("set")) EditOf(d, id)->SetWindowText(input.toUtf8().constData());
      // A text the program sets leaves the caret at its start.
      if (how.endsWith("delete")) QTest::keyClick(line, Qt::Key_Delete);
      if (how == "paste") {
        QApplication::clipboard()->setText(input);
        line->paste();
      }
      CString s;
      d.GetDlgItem(id)->GetWindowText(s);
      text = QString::fromUtf8(static_cast<const char*>(s));
    };
    RunModal(dlg);
    QCOMPARE(text, shown);
  }

  // The field being left gets its kill-focus before the next one gets its set-focus.
  void focusMovesKillBeforeSet_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("from");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 10 << QStringList{"killfocus A", "setfocus B"};
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << 11
                               << QStringList{"killfocus B", "setfocus A"};
  }
  void focusMovesKillBeforeSet() {
    QFETCH(int, key);
    QFETCH(int, from);
    QFETCH(QStringList, expected);
    CTestDlg dlg(&kTemplate);
    QStringList seen;
    bool active = false;
    dlg.steps = [&](CTestDlg& d) {
      active = QTest::qWaitForWindowActive(WidgetOf(&d));
      d.GetDlgItem(from)->SetFocus();
      QCoreApplication::processEvents();
      d.log.clear();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                      key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      for (const std::string& e : Without(d.log, "change")) seen << QString::fromStdString(e);
    };
    RunModal(dlg);
    QVERIFY(active);
    QCOMPARE(seen, expected);
  }

  // The dialog manager puts the first tab stop in focus when OnInitDialog returns TRUE.
  void initialFocusOnFirstTabStop() {
    CTestDlg dlg(&kTemplate);
    std::vector<std::string> log;
    dlg.steps = [&](CTestDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      log = d.log;
    };
    RunModal(dlg);
    QCOMPARE(log, (std::vector<std::string>{"setfocus A"}));
  }

  // Arrows and Up/Down keys step the buddy within the range and write plain decimal text;
  // at a bound the text stays.
  void upDownSteps_data() {
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shown");
    QTest::newRow("up at the upper bound") << 0 << 59 << "59"
                                           << "click up"
                                           << "59";
    QTest::newRow("down writes no leading zero") << 0 << 59 << "05"
                                                 << "click down"
                                                 << "4";
    QTest::newRow("down at the lower bound") << 0 << 59 << "00"
                                             << "click down"
                                             << "00";
    QTest::newRow("Up key") << 0 << 29 << "28"
                            << "key up"
                            << "29";
    QTest::newRow("Down key at zero") << 0 << 29 << "0"
                                      << "key down"
                                      << "0";
    QTest::newRow("above the range is pulled in") << 0 << 10 << "12"
                                                  << "click up"
                                                  << "10";
    QTest::newRow("empty range") << 0 << 0 << "0"
                                 << "click up"
                                 << "0";
  }
  void upDownSteps() {
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(QString, start);
    QFETCH(QString, action);
    QFETCH(QString, shown);
    CTestDlg dlg(&kTemplate);
    QString text;
    dlg.steps = [&](CTestDlg& d) {
      auto* spin = static_cast<CSpinButtonCtrl*>(d.GetDlgItem(20));
      spin->SetBuddy(d.GetDlgItem(10));
      spin->SetRange(static_cast<short>(lower), static_cast<short>(upper));
      d.GetDlgItem(10)->SetWindowText(start.toUtf8().constData());
      QWidget* arrows = WidgetOf(spin);
      if (action == "click up")
        QTest::mouseClick(arrows, Qt::LeftButton, {}, QPoint(arrows->width() / 2, 2));
      if (action == "click down")
        QTest::mouseClick(arrows, Qt::LeftButton, {},
                          QPoint(arrows->width() / 2, arrows->height() - 2));
      if (action == "key up") QTest::keyClick(LineOf(d, 10), Qt::Key_Up);
      if (action == "key down") QTest::keyClick(LineOf(d, 10), Qt::Key_Down);
      text = LineOf(d, 10)->text();
      // The stepped text counts as set by the program.
      if (EditOf(d, 10)->CanUndo()) text += " (undoable)";
    };
    RunModal(dlg);
    QCOMPARE(text, shown);
  }

  // A new buddy takes the arrows and the arrow keys; the old one is left alone.
  void upDownFollowsNewBuddy() {
    CTestDlg dlg(&kTemplate);
    QString a, b;
    int lower = -1, upper = -1;
    dlg.steps = [&](CTestDlg& d) {
      auto* spin = static_cast<CSpinButtonCtrl*>(d.GetDlgItem(20));
      d.GetDlgItem(10)->SetWindowText("3");
      d.GetDlgItem(11)->SetWindowText("8");
      spin->SetBuddy(d.GetDlgItem(10));
      spin->SetRange(0, 10);
      QTest::keyClick(LineOf(d, 10), Qt::Key_Up);
      QVERIFY(spin->SetBuddy(d.GetDlgItem(11)) == d.GetDlgItem(10));
      spin->SetRange(0, 59);
      QTest::keyClick(LineOf(d, 10), Qt::Key_Up);  // no longer the buddy: no step
      QWidget* arrows = WidgetOf(spin);
      QTest::mouseClick(arrows, Qt::LeftButton, {}, QPoint(arrows->width() / 2, 2));
      a = LineOf(d, 10)->text();
      b = LineOf(d, 11)->text();
      spin->GetRange(lower, upper);
    };
    RunModal(dlg);
    QCOMPARE(a, QString("4"));
    QCOMPARE(b, QString("9"));
    QCOMPARE(lower, 0);
    QCOMPARE(upper, 59);
  }

  // Dialog units become pixels through the base units, rounding half away from zero.
  void dialogUnitsToPixels_data() {
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<int>("pixels");
    QTest::newRow("x 60 at base 6") << 60 << 6 << 4 << 90;
    QTest::newRow("x 7 at base 6 (10.5)") << 7 << 6 << 4 << 11;
    QTest::newRow("y 99 at base 13") << 99 << 13 << 8 << 161;
    QTest::newRow("y 7 at base 13") << 7 << 13 << 8 << 11;
    QTest::newRow("y 1 at base 13") << 1 << 13 << 8 << 2;
    QTest::newRow("negative half") << -7 << 6 << 4 << -11;
  }
  void dialogUnitsToPixels() {
    QFETCH(int, units);
    QFETCH(int, base);
    QFETCH(int, divisor);
    QFETCH(int, pixels);
    QCOMPARE(MulDiv(units, base, divisor), pixels);
  }

  // The dialog's client area and every control follow the base units of the dialog's font.
  void dialogGeometryFollowsFontUnits() {
    CTestDlg dlg(&kTemplate);
    QSize client, button;
    QPoint buttonPos;
    RECT mapped{70, 80, 40, 14};
    dlg.steps = [&](CTestDlg& d) {
      client = WidgetOf(&d)->size();
      button = ItemWidget(d, IDOK)->size();
      buttonPos = ItemWidget(d, IDOK)->pos();
      d.MapDialogRect(&mapped);
    };
    RunModal(dlg);
    DlgBaseUnits units = DialogBaseUnitsOf(DialogFontOf(kTemplate));
    QVERIFY(units.cx > 0 && units.cy > 0);
    QCOMPARE(client, QSize(MulDiv(160, units.cx, 4), MulDiv(100, units.cy, 8)));
    QCOMPARE(buttonPos, QPoint(mapped.left, mapped.top));
    QCOMPARE(button, QSize(mapped.right, mapped.bottom));
  }

  // A message box inside a dialog inside a dialog: every loop is answered by the hook, each
  // returns its own result, and the outer dialogs run on after the inner ones end.
  void nestedModalLoops() {
    CTestDlg outer(&kTemplate);
    CTestDlg inner(&kTemplate);
    std::vector<std::string> boxTexts;
    std::vector<std::string> order;
    INT_PTR innerResult = 0;
    int boxResult = 0;
    inner.onButton = [&] {
      order.push_back("box opens");
      boxResult = AfxMessageBox("An Error has occurred while processing this file.", MB_ICONERROR);
      order.push_back("box closed");
    };
    inner.steps = [&](CTestDlg& d) {
      order.push_back("inner runs");
      qobject_cast<QPushButton*>(ItemWidget(d, 30))->click();
      QTest::keyClick(WidgetOf(&d), Qt::Key_Escape);
    };
    outer.onButton = [&] {
      innerResult = inner.DoModal();
      order.push_back("inner closed");
    };
    outer.steps = [&](CTestDlg& d) {
      order.push_back("outer runs");
      qobject_cast<QPushButton*>(ItemWidget(d, 30))->click();
      order.push_back(WidgetOf(&d)->isVisible() ? "outer still shown" : "outer gone");
      d.EndDialog(IDOK);
    };
    INT_PTR outerResult = RunModal(outer, &boxTexts);
    QCOMPARE(outerResult, INT_PTR(IDOK));
    QCOMPARE(innerResult, INT_PTR(IDCANCEL));
    QCOMPARE(boxResult, IDOK);
    QCOMPARE(boxTexts,
             (std::vector<std::string>{"An Error has occurred while processing this file."}));
    QCOMPARE(order, (std::vector<std::string>{"outer runs", "inner runs", "box opens", "box closed",
                                              "inner closed", "outer still shown"}));
    QVERIFY(!outer.m_hWnd && !inner.m_hWnd);
  }

  // A hook that leaves a dialog running gets it ended with IDCANCEL, so no test waits.
  void unansweredDialogIsCancelled() {
    CTestDlg dlg(&kTemplate);
    dlg.steps = [](CTestDlg&) {};
    QCOMPARE(RunModal(dlg), INT_PTR(IDCANCEL));
  }

  // Keys and the close box reach the command handlers as they would on the original platform.
  void keysAndCloseBoxBecomeCommands_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("handler");
    QTest::newRow("Enter in an edit: default button") << "enter in edit" << IDOK << "ok";
    QTest::newRow("Enter on a focused button clicks it")
        << "enter on cancel" << IDCANCEL << "cancel";
    QTest::newRow("Escape") << "escape" << IDCANCEL << "cancel";
    QTest::newRow("close box") << "close" << IDCANCEL << "cancel";
  }
  void keysAndCloseBoxBecomeCommands() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(QString, handler);
    CTestDlg dlg(&kTemplate);
    dlg.steps = [&](CTestDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      if (how == "enter in edit") QTest::keyClick(LineOf(d, 10), Qt::Key_Return);
      if (how == "enter on cancel") {
        d.GetDlgItem(IDCANCEL)->SetFocus();
        QTest::keyClick(ItemWidget(d, IDCANCEL), Qt::Key_Return);
      }
      if (how == "escape") QTest::keyClick(LineOf(d, 10), Qt::Key_Escape);
      if (how == "close") WidgetOf(&d)->close();
    };
    QCOMPARE(RunModal(dlg), INT_PTR(result));
    QVERIFY(std::find(dlg.log.begin(), dlg.log.end(), handler.toStdString()) != dlg.log.end());
  }

  // A click on an automatic radio button checks it and clears the others of its group only;
  // BM_SETCHECK changes the mark without a notification.
  void autoRadioGroups() {
    CTestDlg dlg(&kTemplate);
    std::vector<int> checks;
    std::vector<std::string> log;
    dlg.steps = [&](CTestDlg& d) {
      static_cast<CButton*>(d.GetDlgItem(50))->SetCheck(BST_CHECKED);
      static_cast<CButton*>(d.GetDlgItem(53))->SetCheck(BST_CHECKED);
      d.log.clear();
      QTest::mouseClick(ItemWidget(d, 51), Qt::LeftButton);
      QTest::mouseClick(ItemWidget(d, 51), Qt::LeftButton);  // stays checked
      for (int id : {50, 51, 52, 53})
        checks.push_back(static_cast<CButton*>(d.GetDlgItem(id))->GetCheck());
      log = Without(d.log, "setfocus");
      log = Without(log, "killfocus");
    };
    RunModal(dlg);
    QCOMPARE(checks, (std::vector<int>{0, 1, 0, 1}));
    QCOMPARE(log, (std::vector<std::string>{"radio two", "radio two"}));
  }

  // The dialog manager's keys. The test template has the radio group 50, 51, 52 (50 its tab
  // stop), a static that starts another group, and the group of radio 53 with OK and Cancel.
  void keyboardRadioGroups_data() {
    QTest::addColumn<int>("checked");  // 0: none
    QTest::addColumn<int>("focus");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("focusAfter");
    QTest::addColumn<int>("checkedAfter");
    QTest::addColumn<bool>("notified");  // BN_CLICKED of radio 51 reached the dialog
    QTest::newRow("Tab enters at the checked button")
        << 52 << 30 << QStringList{"tab"} << 52 << 52 << false;
    QTest::newRow("Shift+Tab enters at the checked button")
        << 51 << int(IDOK) << QStringList{"backtab"} << 51 << 51 << false;
    QTest::newRow("Tab with nothing checked enters at the tab stop")
        << 0 << 30 << QStringList{"tab"} << 50 << 0 << false;
    QTest::newRow("Tab leaves the group for the next stop")
        << 51 << 51 << QStringList{"tab"} << int(IDOK) << 51 << false;
    QTest::newRow("Down checks the next and notifies")
        << 50 << 50 << QStringList{"down"} << 51 << 51 << true;
    QTest::newRow("Right as Down") << 50 << 50 << QStringList{"right"} << 51 << 51 << true;
    QTest::newRow("Up from the first wraps to the last")
        << 50 << 50 << QStringList{"up"} << 52 << 52 << false;
    QTest::newRow("Down from the last wraps to the first")
        << 52 << 52 << QStringList{"down"} << 50 << 50 << false;
    QTest::newRow("Left as Up") << 52 << 52 << QStringList{"left"} << 51 << 51 << true;
    QTest::newRow("Space checks the focused button")
        << 50 << 51 << QStringList{"space"} << 51 << 51 << true;
    QTest::newRow("Tab, Down, Tab: checked and out of the group")
        << 50 << 30 << QStringList{"tab", "down", "tab"} << int(IDOK) << 51 << true;
    QTest::newRow("arrows on a push button stay in its group")
        << 50 << int(IDOK) << QStringList{"down"} << int(IDCANCEL) << 50 << false;
  }
  void keyboardRadioGroups() {
    QFETCH(int, checked);
    QFETCH(int, focus);
    QFETCH(QStringList, keys);
    QFETCH(int, focusAfter);
    QFETCH(int, checkedAfter);
    QFETCH(bool, notified);
    CTestDlg dlg(&kTemplate);
    int focusedId = -1;
    std::vector<int> checks;
    dlg.steps = [&](CTestDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      if (checked) static_cast<CButton*>(d.GetDlgItem(checked))->SetCheck(BST_CHECKED);
      d.GetDlgItem(focus)->SetFocus();
      d.log.clear();
      for (const QString& key : keys) {
        QWidget* w = QApplication::focusWidget();
        if (key == "tab") QTest::keyClick(w, Qt::Key_Tab);
        if (key == "backtab") QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        if (key == "down") QTest::keyClick(w, Qt::Key_Down);
        if (key == "up") QTest::keyClick(w, Qt::Key_Up);
        if (key == "right") QTest::keyClick(w, Qt::Key_Right);
        if (key == "left") QTest::keyClick(w, Qt::Key_Left);
        if (key == "space") QTest::keyClick(w, Qt::Key_Space);
      }
      CWnd* now = CWnd::GetFocus();
      focusedId = now ? now->GetDlgCtrlID() : -1;
      for (int id : {50, 51, 52})
        if (static_cast<CButton*>(d.GetDlgItem(id))->GetCheck()) checks.push_back(id);
    };
    RunModal(dlg);
    QCOMPARE(focusedId, focusAfter);
    QCOMPARE(checks, checkedAfter ? std::vector<int>{checkedAfter} : std::vector<int>{});
    QCOMPARE(std::count(dlg.log.begin(), dlg.log.end(), "radio two") > 0, notified);
  }

  // A control that hides while it has the focus leaves it to its window, not to the next
  // control: an edit reached that way would have all its text selected.
  void hidingTheFocusKeepsItOffEdits() {
    CTestDlg dlg(&kTemplate);
    bool onEdit = true;
    bool onDialog = false;
    bool selected = true;
    dlg.steps = [&](CTestDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      d.GetDlgItem(10)->SetWindowText("/home/user/Videos/reel1.m2v");
      d.GetDlgItem(IDCANCEL)->SetFocus();
      d.GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
      d.GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
      QWidget* focus = QApplication::focusWidget();
      onEdit = qobject_cast<QLineEdit*>(focus) != nullptr;
      onDialog = focus == WidgetOf(&d);
      selected = LineOf(d, 10)->hasSelectedText();
    };
    RunModal(dlg);
    QVERIFY(!onEdit);
    QVERIFY(onDialog);
    QVERIFY(!selected);
  }

  // A text set by the program shows its start, as an edit control does, however long it is:
  // the caret, which the field keeps in view, stands at the start.
  void editShowsTheStartOfALongText() {
    CTestDlg dlg(&kTemplate);
    int cursor = -1;
    dlg.steps = [&](CTestDlg& d) {
      std::string list;
      for (int i = 1; i <= 6; ++i)
        list += (i > 1 ? "; " : "") + std::string("/home/user/Videos/reel") + std::to_string(i) +
                ".m2v";
      d.GetDlgItem(10)->SetWindowText(list.c_str());
      QLineEdit* line = LineOf(d, 10);
      QTest::keyClick(line, Qt::Key_End);
      d.GetDlgItem(10)->SetWindowText(list.c_str());
      cursor = line->cursorPosition();
    };
    RunModal(dlg);
    QCOMPARE(cursor, 0);
  }

  // The window menu opens with Alt+Space, Shift+F10, the Menu key and from a context menu on
  // the dialog (a click or the keyboard), holds the
  // standard items and the appended ones, and a choice arrives as WM_SYSCOMMAND.
  void systemMenu_data() {
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<int>("result");
    QTest::newRow("Alt+Space, appended item") << "alt+space"
                                              << "Ab&out Test ..." << -2;
    QTest::newRow("context menu, Close") << "context"
                                         << "&Close" << IDCANCEL;
    QTest::newRow("Shift+F10 on a button, appended item") << "shift+f10"
                                                          << "Ab&out Test ..." << -2;
    QTest::newRow("Menu key on a button, Close") << "menu key"
                                                 << "&Close" << IDCANCEL;
    QTest::newRow("keyboard context menu on a button") << "keyboard context"
                                                       << "&Close" << IDCANCEL;
  }
  void systemMenu() {
    QFETCH(QString, open);
    QFETCH(QString, choose);
    QFETCH(int, result);
    CTestDlg dlg(&kTemplate);
    QStringList items;
    dlg.steps = [&](CTestDlg& d) {
      CMenu* menu = d.GetSystemMenu(FALSE);
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, 16, "Ab&out Test ...");
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        for (QAction* a : popup->actions()) {
          items << (a->isSeparator() ? QString("-") : a->text());
          if (a->text() == choose) popup->setActiveAction(a);
        }
        QTest::keyClick(popup, Qt::Key_Return);
      });
      QWidget* button = ItemWidget(d, 30);
      if (open == "alt+space") {
        QTest::keyClick(LineOf(d, 10), Qt::Key_Space, Qt::AltModifier);
      } else if (open == "shift+f10") {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_F10, Qt::ShiftModifier);
      } else if (open == "menu key") {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Menu);
      } else if (open == "keyboard context") {
        // What some window systems send for the Menu key besides the key itself.
        button->setFocus();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                button->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(button, &event);
      } else {
        QWidget* w = WidgetOf(&d);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w, &event);
      }
      if (result == -2) d.EndDialog(-2);
    };
    QCOMPARE(RunModal(dlg), INT_PTR(result));
    QCOMPARE(items, (QStringList{"&Close", "-", "Ab&out Test ..."}));
    std::string expected = "syscommand " + std::to_string(result == -2 ? 16 : SC_CLOSE);
    QVERIFY(std::find(dlg.log.begin(), dlg.log.end(), expected) != dlg.log.end());
    QVERIFY(!dlg.m_hWnd);  // the window is gone with the loop
  }

  // Local files dropped onto the dialog arrive whole and as the exact bytes of their names, in
  // drop order, by index; other URLs are left out.
  void droppedFiles() {
    CTestDlg dlg(&kTemplate);
    const std::string longName = "/tmp/" + std::string(300, 'x') + ".mp2";
    std::vector<std::string> names;
    UINT count = 0;
    UINT longLength = 0;
    std::string cut;
    dlg.onDrop = [&](HDROP drop) {
      count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::string name(DragQueryFileA(drop, i, nullptr, 0), '\0');
        DragQueryFileA(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
        names.push_back(name);
      }
      longLength = DragQueryFileA(drop, 1, nullptr, 0);
      char buffer[8];
      DragQueryFileA(drop, 1, buffer, sizeof buffer);
      cut = buffer;
      DragFinish(drop);
    };
    dlg.steps = [&](CTestDlg& d) {
      d.DragAcceptFiles(TRUE);
      auto* data = new QMimeData;
      // A name that is not valid UTF-8 travels percent-encoded, byte for byte.
      data->setUrls({QUrl::fromLocalFile("/tmp/a b.mp2"), QUrl("https://example.org/c.mp2"),
                     QUrl::fromLocalFile(QString::fromStdString(longName)),
                     QUrl::fromEncoded("file:///tmp/caf%E9.mp2")});
      QWidget* w = WidgetOf(&d);
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &drop);
      delete data;
    };
    RunModal(dlg);
    QCOMPARE(count, 3u);
    QCOMPARE(names, (std::vector<std::string>{"/tmp/a b.mp2", longName, "/tmp/caf\xe9.mp2"}));
    QCOMPARE(longLength, static_cast<UINT>(longName.size()));
    QCOMPARE(cut, std::string("/tmp/xx"));
  }

  // The filter string becomes the dialog's filters; chosen files come back by position in the
  // dialog's order, as the exact bytes of their names, however many and however long, and OK
  // makes their folder the current one. A name the toolkit's strings cannot carry exactly (not
  // valid UTF-8, shown with a replacement character) fails the dialog: nothing is chosen and
  // the current folder stays.
  void fileDialog_data() {
    QTest::addColumn<std::vector<std::string>>("names");
    QTest::addColumn<int>("result");
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
      many.push_back("reel " + std::to_string(100 + i) + " " + std::string(40, 'x') + ".mp2");
    QTest::newRow("two short names") << std::vector<std::string>{"bbbbb.mp2", "aaaaa.mp2"} << IDOK;
    QTest::newRow("40 long names") << many << IDOK;
    QTest::newRow("one name of 200 characters")
        << std::vector<std::string>{std::string(196, 'n') + ".mp2"} << IDOK;
    QTest::newRow("a name that is valid UTF-8")
        << std::vector<std::string>{"caf\xc3\xa9.mp2"} << IDOK;
    QTest::newRow("a name that is not UTF-8") << std::vector<std::string>{"caf\xe9.mp2"} << 0;
    QTest::newRow("a look-alike beside a name that is not UTF-8")
        << std::vector<std::string>{"caf\xef\xbf\xbd.mp2", "other.mp2"} << 0;
  }
  void fileDialog() {
    QFETCH(std::vector<std::string>, names);
    QFETCH(int, result);
    TempDir dir;
    std::vector<std::string> chosen;
    for (const std::string& name : names) {
      chosen.push_back(dir.File(name));
      WriteFileBytes(chosen.back(), {0});
    }
    // The look-alike's sibling, whose name the dialog shows the same way.
    if (names.front() == "caf\xef\xbf\xbd.mp2") WriteFileBytes(dir.File("caf\xe9.mp2"), {0});
    std::filesystem::path before = std::filesystem::current_path();
    CFileDialog fd(TRUE, "mp2", "", OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT,
                   "MPEG Files (*.mp2)|*.mp2|All Files (*.*)|*.*||");
    HookScope scope([&](CDialog* d) {
      if (auto* f = dynamic_cast<CFileDialog*>(d)) f->ChooseFiles(chosen);
    });
    INT_PTR got = fd.DoModal();
    std::filesystem::path after = std::filesystem::current_path();
    std::filesystem::current_path(before);
    QCOMPARE(got, INT_PTR(result));
    std::vector<std::string> paths;
    for (POSITION pos = fd.GetStartPosition(); pos;) paths.push_back(fd.GetNextPathName(pos).str());
    if (result == IDOK) {
      QCOMPARE(paths, chosen);
      QCOMPARE(after, std::filesystem::path(dir.Path()));
    } else {
      QVERIFY(paths.empty());
      QCOMPARE(after, before);
    }
  }

  // What the dialog lists: a filter's patterns match names in both letter cases, as they do
  // where file names are not case-sensitive (a DVD's VTS_01_1.VOB under "*.vob"), and "*.*"
  // lists every file, also one without a dot. A filter without its patterns in its text shows
  // them after it.
  void fileDialogFilters() {
    TempDir dir;
    for (const char* name : {"a.mp2", "B.MP2", "VTS_01_1.VOB", "x.ts", "README", "notes.txt"})
      WriteFileBytes(dir.File(name), {0});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CFileDialog fd(TRUE, "mp2", "", OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT,
                   "MPEG Files|*.mp2;*.vob;*.ts|All Files (*.*)|*.*||");
    ShownFileDialog first, all;
    HookScope scope([&](CDialog* d) {
      if (!dynamic_cast<CFileDialog*>(d)) return;
      first = ShowFileDialog();
      ChooseFileDialogFilter(1);
      all = ShowFileDialog();
    });
    fd.DoModal();
    std::filesystem::current_path(before);
    QCOMPARE(fd.GetFilters(),
             (std::vector<std::string>{"MPEG Files (*.mp2 *.vob *.ts)", "All Files (*.*)"}));
    QCOMPARE(first.listed, (QStringList{"a.mp2", "B.MP2", "VTS_01_1.VOB", "x.ts"}));
    QCOMPARE(first.toolkitFilters,
             (QStringList{"MPEG Files (*.mp2 *.vob *.ts) (*.mp2 *.MP2 *.vob *.VOB *.ts *.TS)",
                          "All Files (*.*) (*)"}));
    QCOMPARE(all.listed.size(), 6);
  }

  // Where the desktop offers no file dialog of its own, the toolkit's opens at a size that
  // shows every column of its list whole: names, sizes in MiB and GiB, kinds and dates, each
  // column at least as wide as what it holds, with no column pushed out of sight; also in a
  // folder whose path was typed into the name box (read while the names were typed, before
  // the list showed it). A name too long for the screen is the one thing cut, the other
  // columns stay whole and in sight. The filter's box shows its text whole, however many
  // patterns it names.
  void fileDialogShowsColumnsWhole_data() {
    QTest::addColumn<bool>("longName");
    QTest::addColumn<bool>("typed");  // opened in another folder, the path typed
    QTest::newRow("names, sizes, kinds and dates") << false << false;
    QTest::newRow("a name wider than the screen") << true << false;
    QTest::newRow("a folder typed into the name box") << false << true;
  }
  void fileDialogShowsColumnsWhole() {
    QFETCH(bool, longName);
    QFETCH(bool, typed);
    TempDir dir;
    const std::string reels = dir.File("reels"), other = dir.File("other");
    std::filesystem::create_directory(reels);
    std::filesystem::create_directory(other);
    std::vector<std::pair<std::string, std::uintmax_t>> files{
        {"VTS_01_1.VOB", 1073709056u},
        {"reel 12 take 3 (graded).m2ts", 18u << 20},
        {"a.mp2", 1536},
        {"00001.MTS", 987654321u}};
    if (longName) files.push_back({std::string(180, 'x') + ".mp2", 1536});
    for (const auto& [name, size] : files) {
      WriteFileBytes(reels + "/" + name, {0});
      std::filesystem::resize_file(reels + "/" + name, size);
    }
    WriteFileBytes(other + "/b.mp2", {0});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(typed ? other : reels);
    CFileDialog fd(TRUE, "mp2", "", OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT,
                   "MPEG Files|*.mp2;*.m2v;*.mpv;*.mpg;*.mpeg;*.vob;*.ts;*.m2ts;*.mts;*.mxf;*.mov|"
                   "All Files (*.*)|*.*||");
    QStringList cut;
    int shownRows = 0;
    HookScope scope([&](CDialog* d) {
      if (!dynamic_cast<CFileDialog*>(d)) return;
      QFileDialog* dialog = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) dialog = f;
      QVERIFY(dialog);
      shownRows = static_cast<int>(ShowFileDialog().listed.size());
      if (typed) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        QTest::keyClicks(name, QString::fromStdString(reels + "/"));
        ShowFileDialog();
        QTest::keyClick(name, Qt::Key_Return);
        shownRows = static_cast<int>(ShowFileDialog().listed.size());
      }
      auto* view = dialog->findChild<QTreeView*>("treeView");
      QVERIFY(view && view->isVisible());
      const auto needed = [view](int column) {
        return std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
                        view->header()->sectionSizeHint(column));
      };
      int right = 0, others = 0;
      for (int column = 0; column < view->model()->columnCount(view->rootIndex()); ++column) {
        if (view->isColumnHidden(column)) continue;
        if (column > 0) others += view->columnWidth(column);
        // A name wider than the screen can only be shown in part, in all the room left.
        if (view->columnWidth(column) < needed(column) && !(longName && column == 0))
          cut << QString("column %1: %2 < %3")
                     .arg(column)
                     .arg(view->columnWidth(column))
                     .arg(needed(column));
        right = std::max(
            right, view->header()->sectionViewportPosition(column) + view->columnWidth(column));
      }
      if (right > view->viewport()->width())
        cut << QString("columns end at %1 of %2").arg(right).arg(view->viewport()->width());
      if (view->columnWidth(0) < std::min(needed(0), view->viewport()->width() - others))
        cut << QString("names in %1 of %2").arg(view->columnWidth(0)).arg(needed(0));
      auto* filter = dialog->findChild<QComboBox*>("fileTypeCombo");
      QVERIFY(filter);
      const int text = filter->fontMetrics().horizontalAdvance(filter->currentText());
      if (filter->width() < filter->sizeHint().width() || filter->width() < text)
        cut << QString("filter: %1 < %2").arg(filter->width()).arg(filter->sizeHint().width());
      dialog->grab().save(QString::fromStdString((before / "file_dialog.png").string()));
    });
    fd.DoModal();
    std::filesystem::current_path(before);
    QCOMPARE(shownRows, static_cast<int>(files.size()));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }

  // The initial file name: one that names a file opens the dialog in that file's folder with
  // the name in its name box; one that names nothing (a list of names, a path of a folder that
  // does not exist) leaves the dialog where it opens and its name box empty.
  void fileDialogInitialName_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<bool>("names");  // names the file clip.mp2 in the other folder
    QTest::newRow("a file elsewhere") << "OTHER/clip.mp2" << true;
    QTest::newRow("a list of two names") << "OTHER/clip.mp2; OTHER/reel.mp2" << false;
    QTest::newRow("a folder that does not exist") << "OTHER/gone/clip.mp2" << false;
    QTest::newRow("nothing") << "" << false;
  }
  void fileDialogInitialName() {
    QFETCH(QString, initial);
    QFETCH(bool, names);
    TempDir here, other;
    WriteFileBytes(here.File("here.mp2"), {0});
    WriteFileBytes(other.File("clip.mp2"), {0});
    WriteFileBytes(other.File("reel.mp2"), {0});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here.Path());
    const std::string name =
        initial.replace("OTHER", QString::fromStdString(other.Path())).toStdString();
    CFileDialog fd(TRUE, "mp2", name.c_str(), OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT,
                   "MPEG Files (*.mp2)|*.mp2||");
    ShownFileDialog shown;
    HookScope scope([&](CDialog* d) {
      if (dynamic_cast<CFileDialog*>(d)) shown = ShowFileDialog();
    });
    fd.DoModal();
    std::filesystem::current_path(before);
    const auto canonical = [](const std::string& p) {
      return QString::fromStdString(std::filesystem::canonical(p).string());
    };
    QCOMPARE(shown.folder, canonical(names ? other.Path() : here.Path()));
    QCOMPARE(shown.nameBox, names ? QString("clip.mp2") : QString());
    QCOMPARE(shown.listed, names ? (QStringList{"clip.mp2", "reel.mp2"}) : QStringList{"here.mp2"});
  }

  // The message box shows its text whole, on the screen, and answers OK to Escape: also the
  // name of a file in folders whose names are longer than a line, which is broken where it
  // does not fit.
  void messageBoxAnswersOkToEscape_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("a sentence") << "An Error has occurred while processing this file.";
    const QString folder =
        QString("Projekt_Hochzeit_Mueller_2026_Kamera_A_Rohmaterial_").repeated(4);
    QTest::newRow("a name longer than the screen")
        << "An Error has occurred while processing this file.\n/home/anna/" + folder +
               "/clip_00001.m2v\ncannot be opened for writing: the file is read-only; file "
               "unchanged";
  }
  void messageBoxAnswersOkToEscape() {
    QFETCH(QString, text);
    std::string given, shown;
    QStringList cut;
    HookScope scope([&](CDialog* d) {
      auto* box = dynamic_cast<CMessageBoxDlg*>(d);
      if (!box) return;
      given = box->GetText();
      CString s;
      box->GetDlgItemText(CMessageBoxDlg::IDC_TEXT, s);
      shown = s.str();
      QWidget* label = ItemWidget(*box, CMessageBoxDlg::IDC_TEXT);
      const QRect needed = label->fontMetrics().boundingRect(
          QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, QString::fromStdString(shown));
      if (needed.width() > label->width() || needed.height() > label->height())
        cut << QString("text needs %1 x %2 in %3 x %4")
                   .arg(needed.width())
                   .arg(needed.height())
                   .arg(label->width())
                   .arg(label->height());
      const QRect screen = WidgetOf(box)->screen()->availableGeometry();
      if (!screen.contains(WidgetOf(box)->geometry()))
        cut << QString("the box lies off the screen");
      WidgetOf(box)->grab().save("message_box.png");
      QTest::keyClick(WidgetOf(box), Qt::Key_Escape);
    });
    QCOMPARE(AfxMessageBox(text.toStdString().c_str(), MB_ICONERROR), IDOK);
    QCOMPARE(QString::fromStdString(given), text);
    // Broken lines, but not a character lost or added.
    QCOMPARE(QString::fromStdString(shown).remove('\n'), QString(text).remove('\n'));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }
};

QTEST_MAIN(LayerTest)
#include "test_layer.moc"
