// The About box and its language list.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "language/about_dlg.h"
#include "language/ui_language.h"
#include "res/resource_ids.h"
#include "tests/support/stream_builder.h"
#include "tests/ui/ui_fixture.h"

using sabrel::test::TempDir;

namespace {

QStringList Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// What the user does: opens the list and clicks the entry.
void PickByMouse(QComboBox* combo, const QString& text) {
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  int row = combo->findText(text);
  QRect rect = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void SetLanguage(WORD langId) {
  theLanguage.m_wLangId = langId;
  theLanguage.Resolve();
}

struct BoxState {
  QStringList items;
  QString selected;
  QStringList labels;
  QString caption;
};

// The language code stored in the registry, or "" when none is.
QString StoredCode() {
  QFile hive(QString::fromStdString(std::string(std::getenv("SABREL_REGISTRY_DIR")) + "/user.reg"));
  if (!hive.open(QIODevice::ReadOnly)) return "";
  const QString text = QString::fromUtf8(hive.readAll());
  const QRegularExpressionMatch match = QRegularExpression("\"Language\"=\"([A-Z]+)\"").match(text);
  return match.hasMatch() ? match.captured(1) : "";
}

BoxState StateOf(CAboutDlg& box) {
  BoxState state;
  auto* combo = qobject_cast<QComboBox*>(ItemWidget(box, IDC_LANGUAGE));
  state.items = Items(combo);
  state.selected = combo->currentText();
  for (QLabel* label : WidgetOf(&box)->findChildren<QLabel*>())
    if (!label->text().isEmpty()) state.labels << label->text();
  state.caption = WidgetOf(&box)->windowTitle();
  return state;
}

// Runs the About box, calling `steps` inside its loop; the box is closed afterwards.
INT_PTR RunAbout(const std::function<void(CAboutDlg&)>& steps) {
  CAboutDlg box(nullptr);
  HookScope scope([&](CDialog* d) {
    if (auto* about = dynamic_cast<CAboutDlg*>(d)) {
      steps(*about);
      if (WidgetOf(about)->isVisible()) QTest::keyClick(WidgetOf(about), Qt::Key_Escape);
    }
  });
  return box.DoModal();
}

}  // namespace

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_registry = std::make_unique<TempDir>();
    setenv("SABREL_REGISTRY_DIR", m_registry->Path().c_str(), 1);
    SetLanguage(LANG_ENGLISH);
  }
  void cleanup() {
    unsetenv("SABREL_REGISTRY_DIR");
    m_registry.reset();
    SetLanguage(LANG_ENGLISH);
  }

  // The list names the languages in the language in force, with that language selected; the
  // texts of the template stay English.
  void listInEachLanguage_data() {
    QTest::addColumn<int>("langId");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("shot");
    QTest::newRow("English") << int(LANG_ENGLISH) << QStringList{"English", "German", "French"}
                             << "English"
                             << "about_ENG.png";
    QTest::newRow("German") << int(LANG_GERMAN) << QStringList{"Englisch", "Deutsch", "Französisch"}
                            << "Deutsch"
                            << "about_GER.png";
    QTest::newRow("French") << int(LANG_FRENCH) << QStringList{"Anglais", "Allemand", "Français"}
                            << "Français"
                            << "about_FRE.png";
  }
  void listInEachLanguage() {
    QFETCH(int, langId);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    QFETCH(QString, shot);
    SetLanguage(static_cast<WORD>(langId));
    BoxState state;
    RunAbout([&](CAboutDlg& box) {
      state = StateOf(box);
      WidgetOf(&box)->grab().save(shot);
    });
    QCOMPARE(state.items, items);
    QCOMPARE(state.selected, selected);
    QCOMPARE(state.caption, QString("About Sabrel"));
    QVERIFY(state.labels.contains("Sabrel"));
    QVERIFY(state.labels.contains("Lumeno for MP2 files"));
    QVERIFY(state.labels.contains("Version 1.0.33    of Jun  22,  2000"));
    QCOMPARE(state.labels.size(), 7);  // name, product, version and the four maker's lines
    QVERIFY(
        !QFile::exists(QString::fromStdString(m_registry->File("user.reg"))));  // nothing stored
  }

  // Every pick changes the language at once, stores its code and relists; the last pick wins.
  void picks_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("offset");
    QTest::newRow("French in the English box")
        << int(LANG_ENGLISH) << QStringList{"French"}
        << QStringList{"Anglais", "Allemand", "Français"} << "Français"
        << "FRE" << 2000;
    QTest::newRow("German, then English") << int(LANG_ENGLISH) << QStringList{"German", "Englisch"}
                                          << QStringList{"English", "German", "French"} << "English"
                                          << "ENG" << 0;
    QTest::newRow("the language in force is stored too")
        << int(LANG_GERMAN) << QStringList{"Deutsch"}
        << QStringList{"Englisch", "Deutsch", "Französisch"} << "Deutsch"
        << "GER" << 1000;
  }
  void picks() {
    QFETCH(int, start);
    QFETCH(QStringList, picks);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    QFETCH(QString, code);
    QFETCH(int, offset);
    SetLanguage(static_cast<WORD>(start));
    BoxState state;
    INT_PTR result = RunAbout([&](CAboutDlg& box) {
      auto* combo = qobject_cast<QComboBox*>(ItemWidget(box, IDC_LANGUAGE));
      for (const QString& pick : picks) PickByMouse(combo, pick);
      state = StateOf(box);
      WidgetOf(&box)->grab().save("about_after_pick.png");
    });
    QCOMPARE(result, INT_PTR(IDCANCEL));  // closed with Escape; the pick stays in force
    QCOMPARE(state.items, items);
    QCOMPARE(state.selected, selected);
    QVERIFY(state.labels.contains("Version 1.0.33    of Jun  22,  2000"));
    QCOMPARE(theLanguage.m_nOffset, offset);
    QFile hive(QString::fromStdString(m_registry->File("user.reg")));
    QVERIFY(hive.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(hive.readAll());
    QVERIFY2(text.contains("[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]"),
             qPrintable(text));
    QVERIFY2(text.contains("\"Language\"=\"" + code + "\""), qPrintable(text));
  }

  // The language list by keyboard alone, as the dialog manager's rules have it: the box opens
  // with the focus in the list, Tab goes on to OK and back; Up and Down pick at once (the
  // language changes and is stored); Alt+Down and F4 open the list, where the arrows move and
  // Return picks, Escape closes it without a pick; Return on the closed list presses OK.
  void keyboardOnly_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("storedAfter");  // the stored code after each key, "" none
    QTest::addColumn<QStringList>("items");        // the list at the end
    QTest::addColumn<QString>("selected");
    QTest::newRow("English: Down, then opened with Alt+Down")
        << int(LANG_ENGLISH)
        << QStringList{"Tab", "Tab", "Down", "Alt+Down", "Down", "Return", "F4", "Escape"}
        << QStringList{"", "", "GER", "GER", "GER", "FRE", "FRE", "FRE"}
        << QStringList{"Anglais", "Allemand", "Français"} << "Français";
    QTest::newRow("German: opened with F4, Up twice")
        << int(LANG_GERMAN) << QStringList{"F4", "Up", "Up", "Return", "Down"}
        << QStringList{"", "", "", "ENG", "GER"}
        << QStringList{"Englisch", "Deutsch", "Französisch"} << "Deutsch";
    QTest::newRow("French: Down at the end changes nothing, Up picks")
        << int(LANG_FRENCH) << QStringList{"Down", "Up", "Shift+Tab", "Shift+Tab", "Up"}
        << QStringList{"", "GER", "GER", "GER", "ENG"} << QStringList{"English", "German", "French"}
        << "English";
  }
  void keyboardOnly() {
    QFETCH(int, start);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, storedAfter);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    SetLanguage(static_cast<WORD>(start));
    BoxState state;
    QStringList stored;
    bool focusedAtStart = false;
    bool openAfterKey = false;
    QString focusAfterTab;
    INT_PTR result = RunAbout([&](CAboutDlg& box) {
      auto* combo = qobject_cast<QComboBox*>(ItemWidget(box, IDC_LANGUAGE));
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&box)));
      focusedAtStart = QApplication::focusWidget() == combo;
      for (const QString& key : keys) {
        QWidget* target = QApplication::focusWidget();
        if (combo->view()->isVisible()) target = combo->view();
        const QKeySequence sequence(key);
        const QKeyCombination combination = sequence[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
        if (key.startsWith("Alt") || key == "F4") openAfterKey = combo->view()->isVisible();
        if (key == "Tab" && focusAfterTab.isEmpty())
          focusAfterTab = QApplication::focusWidget() == ItemWidget(box, IDOK) ? "OK" : "?";
        stored << StoredCode();
      }
      state = StateOf(box);
      // Return on the closed list presses the default button.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QVERIFY(focusedAtStart);
    if (keys.contains("Tab")) QCOMPARE(focusAfterTab, QString("OK"));
    if (keys.contains("Alt+Down") || keys.contains("F4")) QVERIFY(openAfterKey);
    QCOMPARE(stored, storedAfter);
    QCOMPARE(state.items, items);
    QCOMPARE(state.selected, selected);
    QCOMPARE(result, INT_PTR(IDOK));
  }

  // OK ends the box too.
  void okCloses() {
    INT_PTR result =
        RunAbout([](CAboutDlg& box) { QTest::mouseClick(ItemWidget(box, IDOK), Qt::LeftButton); });
    QCOMPARE(result, INT_PTR(IDOK));
  }

 private:
  std::unique_ptr<TempDir> m_registry;
};

QTEST_MAIN(AboutTest)
#include "test_about.moc"
