// The program's dialog templates: they build, hold the controls the code addresses, and the
// texts of every language fit their controls.
#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QtTest>

#include "platform/ui/app.h"
#include "platform/ui/cstring.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "tests/ui/ui_fixture.h"

namespace {

// A dialog on one of the program's templates; the hook fills in the language's texts the way
// the dialogs do and checks them.
class CTemplateDlg : public CDialog {
 public:
  explicit CTemplateDlg(UINT id, CWnd* pParent = nullptr) : CDialog(id, pParent) {}
};

// Pairs a control with the string id of its text at offset 0. The test adds the row's offset to
// it, so with offset 1000 the string loaded is baseId + 1000.
struct TextFor {
  int control;
  UINT baseId;
};

// Space a control needs for its text in one line.
int NeededWidth(QWidget* w) {
  QFontMetrics metrics(w->font());
  // A radio button is a QAbstractButton too, so it has to be tried first; the plain button case
  // would leave out the indicator and the gap before the text.
  if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    return w->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
           w->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) +
           metrics.horizontalAdvance(radio->text());
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w))
    return metrics.horizontalAdvance(button->text()) + 4;
  if (auto* label = qobject_cast<QLabel*>(w)) return metrics.horizontalAdvance(label->text());
  // Other widgets need no room, so they can't be reported as too narrow.
  return 0;
}

}  // namespace

// The tests that open a window work in a HookScope lambda, which runs inside DoModal and has to
// call EndDialog for DoModal to return. What it finds is captured by reference and mostly compared
// afterwards.
class TemplateTest : public QObject {
  Q_OBJECT

 private slots:
  void textsFit_data() {
    QTest::addColumn<uint>("tmpl");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QList<int>>("ids");
    const QList<int> main{IDOK,
                          IDCANCEL,
                          IDC_FILE_FIELD,
                          IDC_BROWSE,
                          IDC_RADIO_ASK_EACH,
                          IDC_RADIO_KEEP,
                          IDC_RADIO_SAME_FOR_ALL,
                          IDC_PROGRESS,
                          IDC_MAIN_ICON,
                          IDC_FILE_COUNTER};
    const QList<int> timeCode{IDC_TC_HEADER,
                              IDC_TC_CURRENT_CAPTION,
                              IDC_TC_CURRENT_HOURS,
                              IDC_TC_CURRENT_SEP1,
                              IDC_TC_CURRENT_MINUTES,
                              IDC_TC_CURRENT_SEP2,
                              IDC_TC_CURRENT_SECONDS,
                              IDC_TC_CURRENT_SEP3,
                              IDC_TC_CURRENT_PICTURES,
                              IDC_TC_CURRENT_SPIN,
                              IDC_TC_DUMMY,
                              IDC_TC_NEW_CAPTION,
                              IDC_TC_NEW_HOURS,
                              IDC_TC_NEW_SEP1,
                              IDC_TC_NEW_MINUTES,
                              IDC_TC_NEW_SEP2,
                              IDC_TC_NEW_SECONDS,
                              IDC_TC_NEW_SEP3,
                              IDC_TC_NEW_PICTURES,
                              IDC_TC_NEW_SPIN,
                              IDOK,
                              IDCANCEL};
    const QList<int> about{IDC_ABOUT_ICON, IDC_LANGUAGE, IDOK};
    // The offset is added to each string id and so picks the language; it also goes into the name
    // of the saved picture.
    for (int offset : {0, 1000, 2000}) {
      const char* lang = offset == 0 ? "ENG" : offset == 1000 ? "GER" : "FRE";
      QTest::addRow("main %s", lang) << IDD_MAIN_DIALOG << offset << main;
      QTest::addRow("time code %s", lang) << IDD_TIMECODE_DIALOG << offset << timeCode;
    }
    // One row is enough here: textsFit loads no strings for this template, so an offset would
    // change nothing.
    QTest::addRow("about") << IDD_ABOUTBOX << 0 << about;
  }
  void textsFit() {
    QFETCH(uint, tmpl);
    QFETCH(int, offset);
    QFETCH(QList<int>, ids);
    // The last case, an empty list, leaves the about box with the texts it was created with; its
    // controls and their widths are still checked.
    const std::vector<TextFor> texts =
        tmpl == IDD_MAIN_DIALOG
            ? std::vector<TextFor>{{IDC_STATIC, IDS_LABEL_FILES},
                                   {IDC_RADIO_ASK_EACH, IDS_START_ASK_EACH},
                                   {IDC_RADIO_KEEP, IDS_START_KEEP},
                                   {IDC_RADIO_SAME_FOR_ALL, IDS_START_SAME_FOR_ALL}}
        : tmpl == IDD_TIMECODE_DIALOG
            ? std::vector<TextFor>{{IDC_TC_CURRENT_CAPTION, IDS_LABEL_CURRENT},
                                   {IDC_TC_NEW_CAPTION, IDS_LABEL_NEW}}
            : std::vector<TextFor>{};
    // Findings are collected and not checked one by one, so a failing row names all its missing
    // controls or all its cut texts at once.
    QStringList missing, tooWide;
    CTemplateDlg dlg(tmpl);
    HookScope scope([&](CDialog* d) {
      for (int id : ids)
        if (!d->GetDlgItem(id)) missing << QString::number(id);
      for (const TextFor& t : texts) {
        CString s;
        QVERIFY(s.LoadString(t.baseId + static_cast<UINT>(offset)));
        d->SetDlgItemText(t.control, s);
      }
      // The counter gets a sample text so that its width is measured with something in it.
      d->SetDlgItemText(IDC_FILE_COUNTER, "10/10");
      for (QWidget* w : WidgetOf(d)->findChildren<QWidget*>()) {
        // Asks whether the widget would show once the dialog does, so only widgets hidden within
        // the dialog are skipped, whatever the state of the dialog itself.
        if (!w->isVisibleTo(WidgetOf(d))) continue;
        // A text exactly as wide as its control still passes.
        if (NeededWidth(w) > w->width()) {
          QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                         : qobject_cast<QAbstractButton*>(w)
                             ? qobject_cast<QAbstractButton*>(w)->text()
                             : QString();
          tooWide << text;
        }
      }
      // The picture has to be taken before EndDialog, while the dialog still has its widget.
      WidgetOf(d)->grab().save(QString("template_%1_%2.png").arg(tmpl).arg(offset));
      d->EndDialog(IDOK);
    });
    QCOMPARE(dlg.DoModal(), INT_PTR(IDOK));
    QVERIFY2(missing.isEmpty(), qPrintable("missing controls: " + missing.join(", ")));
    QVERIFY2(tooWide.isEmpty(), qPrintable("texts cut off: " + tooWide.join(" | ")));
  }

  // A dialog without a parent of its own is owned by the application's main window, and its
  // template position counts from that window's client area.
  void ownedByMainWindowAtTemplatePosition() {
    // The application object is here to carry m_pMainWnd. The entry dialog below is given no
    // parent, so an owner can only reach it that way.
    struct CTestApp : CWinApp {
      BOOL InitInstance() override { return FALSE; }
    } app;
    CTemplateDlg main(IDD_MAIN_DIALOG);
    app.m_pMainWnd = &main;
    QWidget* owner = nullptr;
    QWidget* mainWidget = nullptr;
    QPoint expected, actual;
    INT_PTR inner = 0;
    // The hook runs for both dialogs. The call for main opens entry and waits in its DoModal;
    // meanwhile the nested call takes the else branch and ends entry with IDOK, after which the
    // first call goes on and ends main with IDCANCEL.
    HookScope scope([&](CDialog* d) {
      if (d == &main) {
        CTemplateDlg entry(IDD_TIMECODE_DIALOG);
        // The expected position in dialog units. MapDialogRect turns it into pixels of main's
        // client area and mapToGlobal into screen coordinates, which is also what pos() gives for
        // a window.
        RECT at{7, 25, 0, 0};
        main.MapDialogRect(&at);
        mainWidget = WidgetOf(&main);
        expected = mainWidget->mapToGlobal(QPoint(at.left, at.top));
        inner = entry.DoModal();
        main.EndDialog(IDCANCEL);
      } else {
        owner = WidgetOf(d)->parentWidget();
        actual = WidgetOf(d)->pos();
        d->EndDialog(IDOK);
      }
    });
    // The two dialogs end with different codes, so a mix-up of their results would show.
    QCOMPARE(main.DoModal(), INT_PTR(IDCANCEL));
    QCOMPARE(inner, INT_PTR(IDOK));
    QVERIFY(owner != nullptr);
    QCOMPARE(owner, mainWidget);
    QCOMPARE(actual, expected);
  }

  // CenterWindow puts a dialog over the middle of its owner; MoveWindow then places its
  // frame in screen coordinates, keeping the size.
  void centreThenMove() {
    CTemplateDlg main(IDD_MAIN_DIALOG);
    RECT ownerRect{}, centred{}, moved{};
    HookScope scope([&](CDialog* d) {
      if (d == &main) {
        main.GetWindowRect(&ownerRect);
        CTemplateDlg entry(IDD_TIMECODE_DIALOG, &main);
        entry.DoModal();
        main.EndDialog(IDCANCEL);
      } else {
        d->CenterWindow();
        d->GetWindowRect(&centred);
        // MoveWindow takes a width and a height, not a right and bottom edge, hence the
        // differences.
        d->MoveWindow(centred.left, 300, centred.right - centred.left,
                      centred.bottom - centred.top);
        d->GetWindowRect(&moved);
        d->EndDialog(IDOK);
      }
    });
    main.DoModal();
    // The sum of two opposite edges is twice the centre, so no halving is needed. One unit is
    // allowed for rounding: a dialog 100 wide over an owner from 0 to 301 may lie at 100 to 200,
    // giving 300 against 301.
    QVERIFY(std::abs((centred.left + centred.right) - (ownerRect.left + ownerRect.right)) <= 1);
    QVERIFY(std::abs((centred.top + centred.bottom) - (ownerRect.top + ownerRect.bottom)) <= 1);
    QCOMPARE(moved.left, centred.left);
    QCOMPARE(moved.top, 300);
    QCOMPARE(moved.right - moved.left, centred.right - centred.left);
    QCOMPARE(moved.bottom - moved.top, centred.bottom - centred.top);
  }

  // A template that does not exist makes DoModal fail with -1, without a window.
  void unknownTemplate() {
    // No hook is needed, since DoModal returns before there is a window to end.
    CTemplateDlg dlg(4242);
    QCOMPARE(dlg.DoModal(), INT_PTR(-1));
    QVERIFY(!dlg.m_hWnd);
  }
};

// Supplies main with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TemplateTest)
#include "test_templates.moc"
