// The batch's per-file rules, driven with a fake interface over small built streams.
#include "engine/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::GopTimeCodesInFile;
using sabrel::test::ReadFileBytes;
using sabrel::test::ReadFileBytesAt;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

constexpr int kRate25 = 3;
constexpr int kRate24 = 2;
constexpr int kRateNtsc = 4;  // 30000/1001

// Stops a rewrite pass on request: after `m_stopIn` more questions the answer turns to yes.
class CTestStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
  bool IsStopRequested() override {
    if (m_stopIn < 0) return false;
    if (m_stopIn == 0) return true;
    --m_stopIn;
    return false;
  }
  int m_stopIn = -1;
};

struct Answer {
  std::int32_t result;
  TimeCodeFields fields;  // written to m_tcNew only with BATCH_ANSWER_OK, as the entry dialog does
};

class CFakeUI : public CBatchUI {
 public:
  explicit CFakeUI(CTestStream& stream) : m_stream(stream) {}

  void ShowRunning() override { m_events.push_back("running"); }
  void ShowIdle() override { m_events.push_back("idle"); }
  void SetCounterText(const std::string& text) override { m_counters.push_back(text); }
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override {
    m_asked.push_back(file.name + " " + Text(stream.m_tcCurrent));
    if (m_answers.empty()) return BATCH_ANSWER_CANCEL;
    const Answer answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    if (answer.result == BATCH_ANSWER_OK) stream.m_tcNew = answer.fields;
    return answer.result;
  }
  void ReportError(const BatchFileReport& file) override { m_errors.push_back(file); }
  void ReportStopped(const BatchFileReport& file) override { m_stopped.push_back(file); }
  void ReportRepeated(const BatchFileReport& file, const std::string& firstName) override {
    m_repeated.push_back(file.name + " = " + firstName);
  }
  void OnRewriteStarting(const BatchFileReport& file) override {
    if (file.index == m_stopInFile) m_stream.m_stopIn = m_stopAfter;
  }
  void ResetProgress() override { ++m_resets; }
  void SetFileList(const std::string& remaining) override { m_lists.push_back(remaining); }

  static std::string Text(const TimeCodeFields& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", f.hours, f.minutes, f.seconds,
                  f.pictures);
    return text;
  }

  CTestStream& m_stream;
  std::vector<Answer> m_answers;
  int m_stopInFile = -1;
  int m_stopAfter = -1;
  std::vector<std::string> m_events, m_counters, m_asked, m_lists, m_repeated;
  std::vector<BatchFileReport> m_errors, m_stopped;
  int m_resets = 0;
};

// A stream whose GOP headers after the first carry a time code that does not follow on, so a
// rewrite shows in every one of them: `gops` GOPs of three pictures each.
StreamBuilder Stream(int rateCode, const GopFields& first, int gops = 3) {
  StreamBuilder builder;
  builder.SequenceHeader(rateCode);
  for (int i = 0; i < gops; ++i) {
    GopFields fields = i == 0 ? first : GopFields{};
    fields.closedGop = i == 0;
    builder.Gop(fields).Picture().Picture().Picture();
  }
  return builder;
}

// Three GOPs of three pictures from a start, at a whole-numbered rate.
std::vector<std::string> RunFrom(const std::string& start) {
  // start + 3 and start + 6 pictures; every start used here has pictures 00 to 10.
  const std::string head = start.substr(0, 9);
  const int pictures = std::stoi(start.substr(9));
  char b[16], c[16];
  std::snprintf(b, sizeof b, "%02d", pictures + 3);
  std::snprintf(c, sizeof c, "%02d", pictures + 6);
  return {start, head + b, head + c};
}

struct Files {
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<StreamBuilder> builders;

  void Add(const std::string& name, const StreamBuilder& builder) {
    paths.push_back(dir.File(name));
    builders.push_back(builder);
    ASSERT_TRUE(builder.WriteTo(paths.back()));
  }
  std::string List() const {
    std::string list;
    for (const std::string& path : paths) list += (list.empty() ? "" : "; ") + path;
    return list;
  }
  bool Untouched(std::size_t i) const { return ReadFileBytes(paths[i]) == builders[i].Data(); }
  std::vector<std::string> Codes(std::size_t i) const {
    return GopTimeCodesInFile(paths[i], builders[i]);
  }
};

// a, b and c, starting at 01:00:00:00, 02:00:00:00 and 03:00:00:00.
void AddThree(Files& files) {
  files.Add("a", Stream(kRate25, TimeCode(1)));
  files.Add("b", Stream(kRate25, TimeCode(2)));
  files.Add("c", Stream(kRate25, TimeCode(3)));
}

TEST(BatchList, CountsAndTakesNamesAtTheSeparator) {
  const struct {
    std::string list;
    std::int32_t count;
    std::vector<std::string> names;
  } cases[] = {
      {"", 0, {}},
      {"a.mp2", 1, {"a.mp2"}},
      {"/x/a.mp2; /x/b.mp2; /x/c.mp2", 3, {"/x/a.mp2", "/x/b.mp2", "/x/c.mp2"}},
      // Only semicolon and space together separate: names may hold either on its own.
      {"a;b.mp2; my file.mp2", 2, {"a;b.mp2", "my file.mp2"}},
      {"a;; b", 2, {"a;", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(CountBatchNames(c.list), c.count);
    std::string remaining = c.list;
    std::vector<std::string> names;
    std::string name;
    bool more = !remaining.empty();
    while (more) {
      more = TakeBatchName(remaining, name);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(remaining, "");
  }
}

struct ModeCase {
  const char* label;
  std::int32_t mode;
  std::vector<Answer> answers;
  std::vector<std::string> asked;   // file letter and current time code shown
  std::vector<std::string> starts;  // first time code each file is rewritten from
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.label;
}

class BatchModes : public testing::TestWithParam<ModeCase> {};

TEST_P(BatchModes, ThreeFilesAreRewrittenFromTheStartOfTheirMode) {
  const ModeCase& c = GetParam();
  Files files;
  AddThree(files);
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = c.answers;
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, c.mode, ui), BatchOutcome::Completed);

  std::vector<std::string> asked;
  for (const std::string& entry : c.asked) {
    asked.push_back(files.dir.File(entry.substr(0, 1)) + entry.substr(1));
  }
  EXPECT_EQ(ui.m_asked, asked);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files.paths[i]);
    EXPECT_EQ(files.Codes(i), RunFrom(c.starts[i]));
  }
  EXPECT_EQ(ui.m_counters, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));
  EXPECT_EQ(ui.m_lists,
            (std::vector<std::string>{files.paths[1] + "; " + files.paths[2], files.paths[2], ""}));
  EXPECT_EQ(list, "");
  EXPECT_EQ(ui.m_resets, 3);
  EXPECT_TRUE(ui.m_errors.empty());
  EXPECT_EQ(ui.m_events, (std::vector<std::string>{"running", "idle"}));
}

const TimeCodeFields kTen{10, 0, 0, 0};
const TimeCodeFields kEleven{11, 0, 0, 5};
const TimeCodeFields kTwelve{12, 30, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    , BatchModes,
    testing::Values(
        ModeCase{"keep", START_KEEP, {}, {}, {"01:00:00:00", "02:00:00:00", "03:00:00:00"}},
        ModeCase{"ask_each",
                 START_ASK_EACH,
                 {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kEleven}, {BATCH_ANSWER_OK, kTwelve}},
                 {"a 01:00:00:00", "b 02:00:00:00", "c 03:00:00:00"},
                 {"10:00:00:00", "11:00:00:05", "12:30:00:00"}},
        // An unchanged entry rewrites the file from its own time code.
        ModeCase{
            "ask_each_unchanged",
            START_ASK_EACH,
            {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, {2, 0, 0, 0}}, {BATCH_ANSWER_OK, kTwelve}},
            {"a 01:00:00:00", "b 02:00:00:00", "c 03:00:00:00"},
            {"10:00:00:00", "02:00:00:00", "12:30:00:00"}},
        ModeCase{"same_for_all",
                 START_SAME_FOR_ALL,
                 {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kEleven}},
                 {"a 01:00:00:00"},
                 {"10:00:00:00", "10:00:00:00", "10:00:00:00"}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

TEST(Batch, OkThenCancelInAskEachLeavesOnlyTheThirdInTheList) {
  Files files;
  AddThree(files);
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_CANCEL, kEleven}};
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_ASK_EACH, ui), BatchOutcome::Cancelled);

  EXPECT_EQ(files.Codes(0), RunFrom("10:00:00:00"));
  EXPECT_TRUE(files.Untouched(1));
  EXPECT_TRUE(files.Untouched(2));
  EXPECT_EQ(list, files.paths[2]);
  EXPECT_EQ(ui.m_lists.back(), files.paths[2]);
  EXPECT_EQ(ui.m_asked.size(), 2u);
  EXPECT_TRUE(ui.m_errors.empty());  // a cancel shows no message
  EXPECT_EQ(ui.m_events.back(), "idle");

  // The next run asks again for what is left, and nothing of the last run's start remains.
  ui.m_answers = {{BATCH_ANSWER_OK, kTwelve}};
  EXPECT_EQ(RunBatch(stream, list, START_ASK_EACH, ui), BatchOutcome::Completed);
  EXPECT_EQ(files.Codes(2), RunFrom("12:30:00:00"));
  EXPECT_TRUE(files.Untouched(1));
}

// A list that names one file twice (here through a symbolic link) rewrites it once: the
// dialog asks for it once, the repeat leaves the list with nothing asked or written, and the
// file keeps the start it was asked for, not one counted from the first rewrite.
TEST(Batch, AFileNamedTwiceIsRewrittenOnce) {
  Files files;
  AddThree(files);
  const std::string link = files.dir.File("a-link");
  ASSERT_EQ(::symlink(files.paths[0].c_str(), link.c_str()), 0);
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kEleven}};
  std::string list = files.paths[0] + "; " + link + "; " + files.paths[1];

  EXPECT_EQ(RunBatch(stream, list, START_ASK_EACH, ui), BatchOutcome::Completed);

  EXPECT_EQ(ui.m_asked.size(), 2u);
  EXPECT_EQ(ui.m_repeated, std::vector<std::string>{link + " = " + files.paths[0]});
  EXPECT_EQ(ui.m_counters, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));
  EXPECT_EQ(files.Codes(0), RunFrom("10:00:00:00"));
  EXPECT_EQ(files.Codes(1), RunFrom("11:00:00:05"));
  EXPECT_EQ(list, "");
}

TEST(Batch, FindRepeatedFileNamesTheFirstTwoNamesOfOneFile) {
  Files files;
  AddThree(files);
  const std::string hard = files.dir.File("b-hard"), soft = files.dir.File("c-soft");
  ASSERT_EQ(::link(files.paths[1].c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(files.paths[2].c_str(), soft.c_str()), 0);
  const std::string& a = files.paths[0];
  const std::string missing = files.dir.File("none");
  const struct {
    std::vector<std::string> names;
    bool found;
    std::size_t first, second;
  } cases[] = {
      {{a, files.paths[1], files.paths[2]}, false, 0, 0},
      {{a, missing, missing}, false, 0, 0},  // no file, nothing to rewrite twice
      {{a, missing, a}, true, 0, 2},
      {{soft, a, hard, files.paths[1], files.paths[2]}, true, 2, 3},
      {{files.paths[2], soft}, true, 0, 1},
  };
  for (const auto& c : cases) {
    std::size_t first = 99, second = 99;
    EXPECT_EQ(FindRepeatedFile(c.names, &first, &second), c.found);
    if (!c.found) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

// Streams cut out of longer ones begin with pictures whose GOP header was cut away. Mode 0
// keeps each file's first GOP header as it stands and counts the later ones from it, so a file
// whose time codes run on is not written, and a second run writes nothing; an entry in mode 1
// is a start for the first picture, as the user typed it.
TEST(Batch, KeepLeavesTheFirstGopHeaderOfACutStreamAsItStands) {
  const auto cut = [](const GopFields& first, int lead) {
    StreamBuilder b;
    for (int i = 0; i < lead; ++i) b.Picture();
    b.SequenceHeader(kRate25).Gop(first).Picture().Picture().Picture();
    b.Gop(TimeCode(1, 0, 0, 3)).Picture().Picture().Picture().Gop(TimeCode(1, 0, 0, 6)).Picture();
    return b;
  };
  Files files;
  files.Add("runs_on", cut(TimeCode(1), 2));
  files.Add("breaks", cut(TimeCode(2), 5));
  CTestStream stream;
  CFakeUI ui(stream);
  std::string list = files.List();
  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Completed);
  EXPECT_TRUE(files.Untouched(0));
  EXPECT_EQ(files.Codes(1), RunFrom("02:00:00:00"));
  const std::vector<std::uint8_t> kept = ReadFileBytes(files.paths[1]);
  list = files.List();
  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Completed);
  EXPECT_TRUE(files.Untouched(0));
  EXPECT_EQ(ReadFileBytes(files.paths[1]), kept);
  EXPECT_EQ(stream.m_gopsRewritten, 0u);

  ui.m_answers = {{BATCH_ANSWER_OK, {1, 0, 0, 0}}};
  list = files.paths[0];
  EXPECT_EQ(RunBatch(stream, list, START_ASK_EACH, ui), BatchOutcome::Completed);
  EXPECT_EQ(files.Codes(0), RunFrom("01:00:00:02"));
}

TEST(Batch, SameForAllUsesOneFrameNumberWhateverTheLaterFilesRate) {
  Files files;
  files.Add("pal", Stream(kRate25, TimeCode(0, 0, 0, 7)));
  files.Add("ntsc", Stream(kRateNtsc, TimeCode(5)));
  files.Add("film", Stream(kRate24, TimeCode(6)));
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = {{BATCH_ANSWER_OK, {1, 0, 0, 0}}};  // frame 90000 at 25
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_SAME_FOR_ALL, ui), BatchOutcome::Completed);

  EXPECT_EQ(ui.m_asked.size(), 1u);
  EXPECT_EQ(files.Codes(0), RunFrom("01:00:00:00"));
  EXPECT_EQ(files.Codes(1), RunFrom("00:50:00:00"));  // 90000 at the nominal rate 30
  EXPECT_EQ(files.Codes(2), RunFrom("01:02:30:00"));  // 90000 at 24
}

TEST(Batch, SameForAllRefusesALaterFileWhoseFirstGopHeaderHasNoRate) {
  // The later files of this mode get no read pass; the rewrite itself refuses a GOP header that
  // no sequence header gave a rate, before it writes anything.
  Files files;
  files.Add("a", Stream(kRate25, TimeCode(1)));
  StreamBuilder gopFirst;
  gopFirst.Gop(TimeCode(4)).Picture().SequenceHeader(kRate25).Gop(TimeCode(4)).Picture();
  files.Add("b", gopFirst);
  files.Add("c", Stream(kRate25, TimeCode(3)));
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = {{BATCH_ANSWER_OK, kTen}};
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_SAME_FOR_ALL, ui), BatchOutcome::Failed);
  EXPECT_EQ(ui.m_asked.size(), 1u);
  ASSERT_EQ(ui.m_errors.size(), 1u);
  EXPECT_EQ(ui.m_errors[0].name, files.paths[1]);
  EXPECT_EQ(ui.m_errors[0].failure, StreamFailure::NoRate);
  EXPECT_EQ(ui.m_errors[0].gopsRewritten, 0u);
  EXPECT_EQ(files.Codes(0), RunFrom("10:00:00:00"));
  EXPECT_TRUE(files.Untouched(1));
  EXPECT_TRUE(files.Untouched(2));
  EXPECT_EQ(list, files.paths[2]);
}

TEST(Batch, EmptyListTouchesNothing) {
  CTestStream stream;
  CFakeUI ui(stream);
  std::string list;
  EXPECT_EQ(RunBatch(stream, list, START_ASK_EACH, ui), BatchOutcome::Completed);
  EXPECT_EQ(ui.m_counters, std::vector<std::string>{"0/0"});
  EXPECT_TRUE(ui.m_asked.empty());
  EXPECT_TRUE(ui.m_errors.empty());
  EXPECT_TRUE(ui.m_lists.empty());
  EXPECT_EQ(ui.m_events, (std::vector<std::string>{"running", "idle"}));
}

struct FailureCase {
  const char* label;
  std::function<void(Files&)> addSecond;
  BatchStage stage;
  StreamFailure failure;
  bool noRate;              // the read pass succeeded but gave no rate
  std::uint64_t rewritten;  // GOP headers of the failed file rewritten before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.label;
}

class BatchFailures : public testing::TestWithParam<FailureCase> {};

// Keep mode, three files, the second one fails: the first is converted, the error is reported
// once for the second, the third stays untouched and is all that is left in the list.
TEST_P(BatchFailures, SecondFileStopsTheRun) {
  const FailureCase& c = GetParam();
  Files files;
  files.Add("a", Stream(kRate25, TimeCode(1)));
  c.addSecond(files);
  files.Add("c", Stream(kRate25, TimeCode(3)));
  CTestStream stream;
  CFakeUI ui(stream);
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Failed);

  EXPECT_EQ(files.Codes(0), RunFrom("01:00:00:00"));
  ASSERT_EQ(ui.m_errors.size(), 1u);
  const BatchFileReport& error = ui.m_errors[0];
  EXPECT_EQ(error.name, files.paths[1]);
  EXPECT_EQ(error.index, 2);
  EXPECT_EQ(error.stage, c.stage);
  EXPECT_EQ(error.failure, c.failure);
  EXPECT_EQ(error.result >= 0, c.noRate);
  if (c.noRate) {
    EXPECT_LT(error.rate, 0.0);
  }
  EXPECT_EQ(error.gopsRewritten, c.rewritten);
  if (c.rewritten > 0) {
    EXPECT_EQ(files.Codes(1), (std::vector<std::string>{"02:00:00:00", "02:00:00:03"}));
  } else if (!files.builders[1].Data().empty()) {
    EXPECT_TRUE(files.Untouched(1));
  }
  EXPECT_TRUE(files.Untouched(2));
  EXPECT_EQ(list, files.paths[2]);
  EXPECT_EQ(ui.m_resets, 1);  // only after the converted file
  EXPECT_EQ(ui.m_events.back(), "idle");
}

INSTANTIATE_TEST_SUITE_P(
    , BatchFailures,
    testing::Values(
        FailureCase{"read_only",
                    [](Files& f) {
                      f.Add("b", Stream(kRate25, TimeCode(2)));
                      ::chmod(f.paths.back().c_str(), 0444);
                    },
                    BatchStage::Rewrite, StreamFailure::OpenFailed, false, 0},
        FailureCase{"missing",
                    [](Files& f) {
                      f.paths.push_back(f.dir.File("missing"));
                      f.builders.emplace_back();
                    },
                    BatchStage::Read, StreamFailure::OpenFailed, false, 0},
        FailureCase{
            "gop_before_sequence",
            [](Files& f) {
              StreamBuilder b;
              b.Gop(TimeCode(2)).Picture().SequenceHeader(kRate25).Gop(TimeCode(2)).Picture();
              f.Add("b", b);
            },
            BatchStage::Read, StreamFailure::NoRate, true, 0},
        FailureCase{"first_gop_cut_off",
                    [](Files& f) {
                      StreamBuilder b;
                      b.SequenceHeader(kRate25).StartCode(0xB8).Raw({0x08, 0x00});
                      f.Add("b", b);
                    },
                    BatchStage::Read, StreamFailure::CutOffHeader, false, 0},
        // The read pass stops at the first GOP header; only the rewrite meets the
        // cut-off one, and the headers before it stay rewritten (the first already held its
        // time code, so only the second is written).
        FailureCase{"later_gop_cut_off",
                    [](Files& f) {
                      StreamBuilder b = Stream(kRate25, TimeCode(2), 2);
                      b.StartCode(0xB8).Raw({0x08});
                      f.Add("b", b);
                    },
                    BatchStage::Rewrite, StreamFailure::CutOffHeader, false, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// A file without a single start code is no video, wherever it stands in the run and in every
// mode: an error, the file untouched, the run stopped there.
TEST(Batch, FileWithoutStartCodesFailsWhereverItStands) {
  for (const std::int32_t mode : {START_KEEP, START_ASK_EACH, START_SAME_FOR_ALL}) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (first ? " first file" : " second file"));
      Files files;
      if (!first) files.Add("a", Stream(kRate25, TimeCode(1)));
      files.Add("empty", StreamBuilder().Fill(5000));
      files.Add("c", Stream(kRate25, TimeCode(3)));
      CTestStream stream;
      CFakeUI ui(stream);
      ui.m_answers = {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kTen}};
      std::string list = files.List();

      EXPECT_EQ(RunBatch(stream, list, mode, ui), BatchOutcome::Failed);
      ASSERT_EQ(ui.m_errors.size(), 1u);
      const std::size_t bad = first ? 0 : 1;
      EXPECT_EQ(ui.m_errors[0].name, files.paths[bad]);
      EXPECT_EQ(ui.m_errors[0].stage, BatchStage::Read);
      EXPECT_EQ(ui.m_errors[0].failure, StreamFailure::NoStartCode);
      EXPECT_TRUE(files.Untouched(bad));
      EXPECT_TRUE(files.Untouched(bad + 1));
      EXPECT_EQ(list, files.paths[bad + 1]);
    }
  }
}

// Sequence headers but no GOP header: the read pass gives back the start passed in (none, as
// the first file of a run), the entry shows that number's time code, and the rewrite has
// nothing to change.
TEST(Batch, FileWithoutGopHeaderIsConvertedUnchanged) {
  for (const std::int32_t mode : {START_KEEP, START_ASK_EACH, START_SAME_FOR_ALL}) {
    SCOPED_TRACE(mode);
    Files files;
    StreamBuilder noGop;
    noGop.SequenceHeader(kRate25).Picture().Picture().SequenceHeader(kRate25).Picture();
    files.Add("nogop", noGop);
    CTestStream stream;
    CFakeUI ui(stream);
    ui.m_answers = {{BATCH_ANSWER_OK, kTen}};
    std::string list = files.List();

    EXPECT_EQ(RunBatch(stream, list, mode, ui), BatchOutcome::Completed);
    EXPECT_TRUE(files.Untouched(0));
    EXPECT_TRUE(ui.m_errors.empty());
    if (mode == START_KEEP) {
      EXPECT_TRUE(ui.m_asked.empty());
    } else {
      EXPECT_EQ(ui.m_asked, std::vector<std::string>{files.paths[0] + " 09:51:31:20"});
    }
  }
}

TEST(Batch, StopDuringARewriteEndsTheRunWithWholeTimeCodes) {
  Files files;
  AddThree(files);
  CTestStream stream;
  CFakeUI ui(stream);
  // In b the pass asks before the sequence header, the first GOP header and its three
  // pictures; the stop comes before the second GOP header, while the pass is still reading,
  // so nothing of b has been written.
  ui.m_stopInFile = 2;
  ui.m_stopAfter = 5;
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Stopped);

  EXPECT_EQ(files.Codes(0), RunFrom("01:00:00:00"));
  ASSERT_EQ(ui.m_stopped.size(), 1u);
  EXPECT_TRUE(ui.m_errors.empty());
  EXPECT_EQ(ui.m_stopped[0].name, files.paths[1]);
  EXPECT_EQ(ui.m_stopped[0].result, STREAM_E_STOPPED);
  EXPECT_EQ(ui.m_stopped[0].gopsRewritten, 0u);
  EXPECT_TRUE(files.Untouched(1));
  EXPECT_TRUE(files.Untouched(2));
  EXPECT_EQ(list, files.paths[2]);

  // Running the same batch again completes the file the stop cut short.
  stream.m_stopIn = -1;
  ui.m_stopInFile = -1;
  std::string again = files.paths[1];
  EXPECT_EQ(RunBatch(stream, again, START_KEEP, ui), BatchOutcome::Completed);
  EXPECT_EQ(files.Codes(1), RunFrom("02:00:00:00"));
}

TEST(Batch, StopBeforeAFileLeavesItInTheList) {
  Files files;
  files.Add("a", Stream(kRate25, TimeCode(1)));
  files.Add("b", Stream(kRate25, TimeCode(2)));
  CTestStream stream;
  stream.m_stopIn = 0;
  CFakeUI ui(stream);
  std::string list = files.List();

  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Stopped);
  EXPECT_EQ(list, files.List());
  EXPECT_TRUE(files.Untouched(0));
  EXPECT_TRUE(ui.m_stopped.empty());
  EXPECT_EQ(ui.m_events, (std::vector<std::string>{"running", "idle"}));
}

// The names one by one: a name may hold the dialog's separator, the counter counts names, and
// the vector is left with the names after the file the run stopped at.
TEST(BatchFiles, TakesNamesOneByOne) {
  Files files;
  files.Add("a; b", Stream(kRate25, TimeCode(1)));
  files.Add("a", Stream(kRate25, TimeCode(2)));
  CTestStream stream;
  CFakeUI ui(stream);
  std::vector<std::string> names = files.paths;

  EXPECT_EQ(RunBatchFiles(stream, names, START_KEEP, ui), BatchOutcome::Completed);

  EXPECT_EQ(files.Codes(0), RunFrom("01:00:00:00"));
  EXPECT_EQ(files.Codes(1), RunFrom("02:00:00:00"));
  EXPECT_EQ(ui.m_counters, (std::vector<std::string>{"0/2", "1/2", "2/2"}));
  EXPECT_TRUE(ui.m_lists.empty());  // no list text to show
  EXPECT_TRUE(names.empty());

  files.Add("c", Stream(kRate25, TimeCode(3)));
  ::chmod(files.paths[1].c_str(), 0444);
  names = files.paths;
  EXPECT_EQ(RunBatchFiles(stream, names, START_KEEP, ui), BatchOutcome::Failed);
  EXPECT_EQ(names, std::vector<std::string>{files.paths[2]});
  EXPECT_TRUE(files.Untouched(2));
}

struct KeepGoingCase {
  const char* label;
  std::int32_t mode;
  bool failInRead;  // the middle file fails its read pass (missing), else its rewrite (read-only)
  std::vector<Answer> answers;
  std::vector<std::string> firstAndThird;  // the start each is rewritten from
};

void PrintTo(const KeepGoingCase& c, std::ostream* os) {
  *os << c.label;
}

class BatchKeepGoing : public testing::TestWithParam<KeepGoingCase> {};

// With keepGoing the run goes past a failing middle file in every mode, reports it once, and
// ends as failed; without it the same run stops there.
TEST_P(BatchKeepGoing, GoesPastAFailingFile) {
  const KeepGoingCase& c = GetParam();
  for (const bool keepGoing : {false, true}) {
    SCOPED_TRACE(keepGoing ? "keep going" : "stop");
    Files files;
    files.Add("a", Stream(kRate25, TimeCode(1)));
    if (c.failInRead) {
      files.paths.push_back(files.dir.File("missing"));
      files.builders.emplace_back();
    } else {
      files.Add("b", Stream(kRate25, TimeCode(2)));
      ::chmod(files.paths.back().c_str(), 0444);
    }
    files.Add("c", Stream(kRate25, TimeCode(3)));
    CTestStream stream;
    CFakeUI ui(stream);
    ui.m_answers = c.answers;
    std::vector<std::string> names = files.paths;
    BatchOptions options;
    options.keepGoing = keepGoing;

    EXPECT_EQ(RunBatchFiles(stream, names, c.mode, ui, options), BatchOutcome::Failed);

    ASSERT_EQ(ui.m_errors.size(), 1u);
    EXPECT_EQ(ui.m_errors[0].name, files.paths[1]);
    EXPECT_EQ(ui.m_errors[0].stage, c.failInRead ? BatchStage::Read : BatchStage::Rewrite);
    EXPECT_EQ(files.Codes(0), RunFrom(c.firstAndThird[0]));
    if (keepGoing) {
      EXPECT_EQ(files.Codes(2), RunFrom(c.firstAndThird[1]));
      EXPECT_TRUE(names.empty());
    } else {
      EXPECT_TRUE(files.Untouched(2));
      EXPECT_EQ(names, std::vector<std::string>{files.paths[2]});
    }
    EXPECT_EQ(ui.m_events.back(), "idle");
  }
}

INSTANTIATE_TEST_SUITE_P(
    , BatchKeepGoing,
    testing::Values(
        KeepGoingCase{"keep_read", START_KEEP, true, {}, {"01:00:00:00", "03:00:00:00"}},
        KeepGoingCase{"keep_rewrite", START_KEEP, false, {}, {"01:00:00:00", "03:00:00:00"}},
        KeepGoingCase{"ask_each_read",
                      START_ASK_EACH,
                      true,
                      {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kTwelve}},
                      {"10:00:00:00", "12:30:00:00"}},
        KeepGoingCase{
            "ask_each_rewrite",
            START_ASK_EACH,
            false,
            {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_OK, kEleven}, {BATCH_ANSWER_OK, kTwelve}},
            {"10:00:00:00", "12:30:00:00"}},
        // The later files of mode 2 are only rewritten, from the first file's start.
        KeepGoingCase{"same_for_all_rewrite",
                      START_SAME_FOR_ALL,
                      false,
                      {{BATCH_ANSWER_OK, kTen}},
                      {"10:00:00:00", "10:00:00:00"}}),
    [](const testing::TestParamInfo<KeepGoingCase>& info) { return info.param.label; });

// A file that fails its read pass leaves no trace on a run that goes on: in mode 2 the next
// file is read and asked for as the first, and in mode 0 a file without start codes after it
// fails as the first of a run would.
TEST(BatchKeepGoingState, AFailedReadLeavesNoTrace) {
  BatchOptions keepGoing;
  keepGoing.keepGoing = true;
  {
    Files files;
    files.paths.push_back(files.dir.File("missing"));
    files.builders.emplace_back();
    files.Add("ntsc", Stream(kRateNtsc, TimeCode(5)));
    files.Add("pal", Stream(kRate25, TimeCode(6)));
    CTestStream stream;
    CFakeUI ui(stream);
    ui.m_answers = {{BATCH_ANSWER_OK, {1, 0, 0, 0}}};  // frame 108000 at the nominal 30
    std::vector<std::string> names = files.paths;
    EXPECT_EQ(RunBatchFiles(stream, names, START_SAME_FOR_ALL, ui, keepGoing),
              BatchOutcome::Failed);
    EXPECT_EQ(ui.m_asked, std::vector<std::string>{files.paths[1] + " 05:00:00:00"});
    EXPECT_EQ(files.Codes(1), RunFrom("01:00:00:00"));
    EXPECT_EQ(files.Codes(2), RunFrom("01:12:00:00"));  // 108000 at 25
  }
  {
    // The cut-off file's read pass gives back the rate it met before failing.
    Files files;
    StreamBuilder cut;
    cut.SequenceHeader(kRate25).StartCode(0xB8).Raw({0x08});
    files.Add("cut", cut);
    files.Add("empty", StreamBuilder());
    files.Add("c", Stream(kRate25, TimeCode(3)));
    CTestStream stream;
    CFakeUI ui(stream);
    std::vector<std::string> names = files.paths;
    EXPECT_EQ(RunBatchFiles(stream, names, START_KEEP, ui, keepGoing), BatchOutcome::Failed);
    ASSERT_EQ(ui.m_errors.size(), 2u);
    EXPECT_EQ(ui.m_errors[1].name, files.paths[1]);
    EXPECT_EQ(files.Codes(2), RunFrom("03:00:00:00"));
  }
}

// A cancelled entry and a stop still end a run that keeps going past failures.
TEST(BatchKeepGoingState, CancelAndStopStillEndTheRun) {
  BatchOptions keepGoing;
  keepGoing.keepGoing = true;
  Files files;
  AddThree(files);
  CTestStream stream;
  CFakeUI ui(stream);
  ui.m_answers = {{BATCH_ANSWER_OK, kTen}, {BATCH_ANSWER_CANCEL, kEleven}};
  std::vector<std::string> names = files.paths;
  EXPECT_EQ(RunBatchFiles(stream, names, START_ASK_EACH, ui, keepGoing), BatchOutcome::Cancelled);
  EXPECT_EQ(names, std::vector<std::string>{files.paths[2]});
  EXPECT_TRUE(files.Untouched(2));

  ui.m_stopInFile = 1;
  ui.m_stopAfter = 0;
  names = {files.paths[1], files.paths[2]};
  EXPECT_EQ(RunBatchFiles(stream, names, START_KEEP, ui, keepGoing), BatchOutcome::Stopped);
  EXPECT_EQ(names, std::vector<std::string>{files.paths[2]});
}

// What only the command line answers: a refused start fails its file with nothing written (the
// run goes on only when asked to, and a file of mode 2 after it is asked for as the first
// would be), and a start frame settled by the interface is the one the rewrite counts from.
class CRefusingUI : public CFakeUI {
 public:
  using CFakeUI::CFakeUI;
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override {
    if (file.index == m_refuse) {
      m_asked.push_back(file.name + " refused");
      return BATCH_ANSWER_REFUSE;
    }
    return CFakeUI::AskTimeCode(stream, file);
  }
  std::uint32_t StartFrame(CMpegStream& stream, const BatchFileReport& file) override {
    return m_startFrame == 0 ? CBatchUI::StartFrame(stream, file) : m_startFrame;
  }
  int m_refuse = -1;
  std::uint32_t m_startFrame = 0;
};

TEST(BatchInterfaceHooks, ARefusedStartFailsItsFileAndAStartFrameGivenIsUsed) {
  for (const bool keepGoing : {false, true}) {
    SCOPED_TRACE(keepGoing ? "keep going" : "stop");
    Files files;
    AddThree(files);
    CTestStream stream;
    CRefusingUI ui(stream);
    ui.m_refuse = 1;
    ui.m_answers = {{BATCH_ANSWER_OK, kTen}};
    std::vector<std::string> names = files.paths;
    BatchOptions options;
    options.keepGoing = keepGoing;

    EXPECT_EQ(RunBatchFiles(stream, names, START_SAME_FOR_ALL, ui, options), BatchOutcome::Failed);

    ASSERT_EQ(ui.m_errors.size(), 1u);
    EXPECT_EQ(ui.m_errors[0].name, files.paths[0]);
    EXPECT_EQ(ui.m_errors[0].stage, BatchStage::Read);
    EXPECT_TRUE(files.Untouched(0));
    if (keepGoing) {
      // b is asked for as the first file of mode 2, c takes its start.
      EXPECT_EQ(ui.m_asked, (std::vector<std::string>{files.paths[0] + " refused",
                                                      files.paths[1] + " 02:00:00:00"}));
      EXPECT_EQ(files.Codes(1), RunFrom("10:00:00:00"));
      EXPECT_EQ(files.Codes(2), RunFrom("10:00:00:00"));
    } else {
      EXPECT_TRUE(files.Untouched(1));
      EXPECT_EQ(names, (std::vector<std::string>{files.paths[1], files.paths[2]}));
    }
  }

  Files files;
  files.Add("a", Stream(kRate25, TimeCode(1)));
  CTestStream stream;
  CRefusingUI ui(stream);
  ui.m_startFrame = 25 * 60;  // 00:01:00:00
  std::vector<std::string> names = files.paths;
  EXPECT_EQ(RunBatchFiles(stream, names, START_KEEP, ui), BatchOutcome::Completed);
  EXPECT_EQ(files.Codes(0), RunFrom("00:01:00:00"));
}

}  // namespace
