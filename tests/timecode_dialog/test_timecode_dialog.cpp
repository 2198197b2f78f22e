// The time code entry dialog over a stand-in of the main dialog, driven the way a user drives
// it: keys typed into the focused field, Tab, the arrow keys and clicks on the up-down control.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QtTest>
#include <climits>
#include <functional>

#include "language/ui_language.h"
#include "platform/ui/app.h"
#include "platform/ui/button.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "tests/ui/ui_fixture.h"
#include "timecode_dialog/timecode_dlg.h"

using Code = QList<int>;  // hours, minutes, seconds, pictures

namespace {

constexpr int kNewFields[4] = {IDC_TC_NEW_HOURS, IDC_TC_NEW_MINUTES, IDC_TC_NEW_SECONDS,
                               IDC_TC_NEW_PICTURES};

TimeCodeFields FieldsOf(const Code& code) {
  return TimeCodeFields{
      static_cast<std::int16_t>(code.value(0)), static_cast<std::int16_t>(code.value(1)),
      static_cast<std::int16_t>(code.value(2)), static_cast<std::int16_t>(code.value(3))};
}
Code CodeOf(const TimeCodeFields& f) {
  return Code{f.hours, f.minutes, f.seconds, f.pictures};
}

void SetLanguage(WORD langId) {
  theLanguage.m_wLangId = langId;
  theLanguage.Resolve();
}

// What the main dialog shows while the batch asks for a time code: its texts in the current
// language, the first start mode chosen, Start and Cancel hidden and the file counter shown.
class CMainStandIn : public CDialog {
 public:
  CMainStandIn() : CDialog(IDD_MAIN_DIALOG) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const std::pair<int, UINT> texts[] = {{IDC_RADIO_ASK_EACH, IDS_START_ASK_EACH},
                                          {IDC_RADIO_KEEP, IDS_START_KEEP},
                                          {IDC_RADIO_SAME_FOR_ALL, IDS_START_SAME_FOR_ALL}};
    for (const auto& [id, text] : texts) {
      CString s;
      s.LoadString(text + static_cast<UINT>(theLanguage.m_nOffset));
      SetDlgItemText(id, s);
    }
    static_cast<CButton*>(GetDlgItem(IDC_RADIO_ASK_EACH))->SetCheck(BST_CHECKED);
    SetDlgItemText(IDC_FILE_FIELD, "clips/one.mp2; clips/two.mp2; clips/three.mp2");
    GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
    GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
    SetDlgItemText(IDC_FILE_COUNTER, "1/3");
    return TRUE;
  }
};

struct App : CWinApp {
  BOOL InitInstance() override { return FALSE; }
};

// The arguments of one dialog; the codes live here, in the caller's memory.
struct Entry {
  TimeCodeFields current{1, 2, 3, 4};
  TimeCodeFields fresh{1, 2, 3, 4};
  bool withCurrent = true;
  bool withNew = true;
  WORD bound = 0;
  LONG top = -1;
};

QLineEdit* Line(const CTimeCodeDlg& dlg, int id) {
  return qobject_cast<QLineEdit*>(ItemWidget(dlg, id));
}

QStringList NewTexts(const CTimeCodeDlg& dlg) {
  QStringList texts;
  for (int id : kNewFields) texts << Line(dlg, id)->text();
  return texts;
}

QStringList CurrentTexts(const CTimeCodeDlg& dlg) {
  QStringList texts;
  for (const CColorLabel* label : {&dlg.m_lblCurrentHours, &dlg.m_lblCurrentMinutes,
                                   &dlg.m_lblCurrentSeconds, &dlg.m_lblCurrentPictures})
    texts << QString::fromStdString(label->m_strText.str());
  return texts;
}

void ClickSpin(const CTimeCodeDlg& dlg, bool up) {
  QWidget* arrows = ItemWidget(dlg, IDC_TC_NEW_SPIN);
  QTest::mouseClick(arrows, Qt::LeftButton, {},
                    QPoint(arrows->width() / 2, up ? 2 : arrows->height() - 2));
}

// Replays what the user does. Plain characters are typed into the focused control; braces
// name one action: {Tab} {BackTab} {Up} {Down} {End} {BkSp} {Del} {Enter} {Esc} are keys,
// {SpinUp} {SpinDown} click the arrows of the up-down control, {Click N} clicks control N,
// {Paste T} pastes the text T with Ctrl+V, {Close} closes the window as a window manager does.
void Replay(const CTimeCodeDlg& dlg, const QString& script) {
  int i = 0;
  while (i < script.size()) {
    if (script[i] != '{') {
      int next = script.indexOf('{', i);
      if (next < 0) next = static_cast<int>(script.size());
      QTest::keyClicks(QApplication::focusWidget(), script.mid(i, next - i));
      i = next;
      continue;
    }
    int end = script.indexOf('}', i);
    const QString token = script.mid(i + 1, end - i - 1);
    i = end + 1;
    const QString name = token.section(' ', 0, 0);
    const QString arg = token.section(' ', 1);
    QWidget* focus = QApplication::focusWidget();
    const std::pair<const char*, Qt::Key> keys[] = {
        {"Tab", Qt::Key_Tab},      {"Up", Qt::Key_Up},          {"Down", Qt::Key_Down},
        {"End", Qt::Key_End},      {"BkSp", Qt::Key_Backspace}, {"Del", Qt::Key_Delete},
        {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}};
    bool done = false;
    for (const auto& [keyName, key] : keys) {
      if (name == keyName) {
        QTest::keyClick(focus, key);
        done = true;
      }
    }
    if (done) continue;
    if (name == "BackTab") {
      QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    } else if (name == "SpinUp" || name == "SpinDown") {
      ClickSpin(dlg, name == "SpinUp");
    } else if (name == "Click") {
      QTest::mouseClick(ItemWidget(dlg, arg.toInt()), Qt::LeftButton);
    } else if (name == "Paste") {
      QApplication::clipboard()->setText(arg);
      QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
    } else if (name == "Close") {
      WidgetOf(&dlg)->close();
    } else {
      qFatal("unknown step {%s}", qPrintable(token));
    }
  }
}

// Opens the main dialog stand-in and over it the entry dialog with `entry`'s arguments, as the
// batch does; `steps` runs inside the entry dialog's loop once its window is active, and a
// dialog still open afterwards is closed with Escape. Returns what DoModal returned.
INT_PTR RunEntry(Entry& entry, const std::function<void(CTimeCodeDlg&, CMainStandIn&)>& steps) {
  App app;
  CMainStandIn main;
  app.m_pMainWnd = &main;
  INT_PTR result = 0;
  HookScope scope([&](CDialog* d) {
    if (d == &main) {
      CTimeCodeDlg dlg(entry.withCurrent ? &entry.current : nullptr,
                       entry.withNew ? &entry.fresh : nullptr, entry.bound, entry.top);
      result = dlg.DoModal();
      main.EndDialog(IDCANCEL);
    } else if (auto* dlg = dynamic_cast<CTimeCodeDlg*>(d)) {
      QWidget* window = WidgetOf(dlg);
      if (!QTest::qWaitForWindowActive(window)) qWarning("the entry dialog did not get active");
      steps(*dlg, main);
      if (window->isVisible()) QTest::keyClick(window, Qt::Key_Escape);
    }
  });
  main.DoModal();
  return result;
}

// The dialog as the user sees it over the main dialog, saved for a look with one's own eyes.
void SaveOverMain(const CTimeCodeDlg& dlg, const CMainStandIn& main, const QString& file) {
  QWidget* mainWidget = WidgetOf(&main);
  QWidget* entryWidget = WidgetOf(&dlg);
  QPixmap shot = mainWidget->grab();
  QPainter painter(&shot);
  painter.drawPixmap(entryWidget->mapToGlobal(QPoint(0, 0)) - mainWidget->mapToGlobal(QPoint(0, 0)),
                     entryWidget->grab());
  painter.end();
  shot.save(file);
}

}  // namespace

class TimeCodeDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetLanguage(LANG_ENGLISH); }
  void cleanup() { SetLanguage(LANG_ENGLISH); }

  // What the dialog shows when it opens: both rows filled from the caller's codes with two
  // digits, out-of-range values as they are, blanks for a missing code; the focus in the new
  // hours field with the shared up-down control on it; the current row's up-down hidden.
  void opens_data() {
    QTest::addColumn<bool>("withCurrent");
    QTest::addColumn<bool>("withNew");
    QTest::addColumn<Code>("code");
    QTest::addColumn<QStringList>("currentRow");
    QTest::addColumn<QStringList>("newRow");
    const QStringList blank{"", "", "", ""};
    QTest::newRow("the batch's arguments")
        << true << true << Code{1, 2, 3, 4} << QStringList{"01", "02", "03", "04"}
        << QStringList{"01", "02", "03", "04"};
    QTest::newRow("hours beyond their range")
        << true << true << Code{12, 59, 59, 29} << QStringList{"12", "59", "59", "29"}
        << QStringList{"12", "59", "59", "29"};
    QTest::newRow("negative values are shown signed")
        << true << true << Code{-1, 0, 0, -12} << QStringList{"-1", "00", "00", "-12"}
        << QStringList{"-1", "00", "00", "-12"};
    QTest::newRow("no current code")
        << false << true << Code{5, 6, 7, 8} << blank << QStringList{"05", "06", "07", "08"};
    QTest::newRow("no new code") << true << false << Code{5, 6, 7, 8}
                                 << QStringList{"05", "06", "07", "08"} << blank;
  }
  void opens() {
    QFETCH(bool, withCurrent);
    QFETCH(bool, withNew);
    QFETCH(Code, code);
    QFETCH(QStringList, currentRow);
    QFETCH(QStringList, newRow);
    Entry entry;
    entry.withCurrent = withCurrent;
    entry.withNew = withNew;
    entry.current = entry.fresh = FieldsOf(code);
    QStringList shownCurrent, shownNew;
    QWidget *focus = nullptr, *hours = nullptr, *buddy = nullptr;
    int lower = -1, upper = -1;
    bool currentSpinHidden = false, dummyHidden = false, framed = true;
    QString title = "?";
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) {
      shownCurrent = CurrentTexts(dlg);
      shownNew = NewTexts(dlg);
      focus = QApplication::focusWidget();
      hours = ItemWidget(dlg, IDC_TC_NEW_HOURS);
      buddy = WidgetOf(dlg.m_spinNew.GetBuddy());
      dlg.m_spinNew.GetRange(lower, upper);
      currentSpinHidden = ItemWidget(dlg, IDC_TC_CURRENT_SPIN)->isHidden();
      dummyHidden = ItemWidget(dlg, IDC_TC_DUMMY)->isHidden();
      title = WidgetOf(&dlg)->windowTitle();
      framed = !(WidgetOf(&dlg)->windowFlags() & Qt::FramelessWindowHint);
    });
    QCOMPARE(shownCurrent, currentRow);
    QCOMPARE(shownNew, newRow);
    QCOMPARE(focus, hours);
    QCOMPARE(buddy, hours);
    QCOMPARE(lower, 0);
    QCOMPARE(upper, 10);
    QVERIFY(currentSpinHidden);
    QVERIFY(dummyHidden);
    QCOMPARE(title, QString());
    QVERIFY(!framed);
    // Nothing is written back while the dialog is only looked at.
    QCOMPARE(CodeOf(entry.current), code);
    QCOMPARE(CodeOf(entry.fresh), code);
  }

  // The digits sit on the white boxes: every digit field and colon lies inside its row's box;
  // the ten labels paint their face and frame white there, so no box of their own shows; and
  // the widest values leave a blank edge around their digits, so nothing is cut off (a label's
  // right part lies under the colon that follows it).
  void digitsSitInWhiteBoxes() {
    Entry entry;
    entry.current = entry.fresh = TimeCodeFields{10, 59, 59, 29};
    QStringList outside, notWhite, cut;
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) {
      Replay(dlg, "{Tab}{Tab}{Tab}{Tab}");  // focus on OK: no cursor or selection in a field
      const QImage image = WidgetOf(&dlg)->grab().toImage();
      auto whiteColumn = [&](int x, int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
          if (image.pixelColor(x, y) != Qt::white) return false;
        return true;
      };
      auto whiteRow = [&](int y, int left, int right) {
        for (int x = left; x <= right; ++x)
          if (image.pixelColor(x, y) != Qt::white) return false;
        return true;
      };
      const std::pair<int, QList<int>> rows[] = {
          {IDC_TC_CURRENT_BOX,
           {IDC_TC_CURRENT_HOURS, IDC_TC_CURRENT_SEP1, IDC_TC_CURRENT_MINUTES, IDC_TC_CURRENT_SEP2,
            IDC_TC_CURRENT_SECONDS, IDC_TC_CURRENT_SEP3, IDC_TC_CURRENT_PICTURES}},
          {IDC_TC_NEW_BOX,
           {IDC_TC_NEW_HOURS, IDC_TC_NEW_SEP1, IDC_TC_NEW_MINUTES, IDC_TC_NEW_SEP2,
            IDC_TC_NEW_SECONDS, IDC_TC_NEW_SEP3, IDC_TC_NEW_PICTURES}}};
      for (const auto& [box, ids] : rows) {
        const QRect boxRect = ItemWidget(dlg, box)->geometry();
        for (qsizetype i = 0; i < ids.size(); ++i) {
          const int id = ids[i];
          QWidget* w = ItemWidget(dlg, id);
          const QRect r = w->geometry();
          if (!boxRect.contains(r)) outside << QString::number(id);
          const bool isLabel = qobject_cast<QLabel*>(w) != nullptr;
          if (isLabel) {
            // The text is drawn over the face and may touch the sides, but the top row (the
            // frame above the text) and most of the face stay white; a face left in the
            // system colour would fill the whole label.
            int white = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
              for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixelColor(x, y) == Qt::white) ++white;
            if (!whiteRow(r.top(), r.left(), r.right()) || 2 * white < r.width() * r.height())
              notWhite << QString::number(id);
          }
          if (i % 2 != 0) continue;  // the colons
          // The visible part of a digit field ends where the colon after it begins.
          int right = r.right();
          if (i + 1 < ids.size()) right = std::min(right, ItemWidget(dlg, ids[i + 1])->x() - 1);
          bool clear =
              whiteColumn(right, r.top(), r.bottom()) && whiteRow(r.bottom(), r.left(), right);
          // Right-aligned edits scroll a text that does not fit, cutting its first digit.
          if (!isLabel) clear = clear && whiteColumn(r.left(), r.top(), r.bottom());
          if (!clear) cut << QString::number(id);
        }
      }
    });
    QVERIFY2(outside.isEmpty(), qPrintable("outside their box: " + outside.join(", ")));
    QVERIFY2(notWhite.isEmpty(), qPrintable("face not white: " + notWhite.join(", ")));
    QVERIFY2(cut.isEmpty(), qPrintable("digits touching an edge: " + cut.join(", ")));
  }

  // Typing into the fields: a value beyond the field's range is pulled back to the bound at
  // once, a value within it stays exactly as typed until the field is left, and a field that
  // is left shows two digits. Values the dialog was opened with are not clamped.
  void typing_data() {
    QTest::addColumn<Code>("start");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("12 into hours shows 10")
        << Code{1, 2, 3, 4} << 0 << "12" << QStringList{"10", "02", "03", "04"};
    QTest::newRow("75 into minutes shows 59")
        << Code{1, 2, 3, 4} << 0 << "{Tab}75" << QStringList{"01", "59", "03", "04"};
    QTest::newRow("35 into pictures shows 29")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}{Tab}35" << QStringList{"01", "02", "03", "29"};
    QTest::newRow("35 into pictures shows 24 with the bound 24")
        << Code{1, 2, 3, 4} << 24 << "{Tab}{Tab}{Tab}35" << QStringList{"01", "02", "03", "24"};
    QTest::newRow("25 is allowed with any other bound")
        << Code{1, 2, 3, 4} << 25 << "{Tab}{Tab}{Tab}25" << QStringList{"01", "02", "03", "25"};
    QTest::newRow("29 is the highest picture number")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}{Tab}29" << QStringList{"01", "02", "03", "29"};
    QTest::newRow("a single 7 stays as typed")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}7" << QStringList{"01", "02", "7", "04"};
    QTest::newRow("a single 7 reads 07 once left")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}7{Tab}" << QStringList{"01", "02", "07", "04"};
    QTest::newRow("left backwards too")
        << Code{1, 2, 3, 4} << 0 << "{Tab}5{BackTab}" << QStringList{"01", "05", "03", "04"};
    QTest::newRow("the third digit is held back")
        << Code{1, 2, 3, 4} << 0 << "{Tab}345" << QStringList{"01", "34", "03", "04"};
    QTest::newRow("letters are not taken")
        << Code{1, 2, 3, 4} << 0 << "{Tab}a4b" << QStringList{"01", "4", "03", "04"};
    QTest::newRow("a pasted -5 becomes 0")
        << Code{1, 2, 3, 4} << 0 << "{Paste -5}" << QStringList{" 0", "02", "03", "04"};
    QTest::newRow("a pasted -5 reads 00 once left")
        << Code{1, 2, 3, 4} << 0 << "{Paste -5}{Tab}" << QStringList{"00", "02", "03", "04"};
    QTest::newRow("a pasted 99 becomes the bound")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Paste 99}" << QStringList{"01", "59", "03", "04"};
    QTest::newRow("an emptied field stays empty when left")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Del}{Tab}" << QStringList{"01", "", "03", "04"};
    QTest::newRow("hours of 12 from the caller stay 12")
        << Code{12, 2, 3, 4} << 0 << "{Tab}{Tab}" << QStringList{"12", "02", "03", "04"};
    QTest::newRow("but a digit deleted from them is the user's edit")
        << Code{12, 2, 3, 4} << 0 << "{End}{BkSp}" << QStringList{"1", "02", "03", "04"};
    QTest::newRow("and typing over them is clamped")
        << Code{12, 2, 3, 4} << 0 << "{End}{BkSp}4" << QStringList{"10", "02", "03", "04"};
    QTest::newRow("a click into a field, then typing")
        << Code{1, 2, 0, 4} << 0 << QString("{Click %1}{End}{BkSp}{BkSp}61").arg(IDC_TC_NEW_SECONDS)
        << QStringList{"01", "02", "59", "04"};
  }
  void typing() {
    QFETCH(Code, start);
    QFETCH(int, bound);
    QFETCH(QString, script);
    QFETCH(QStringList, shown);
    Entry entry;
    entry.current = entry.fresh = FieldsOf(start);
    entry.bound = static_cast<WORD>(bound);
    QStringList texts;
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) {
      Replay(dlg, script);
      texts = NewTexts(dlg);
    });
    QCOMPARE(texts, shown);
  }

  // The shared up-down control follows the focus: on the focused field with that field's
  // range, stepping it within the range; parked on the invisible dummy with the range 0 to 0
  // while none of the four fields has the focus, so that its arrows change no visible value.
  void upDown_data() {
    QTest::addColumn<Code>("start");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("buddy");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("Tab from seconds to pictures")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}7{Tab}" << IDC_TC_NEW_PICTURES << 29
        << QStringList{"01", "02", "07", "04"};
    QTest::newRow("pictures with the bound 24")
        << Code{1, 2, 3, 4} << 24 << "{Tab}{Tab}{Tab}" << IDC_TC_NEW_PICTURES << 24
        << QStringList{"01", "02", "03", "04"};
    QTest::newRow("minutes") << Code{1, 2, 3, 4} << 0 << "{Tab}" << IDC_TC_NEW_MINUTES << 59
                             << QStringList{"01", "02", "03", "04"};
    QTest::newRow("a click into seconds")
        << Code{1, 2, 3, 4} << 0 << QString("{Click %1}").arg(IDC_TC_NEW_SECONDS)
        << IDC_TC_NEW_SECONDS << 59 << QStringList{"01", "02", "03", "04"};
    QTest::newRow("up arrow at 59 stays 59")
        << Code{1, 59, 3, 4} << 0 << "{Tab}{SpinUp}" << IDC_TC_NEW_MINUTES << 59
        << QStringList{"01", "59", "03", "04"};
    QTest::newRow("down arrow at 05 shows 4")
        << Code{1, 5, 3, 4} << 0 << "{Tab}{SpinDown}" << IDC_TC_NEW_MINUTES << 59
        << QStringList{"01", "4", "03", "04"};
    QTest::newRow("and 04 once left")
        << Code{1, 5, 3, 4} << 0 << "{Tab}{SpinDown}{Tab}" << IDC_TC_NEW_SECONDS << 59
        << QStringList{"01", "04", "03", "04"};
    QTest::newRow("down arrow at 0 stays 0")
        << Code{0, 2, 3, 4} << 0 << "{SpinDown}" << IDC_TC_NEW_HOURS << 10
        << QStringList{"00", "02", "03", "04"};
    QTest::newRow("Up key at 10 hours stays 10, Down shows 9")
        << Code{9, 2, 3, 4} << 0 << "{Up}{Up}{Down}" << IDC_TC_NEW_HOURS << 10
        << QStringList{"9", "02", "03", "04"};
    QTest::newRow("Up key in pictures up to the bound 24")
        << Code{1, 2, 3, 23} << 24 << "{Tab}{Tab}{Tab}{Up}{Up}" << IDC_TC_NEW_PICTURES << 24
        << QStringList{"01", "02", "03", "24"};
    QTest::newRow("stepping is not clamped as an edit: 12 hours step into range")
        << Code{12, 2, 3, 4} << 0 << "{Down}" << IDC_TC_NEW_HOURS << 10
        << QStringList{"9", "02", "03", "04"};
    QTest::newRow("focus on OK: the arrows change no field")
        << Code{1, 2, 3, 4} << 0 << "{Tab}{Tab}{Tab}{Tab}{SpinUp}{SpinUp}{SpinDown}" << IDC_TC_DUMMY
        << 0 << QStringList{"01", "02", "03", "04"};
    QTest::newRow("focus on Cancel: the arrows change no field")
        << Code{1, 2, 3, 4} << 0 << "{BackTab}{SpinUp}{SpinDown}{SpinDown}" << IDC_TC_DUMMY << 0
        << QStringList{"01", "02", "03", "04"};
    QTest::newRow("back from the buttons into hours")
        << Code{1, 2, 3, 4} << 0 << "{BackTab}{Tab}{SpinUp}" << IDC_TC_NEW_HOURS << 10
        << QStringList{"2", "02", "03", "04"};
  }
  void upDown() {
    QFETCH(Code, start);
    QFETCH(int, bound);
    QFETCH(QString, script);
    QFETCH(int, buddy);
    QFETCH(int, upper);
    QFETCH(QStringList, shown);
    Entry entry;
    entry.current = entry.fresh = FieldsOf(start);
    entry.bound = static_cast<WORD>(bound);
    QStringList texts;
    int buddyId = -1, lower = -1, high = -1, currentBuddy = -1, currentLow = -1, currentHigh = -1;
    bool currentHidden = false;
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) {
      Replay(dlg, script);
      texts = NewTexts(dlg);
      buddyId = dlg.m_spinNew.GetBuddy() ? dlg.m_spinNew.GetBuddy()->GetDlgCtrlID() : 0;
      dlg.m_spinNew.GetRange(lower, high);
      // The current row's up-down control stays hidden on the dummy, never on a field.
      currentBuddy = dlg.m_spinCurrent.GetBuddy()->GetDlgCtrlID();
      dlg.m_spinCurrent.GetRange(currentLow, currentHigh);
      currentHidden = ItemWidget(dlg, IDC_TC_CURRENT_SPIN)->isHidden();
    });
    QCOMPARE(texts, shown);
    QCOMPARE(buddyId, buddy);
    QCOMPARE(lower, 0);
    QCOMPARE(high, upper);
    QCOMPARE(currentBuddy, IDC_TC_DUMMY);
    QCOMPARE(currentLow, 0);
    QVERIFY(currentHigh == 0 || currentHigh == 1);  // 0 to 1 until a field is first left
    QVERIFY(currentHidden);
  }

  // What the caller gets back: OK stores every field that holds a number, cut to 16 bits, and
  // keeps the caller's value where a field is empty; Escape, Cancel and the close box return
  // IDCANCEL and touch neither code.
  void handsBack_data() {
    QTest::addColumn<Code>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("result");
    QTest::addColumn<Code>("handedBack");
    QTest::newRow("OK without edits")
        << Code{1, 2, 3, 4} << QString("{Click %1}").arg(IDOK) << IDOK << Code{1, 2, 3, 4};
    QTest::newRow("Enter without edits")
        << Code{1, 2, 3, 4} << "{Enter}" << IDOK << Code{1, 2, 3, 4};
    QTest::newRow("all four typed")
        << Code{1, 2, 3, 4} << "9{Tab}8{Tab}7{Tab}6{Enter}" << IDOK << Code{9, 8, 7, 6};
    QTest::newRow("a clamped value")
        << Code{1, 2, 3, 4} << "12{Enter}" << IDOK << Code{10, 2, 3, 4};
    QTest::newRow("a pasted -5") << Code{1, 2, 3, 4} << "{Tab}{Paste -5}{Enter}" << IDOK
                                 << Code{1, 0, 3, 4};
    QTest::newRow("hours of 12 unedited come back as 12")
        << Code{12, 2, 3, 4} << "{Tab}5{Enter}" << IDOK << Code{12, 5, 3, 4};
    QTest::newRow("emptied minutes keep the caller's minutes")
        << Code{1, 2, 3, 4} << QString("{Tab}{Del}{Tab}{Paste 30}{Click %1}").arg(IDOK) << IDOK
        << Code{1, 2, 30, 4};
    QTest::newRow("an emptied field with Enter at once")
        << Code{1, 2, 3, 4} << "{Tab}{Tab}{Tab}{Del}{Enter}" << IDOK << Code{1, 2, 3, 4};
    QTest::newRow("spun values") << Code{1, 2, 3, 4} << "{SpinUp}{Tab}{Tab}{Down}{Enter}" << IDOK
                                 << Code{2, 2, 2, 4};
    QTest::newRow("Escape after edits")
        << Code{1, 2, 3, 4} << "9{Tab}8{Esc}" << IDCANCEL << Code{1, 2, 3, 4};
    QTest::newRow("Cancel after edits")
        << Code{1, 2, 3, 4} << QString("5{Tab}{Click %1}").arg(IDCANCEL) << IDCANCEL
        << Code{1, 2, 3, 4};
    QTest::newRow("the close box")
        << Code{1, 2, 3, 4} << "7{Close}" << IDCANCEL << Code{1, 2, 3, 4};
  }
  void handsBack() {
    QFETCH(Code, start);
    QFETCH(QString, script);
    QFETCH(int, result);
    QFETCH(Code, handedBack);
    Entry entry;
    entry.current = entry.fresh = FieldsOf(start);
    bool endedByScript = false;
    INT_PTR got = RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) {
      Replay(dlg, script);
      endedByScript = !WidgetOf(&dlg)->isVisible();
    });
    QVERIFY(endedByScript);
    QCOMPARE(got, INT_PTR(result));
    QCOMPARE(CodeOf(entry.fresh), handedBack);
    QCOMPARE(CodeOf(entry.current), start);
  }

  // Without a new code the fields start blank and OK writes nothing (and does not fail); a
  // missing current code is never read.
  void withoutCodes_data() {
    QTest::addColumn<bool>("withCurrent");
    QTest::addColumn<bool>("withNew");
    QTest::newRow("no new code") << true << false;
    QTest::newRow("no current code") << false << true;
    QTest::newRow("neither") << false << false;
  }
  void withoutCodes() {
    QFETCH(bool, withCurrent);
    QFETCH(bool, withNew);
    Entry entry;
    entry.withCurrent = withCurrent;
    entry.withNew = withNew;
    INT_PTR got =
        RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn&) { Replay(dlg, "5{Tab}6{Enter}"); });
    QCOMPARE(got, INT_PTR(IDOK));
    QCOMPARE(CodeOf(entry.current), (Code{1, 2, 3, 4}));
    const Code expected = withNew ? Code{5, 6, 3, 4} : Code{1, 2, 3, 4};
    QCOMPARE(CodeOf(entry.fresh), expected);
  }

  // A negative top keeps the template position inside the main dialog's client area, over
  // the band between the file row and the bottom row; otherwise the dialog is centred
  // horizontally over the main dialog with its top edge at that screen y coordinate.
  void placement_data() {
    QTest::addColumn<int>("top");
    QTest::newRow("negative: the template position") << -1;
    QTest::newRow("zero") << 0;
    QTest::newRow("a screen y") << 57;
  }
  void placement() {
    QFETCH(int, top);
    Entry entry;
    entry.top = top;
    QRect frame, owner, fileField, counter;
    QPoint templatePos;
    QWidget* parent = nullptr;
    QWidget* mainWidget = nullptr;
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn& main) {
      mainWidget = WidgetOf(&main);
      parent = WidgetOf(&dlg)->parentWidget();
      frame = WidgetOf(&dlg)->frameGeometry();
      owner = mainWidget->frameGeometry();
      RECT at{7, 25, 0, 0};
      dlg.MapDialogRect(&at);
      templatePos = mainWidget->mapToGlobal(QPoint(at.left, at.top));
      auto global = [&](int id) {
        QWidget* w = ItemWidget(main, id);
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
      };
      fileField = global(IDC_FILE_FIELD);
      counter = global(IDC_FILE_COUNTER);
    });
    QCOMPARE(parent, mainWidget);
    if (top < 0) {
      QCOMPARE(frame.topLeft(), templatePos);
      QVERIFY(frame.top() > fileField.bottom());
      QVERIFY(frame.bottom() < counter.top());
    } else {
      QCOMPARE(frame.top(), top);
      QVERIFY2(std::abs((frame.left() + frame.right()) - (owner.left() + owner.right())) <= 1,
               qPrintable(QString("dialog %1..%2, owner %3..%4")
                              .arg(frame.left())
                              .arg(frame.right())
                              .arg(owner.left())
                              .arg(owner.right())));
    }
  }

  // The row captions come in the current language; the column header and the buttons stay
  // English. Each language's dialog is saved over the main dialog as a picture to look at.
  void captions_data() {
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("shot");
    QTest::newRow("English") << int(LANG_ENGLISH) << "Current"
                             << "New"
                             << "timecode_ENG.png";
    QTest::newRow("German") << int(LANG_GERMAN) << "Aktuell"
                            << "Neu"
                            << "timecode_GER.png";
    QTest::newRow("French") << int(LANG_FRENCH) << "Actuel"
                            << "Nouveau"
                            << "timecode_FRE.png";
  }
  void captions() {
    QFETCH(int, langId);
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, shot);
    SetLanguage(static_cast<WORD>(langId));
    Entry entry;
    entry.current = entry.fresh = TimeCodeFields{1, 2, 3, 4};
    QStringList texts;
    RunEntry(entry, [&](CTimeCodeDlg& dlg, CMainStandIn& main) {
      for (int id : {IDC_TC_CURRENT_CAPTION, IDC_TC_NEW_CAPTION, IDC_TC_HEADER})
        texts << qobject_cast<QLabel*>(ItemWidget(dlg, id))->text();
      for (int id : {IDOK, IDCANCEL})
        texts << qobject_cast<QAbstractButton*>(ItemWidget(dlg, id))->text();
      SaveOverMain(dlg, main, shot);
    });
    QCOMPARE(texts, (QStringList{current, fresh, "HH: MM: SS: FF", "OK", "Cancel"}));
  }

  // Numbers are read from the fields as "%d" reads them, without undefined results for
  // numbers too large for an int.
  void scanDecimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << "07" << true << 7;
    QTest::newRow("a blank and a 0") << " 0" << true << 0;
    QTest::newRow("signed") << "-5" << true << -5;
    QTest::newRow("plus") << "+3" << true << 3;
    QTest::newRow("tail ignored") << "5x" << true << 5;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("a sign alone") << "-" << false << 0;
    QTest::newRow("a letter first") << "x1" << false << 0;
    QTest::newRow("too large") << "99999999999" << true << INT_MAX;
    QTest::newRow("too small") << "-99999999999" << true << INT_MIN;
  }
  void scanDecimal() {
    QFETCH(QString, text);
    QFETCH(bool, parsed);
    QFETCH(int, value);
    int got = 0;
    QCOMPARE(bool(ScanDecimal(text.toUtf8().constData(), &got)), parsed);
    QCOMPARE(got, value);
  }
};

QTEST_MAIN(TimeCodeDialogTest)
#include "test_timecode_dialog.moc"
