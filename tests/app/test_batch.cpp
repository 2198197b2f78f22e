// The batch behind Start, driven through the main dialog as a user drives it: files handed to
// the dialog, a start mode clicked, Start pressed, the entry dialog and the error message
// answered through the modal hook. Every file is checked byte for byte afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dlg.h"
#include "app/main_dlg_batch.h"
#include "io/undo_journal.h"
#include "platform/ui/app.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/mxf_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/ui/ui_fixture.h"
#include "timecode_dialog/timecode_dlg.h"

using sabrel::test::CommandResult;
using sabrel::test::ExpectedTimeCode;
using sabrel::test::ForeignChanges;
using sabrel::test::GopFields;
using sabrel::test::GopTimeCodesInFile;
using sabrel::test::MakeFfmpegStream;
using sabrel::test::ProbeGopTimeCodes;
using sabrel::test::RateOfCode;
using sabrel::test::ReadFileBytes;
using sabrel::test::RunCommand;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;
using sabrel::test::WalkStream;
using sabrel::test::WriteFileBytes;

namespace {

constexpr const char* kError = "An Error has occurred while processing this file.";

// The picture that a label "HH:MM:SS:FF" stands for at a whole number of pictures a second,
// with ';' before FF counted as a drop-frame counter counts (picture numbers 00 and 01, at 60
// a second 00 to 03, left out at every minute start but each tenth); -1 for a label that
// such a counter never shows. Textbook arithmetic, apart from the engine's.
long long PictureOfLabel(const std::string& label, int nominal) {
  int h = 0, m = 0, sec = 0, f = 0;
  char mark = 0;
  if (std::sscanf(label.c_str(), "%d:%d:%d%c%d", &h, &m, &sec, &mark, &f) != 5) return -1;
  const int drop = mark == ';' ? nominal / 15 : 0;
  if (drop > 0 && sec == 0 && f < drop && m % 10 != 0) return -1;
  const long long minutes = 60LL * h + m;
  return ((minutes * 60 + sec) * nominal + f) - drop * (minutes - minutes / 10);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// What the program writes to stderr while the object lives.
class StderrCapture {
 public:
  StderrCapture() : m_path(m_dir.File("stderr")) {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    const std::vector<std::uint8_t> bytes = ReadFileBytes(m_path);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }
  TempDir m_dir;
  std::string m_path;
  int m_saved = -1;
};

// The error message naming a file and the reason, each on its own line.
std::string FileError(const std::string& name, const std::string& reason) {
  return std::string(kError) + "\n" + name + "\n" + reason;
}

// Frame-rate codes of the sequence header and the whole pictures per second a time code counts.
constexpr int kRate24 = 2, kRate25 = 3, kRate2997 = 4, kRate30 = 5;
int NominalOf(int rateCode) {
  return rateCode == kRate24 ? 24 : rateCode == kRate25 ? 25 : 30;
}

constexpr int kPicturesPerGop = 7;

// The time code of a frame number at a whole number of pictures per second, with the flags and
// trailing bits of `like`, never drop-frame.
GopFields AtFrame(std::uint32_t frame, int nominal, const GopFields& like) {
  GopFields f = like;
  f.dropFrame = false;
  f.hours = static_cast<int>(frame / (3600u * nominal));
  f.minutes = static_cast<int>(frame / (60u * nominal) % 60);
  f.seconds = static_cast<int>(frame / nominal % 60);
  f.pictures = static_cast<int>(frame % nominal);
  return f;
}

// A sequence header before every GOP, kPicturesPerGop pictures of two slices in each.
StreamBuilder Clip(int rateCode, const std::vector<GopFields>& codes) {
  StreamBuilder b;
  for (const GopFields& code : codes) {
    b.SequenceHeader(rateCode).Gop(code);
    for (int i = 0; i < kPicturesPerGop; ++i) b.Picture(2, 48);
  }
  return b;
}

struct ClipFile {
  std::string path;
  int rateCode = kRate25;
  std::vector<GopFields> codes;  // as written: they do not run on, as after a cut

  StreamBuilder Original() const { return Clip(rateCode, codes); }
  // The same clip with every GOP numbered on from startFrame; nothing else differs.
  StreamBuilder RewrittenFrom(std::uint32_t startFrame) const {
    std::vector<GopFields> running;
    for (std::size_t i = 0; i < codes.size(); ++i)
      running.push_back(AtFrame(startFrame + static_cast<std::uint32_t>(i * kPicturesPerGop),
                                NominalOf(rateCode), codes[i]));
    return Clip(rateCode, running);
  }
};

// Three GOPs from `first` on, with closed-GOP and broken-link flags and the bits after the time
// code set in turn, so that a rewrite touching anything but the time code shows.
ClipFile WriteClip(const TempDir& dir, const std::string& name, int rateCode, GopFields first) {
  ClipFile clip;
  clip.path = dir.File(name);
  clip.rateCode = rateCode;
  for (int i = 0; i < 3; ++i) {
    GopFields code = i == 0 ? first : TimeCode(3 + i, 7 * i, 11, i);
    code.closedGop = i % 2 == 0;
    code.brokenLink = i == 1;
    code.trailingBits = static_cast<std::uint8_t>(0x15 + 5 * i) & 0x1F;
    clip.codes.push_back(code);
  }
  if (!clip.Original().WriteTo(clip.path)) qFatal("cannot write %s", clip.path.c_str());
  return clip;
}

QStringList Codes(const std::string& path, const StreamBuilder& layout) {
  QStringList codes;
  for (const std::string& code : GopTimeCodesInFile(path, layout))
    codes << QString::fromStdString(code);
  return codes;
}

QStringList Codes(const StreamBuilder& stream) {
  TempDir dir;
  const std::string path = dir.File("expected.mp2");
  stream.WriteTo(path);
  return Codes(path, stream);
}

// The file holds exactly the bytes of `expected` (time codes first, for a readable failure).
#define EXPECT_FILE(path, expected)                                 \
  do {                                                              \
    const StreamBuilder& expectedStream_ = (expected);              \
    QCOMPARE(Codes(path, expectedStream_), Codes(expectedStream_)); \
    QVERIFY(ReadFileBytes(path) == expectedStream_.Data());         \
  } while (false)

QString Joined(const std::vector<const ClipFile*>& clips) {
  QStringList paths;
  for (const ClipFile* c : clips) paths << QString::fromStdString(c->path);
  return paths.join("; ");
}

QString Text(const CWnd& wnd, int id) {
  CString text;
  wnd.GetDlgItemText(id, text);
  return QString::fromStdString(text.str());
}

struct App : CWinApp {
  BOOL InitInstance() override { return FALSE; }
};

// What the user types into the entry dialog and how it is closed.
struct Answer {
  std::optional<TimeCodeFields> typed;  // unset: the fields are left as shown
  bool ok = true;                       // false: Cancel
};

struct EntrySeen {
  QString current;  // the current row, "HH:MM:SS:FF"
  QString shown;    // the new row as it opened
  QString counter;  // the main dialog's counter and field meanwhile
  QString field;
};

struct BoxSeen {
  std::string text;
  UINT type;
  QString counter;
  QString field;
};

// The progress bar as it was painted: each paint during a run, with the counter and field.
struct PaintSeen {
  int value;
  QString counter;
  QString field;
};

// Runs the main dialog with the given files, as the program does when they are on its command
// line, and answers every dialog the batch opens; the steps run inside the main dialog's loop.
class BatchDriver : public QObject {
 public:
  explicit BatchDriver(const std::vector<const ClipFile*>& clips) {
    std::vector<std::string> paths;
    for (const ClipFile* c : clips) paths.push_back(c->path);
    dlg.SetStartFiles(paths);
    app.m_pMainWnd = &dlg;
  }
  explicit BatchDriver(const std::vector<std::string>& paths) {
    dlg.SetStartFiles(paths);
    app.m_pMainWnd = &dlg;
  }

  App app;
  CMainDlg dlg;
  std::deque<Answer> answers;
  std::vector<EntrySeen> entries;
  std::vector<BoxSeen> boxes;
  std::vector<PaintSeen> paints;
  QStringList log;  // arrangement changes, and input that reached the progress bar
  int unexpectedEntries = 0;
  bool idleAtEnd = false;  // the idle arrangement, and the bar, when the steps were done
  int barAtEnd = -1;
  QString fieldAtEnd;
  QString counterAtEnd;

  void Run(const std::function<void(BatchDriver&)>& steps) {
    HookScope scope([&](CDialog* d) {
      if (d == &dlg) {
        // A user presses Start in a window already on the screen; until then nothing paints.
        if (!QTest::qWaitForWindowExposed(WidgetOf(&dlg))) qWarning("the dialog was not shown");
        Watch();
        steps(*this);
        idleAtEnd = Idle();
        barAtEnd = Bar();
        fieldAtEnd = Text(dlg, IDC_FILE_FIELD);
        counterAtEnd = Text(dlg, IDC_FILE_COUNTER);
        Unwatch();
      } else if (auto* entry = dynamic_cast<CTimeCodeDlg*>(d)) {
        AnswerEntry(*entry);
      } else if (auto* box = dynamic_cast<CMessageBoxDlg*>(d)) {
        boxes.push_back({box->GetText(), box->GetType(), Text(dlg, IDC_FILE_COUNTER),
                         Text(dlg, IDC_FILE_FIELD)});
        QTest::mouseClick(ItemWidget(*box, IDOK), Qt::LeftButton);
      }
    });
    dlg.DoModal();
  }

  void Choose(int radio) { QTest::mouseClick(ItemWidget(dlg, radio), Qt::LeftButton); }
  // Presses Start; returns once the run is over.
  void Start() { QTest::mouseClick(ItemWidget(dlg, IDOK), Qt::LeftButton); }

  // What a drop of these files onto the dialog delivers.
  void Drop(const std::vector<const ClipFile*>& clips) {
    QMimeData data;
    QList<QUrl> urls;
    for (const ClipFile* c : clips) urls << QUrl::fromLocalFile(QString::fromStdString(c->path));
    data.setUrls(urls);
    QWidget* w = WidgetOf(&dlg);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
  }

  bool Idle() const {
    return ItemWidget(dlg, IDOK)->isVisible() && ItemWidget(dlg, IDCANCEL)->isVisible() &&
           !ItemWidget(dlg, IDC_PROGRESS)->isVisible() &&
           !ItemWidget(dlg, IDC_FILE_COUNTER)->isVisible();
  }
  int Bar() const { return qobject_cast<QProgressBar*>(ItemWidget(dlg, IDC_PROGRESS))->value(); }
  QString List() const { return QString::fromStdString(dlg.m_strFileList.str()); }

  // The counters seen while the bar was painted, each once, in order.
  QStringList CountersPainted() const {
    QStringList counters;
    for (const PaintSeen& p : paints)
      if (counters.isEmpty() || counters.back() != p.counter) counters << p.counter;
    return counters;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const char* name = watched == ItemWidget(dlg, IDOK)               ? "Start"
                       : watched == ItemWidget(dlg, IDCANCEL)         ? "Cancel"
                       : watched == ItemWidget(dlg, IDC_PROGRESS)     ? "bar"
                       : watched == ItemWidget(dlg, IDC_FILE_COUNTER) ? "counter"
                                                                      : "?";
    switch (event->type()) {
      case QEvent::Show: log << QString("show %1").arg(name); break;
      case QEvent::Hide: log << QString("hide %1").arg(name); break;
      case QEvent::KeyPress: log << QString("key at %1").arg(name); break;
      case QEvent::Paint:
        if (watched == ItemWidget(dlg, IDC_PROGRESS)) {
          paints.push_back({Bar(), Text(dlg, IDC_FILE_COUNTER), Text(dlg, IDC_FILE_FIELD)});
          log << "paint";
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  static constexpr int kWatched[] = {IDOK, IDCANCEL, IDC_PROGRESS, IDC_FILE_COUNTER};
  void Watch() {
    for (int id : kWatched) ItemWidget(dlg, id)->installEventFilter(this);
  }
  void Unwatch() {
    for (int id : kWatched) ItemWidget(dlg, id)->removeEventFilter(this);
  }

  static QString Row(const std::vector<QString>& parts) {
    QStringList list(parts.begin(), parts.end());
    return list.join(':');
  }

  void AnswerEntry(CTimeCodeDlg& entry) {
    const int fields[] = {IDC_TC_NEW_HOURS, IDC_TC_NEW_MINUTES, IDC_TC_NEW_SECONDS,
                          IDC_TC_NEW_PICTURES};
    auto line = [&](int id) { return qobject_cast<QLineEdit*>(ItemWidget(entry, id)); };
    std::vector<QString> shown;
    for (int id : fields) shown.push_back(line(id)->text());
    // The current row as painted, separators included (';' before a drop-frame label's
    // pictures).
    QString current;
    for (const CColorLabel* label :
         {&entry.m_lblCurrentHours, &entry.m_lblCurrentSep1, &entry.m_lblCurrentMinutes,
          &entry.m_lblCurrentSep2, &entry.m_lblCurrentSeconds, &entry.m_lblCurrentSep3,
          &entry.m_lblCurrentPictures}) {
      // What the label paints: the text set, else its creation text.
      CString text = label->m_strText;
      if (text.IsEmpty()) label->GetWindowText(text);
      current += QString::fromStdString(text.str());
    }
    entries.push_back(
        {current, Row(shown), Text(dlg, IDC_FILE_COUNTER), Text(dlg, IDC_FILE_FIELD)});
    if (answers.empty()) {
      ++unexpectedEntries;
      QTest::mouseClick(ItemWidget(entry, IDCANCEL), Qt::LeftButton);
      return;
    }
    const Answer answer = answers.front();
    answers.pop_front();
    QWidget* window = WidgetOf(&entry);
    if (!QTest::qWaitForWindowActive(window)) qWarning("the entry dialog did not get active");
    if (answer.typed) {
      const int values[] = {answer.typed->hours, answer.typed->minutes, answer.typed->seconds,
                            answer.typed->pictures};
      for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = line(fields[i]);
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::asprintf("%02d", values[i]));
      }
    }
    QTest::mouseClick(ItemWidget(entry, answer.ok ? IDOK : IDCANCEL), Qt::LeftButton);
  }
};

// Opens the window menu by Shift+F10, as a user does, and notes whether the item with `id` can
// be chosen; chooses it when `choose` (and it can be), else closes the menu with Escape.
bool MenuItemEnabled(CMainDlg& dlg, UINT id, bool choose) {
  bool enabled = false;
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    for (QAction* action : popup->actions()) {
      if (action->data().toUInt() != id) continue;
      enabled = action->isEnabled();
      if (choose && enabled) popup->setActiveAction(action);
    }
    QTest::keyClick(popup, choose && enabled ? Qt::Key_Return : Qt::Key_Escape);
  });
  QTest::keyClick(ItemWidget(dlg, IDOK), Qt::Key_F10, Qt::ShiftModifier);
  return enabled;
}

const QStringList kRunningThenIdle{"hide Cancel", "hide Start", "show bar", "show counter",
                                   "show Cancel", "show Start", "hide bar", "hide counter"};

std::uint32_t FrameOf(int h, int m, int s, int f, int nominal) {
  return static_cast<std::uint32_t>(((h * 60 + m) * 60 + s) * nominal + f);
}

}  // namespace

class BatchTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_registry = std::make_unique<TempDir>();
    setenv("SABREL_REGISTRY_DIR", m_registry->Path().c_str(), 1);
  }
  void cleanup() {
    unsetenv("SABREL_REGISTRY_DIR");
    m_registry.reset();
  }

  // Nothing listed: the running arrangement comes and goes, the counter read 0/0, nothing else.
  void emptyList() {
    BatchDriver run(std::vector<std::string>{});
    QStringList arrangement;
    run.Run([&](BatchDriver& r) {
      r.Start();
      arrangement = r.log.filter(QRegularExpression("^(show|hide)"));
    });
    QCOMPARE(arrangement, kRunningThenIdle);
    QCOMPARE(run.counterAtEnd, QString("0/0"));
    QVERIFY(run.entries.empty());
    QVERIFY(run.boxes.empty());
    QVERIFY(run.idleAtEnd);
  }

  // Mode 0: no dialog; each file from its own first time code, whatever its rate; the counter
  // and the field follow the files, and the bar is back at 0 after each of them.
  void keepRenumbersEachFileFromItsOwnStart() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const ClipFile b = WriteClip(dir, "b.mp2", kRate30, TimeCode(0, 59, 59, 20));
    const ClipFile c = WriteClip(dir, "c.mp2", kRate24, TimeCode(1, 2, 3, 4));
    BatchDriver run({&a, &b, &c});
    QStringList arrangement;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
      arrangement = r.log.filter(QRegularExpression("^(show|hide)"));
    });
    QCOMPARE(run.dlg.m_nStartMode, START_KEEP);
    QCOMPARE(run.unexpectedEntries + static_cast<int>(run.entries.size()), 0);
    QVERIFY(run.boxes.empty());
    EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)));
    EXPECT_FILE(b.path, b.RewrittenFrom(FrameOf(0, 59, 59, 20, 30)));
    EXPECT_FILE(c.path, c.RewrittenFrom(FrameOf(1, 2, 3, 4, 24)));

    QCOMPARE(run.CountersPainted(), (QStringList{"0/3", "1/3", "2/3", "3/3"}));
    const QString fieldDuring[] = {Joined({&a, &b, &c}), Joined({&b, &c}), Joined({&c})};
    for (int i = 0; i < 3; ++i) {
      const QString counter = QString("%1/3").arg(i + 1);
      std::vector<int> values;
      for (const PaintSeen& p : run.paints) {
        if (p.counter != counter) continue;
        QCOMPARE(p.field, fieldDuring[i]);
        values.push_back(p.value);
      }
      // The bar is on the screen at 0 before the next file starts.
      QVERIFY2(!values.empty(), qPrintable(counter));
      QCOMPARE(values.back(), 0);
    }
    QCOMPARE(arrangement, kRunningThenIdle);
    QCOMPARE(run.fieldAtEnd, QString());
    QCOMPARE(run.List(), QString());
    QVERIFY(run.idleAtEnd);
  }

  // Mode 1: each file's own time code is shown; OK rewrites the first from the code typed,
  // Cancel stops at the second; only the third is left.
  void askEachStopsAtCancel() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const ClipFile b = WriteClip(dir, "b.mp2", kRate30, TimeCode(0, 59, 59, 20));
    const ClipFile c = WriteClip(dir, "c.mp2", kRate24, TimeCode(1, 2, 3, 4));
    BatchDriver run({&a, &b, &c});
    run.answers = {{TimeCodeFields{2, 0, 0, 0}, true}, {TimeCodeFields{3, 0, 0, 0}, false}};
    run.Run([](BatchDriver& r) { r.Start(); });
    QCOMPARE(run.dlg.m_nStartMode, START_ASK_EACH);
    QCOMPARE(run.entries.size(), std::size_t(2));
    QCOMPARE(run.unexpectedEntries, 0);
    QCOMPARE(run.entries[0].current, QString("10:00:00:00"));
    QCOMPARE(run.entries[0].shown, QString("10:00:00:00"));
    QCOMPARE(run.entries[0].counter, QString("1/3"));
    QCOMPARE(run.entries[1].current, QString("00:59:59:20"));
    QCOMPARE(run.entries[1].counter, QString("2/3"));
    QCOMPARE(run.entries[1].field, Joined({&b, &c}));
    QVERIFY(run.boxes.empty());
    EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(2, 0, 0, 0, 25)));
    EXPECT_FILE(b.path, b.Original());
    EXPECT_FILE(c.path, c.Original());
    QCOMPARE(run.fieldAtEnd, Joined({&c}));
    QCOMPARE(run.List(), Joined({&c}));
    QVERIFY(run.idleAtEnd);
  }

  // Mode 2: asked once for the first file; every file gets the same start frame number, which
  // each file's own rate turns into its time code. The next Start asks again.
  void sameForAllAsksOnceAndAgainNextRun() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const ClipFile b = WriteClip(dir, "b.mp2", kRate30, TimeCode(0, 59, 59, 20));
    const ClipFile c = WriteClip(dir, "c.mp2", kRate24, TimeCode(1, 2, 3, 4));
    BatchDriver run({&a, &b, &c});
    run.answers = {{TimeCodeFields{1, 0, 0, 0}, true}, {TimeCodeFields{0, 0, 10, 0}, true}};
    QString fieldAfterFirstRun;
    std::size_t entriesAfterFirstRun = 0;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_SAME_FOR_ALL);
      r.Start();
      fieldAfterFirstRun = Text(r.dlg, IDC_FILE_FIELD);
      entriesAfterFirstRun = r.entries.size();
      // 01:00:00:00 at 25 is frame 90000: at 30 that is 00:50:00:00, at 24 01:02:30:00.
      EXPECT_FILE(a.path, a.RewrittenFrom(90000));
      EXPECT_FILE(b.path, b.RewrittenFrom(90000));
      EXPECT_FILE(c.path, c.RewrittenFrom(90000));
      QCOMPARE(Codes(b.path, b.Original()).front(), QString("00:50:00:00"));
      QCOMPARE(Codes(c.path, c.Original()).front(), QString("01:02:30:00"));
      r.Drop({&a, &b, &c});
      r.Start();
    });
    QCOMPARE(fieldAfterFirstRun, QString());
    QCOMPARE(entriesAfterFirstRun, std::size_t(1));
    QCOMPARE(run.entries.size(), std::size_t(2));
    QCOMPARE(run.unexpectedEntries, 0);
    QCOMPARE(run.entries[0].current, QString("10:00:00:00"));
    QCOMPARE(run.entries[1].current, QString("01:00:00:00"));
    QCOMPARE(run.entries[1].counter, QString("1/3"));
    QVERIFY(run.boxes.empty());
    EXPECT_FILE(a.path, a.RewrittenFrom(250));
    EXPECT_FILE(b.path, b.RewrittenFrom(250));
    EXPECT_FILE(c.path, c.RewrittenFrom(250));
    QCOMPARE(run.List(), QString());
    QVERIFY(run.idleAtEnd);
  }

  // Mode 2 reads only the first file; a later one whose first GOP header precedes every
  // sequence header is refused by its rewrite before anything is written, and the run stops.
  // The first file's rewrite was journalled, so sabrel-cli undo can take it back.
  void sameForAllRefusesALaterFileWithoutARate() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    ClipFile bad;
    bad.path = dir.File("gop-first.mp2");
    StreamBuilder gopFirst;
    gopFirst.Gop(TimeCode(1)).Picture().SequenceHeader(kRate25).Gop(TimeCode(2)).Picture();
    QVERIFY(gopFirst.WriteTo(bad.path));
    const ClipFile c = WriteClip(dir, "c.mp2", kRate25, TimeCode(3));
    BatchDriver run({&a, &bad, &c});
    run.answers = {{TimeCodeFields{1, 0, 0, 0}, true}};
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_SAME_FOR_ALL);
      r.Start();
    });
    QCOMPARE(run.entries.size(), std::size_t(1));
    QCOMPARE(run.boxes.size(), std::size_t(1));
    QCOMPARE(run.boxes[0].text,
             FileError(bad.path, "no sequence header before the first GOP header; file unchanged"));
    QCOMPARE(run.boxes[0].counter, QString("2/3"));
    EXPECT_FILE(a.path, a.RewrittenFrom(90000));
    QVERIFY(ReadFileBytes(bad.path) == gopFirst.Data());
    EXPECT_FILE(c.path, c.Original());
    QCOMPARE(run.List(), Joined({&c}));

    const UndoHistoryReport history = ListUndoHistory(a.path.c_str(), UndoJournalFolder());
    QVERIFY2(history.ok, history.reason.c_str());
    QCOMPARE(history.steps.size(), std::size_t(1));
    QCOMPARE(history.steps[0].changes, static_cast<std::uint64_t>(a.codes.size()));
    QCOMPARE(history.steps[0].command, std::string("sabrel: same for all"));
    QVERIFY(history.steps[0].finished);
  }

  // "Use timecode of current file" keeps a file's own labels, drop-frame included, as
  // sabrel-cli keep does: a continuous drop-frame file is not touched at all, and one made of
  // two runs is numbered on from its first label with drop-frame labels, across a minute start,
  // as ffmpeg numbers one run of the same length. Nothing but time code bits changes.
  void keepKeepsDropFrameLabels_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("nominal");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");  // empty: one continuous run
    QTest::newRow("29.97, one run across a minute") << "30000/1001" << 30 << "12:34:59;10"
                                                    << "";
    QTest::newRow("29.97, two runs") << "30000/1001" << 30 << "12:34:59;10"
                                     << "01:00:00;00";
    QTest::newRow("59.94, two runs") << "60000/1001" << 60 << "00:09:59;40"
                                     << "10:00:00;00";
    QTest::newRow("25, two runs (no drop-frame)") << "25" << 25 << "10:00:00:00"
                                                  << "20:00:00:00";
  }
  void keepKeepsDropFrameLabels() {
    QFETCH(QString, rate);
    QFETCH(int, nominal);
    QFETCH(QString, first);
    QFETCH(QString, second);
    TempDir dir;
    const std::string path = dir.File("reel.m2v"), byCli = dir.File("by-cli.m2v");
    constexpr int kFirstRun = 48, kSecondRun = 36;
    QCOMPARE(MakeFfmpegStream(path, rate.toStdString(), first.toStdString(), kFirstRun),
             std::string());
    std::vector<std::uint8_t> original = ReadFileBytes(path);
    if (!second.isEmpty()) {
      const std::string tail = dir.File("tail.m2v");
      QCOMPARE(MakeFfmpegStream(tail, rate.toStdString(), second.toStdString(), kSecondRun),
               std::string());
      const std::vector<std::uint8_t> more = ReadFileBytes(tail);
      original.insert(original.end(), more.begin(), more.end());
      QVERIFY(WriteFileBytes(path, original));
    }
    QVERIFY(WriteFileBytes(byCli, original));

    BatchDriver run(std::vector<std::string>{path});
    run.Run([](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
    });
    QVERIFY(run.boxes.empty());
    const CommandResult cli = RunCommand({SABREL_CLI_PATH, "keep", "-q", "--no-undo", byCli});
    QVERIFY2(cli.status == 0, cli.errors.c_str());

    // Every label, read by ffprobe, stands for the first one's picture plus the pictures since
    // the first GOP header, and is one that a counter of its kind shows.
    std::string error;
    const std::vector<std::string> labels = ProbeGopTimeCodes(path, &error);
    QVERIFY2(error.empty(), error.c_str());
    const auto gops = WalkStream(original).gops;
    QCOMPARE(labels.size(), gops.size());
    QCOMPARE(labels.front(), first.toStdString());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const long long picture = PictureOfLabel(labels[i], nominal);
      QVERIFY2(picture >= 0 && picture - PictureOfLabel(labels[0], nominal) ==
                                   gops[i].picturesBefore - gops[0].picturesBefore,
               qPrintable(QString::fromStdString(Join(labels))));
      QCOMPARE(labels[i].find(';') != std::string::npos, first.contains(';'));
    }
    QVERIFY(ReadFileBytes(path) == ReadFileBytes(byCli));
    if (second.isEmpty()) QVERIFY(ReadFileBytes(path) == original);
    std::vector<std::uint64_t> offsets;
    for (const auto& gop : gops) offsets.push_back(gop.offset);
    const std::string foreign = ForeignChanges(original, ReadFileBytes(path), offsets);
    QVERIFY2(foreign.empty(), foreign.c_str());
  }

  // The entry dialog shows a file's first time code as it stands: a drop-frame label with ';'
  // before its pictures (not the non-drop-frame label of the pictures it stands for, which no
  // other tool shows), the new row the same digits. What the user enters is written as a
  // non-drop-frame time code: OK without an edit starts the file at 12:34:56:10.
  void entryShowsTheLabelAsItStands_data() {
    QTest::addColumn<int>("radio");
    QTest::newRow("ask for every file") << IDC_RADIO_ASK_EACH;
    QTest::newRow("same for all files") << IDC_RADIO_SAME_FOR_ALL;
  }
  void entryShowsTheLabelAsItStands() {
    QFETCH(int, radio);
    TempDir dir;
    const std::string path = dir.File("camera.m2v");
    QCOMPARE(MakeFfmpegStream(path, "30000/1001", "12:34:56;10", 36), std::string());
    BatchDriver run(std::vector<std::string>{path});
    run.answers = {{std::nullopt, true}};
    run.Run([&](BatchDriver& r) {
      r.Choose(radio);
      r.Start();
    });
    QCOMPARE(run.entries.size(), std::size_t(1));
    QCOMPARE(run.entries[0].current, QString("12:34:56;10"));
    QCOMPARE(run.entries[0].shown, QString("12:34:56:10"));
    std::string error;
    const std::vector<std::string> labels = ProbeGopTimeCodes(path, &error);
    QVERIFY2(!labels.empty(), error.c_str());
    QCOMPARE(labels.front(), std::string("12:34:56:10"));
  }

  // "Undo last conversion" in the window menu: greyed until a batch has rewritten files; then it
  // takes that batch back, file by file, through the undo journal, says in a message box how
  // many files were given back and names any it could not, and is greyed again. A file written
  // since the batch (here by sabrel-cli) is left as it is: its last rewrite is not the batch's.
  void undoLastConversion_data() {
    QTest::addColumn<bool>("rewrittenSince");
    QTest::newRow("both files") << false;
    QTest::newRow("one rewritten since by sabrel-cli") << true;
  }
  void undoLastConversion() {
    QFETCH(bool, rewrittenSince);
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const ClipFile b = WriteClip(dir, "b.mp2", kRate30, TimeCode(0, 59, 59, 20));
    BatchDriver run(std::vector<const ClipFile*>{&a, &b});
    std::vector<bool> enabled;  // the item as the window menu showed it, each time it opened
    std::vector<std::uint8_t> bAfterCli;
    run.Run([&](BatchDriver& r) {
      enabled.push_back(MenuItemEnabled(r.dlg, IDM_UNDOLAST, false));
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
      EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)));
      if (rewrittenSince) {
        const CommandResult cli = RunCommand({SABREL_CLI_PATH, "set", "-q", "05:00:00:00", b.path});
        QVERIFY2(cli.status == 0, cli.errors.c_str());
        bAfterCli = ReadFileBytes(b.path);
      }
      enabled.push_back(MenuItemEnabled(r.dlg, IDM_UNDOLAST, true));
      enabled.push_back(MenuItemEnabled(r.dlg, IDM_UNDOLAST, false));
    });
    QCOMPARE(enabled, (std::vector<bool>{false, true, false}));
    QCOMPARE(run.boxes.size(), std::size_t(1));
    EXPECT_FILE(a.path, a.Original());
    if (rewrittenSince) {
      QCOMPARE(run.boxes[0].text,
               std::string("1 of 2 files have their time codes of before the last conversion "
                           "back.\n\nNot given back:\n") +
                   b.path +
                   ": written since this program converted it (converted again, taken back "
                   "with sabrel-cli undo, or changed by another program); file unchanged");
      QCOMPARE(run.boxes[0].type & MB_ICONERROR, MB_ICONERROR);
      QVERIFY(ReadFileBytes(b.path) == bAfterCli);
    } else {
      QCOMPARE(
          run.boxes[0].text,
          std::string("2 of 2 files have their time codes of before the last conversion back."));
      QCOMPARE(run.boxes[0].type & MB_ICONINFORMATION, MB_ICONINFORMATION);
      EXPECT_FILE(b.path, b.Original());
    }
  }

  // In an MXF file whose GOP headers already run on from the first, keep writes the container's
  // own time code fields only: a conversion all the same, which the window menu takes back.
  void undoLastConversionOfContainerFieldsOnly() {
    TempDir dir;
    const ClipFile clip = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    sabrel::test::MxfOptions options;
    options.timeCodeFrame = FrameOf(0, 59, 0, 0, 25);
    const std::string path = dir.File("a.mxf");
    const std::vector<std::uint8_t> original =
        sabrel::test::WrapMxf(clip.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)).Data(), options).bytes;
    QVERIFY(WriteFileBytes(path, original));
    BatchDriver run(std::vector<std::string>{path});
    bool enabled = false;
    bool rewritten = false;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
      rewritten = ReadFileBytes(path) != original;
      enabled = MenuItemEnabled(r.dlg, IDM_UNDOLAST, true);
    });
    QVERIFY2(rewritten, "keep left the container's time code as it was");
    QVERIFY(enabled);
    QCOMPARE(run.boxes.size(), std::size_t(1));
    QCOMPARE(run.boxes[0].text,
             std::string("1 of 1 files have their time codes of before the last conversion back."));
    QVERIFY(ReadFileBytes(path) == original);
  }

  // A home without room for an undo journal does not stop the dialog's rewrites: they go ahead
  // without one, as they did before there was undo, and no error box appears.
  void rewritesGoOnWithoutAJournalThatCannotBeWritten() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const std::string blocker = dir.File("not-a-folder");
    QVERIFY(WriteFileBytes(blocker, {0}));
    CUndoJournalFile broken(blocker + "/sabrel");
    BatchDriver run({&a});
    run.dlg.m_stream.m_pJournal = &broken;
    std::size_t boxesAfterRun = 0;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
      boxesAfterRun = r.boxes.size();
      // Undo must not take back an older rewrite of the file in its place.
      MenuItemEnabled(r.dlg, IDM_UNDOLAST, true);
    });
    QCOMPARE(boxesAfterRun, std::size_t(0));
    EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)));
    const std::string problem = run.dlg.m_stream.m_journalProblem;
    QVERIFY(!problem.empty());
    QCOMPARE(run.boxes.size(), std::size_t(1));
    QCOMPARE(run.boxes[0].text,
             "0 of 1 files have their time codes of before the last conversion back.\n\nNot "
             "given back:\n" +
                 a.path + ": it was rewritten without an undo journal (" + problem +
                 "); file unchanged");
  }

  // The warnings on stderr name the file as sabrel-cli does, escaped: a name that holds a
  // terminal's control sequence (here one that clears the screen) must not reach the terminal
  // that started the program as it stands.
  void warningsOnStderrEscapeTheName_data() {
    QTest::addColumn<bool>("twice");  // else: rewritten without a journal
    QTest::newRow("a file listed twice") << true;
    QTest::newRow("a rewrite without a journal") << false;
  }
  void warningsOnStderrEscapeTheName() {
    QFETCH(bool, twice);
    TempDir dir;
    const ClipFile a = WriteClip(dir, "clip\x1b[2J.mp2", kRate25, TimeCode(10));
    const std::string shown = dir.File("clip\\033[2J.mp2");
    const std::string blocker = dir.File("not-a-folder");
    QVERIFY(WriteFileBytes(blocker, {0}));
    CUndoJournalFile broken(blocker + "/sabrel");
    BatchDriver run(twice ? std::vector<const ClipFile*>{&a, &a}
                          : std::vector<const ClipFile*>{&a});
    if (!twice) run.dlg.m_stream.m_pJournal = &broken;
    StderrCapture errors;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
    });
    const std::string text = errors.Text();
    QVERIFY2(text.find('\x1b') == std::string::npos, text.c_str());
    const std::string expected = twice
                                     ? "sabrel: " + shown + ": warning: the same file as " + shown +
                                           ", which this run has taken already: passed over\n"
                                     : "sabrel: " + shown + ": rewritten without an undo journal: ";
    QVERIFY2(text.find(expected) != std::string::npos, text.c_str());
    EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)));
  }

  // Mode 2 on streams ffmpeg made, read back by ffprobe: 01:00:00:00 entered for a file of 25
  // pictures a second is frame 90000, which a following 30000/1001 file starts from as
  // 00:50:00:00; nothing but time code bits changes in either.
  void sameForAllAcrossRatesOnRealStreams() {
    TempDir dir;
    struct Made {
      const char* rate;
      int rateCode;
      const char* timeCode;
      std::string path;
      std::vector<std::uint8_t> original;
    };
    Made made[] = {{"25", kRate25, "10:00:00:00", dir.File("pal.mp2"), {}},
                   {"30000/1001", kRate2997, "00:10:00:00", dir.File("ntsc.mp2"), {}}};
    for (Made& m : made) {
      // clang-format off
      const auto result = RunCommand({
          "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
          "-f", "lavfi", "-i", std::string("testsrc=size=96x64:rate=") + m.rate,
          "-frames:v", "36", "-c:v", "mpeg2video", "-g", "12", "-bf", "2",
          "-timecode", m.timeCode, "-f", "mpeg2video", m.path});
      // clang-format on
      QVERIFY2(result.status == 0, result.errors.c_str());
      m.original = ReadFileBytes(m.path);
    }
    BatchDriver run({made[0].path, made[1].path});
    run.answers = {{TimeCodeFields{1, 0, 0, 0}, true}};
    run.Run([](BatchDriver& r) {
      r.Choose(IDC_RADIO_SAME_FOR_ALL);
      r.Start();
    });
    QCOMPARE(run.entries.size(), std::size_t(1));
    QCOMPARE(run.entries[0].current, QString("10:00:00:00"));
    QVERIFY(run.boxes.empty());
    for (const Made& m : made) {
      const auto walk = WalkStream(m.original);
      QVERIFY(walk.gops.size() >= 3);
      std::vector<std::string> expected;
      std::vector<std::uint64_t> offsets;
      for (const auto& gop : walk.gops) {
        QCOMPARE(gop.rateCode, m.rateCode);
        expected.push_back(ExpectedTimeCode(90000 + gop.picturesBefore, RateOfCode(m.rateCode)));
        offsets.push_back(gop.offset);
      }
      std::string error;
      QCOMPARE(ProbeGopTimeCodes(m.path, &error), expected);
      QVERIFY2(error.empty(), error.c_str());
      const std::string foreign = ForeignChanges(m.original, ReadFileBytes(m.path), offsets);
      QVERIFY2(foreign.empty(), foreign.c_str());
    }
    QCOMPARE(ExpectedTimeCode(90000, RateOfCode(kRate2997)), std::string("00:50:00:00"));
    QCOMPARE(run.List(), QString());
  }

  // Mode 0, the second of three files read-only: the first is rewritten, the message shows once
  // while the field still lists the second, the third is left for a second Start.
  void readOnlyFileStopsTheRun() {
    TempDir dir;
    const ClipFile a = WriteClip(dir, "a.mp2", kRate25, TimeCode(10));
    const ClipFile b = WriteClip(dir, "b.mp2", kRate25, TimeCode(11));
    const ClipFile c = WriteClip(dir, "c.mp2", kRate25, TimeCode(12));
    // No write bit at all counts as read-only, also for a user who could write anyway.
    std::filesystem::permissions(b.path, std::filesystem::perms(0444));
    BatchDriver run({&a, &b, &c});
    QString fieldBetweenRuns;
    std::size_t boxesAfterFirstRun = 0;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      r.Start();
      fieldBetweenRuns = Text(r.dlg, IDC_FILE_FIELD);
      boxesAfterFirstRun = r.boxes.size();
      EXPECT_FILE(c.path, c.Original());
      r.Start();
    });
    QCOMPARE(boxesAfterFirstRun, std::size_t(1));
    QCOMPARE(run.boxes.size(), std::size_t(1));
    QCOMPARE(
        run.boxes[0].text,
        FileError(b.path, "cannot be opened for writing: the file is read-only; file unchanged"));
    QCOMPARE(run.boxes[0].type & MB_ICONERROR, MB_ICONERROR);
    QCOMPARE(run.boxes[0].counter, QString("2/3"));
    QCOMPARE(run.boxes[0].field, Joined({&b, &c}));
    QCOMPARE(fieldBetweenRuns, Joined({&c}));
    EXPECT_FILE(a.path, a.RewrittenFrom(FrameOf(10, 0, 0, 0, 25)));
    EXPECT_FILE(b.path, b.Original());
    EXPECT_FILE(c.path, c.RewrittenFrom(FrameOf(12, 0, 0, 0, 25)));
    QCOMPARE(run.List(), QString());
    QVERIFY(run.entries.empty());
    QVERIFY(run.idleAtEnd);
  }

  // A first file that fails its read pass: the message, before the list is shortened; no
  // entry dialog; the file and the next one untouched, the next one left in the list.
  void readFailureStopsTheRun_data() {
    QTest::addColumn<int>("radio");
    QTest::addColumn<QByteArray>("bytes");  // empty with `missing`
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("reason");  // as sabrel-cli words it
    auto bytes = [](const StreamBuilder& b) {
      return QByteArray(reinterpret_cast<const char*>(b.Data().data()),
                        static_cast<qsizetype>(b.Data().size()));
    };
    StreamBuilder gopFirst;
    gopFirst.Gop(TimeCode(1)).Picture().SequenceHeader(kRate25).Gop(TimeCode(2)).Picture();
    StreamBuilder payloadOnly;
    payloadOnly.Fill(5000);
    StreamBuilder cutOff;
    cutOff.SequenceHeader(kRate25).Picture().StartCode(0xB8).Raw({0x08, 0x00});
    QTest::newRow("GOP before any sequence header, mode 1")
        << IDC_RADIO_ASK_EACH << bytes(gopFirst) << false
        << "no sequence header before the first GOP header";
    QTest::newRow("GOP before any sequence header, mode 2")
        << IDC_RADIO_SAME_FOR_ALL << bytes(gopFirst) << false
        << "no sequence header before the first GOP header";
    QTest::newRow("no start code at all: empty file, mode 0")
        << IDC_RADIO_KEEP << QByteArray() << false << "the file is empty (no start code at all)";
    QTest::newRow("no start code at all: payload only, mode 1")
        << IDC_RADIO_ASK_EACH << bytes(payloadOnly) << false
        << "no start code at all (not an MPEG video stream)";
    QTest::newRow("no start code at all: payload only, mode 2")
        << IDC_RADIO_SAME_FOR_ALL << bytes(payloadOnly) << false
        << "no start code at all (not an MPEG video stream)";
    QTest::newRow("GOP header cut off by the end, mode 0")
        << IDC_RADIO_KEEP << bytes(cutOff) << false << "a header is cut off by the end of the file";
    QTest::newRow("missing file, mode 1")
        << IDC_RADIO_ASK_EACH << QByteArray() << true << "cannot be opened: no such file";
  }
  void readFailureStopsTheRun() {
    QFETCH(int, radio);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, missing);
    QFETCH(QString, reason);
    TempDir dir;
    ClipFile bad;
    bad.path = dir.File("bad.mp2");
    const std::vector<std::uint8_t> original(bytes.begin(), bytes.end());
    if (!missing) QVERIFY(WriteFileBytes(bad.path, original));
    const ClipFile next = WriteClip(dir, "next.mp2", kRate25, TimeCode(10));
    BatchDriver run({&bad, &next});
    run.answers = {{TimeCodeFields{1, 0, 0, 0}, true}};
    StderrCapture errors;
    run.Run([&](BatchDriver& r) {
      r.Choose(radio);
      r.Start();
    });
    QCOMPARE(errors.Text(),
             "sabrel: " + bad.path + ": " + reason.toStdString() + "; file unchanged\n");
    QCOMPARE(run.boxes.size(), std::size_t(1));
    QCOMPARE(run.boxes[0].text, FileError(bad.path, reason.toStdString() + "; file unchanged"));
    QCOMPARE(run.boxes[0].type & MB_ICONERROR, MB_ICONERROR);
    QCOMPARE(run.boxes[0].counter, QString("1/2"));
    QCOMPARE(run.boxes[0].field, Joined({&bad, &next}));
    QVERIFY(run.entries.empty());
    if (missing)
      QVERIFY(!std::filesystem::exists(bad.path));
    else
      QVERIFY(ReadFileBytes(bad.path) == original);
    EXPECT_FILE(next.path, next.Original());
    QCOMPARE(run.fieldAtEnd, Joined({&next}));
    QCOMPARE(run.List(), Joined({&next}));
    QVERIFY(run.idleAtEnd);
  }

  // Sequence headers but no GOP header, mode 1: the read pass hands back the start it was
  // given, "none" (0xFFFFFFFF), which the dialog shows as a time code; OK rewrites nothing and
  // the run goes on.
  void fileWithoutGopHeader() {
    TempDir dir;
    StreamBuilder noGop;
    noGop.SequenceHeader(kRate25).Picture().Picture().SequenceHeader(kRate25).Picture();
    const std::string path = dir.File("no-gop.mp2");
    QVERIFY(noGop.WriteTo(path));
    const ClipFile next = WriteClip(dir, "next.mp2", kRate25, TimeCode(10));
    BatchDriver run(std::vector<std::string>{path, next.path});
    run.answers = {{std::nullopt, true}, {TimeCodeFields{4, 0, 0, 0}, true}};
    run.Run([](BatchDriver& r) { r.Start(); });
    QCOMPARE(run.entries.size(), std::size_t(2));
    // 4294967295 pictures at 25 a second, each field cut to its width in the GOP header:
    // hours 47721 mod 32 = 9, then 51 minutes, 31 seconds and 20 pictures are left over.
    QCOMPARE(run.entries[0].current, QString("09:51:31:20"));
    QCOMPARE(run.entries[0].shown, QString("09:51:31:20"));
    QCOMPARE(run.entries[1].current, QString("10:00:00:00"));
    QCOMPARE(run.entries[1].counter, QString("2/2"));
    QVERIFY(run.boxes.empty());
    QVERIFY(ReadFileBytes(path) == noGop.Data());
    EXPECT_FILE(next.path, next.RewrittenFrom(FrameOf(4, 0, 0, 0, 25)));
    QCOMPARE(run.List(), QString());
    QVERIFY(run.idleAtEnd);
  }

  // A pass reports its progress every few pictures, mostly the same percentage again, and
  // every paint is a round trip to the display: the bar is painted only when it has moved, at
  // most about 30 times a second, while it runs on. Input waiting meanwhile arrives only after
  // the pass.
  void progressPaintsAtMostThirtyTimesASecond() {
    BatchDriver run(std::vector<std::string>{});
    QElapsedTimer clock;
    qint64 elapsed = 0;
    std::vector<int> painted;
    QStringList order;
    run.Run([&](BatchDriver& r) {
      CMainDlgBatchUI ui(r.dlg);
      ui.ShowRunning();
      QCoreApplication::processEvents();
      QWidget* bar = ItemWidget(r.dlg, IDC_PROGRESS);
      r.paints.clear();
      r.log.clear();
      QCoreApplication::postEvent(bar,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
      // 0 to 99 % over some 0.6 s, each reported four times, as a pass does between pictures.
      clock.start();
      for (int i = 0; i < 400; ++i) {
        r.dlg.m_stream.OnProgress(i / 4);
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
      }
      elapsed = clock.elapsed();
      for (const PaintSeen& p : r.paints) painted.push_back(p.value);
      QCoreApplication::processEvents();
      order = r.log.filter(QRegularExpression("^(paint|key)"));
      ui.ShowIdle();
    });
    const qint64 paints = static_cast<qint64>(painted.size());
    QVERIFY2(paints <= elapsed / 33 + 2,
             qPrintable(QString("%1 paints in %2 ms").arg(paints).arg(elapsed)));
    QVERIFY2(paints >= elapsed / 100,
             qPrintable(QString("%1 paints in %2 ms").arg(paints).arg(elapsed)));
    // Every paint shows a new position.
    QVERIFY(std::adjacent_find(painted.begin(), painted.end(), std::greater_equal<int>()) ==
            painted.end());
    // The key arrives after every paint of the pass.
    QCOMPARE(order.indexOf("key at bar"), static_cast<qsizetype>(painted.size()));
  }

  // On a real rewrite the bar ends at 0, and a key pressed meanwhile reaches the bar after it.
  void inputWaitsForTheRewrite() {
    TempDir dir;
    StreamBuilder big;
    big.SequenceHeader(kRate25).Gop(TimeCode(5));
    for (int i = 0; i < 60; ++i) big.Picture(4, 500);
    const std::string path = dir.File("big.mp2");
    QVERIFY(big.WriteTo(path));
    BatchDriver run(std::vector<std::string>{path});
    QStringList order;
    run.Run([&](BatchDriver& r) {
      r.Choose(IDC_RADIO_KEEP);
      QWidget* bar = ItemWidget(r.dlg, IDC_PROGRESS);
      QCoreApplication::postEvent(bar,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
      r.log.clear();
      r.Start();
      QCoreApplication::processEvents();
      order = r.log.filter(QRegularExpression("^(paint|key)"));
    });
    QVERIFY(order.size() >= 2);
    QCOMPARE(order.back(), QString("key at bar"));
    QCOMPARE(run.barAtEnd, 0);
    QVERIFY(ReadFileBytes(path) == big.Data());
    QVERIFY(run.idleAtEnd);
  }

  // Files dropped onto the dialog while a pass runs are refused, as every other input is held
  // back then: taken, they would have been put into the list and overwritten by the batch's
  // remaining names a moment later, lost although the drop was accepted. The pass is played
  // as the rewrite plays it, by its progress reports; a drop after it is taken.
  void dropDuringThePassIsRefused() {
    TempDir dir;
    const ClipFile listed = WriteClip(dir, "listed.mp2", kRate25, TimeCode(1));
    const ClipFile other = WriteClip(dir, "other.mp2", kRate25, TimeCode(1));
    BatchDriver run({&listed});
    bool dropped = false, duringPass = false, accepted = false;
    QString listAfterPass;
    run.Run([&](BatchDriver& r) {
      CMainDlgBatchUI ui(r.dlg);
      ui.ShowRunning();
      // Runs at the first time the pass lets events through.
      QTimer::singleShot(0, [&] {
        dropped = true;
        duringPass = AfxIsHoldingInput();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.path))});
        QWidget* w = WidgetOf(&r.dlg);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &drop);
        accepted = enter.isAccepted() || drop.isAccepted();
      });
      for (int i = 0; i < 2000 && !dropped; ++i) {
        r.dlg.m_stream.OnProgress(i / 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ui.ShowIdle();
      listAfterPass = r.List();
      r.Drop({&other});
    });
    QVERIFY(dropped);
    QVERIFY(duringPass);
    QVERIFY(!accepted);
    QCOMPARE(listAfterPass, Joined({&listed}));
    QCOMPARE(run.List(), Joined({&other}));
    QCOMPARE(run.fieldAtEnd, Joined({&other}));
  }

 private:
  std::unique_ptr<TempDir> m_registry;
};

QTEST_MAIN(BatchTest)
#include "test_batch.moc"
