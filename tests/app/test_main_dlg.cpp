// The main dialog and the application object: start-up in each language, Browse with the
// remembered folder, drops, the About box from the system menu, Start and the ways to close.
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/main_app.h"
#include "app/main_dlg.h"
#include "engine/batch.h"
#include "io/reg_setting.h"
#include "language/about_dlg.h"
#include "language/toolkit_language.h"
#include "language/ui_language.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/gdi_objects.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "tests/support/stream_builder.h"
#include "tests/ui/ui_fixture.h"

using sabrel::test::GopFields;
using sabrel::test::ReadFileBytes;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

constexpr const char* kError = "An Error has occurred while processing this file.";
constexpr const char* kSeparatorReason =
    "its name holds \"; \", which separates the names in the list; file unchanged";

// The error message naming a file and the reason, each on its own line.
std::string FileError(const std::string& name, const std::string& reason) {
  return std::string(kError) + "\n" + name + "\n" + reason;
}

// The extensions of every kind of file the program takes, as the first filter of Browse lists
// them.
const QString kTaken =
    "*.mp2 *.m2v *.mpv *.mpg *.mpeg *.vob *.ts *.m2ts *.mts *.mxf *.mov *.mp4 *.m4v *.3gp";

struct LanguageTexts {
  const char* label;
  const char* askEach;
  const char* keep;
  const char* sameForAll;
  QStringList filters;
  const char* undo;  // the window menu's item
};

const LanguageTexts kEnglish{"Files",
                             "Ask for new start timecode",
                             "Use timecode of current file",
                             "Use same timecode for all files",
                             {"MPEG Files (" + kTaken + ")", "All Files (*.*)"},
                             "&Undo last conversion"};
const LanguageTexts kGerman{"Dateien",
                            "Neuen Start-Timecode eingeben",
                            "Timecode der aktuellen Datei benutzen",
                            "Denselben Timecode für alle Dateien benutzen",
                            {"MPEG-Dateien (" + kTaken + ")", "Alle Dateien (*.*)"},
                            "Letzte Konvertierung &r\u00fcckg\u00e4ngig machen"};
const LanguageTexts kFrench{"Fichiers",
                            "Entrer nouveau code temporel d'entrée",
                            "Utiliser le code temporel du fichier actuel",
                            "Utiliser le même code temporel pour tous fichiers",
                            {"Fichiers MPEG (" + kTaken + ")", "Tous Fichiers (*.*)"},
                            "&Annuler la derni\u00e8re conversion"};

const LanguageTexts& TextsOf(const QString& code) {
  return code == "GER" ? kGerman : code == "FRE" ? kFrench : kEnglish;
}

void SetLanguage(WORD langId) {
  theLanguage.m_wLangId = langId;
  theLanguage.Resolve();
}

QString Text(const CWnd& dlg, int id) {
  CString text;
  dlg.GetDlgItemText(id, text);
  return QString::fromStdString(text.str());
}

bool Checked(const CWnd& dlg, int id) {
  return qobject_cast<QRadioButton*>(ItemWidget(dlg, id))->isChecked();
}

void Click(const CWnd& dlg, int id) {
  QTest::mouseClick(ItemWidget(dlg, id), Qt::LeftButton);
}

QString Joined(const std::vector<std::string>& paths) {
  QStringList list;
  for (const std::string& p : paths) list << QString::fromStdString(p);
  return list.join("; ");
}

// What a drop of these files onto the dialog delivers, through the toolkit's drop event.
void DropFiles(CWnd& dlg, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  QWidget* w = WidgetOf(&dlg);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
}

// The names the batch will take off the list, one after another.
std::vector<std::string> SplitLikeTheBatch(const CString& list) {
  std::vector<std::string> names;
  std::string remaining = list.str();
  if (remaining.empty()) return names;
  std::string name;
  bool more = true;
  while (more) {
    more = TakeBatchName(remaining, name);
    names.push_back(name);
  }
  return names;
}

std::string StoredFolder() {
  char buffer[257] = {};
  DWORD size = 256;
  if (!ReadRegSetting(g_regLastDirectory.m_hRoot, g_regLastDirectory.m_pszSubKey,
                      g_regLastDirectory.m_pszValueName, buffer, g_regLastDirectory.m_nType, &size))
    return "<none>";
  return buffer;
}

void StoreFolder(const std::string& folder) {
  QVERIFY(WriteRegSetting(g_regLastDirectory.m_hRoot, g_regLastDirectory.m_pszSubKey,
                          g_regLastDirectory.m_pszValueName, folder.c_str(),
                          g_regLastDirectory.m_nType, nullptr));
}

struct Box {
  std::string text;
  UINT type;
  QString caption;
};

// Runs the main dialog modally with one answer for each kind of dialog it opens; `steps`
// runs inside the main dialog's loop, which is ended with IDCANCEL afterwards if still open.
struct Session {
  std::function<void(CMainDlg&)> steps;
  std::function<void(CFileDialog&)> onFileDialog;  // unset: the file dialog is cancelled
  std::function<void(CAboutDlg&)> onAbout;
  std::vector<Box> boxes;  // message boxes shown, each answered with OK
  int fileDialogs = 0;

  INT_PTR Run(CMainDlg& dlg) {
    HookScope scope([this, &dlg](CDialog* d) {
      if (d == &dlg) {
        if (steps) steps(dlg);
      } else if (auto* file = dynamic_cast<CFileDialog*>(d)) {
        ++fileDialogs;
        if (onFileDialog) onFileDialog(*file);
      } else if (auto* about = dynamic_cast<CAboutDlg*>(d)) {
        if (onAbout) onAbout(*about);
      } else if (auto* box = dynamic_cast<CMessageBoxDlg*>(d)) {
        boxes.push_back({box->GetText(), box->GetType(), WidgetOf(box)->windowTitle()});
        Click(*box, IDOK);
      }
    });
    return dlg.DoModal();
  }
};

// A main dialog whose Start is counted, the batch behind it still running.
class CCountingMainDlg : public CMainDlg {
 public:
  int starts = 0;

 protected:
  void OnOK() override {
    ++starts;
    CMainDlg::OnOK();
  }
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class MainDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_registry = std::make_unique<TempDir>();
    setenv("SABREL_REGISTRY_DIR", m_registry->Path().c_str(), 1);
    m_cwd = std::filesystem::current_path();
    SetLanguage(LANG_ENGLISH);
  }
  void cleanup() {
    std::filesystem::current_path(m_cwd);
    unsetenv("SABREL_REGISTRY_DIR");
    unsetenv("LC_ALL");
    m_registry.reset();
    SetLanguage(LANG_ENGLISH);
  }

  // The language is settled the way the program starts (stored choice, else the locale), and
  // the dialog comes up idle in it: field empty, mode 1 checked, bar and counter hidden; the
  // template's own texts stay English.
  void startUp_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("English from the locale") << ""
                                             << "en_US.UTF-8"
                                             << "ENG";
    QTest::newRow("German from the locale") << ""
                                            << "de_DE.UTF-8"
                                            << "GER";
    QTest::newRow("German from a Swiss locale") << ""
                                                << "de_CH.UTF-8"
                                                << "GER";
    QTest::newRow("French from the locale") << ""
                                            << "fr_FR.UTF-8"
                                            << "FRE";
    QTest::newRow("Spanish locale gives English") << ""
                                                  << "es_ES.UTF-8"
                                                  << "ENG";
    QTest::newRow("stored German over a French locale") << "GER"
                                                        << "fr_FR.UTF-8"
                                                        << "GER";
    QTest::newRow("stored French over a German locale") << "FRE"
                                                        << "de_DE.UTF-8"
                                                        << "FRE";
    QTest::newRow("stored English over a French locale") << "ENG"
                                                         << "fr_FR.UTF-8"
                                                         << "ENG";
  }
  void startUp() {
    QFETCH(QString, stored);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    if (!stored.isEmpty())
      QVERIFY(WriteRegSetting(g_regLanguage.m_hRoot, g_regLanguage.m_pszSubKey,
                              g_regLanguage.m_pszValueName, stored.toUtf8().constData(),
                              g_regLanguage.m_nType, nullptr));
    setenv("LC_ALL", locale.toUtf8().constData(), 1);
    theLanguage = CUILanguage();

    const LanguageTexts& texts = TextsOf(expected);
    CMainDlg dlg;
    Session session;
    session.steps = [&](CMainDlg& d) {
      QWidget* w = WidgetOf(&d);
      QCOMPARE(w->windowTitle(), QString("Sabrel"));
      QCOMPARE(Text(d, IDC_STATIC), QString(texts.label));
      QCOMPARE(Text(d, IDC_RADIO_ASK_EACH), QString(texts.askEach));
      QCOMPARE(Text(d, IDC_RADIO_KEEP), QString(texts.keep));
      QCOMPARE(Text(d, IDC_RADIO_SAME_FOR_ALL), QString(texts.sameForAll));
      QCOMPARE(Text(d, IDOK), QString("Start"));
      QCOMPARE(Text(d, IDCANCEL), QString("Cancel"));
      QCOMPARE(Text(d, IDC_BROWSE), QString("Browse"));
      QCOMPARE(w->findChild<QGroupBox*>()->title(), QString("Time Code"));
      QCOMPARE(Text(d, IDC_FILE_FIELD), QString());
      QVERIFY(Checked(d, IDC_RADIO_ASK_EACH));
      QVERIFY(!Checked(d, IDC_RADIO_KEEP));
      QVERIFY(!Checked(d, IDC_RADIO_SAME_FOR_ALL));
      QCOMPARE(d.m_nStartMode, START_ASK_EACH);
      QVERIFY(ItemWidget(d, IDOK)->isVisible());
      QVERIFY(ItemWidget(d, IDCANCEL)->isVisible());
      QVERIFY(!ItemWidget(d, IDC_PROGRESS)->isVisible());
      QVERIFY(!ItemWidget(d, IDC_FILE_COUNTER)->isVisible());
      QCOMPARE(Text(d, IDC_FILE_COUNTER), QString("--/--"));
      QVERIFY(!w->windowIcon().isNull());
      // The About item after a separator, in every language, and under it the undo item,
      // greyed: nothing has been converted yet.
      const auto& items = d.GetSystemMenu(FALSE)->Items();
      QVERIFY(items.size() >= 3);
      QVERIFY(items[items.size() - 3].flags & MF_SEPARATOR);
      QCOMPARE(items[items.size() - 2].id, IDM_ABOUTBOX);
      QCOMPARE(QString::fromStdString(items[items.size() - 2].text), QString("Ab&out Lumeno ..."));
      QCOMPARE(items.back().id, IDM_UNDOLAST);
      QCOMPARE(QString::fromStdString(items.back().text), QString(texts.undo));
      QVERIFY(items.back().flags & MF_GRAYED);
      w->grab().save(QString("main_start_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
    };
    QCOMPARE(session.Run(dlg), INT_PTR(IDCANCEL));
    QVERIFY(dlg.m_strFileList.IsEmpty());
    QVERIFY(session.boxes.empty());
  }

  // Two files of one folder: field and list hold both paths in the dialog's order, the folder
  // is stored, and the next Browse opens there with the filter of the language in force. A
  // cancelled Browse changes nothing.
  void browse_data() {
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("code");
    QTest::newRow("English") << int(LANG_ENGLISH) << "ENG";
    QTest::newRow("German") << int(LANG_GERMAN) << "GER";
    QTest::newRow("French") << int(LANG_FRENCH) << "FRE";
  }
  void browse() {
    QFETCH(int, langId);
    QFETCH(QString, code);
    SetLanguage(static_cast<WORD>(langId));
    TempDir folder;
    const std::vector<std::string> chosen{folder.File("b.mp2"), folder.File("a.mp2")};
    for (const std::string& p : chosen) WriteFileBytes(p, {0});
    // A DVD's, a camera's and a recorder's files, and one the program does not take.
    for (const char* other : {"VTS_01_1.VOB", "00001.MTS", "news.ts", "notes.txt"})
      WriteFileBytes(folder.File(other), {0});
    const std::string folderPath = std::filesystem::canonical(folder.Path()).string();
    StoreFolder(folderPath);

    CMainDlg dlg;
    Session session;
    QStringList filters;
    QList<QString> openedIn;
    QStringList listed;
    bool cancel = false;
    session.onFileDialog = [&](CFileDialog& fd) {
      filters.clear();
      for (const std::string& f : fd.GetFilters()) filters << QString::fromStdString(f);
      openedIn << QDir::currentPath();
      if (!cancel) {
        listed = ShowFileDialog().listed;
        fd.ChooseFiles(chosen);
      }
    };
    QString afterFirst, listAfterFirst, afterCancel, listAfterCancel;
    bool browseFocused = false;
    session.steps = [&](CMainDlg& d) {
      Click(d, IDC_BROWSE);
      afterFirst = Text(d, IDC_FILE_FIELD);
      listAfterFirst = QString::fromStdString(d.m_strFileList.str());
      browseFocused = WidgetOf(&d)->focusWidget() == ItemWidget(d, IDC_BROWSE);
      // Elsewhere meanwhile: the next Browse must come back to the stored folder.
      std::filesystem::current_path("/");
      cancel = true;
      Click(d, IDC_BROWSE);
      afterCancel = Text(d, IDC_FILE_FIELD);
      listAfterCancel = QString::fromStdString(d.m_strFileList.str());
    };
    session.Run(dlg);
    QCOMPARE(session.fileDialogs, 2);
    QCOMPARE(filters, TextsOf(code).filters);
    QCOMPARE(listed, (QStringList{"00001.MTS", "a.mp2", "b.mp2", "news.ts", "VTS_01_1.VOB"}));
    QCOMPARE(afterFirst, Joined(chosen));
    QCOMPARE(listAfterFirst, Joined(chosen));
    QVERIFY(browseFocused);
    QCOMPARE(StoredFolder(), folderPath);
    QCOMPARE(openedIn.size(), 2);
    QCOMPARE(openedIn[1], QString::fromStdString(folderPath));
    QCOMPARE(afterCancel, Joined(chosen));
    QCOMPARE(listAfterCancel, Joined(chosen));
    QVERIFY(session.boxes.empty());
  }

  // Browse offers the names in the field as they are now. Files dropped and converted leave
  // the field empty; a later Browse must not bring them back into the file dialog's name box
  // (the field's text of an earlier drop stood there, runs after the list had been emptied).
  void browseAfterARunOffersNoOldNames() {
    TempDir folder;
    StreamBuilder clip;
    clip.SequenceHeader(3).Gop(GopFields{}).Picture();
    const std::vector<std::string> dropped{folder.File("a.mp2"), folder.File("b.mp2")};
    for (const std::string& p : dropped) QVERIFY(clip.WriteTo(p));
    const std::string single = folder.File("c.mp2");
    QVERIFY(clip.WriteTo(single));
    StoreFolder(folder.Path());
    CMainDlg dlg;
    Session session;
    std::vector<ShownFileDialog> shown;
    session.onFileDialog = [&](CFileDialog&) { shown.push_back(ShowFileDialog()); };
    session.steps = [&](CMainDlg& d) {
      Click(d, IDC_RADIO_KEEP);
      DropFiles(d, {single});
      Click(d, IDOK);
      Click(d, IDC_BROWSE);  // the list is empty now
      DropFiles(d, dropped);
      Click(d, IDOK);
      Click(d, IDC_BROWSE);
      DropFiles(d, {single});  // one file in the field: Browse shows it chosen
      Click(d, IDC_BROWSE);
    };
    session.Run(dlg);
    QCOMPARE(shown.size(), std::size_t{3});
    QCOMPARE(shown[0].nameBox, QString());
    QCOMPARE(shown[1].nameBox, QString());
    QCOMPARE(shown[2].nameBox, QString("c.mp2"));
    for (const ShownFileDialog& one : shown) {
      QCOMPARE(one.folder,
               QString::fromStdString(std::filesystem::canonical(folder.Path()).string()));
      QCOMPARE(one.listed, (QStringList{"a.mp2", "b.mp2", "c.mp2"}));
    }
    QVERIFY(session.boxes.empty());
  }

  // The remembered folder: stored up to the registry's 100 characters, an older value kept
  // when the new folder is longer, and a stored folder that is gone opens where the process
  // is, without a message.
  void browseFolder_data() {
    QTest::addColumn<int>("length");        // of the chosen folder's path; 0: a short one
    QTest::addColumn<bool>("storedGone");   // the folder stored before no longer exists
    QTest::addColumn<bool>("newIsStored");  // else the old value stays
    QTest::newRow("100 characters are stored") << 100 << false << true;
    QTest::newRow("101 characters keep the old value") << 101 << false << false;
    QTest::newRow("stored folder gone") << 0 << true << true;
  }
  void browseFolder() {
    QFETCH(int, length);
    QFETCH(bool, storedGone);
    QFETCH(bool, newIsStored);
    TempDir base;
    const std::string root = std::filesystem::canonical(base.Path()).string();
    std::string old = root + "/old";
    std::filesystem::create_directory(old);
    std::string chosenFolder = root + "/new";
    if (length > 0) {
      if (static_cast<int>(root.size()) + 2 > length) QSKIP("the temp folder's path is too long");
      chosenFolder = root + "/" + std::string(length - root.size() - 1, 'd');
      QCOMPARE(static_cast<int>(chosenFolder.size()), length);
    }
    std::filesystem::create_directory(chosenFolder);
    const std::string file = chosenFolder + "/clip.mp2";
    WriteFileBytes(file, {0});
    StoreFolder(old);
    if (storedGone) std::filesystem::remove(old);
    std::filesystem::current_path(root);

    CMainDlg dlg;
    Session session;
    QString openedIn;
    session.onFileDialog = [&](CFileDialog& fd) {
      openedIn = QDir::currentPath();
      fd.ChooseFiles({file});
    };
    session.steps = [](CMainDlg& d) { Click(d, IDC_BROWSE); };
    session.Run(dlg);
    QCOMPARE(openedIn, QString::fromStdString(storedGone ? root : old));
    QCOMPARE(QString::fromStdString(dlg.m_strFileList.str()), QString::fromStdString(file));
    QCOMPARE(StoredFolder(), newIsStored ? chosenFolder : old);
    QVERIFY(session.boxes.empty());
  }

  // A chosen name holding the separator "; " would come apart into other names when the batch
  // splits the list: the choice is refused with the error message, and list, field and stored
  // folder stay as they were.
  void browseRefusesSeparator_data() {
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QStringList>("fileNames");
    QTest::newRow("in the folder") << "clips; old" << QStringList{"a.mp2"};
    QTest::newRow("in one of two names") << "clips" << QStringList{"a.mp2", "b; c.mp2"};
  }
  void browseRefusesSeparator() {
    QFETCH(QString, folderName);
    QFETCH(QStringList, fileNames);
    TempDir base;
    const std::string folder = base.File(folderName.toStdString());
    std::filesystem::create_directory(folder);
    std::vector<std::string> chosen;
    for (const QString& name : fileNames) {
      chosen.push_back(folder + "/" + name.toStdString());
      WriteFileBytes(chosen.back(), {0});
    }
    StoreFolder(base.Path());
    const std::vector<std::string> before{"/srv/one.mp2", "/srv/two.mp2"};

    CMainDlg dlg;
    Session session;
    session.onFileDialog = [&](CFileDialog& fd) { fd.ChooseFiles(chosen); };
    QString field;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, before);
      Click(d, IDC_BROWSE);
      field = Text(d, IDC_FILE_FIELD);
    };
    session.Run(dlg);
    QCOMPARE(session.boxes.size(), std::size_t{1});
    const std::string refused =
        *std::find_if(chosen.begin(), chosen.end(),
                      [](const std::string& path) { return path.find("; ") != std::string::npos; });
    QCOMPARE(session.boxes[0].text, FileError(refused, kSeparatorReason));
    QCOMPARE(session.boxes[0].type, MB_OK | MB_ICONERROR);
    QCOMPARE(field, Joined(before));
    QCOMPARE(QString::fromStdString(dlg.m_strFileList.str()), Joined(before));
    QCOMPARE(StoredFolder(), base.Path());
  }

  // Each drop replaces field and list (it adds nothing to them), and the data exchange after
  // it copies the field into the member that seeds the next Browse.
  void dropsReplace() {
    const std::vector<std::string> three{"/srv/a.mp2", "/srv/b.mp2", "/srv/c.mp2"};
    const std::vector<std::string> two{"/data/x.mp2", "/data/y.mp2"};
    CMainDlg dlg;
    Session session;
    QString field3, list3, member3, field2, list2, member2;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, three);
      field3 = Text(d, IDC_FILE_FIELD);
      list3 = QString::fromStdString(d.m_strFileList.str());
      member3 = QString::fromStdString(d.m_strFileField.str());
      DropFiles(d, two);
      field2 = Text(d, IDC_FILE_FIELD);
      list2 = QString::fromStdString(d.m_strFileList.str());
      member2 = QString::fromStdString(d.m_strFileField.str());
    };
    session.Run(dlg);
    QCOMPARE(field3, Joined(three));
    QCOMPARE(list3, Joined(three));
    QCOMPARE(member3, Joined(three));
    QCOMPARE(field2, Joined(two));
    QCOMPARE(list2, Joined(two));
    QCOMPARE(member2, Joined(two));
    QVERIFY(session.boxes.empty());
  }

  // Whatever is dropped, the batch takes off the list exactly the names dropped, whole; a drop
  // it could not take back whole is refused with the error message and the list stays.
  void dropNames_data() {
    QTest::addColumn<std::vector<std::string>>("names");
    QTest::addColumn<bool>("accepted");
    const std::string deep = "/srv/" + std::string(120, 'f') + "/" + std::string(120, 'g') + "/" +
                             std::string(60, 'h') + ".mp2";  // over 300 characters
    QTest::newRow("a path over 254 characters")
        << std::vector<std::string>{"/srv/a.mp2", deep} << true;
    QTest::newRow("a name ending in a semicolon")
        << std::vector<std::string>{"/srv/a;", "/srv/b.mp2"} << true;
    QTest::newRow("semicolons and blanks apart")
        << std::vector<std::string>{"/srv/a;b c.mp2", "/srv/ d;.mp2", "/srv/e ;f.mp2"} << true;
    QTest::newRow("characters a URL escapes")
        << std::vector<std::string>{"/srv/100%.mp2", "/srv/#1 ü.mp2"} << true;
    QTest::newRow("the separator in the last name")
        << std::vector<std::string>{"/srv/a.mp2", "/srv/b; c.mp2"} << false;
    QTest::newRow("the separator in a folder of the only name")
        << std::vector<std::string>{"/srv/x; /y.mp2"} << false;
  }
  void dropNames() {
    QFETCH(std::vector<std::string>, names);
    QFETCH(bool, accepted);
    const std::vector<std::string> before{"/srv/kept.mp2"};
    CMainDlg dlg;
    Session session;
    QString field;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, before);
      DropFiles(d, names);
      field = Text(d, IDC_FILE_FIELD);
    };
    session.Run(dlg);
    const std::vector<std::string>& expected = accepted ? names : before;
    QCOMPARE(SplitLikeTheBatch(dlg.m_strFileList), expected);
    QCOMPARE(CountBatchNames(dlg.m_strFileList.str()), static_cast<std::int32_t>(expected.size()));
    QCOMPARE(field, Joined(expected));
    QCOMPARE(session.boxes.size(), std::size_t{accepted ? 0u : 1u});
    if (!accepted) QCOMPARE(session.boxes[0].text, FileError(names.back(), kSeparatorReason));
  }

  // A drop whose last name is empty changes neither field nor list, without a message; the
  // data exchange still runs, so text typed into the field reaches the member.
  void dropWithEmptyLastName() {
    CMainDlg dlg;
    Session session;
    QString field;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, {"/srv/a.mp2"});
      auto* edit = qobject_cast<QLineEdit*>(ItemWidget(d, IDC_FILE_FIELD));
      edit->setFocus();
      edit->end(false);
      QTest::keyClicks(edit, "x");
      d.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(new DropData{{"/srv/b.mp2", ""}}));
      field = Text(d, IDC_FILE_FIELD);
    };
    session.Run(dlg);
    QCOMPARE(field, QString("/srv/a.mp2x"));
    QCOMPARE(QString::fromStdString(dlg.m_strFileList.str()), QString("/srv/a.mp2"));
    QCOMPARE(QString::fromStdString(dlg.m_strFileField.str()), QString("/srv/a.mp2x"));
    QVERIFY(session.boxes.empty());
  }

  // Files handed to the program at start enter field and list as a drop of them would.
  void startFiles_data() {
    QTest::addColumn<std::vector<std::string>>("files");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("two files") << std::vector<std::string>{"/srv/a.mp2", "/srv/b c.mp2"} << true;
    QTest::newRow("one with the separator")
        << std::vector<std::string>{"/srv/a.mp2", "/srv/b; c.mp2"} << false;
  }
  void startFiles() {
    QFETCH(std::vector<std::string>, files);
    QFETCH(bool, accepted);
    CMainDlg dlg;
    dlg.SetStartFiles(files);
    Session session;
    QString field;
    session.steps = [&](CMainDlg& d) { field = Text(d, IDC_FILE_FIELD); };
    session.Run(dlg);
    const QString expected = accepted ? Joined(files) : QString();
    QCOMPARE(field, expected);
    QCOMPARE(QString::fromStdString(dlg.m_strFileList.str()), expected);
    QCOMPARE(QString::fromStdString(dlg.m_strFileField.str()), expected);
    QCOMPARE(session.boxes.size(), std::size_t{accepted ? 0u : 1u});
  }

  // The About item of the system menu opens the box; a language picked there shows in the
  // radio buttons and the label once it has closed, with the mode's check mark kept.
  void aboutChangesLanguage_data() {
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("radio");
    QTest::addColumn<int>("mode");
    QTest::newRow("German, mode 2") << "German"
                                    << "GER" << IDC_RADIO_SAME_FOR_ALL << START_SAME_FOR_ALL;
    QTest::newRow("French, mode 0") << "French"
                                    << "FRE" << IDC_RADIO_KEEP << START_KEEP;
    QTest::newRow("English again, mode 1") << "English"
                                           << "ENG" << IDC_RADIO_ASK_EACH << START_ASK_EACH;
  }
  void aboutChangesLanguage() {
    QFETCH(QString, pick);
    QFETCH(QString, code);
    QFETCH(int, radio);
    QFETCH(int, mode);
    const LanguageTexts& texts = TextsOf(code);
    CMainDlg dlg;
    Session session;
    int aboutOpened = 0;
    QStringList radiosDuringBox;
    session.onAbout = [&](CAboutDlg& box) {
      ++aboutOpened;
      auto* combo = qobject_cast<QComboBox*>(ItemWidget(box, IDC_LANGUAGE));
      combo->showPopup();
      QAbstractItemView* view = combo->view();
      QRect rect = view->visualRect(view->model()->index(combo->findText(pick), 0));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
      radiosDuringBox << Text(dlg, IDC_RADIO_ASK_EACH);
      Click(box, IDOK);
    };
    QStringList radios;
    QString label;
    QList<bool> checks;
    int startMode = -1;
    session.steps = [&](CMainDlg& d) {
      Click(d, radio);
      // The menu sends the item's id; the low four bits are the system's own.
      d.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3);
      radios << Text(d, IDC_RADIO_ASK_EACH) << Text(d, IDC_RADIO_KEEP)
             << Text(d, IDC_RADIO_SAME_FOR_ALL);
      label = Text(d, IDC_STATIC);
      checks << Checked(d, IDC_RADIO_ASK_EACH) << Checked(d, IDC_RADIO_KEEP)
             << Checked(d, IDC_RADIO_SAME_FOR_ALL);
      startMode = d.m_nStartMode;
      QVERIFY(!ItemWidget(d, IDC_FILE_COUNTER)->isVisible());
      WidgetOf(&d)->grab().save(QString("main_after_about_%1.png").arg(code));
    };
    session.Run(dlg);
    QCOMPARE(aboutOpened, 1);
    // Until the box has closed the dialog keeps its old texts.
    QCOMPARE(radiosDuringBox, QStringList{kEnglish.askEach});
    QCOMPARE(radios, (QStringList{texts.askEach, texts.keep, texts.sameForAll}));
    QCOMPARE(label, QString(texts.label));
    QCOMPARE(checks, (QList<bool>{radio == IDC_RADIO_ASK_EACH, radio == IDC_RADIO_KEEP,
                                  radio == IDC_RADIO_SAME_FOR_ALL}));
    QCOMPARE(startMode, mode);
  }

  // Enter runs Start wherever the focus is but on another push button, and the dialog stays
  // open. The batch takes the file off the list and asks for its start time code; the entry
  // dialog, left unanswered here, ends with Cancel, so the file stays as it was.
  void enterRunsStart_data() {
    QTest::addColumn<int>("focus");
    QTest::newRow("in the file field") << IDC_FILE_FIELD;
    QTest::newRow("on a radio button") << IDC_RADIO_KEEP;
    QTest::newRow("on Start") << IDOK;
  }
  void enterRunsStart() {
    QFETCH(int, focus);
    TempDir folder;
    const std::string file = folder.File("clip.mp2");
    StreamBuilder stream;
    stream.SequenceHeader(3).Gop(GopFields{1, 2, 3, 4}).Picture().Gop(GopFields{}).Picture();
    QVERIFY(stream.WriteTo(file));
    CCountingMainDlg dlg;
    Session session;
    bool stillOpen = false;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, {file});
      QWidget* target = ItemWidget(d, focus);
      target->setFocus();
      QTest::keyClick(target, Qt::Key_Return);
      stillOpen = WidgetOf(&d)->isVisible();
    };
    QCOMPARE(session.Run(dlg), INT_PTR(IDCANCEL));
    QCOMPARE(dlg.starts, 1);
    QVERIFY(stillOpen);
    QCOMPARE(ReadFileBytes(file), stream.Data());
    QCOMPARE(QString::fromStdString(dlg.m_strFileList.str()), QString());
    QVERIFY(session.boxes.empty());
  }

  // The stream's progress moves the dialog's bar, truncated toward zero; a real rewrite pass
  // leaves the bar where its last picture was.
  void progress_data() {
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("position");
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("37.9") << 37.9 << 37;
    QTest::newRow("99.99") << 99.99 << 99;
    QTest::newRow("100") << 100.0 << 100;
  }
  void progress() {
    QFETCH(double, percent);
    QFETCH(int, position);
    CMainDlg dlg;
    Session session;
    int shown = -1;
    session.steps = [&](CMainDlg& d) {
      d.m_stream.OnProgress(percent);
      shown = qobject_cast<QProgressBar*>(ItemWidget(d, IDC_PROGRESS))->value();
    };
    session.Run(dlg);
    QCOMPARE(shown, position);
  }
  // A rewrite pass walked on the dialog's own thread (a file too small to be walked in
  // segments, or a machine of one core) also lets the window paint while it runs: the window,
  // which needs painting as the pass starts (as when another window has just gone from over
  // it), is painted before the pass has ended.
  void progressAndPaintOfARewritePass() {
    TempDir folder;
    const std::string file = folder.File("clip.mp2");
    StreamBuilder stream;
    stream.SequenceHeader(3).Gop(GopFields{});
    for (int i = 0; i < 20; ++i) stream.Picture(1, 2000);
    QVERIFY(stream.WriteTo(file));
    CMainDlg dlg;
    Session session;
    int shown = -1;
    int paints = -1;
    STREAMRESULT result = -1;
    session.steps = [&](CMainDlg& d) {
      QWidget* window = WidgetOf(&d);
      QCoreApplication::processEvents();
      PaintCounter counter(window);
      window->update();
      // A pass lets the window paint at most about 30 times a second.
      QTest::qSleep(50);
      std::uint32_t frame = 0;
      double rate = 0;
      result = d.m_stream.ProcessTimeCodes(file.c_str(), 90000, &frame, &rate, false);
      shown = qobject_cast<QProgressBar*>(ItemWidget(d, IDC_PROGRESS))->value();
      paints = counter.paints;
    };
    session.Run(dlg);
    QVERIFY(result >= 0);
    // The last picture starts 2 KiB before the end of a 40 KiB file.
    QVERIFY2(shown >= 90 && shown <= 100, qPrintable(QString::number(shown)));
    QVERIFY2(paints > 0, "the window was not painted during the pass");
  }

  // The program: the main dialog is the application's main window while it runs, and every
  // way of closing it ends InitInstance with FALSE.
  void programEndsWhenTheDialogCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close box";
    QTest::newRow("Close in the system menu") << "sc_close";
    QTest::newRow("minimise first, then Cancel") << "minimise";
  }
  void programEndsWhenTheDialogCloses() {
    QFETCH(QString, how);
    CMainApp app;
    CWnd* mainDuringRun = nullptr;
    CMainDlg* seen = nullptr;
    bool minimised = false;
    bool openAfterMinimise = false;
    HookScope scope([&](CDialog* d) {
      auto* main = dynamic_cast<CMainDlg*>(d);
      if (!main) return;
      seen = main;
      mainDuringRun = AfxGetMainWnd();
      QWidget* w = WidgetOf(main);
      if (how == "cancel") {
        Click(*main, IDCANCEL);
      } else if (how == "escape") {
        QTest::keyClick(w, Qt::Key_Escape);
      } else if (how == "close box") {
        w->close();
      } else if (how == "sc_close") {
        main->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
      } else {
        main->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
        minimised = w->isMinimized();
        openAfterMinimise = !w->isHidden();
        w->showNormal();
        Click(*main, IDCANCEL);
      }
      // Ended by the dialog itself, not by the hook's safety net.
      QVERIFY(w->isHidden());
    });
    QCOMPARE(app.InitInstance(), FALSE);
    QVERIFY(seen != nullptr);
    QCOMPARE(mainDuringRun, static_cast<CWnd*>(seen));
    QCOMPARE(app.m_pMainWnd, static_cast<CWnd*>(nullptr));
    if (how == "minimise") {
      QVERIFY(minimised);
      QVERIFY(openAfterMinimise);
    }
  }

  // The start modes by keyboard alone: Tab from Start (the first tab stop) reaches the group at
  // its checked button, the arrows move the check and the mode with it, Space checks the
  // focused button; Enter then starts in that mode.
  void startModeByKeyboard_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("focus");
    QStringList toGroup{"tab", "tab", "tab", "tab"};
    QTest::newRow("Tab reaches the checked mode")
        << toGroup << START_ASK_EACH << IDC_RADIO_ASK_EACH;
    QTest::newRow("Down: current file")
        << (toGroup + QStringList{"down"}) << START_KEEP << IDC_RADIO_KEEP;
    QTest::newRow("Down twice: same for all")
        << (toGroup + QStringList{"down", "down"}) << START_SAME_FOR_ALL << IDC_RADIO_SAME_FOR_ALL;
    QTest::newRow("Up wraps to same for all")
        << (toGroup + QStringList{"up"}) << START_SAME_FOR_ALL << IDC_RADIO_SAME_FOR_ALL;
    QTest::newRow("Shift+Tab back into the group at the new mode")
        << (toGroup + QStringList{"down", "backtab", "tab"}) << START_KEEP << IDC_RADIO_KEEP;
    QTest::newRow("Space on a focused mode")
        << QStringList{"focus same", "space"} << START_SAME_FOR_ALL << IDC_RADIO_SAME_FOR_ALL;
  }
  void startModeByKeyboard() {
    QFETCH(QStringList, keys);
    QFETCH(int, mode);
    QFETCH(int, focus);
    CMainDlg dlg;
    Session session;
    int focusedId = -1;
    int startMode = -1;
    QList<bool> checks;
    session.steps = [&](CMainDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      for (const QString& key : keys) {
        QWidget* w = QApplication::focusWidget();
        if (key == "tab") QTest::keyClick(w, Qt::Key_Tab);
        if (key == "backtab") QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        if (key == "down") QTest::keyClick(w, Qt::Key_Down);
        if (key == "up") QTest::keyClick(w, Qt::Key_Up);
        if (key == "space") QTest::keyClick(w, Qt::Key_Space);
        if (key == "focus same") ItemWidget(d, IDC_RADIO_SAME_FOR_ALL)->setFocus();
      }
      CWnd* now = CWnd::GetFocus();
      focusedId = now ? now->GetDlgCtrlID() : -1;
      startMode = d.m_nStartMode;
      checks << Checked(d, IDC_RADIO_ASK_EACH) << Checked(d, IDC_RADIO_KEEP)
             << Checked(d, IDC_RADIO_SAME_FOR_ALL);
    };
    session.Run(dlg);
    QCOMPARE(startMode, mode);
    QCOMPARE(focusedId, focus);
    QCOMPARE(checks,
             (QList<bool>{mode == START_ASK_EACH, mode == START_KEEP, mode == START_SAME_FOR_ALL}));
  }

  // The command line: names become full paths of exactly the bytes given, relative ones from
  // the current folder; only --help and --version are options.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::newRow("files") << QStringList{"a.mp2"} << int(CommandLineAction::Run);
    QTest::newRow("--help") << QStringList{"a.mp2", "--help"} << int(CommandLineAction::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(CommandLineAction::Version);
    QTest::newRow("a file named --help") << QStringList{"./--help"} << int(CommandLineAction::Run);
    QTest::newRow("-h is a file") << QStringList{"-h"} << int(CommandLineAction::Run);
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    std::vector<QByteArray> bytes{"sabrel"};
    for (const QString& a : arguments) bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    QCOMPARE(int(CommandLineActionOf(static_cast<int>(argv.size()), argv.data())), action);
  }
  void commandLineFiles() {
    TempDir folder;
    std::filesystem::current_path(folder.Path());
    const std::string here = std::filesystem::current_path().string();
    const std::vector<std::string> files = CommandLineFiles(
        {"caf\xe9.mp2", "./--help", "/srv//video/./a.mp2", "clips/../b.mp2", "\xef\xbf\xbd.mp2"});
    QCOMPARE(files,
             (std::vector<std::string>{here + "/caf\xe9.mp2", here + "/--help", "/srv/video/a.mp2",
                                       here + "/clips/../b.mp2", here + "/\xef\xbf\xbd.mp2"}));
  }

  // The window menu, and through it the About box, opens from the program's icon in the
  // dialog, Shift+F10 and the Menu key, as well as by a right click on the background.
  // The window system's items speak the toolkit's language, the About item the program's.
  void windowMenuOpensAbout_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("langId");
    QTest::addColumn<QStringList>("expected");
    const QStringList english{"Mi&nimize", "&Close", "Ab&out Lumeno ...", kEnglish.undo};
    QTest::newRow("left click on the icon") << "icon" << int(LANG_ENGLISH) << english;
    QTest::newRow("Shift+F10") << "shift+f10" << int(LANG_ENGLISH) << english;
    QTest::newRow("Menu key") << "menu" << int(LANG_ENGLISH) << english;
    QTest::newRow("right click on the background") << "right click" << int(LANG_ENGLISH) << english;
    QTest::newRow("German") << "icon" << int(LANG_GERMAN)
                            << QStringList{"M&inimieren", "Schl&ie\u00dfen", "Ab&out Lumeno ...",
                                           kGerman.undo};
    QTest::newRow("French") << "icon" << int(LANG_FRENCH)
                            << QStringList{"R\u00e9d&uire", "&Fermer", "Ab&out Lumeno ...",
                                           kFrench.undo};
  }
  void windowMenuOpensAbout() {
    QFETCH(QString, how);
    QFETCH(int, langId);
    QFETCH(QStringList, expected);
    SetLanguage(static_cast<WORD>(langId));
    ShowToolkitInLanguage();
    CMainDlg dlg;
    Session session;
    int aboutOpened = 0;
    session.onAbout = [&](CAboutDlg& box) {
      ++aboutOpened;
      Click(box, IDOK);
    };
    QStringList items;
    session.steps = [&](CMainDlg& d) {
      QVERIFY(QTest::qWaitForWindowActive(WidgetOf(&d)));
      QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        for (QAction* a : popup->actions()) {
          if (!a->isSeparator()) items << a->text();
          if (a->data().toUInt() == 16) popup->setActiveAction(a);
        }
        QTest::keyClick(popup, Qt::Key_Return);
      });
      QWidget* start = ItemWidget(d, IDOK);
      if (how == "icon") QTest::mouseClick(ItemWidget(d, IDC_MAIN_ICON), Qt::LeftButton);
      if (how == "shift+f10") QTest::keyClick(start, Qt::Key_F10, Qt::ShiftModifier);
      if (how == "menu") QTest::keyClick(start, Qt::Key_Menu);
      if (how == "right click") {
        QWidget* w = WidgetOf(&d);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                                w->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(w, &event);
      }
    };
    session.Run(dlg);
    SetLanguage(LANG_ENGLISH);
    ShowToolkitInLanguage();
    QCOMPARE(items, expected);
    QCOMPARE(aboutOpened, 1);
  }

  // Browse takes any number of files, whatever the length of their names: 40 names of some 60
  // characters each reach the field and the list whole, and their folder is stored.
  void browseManyFiles() {
    TempDir folder;
    std::vector<std::string> chosen;
    for (int i = 0; i < 40; ++i) {
      chosen.push_back(
          folder.File("reel " + std::to_string(100 + i) + " " + std::string(50, 'x') + ".mp2"));
      WriteFileBytes(chosen.back(), {0});
    }
    CMainDlg dlg;
    Session session;
    session.onFileDialog = [&](CFileDialog& fd) { fd.ChooseFiles(chosen); };
    QString field;
    int cursor = -1;
    session.steps = [&](CMainDlg& d) {
      Click(d, IDC_BROWSE);
      field = Text(d, IDC_FILE_FIELD);
      cursor = qobject_cast<QLineEdit*>(ItemWidget(d, IDC_FILE_FIELD))->cursorPosition();
    };
    session.Run(dlg);
    QCOMPARE(field, Joined(chosen));
    QCOMPARE(SplitLikeTheBatch(dlg.m_strFileList), chosen);
    QCOMPARE(StoredFolder(), std::filesystem::canonical(folder.Path()).string());
    // The field shows the start of the list.
    QCOMPARE(cursor, 0);
    QVERIFY(session.boxes.empty());
  }

  // A chosen name that the toolkit cannot give back exactly (not valid UTF-8) is refused with
  // the error message; list, field and stored folder stay, and no look-alike gets in.
  void browseRefusesInexactName() {
    TempDir folder;
    const std::string named = folder.File("caf\xe9.mp2");
    WriteFileBytes(named, {0});
    WriteFileBytes(folder.File("caf\xef\xbf\xbd.mp2"), {0});
    StoreFolder("/");
    CMainDlg dlg;
    Session session;
    session.onFileDialog = [&](CFileDialog& fd) { fd.ChooseFiles({named}); };
    QString field;
    session.steps = [&](CMainDlg& d) {
      Click(d, IDC_BROWSE);
      field = Text(d, IDC_FILE_FIELD);
    };
    session.Run(dlg);
    QCOMPARE(field, QString());
    QCOMPARE(dlg.m_strFileList.str(), std::string());
    QCOMPARE(StoredFolder(), std::string("/"));
    QCOMPARE(session.boxes.size(), std::size_t{1});
    QCOMPARE(session.boxes[0].text, std::string(kError));
  }

  // The message box is captioned with the program's name as its window shows it.
  void messageBoxCaption() {
    CMainApp app;
    CMainDlg dlg;
    app.m_pMainWnd = &dlg;
    Session session;
    session.steps = [&](CMainDlg& d) {
      DropFiles(d, {"/tmp/a; b.mp2"});  // refused: the name holds the list's separator
    };
    session.Run(dlg);
    app.m_pMainWnd = nullptr;
    QCOMPARE(session.boxes.size(), std::size_t{1});
    QCOMPARE(session.boxes[0].caption, QString("Sabrel"));
  }

  // The toolkit's own texts (edit menus, file dialog) follow the language in force.
  void toolkitTextsFollowTheLanguage_data() {
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("undo");
    QTest::newRow("English") << int(LANG_ENGLISH) << "&Undo";
    QTest::newRow("German") << int(LANG_GERMAN) << "&Rückgängig";
    QTest::newRow("French") << int(LANG_FRENCH) << "&Annuler";
  }
  void toolkitTextsFollowTheLanguage() {
    QFETCH(int, langId);
    QFETCH(QString, undo);
    SetLanguage(static_cast<WORD>(langId));
    ShowToolkitInLanguage();
    QLineEdit line;
    std::unique_ptr<QMenu> menu(line.createStandardContextMenu());
    SetLanguage(LANG_ENGLISH);
    ShowToolkitInLanguage();
    QCOMPARE(menu->actions().value(0)->text().section('\t', 0, 0), undo);
  }

 private:
  std::unique_ptr<TempDir> m_registry;
  std::filesystem::path m_cwd;
};

QTEST_MAIN(MainDlgTest)
#include "test_main_dlg.moc"
