// sabrel-cli as a user runs it: its error lines, usage errors refused before anything is
// written, prompts, the progress line, Ctrl+C and exit statuses, on small built streams.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/gop_time_code.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::GopTimeCodesInFile;
using sabrel::test::ReadFileBytes;
using sabrel::test::ReadFileBytesAt;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

constexpr const char* kMessage = "An Error has occurred while processing this file.";
constexpr int kRate25 = 3;
constexpr int kRateFilm = 1;  // 24000/1001
constexpr int kRateNtsc = 4;  // 30000/1001

// Three GOPs of three pictures; the later GOPs read 00:00:00:00, so a rewrite shows in them.
StreamBuilder Stream(int rateCode, const GopFields& first) {
  StreamBuilder builder;
  builder.SequenceHeader(rateCode);
  for (int i = 0; i < 3; ++i)
    builder.Gop(i == 0 ? first : GopFields{}).Picture().Picture().Picture();
  return builder;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A file of the test and the bytes it was made with.
struct File {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool Unchanged() const { return ReadFileBytes(path) == bytes; }
};

File Make(const TempDir& dir, const std::string& name, const StreamBuilder& builder) {
  File file{dir.File(name), builder.Data()};
  EXPECT_TRUE(builder.WriteTo(file.path));
  return file;
}

struct ErrorCase {
  const char* label;
  std::function<std::string(const TempDir&)> make;  // gives the path to pass
  const char* reason;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.label;
}

class CliFileErrors : public testing::TestWithParam<ErrorCase> {};

// Every error line carries the system's message, the path, the reason in plain words and
// whether the file was changed; the file is left as it was.
TEST_P(CliFileErrors, NamesPathReasonAndLeavesTheFile) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir);
  struct stat info {};
  const bool isFile = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const std::vector<std::uint8_t> before =
      isFile ? ReadFileBytes(path) : std::vector<std::uint8_t>{};

  const CliRun run = RunCli({"keep", path});

  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, kMessage)) << run.err;
  EXPECT_TRUE(Contains(run.err, path)) << run.err;
  EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
  EXPECT_TRUE(Contains(run.err, "file unchanged")) << run.err;
  EXPECT_EQ(run.out, "");
  if (isFile) {
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

std::string Write(const TempDir& dir, const StreamBuilder& builder, mode_t mode = 0644) {
  const std::string path = dir.File("f.mp2");
  builder.WriteTo(path);
  ::chmod(path.c_str(), mode);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    , CliFileErrors,
    testing::Values(
        ErrorCase{"missing", [](const TempDir& d) { return d.File("none.mp2"); },
                  "cannot be opened: no such file"},
        ErrorCase{"directory", [](const TempDir& d) { return d.Path(); },
                  "cannot be opened: is a directory"},
        ErrorCase{"read_only",
                  [](const TempDir& d) { return Write(d, Stream(kRate25, TimeCode(1)), 0444); },
                  "cannot be opened for writing: permission denied (the file is read-only)"},
        // Without any permission bit: a user other than root cannot read it; root can, but
        // the file counts as read-only, so either way it is refused and left alone.
        ErrorCase{"unreadable",
                  [](const TempDir& d) { return Write(d, Stream(kRate25, TimeCode(1)), 0000); },
                  "permission denied"},
        ErrorCase{"empty", [](const TempDir& d) { return Write(d, StreamBuilder()); },
                  "the file is empty (no start code at all)"},
        ErrorCase{"no_start_code",
                  [](const TempDir& d) { return Write(d, StreamBuilder().Fill(5000, 0x47)); },
                  "no start code at all"},
        ErrorCase{"gop_cut_off",
                  [](const TempDir& d) {
                    return Write(d, StreamBuilder().SequenceHeader(kRate25).StartCode(0xB8).Raw(
                                        {0x08, 0x00}));
                  },
                  "a header is cut off by the end of the file"},
        ErrorCase{"sequence_header_cut_off",
                  [](const TempDir& d) {
                    return Write(d, StreamBuilder().StartCode(0xB3).Raw({0x2D, 0x02, 0x40}));
                  },
                  "a header is cut off by the end of the file"},
        ErrorCase{"gop_before_sequence",
                  [](const TempDir& d) {
                    return Write(d, StreamBuilder()
                                        .Gop(TimeCode(1))
                                        .Picture()
                                        .SequenceHeader(kRate25)
                                        .Gop(TimeCode(1))
                                        .Picture());
                  },
                  "no sequence header before the first GOP header"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

TEST(Cli, ThreeFileBatchStopsAtTheSecondAndNamesTheRest) {
  TempDir dir;
  const StreamBuilder a = Stream(kRate25, TimeCode(1));
  const File first = Make(dir, "a.mp2", a);
  const File second = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  const File third = Make(dir, "c.mp2", Stream(kRate25, TimeCode(3)));
  ::chmod(second.path.c_str(), 0444);

  const CliRun run = RunCli({"keep", first.path, second.path, third.path});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(GopTimeCodesInFile(first.path, a),
            (std::vector<std::string>{"01:00:00:00", "01:00:00:03", "01:00:00:06"}));
  EXPECT_TRUE(second.Unchanged());
  EXPECT_TRUE(third.Unchanged());
  EXPECT_TRUE(Contains(run.err, std::string(kMessage) + " " + second.path)) << run.err;
  EXPECT_TRUE(Contains(run.err, "not processed: " + third.path)) << run.err;
  EXPECT_FALSE(Contains(run.err, "not processed: " + first.path)) << run.err;
  EXPECT_TRUE(Contains(run.out, first.path)) << run.out;
}

TEST(Cli, FailedRewriteSaysHowManyGopHeadersWereAlreadyRewritten) {
  TempDir dir;
  StreamBuilder cut = Stream(kRate25, TimeCode(1));
  cut.StartCode(0xB8).Raw({0x04});
  const std::string path = dir.File("cut.mp2");
  ASSERT_TRUE(cut.WriteTo(path));

  const CliRun run = RunCli({"set", "02:00:00:00", path});

  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err,
                       "a header is cut off by the end of the file; 3 GOP headers "
                       "already rewritten"))
      << run.err;
  EXPECT_EQ(GopTimeCodesInFile(path, cut)[2], "02:00:00:06");
}

struct UsageCase {
  std::vector<std::string> args;  // "F" stands for a 25 fps file, "N" for a 24000/1001 one
  const char* message;
};

// Usage errors exit with 2 before anything is written, with a message that names what is
// wrong; the picture bound is checked as soon as the first file's rate is known.
TEST(Cli, UsageErrorsAreRefusedBeforeAnyFileIsWritten) {
  const UsageCase cases[] = {
      {{"set", "01:00:00;00", "F"}, "with ':' between the fields"},
      {{"set", "01:00:00", "F"}, "expected HH:MM:SS:FF"},
      {{"set", "01:00:00:00:00", "F"}, "got 5 fields"},
      {{"set", "aa:00:00:00", "F"}, "hours must be a number from 0 to 23"},
      {{"set", "24:00:00:00", "F"}, "hours must be a number from 0 to 23 (got \"24\")"},
      {{"set", "00:60:00:00", "F"}, "minutes must be a number from 0 to 59"},
      {{"set", "00:00:-1:00", "F"}, "seconds must be a number from 0 to 59"},
      {{"set", "00:00:60:00", "F"}, "seconds must be a number from 0 to 59"},
      {{"set", "00:00:00:x", "F"}, "pictures must be a number"},
      {{"set", "00:00:00:25", "F", "N"},
       "pictures must be a number from 0 to 24 at the frame "
       "rate 25"},
      {{"set", "00:00:00:24", "N", "F"},
       "pictures must be a number from 0 to 23 at the frame "
       "rate 24000/1001"},
      {{"set"}, "set needs a start time code"},
      {{"keep"}, "no files given"},
      {{}, "no command given"},
      {{"renumber", "F"}, "unknown command 'renumber'"},
      {{"--json", "keep", "F"}, "--json applies to show and list only"},
      {{"--fast", "keep", "F"}, "unknown option '--fast'"},
      {{"keep", "F", "x; y"}, "contains \"; \", which separates the names of a batch"},
  };
  for (const UsageCase& c : cases) {
    TempDir dir;
    const File pal = Make(dir, "pal.mp2", Stream(kRate25, TimeCode(1)));
    const File film = Make(dir, "film.mp2", Stream(kRateFilm, TimeCode(1)));
    std::vector<std::string> args;
    std::string trace;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "F" ? pal.path : arg == "N" ? film.path : arg);
      trace += arg + " ";
    }
    SCOPED_TRACE(trace);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(pal.Unchanged());
    EXPECT_TRUE(film.Unchanged());
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const CliRun run = RunCli({option});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "Usage: sabrel-cli")) << run.out;
    for (const char* command : {"show", "list", "keep", "set HH:MM:SS:FF", "ask"}) {
      EXPECT_TRUE(Contains(run.out, command)) << command;
    }
    EXPECT_EQ(run.err, "");
  }
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "sabrel-cli ")) << version.out;
  EXPECT_EQ(version.err, "");
}

// set: one frame number for all files, taken at the first file's rate (90000 at 25 is
// 00:50:00:00 at the nominal 30 of 30000/1001).
TEST(Cli, SetUsesTheFirstFilesFrameNumberForEveryFile) {
  TempDir dir;
  const StreamBuilder pal = Stream(kRate25, TimeCode(0, 0, 0, 7));
  const StreamBuilder ntsc = Stream(kRateNtsc, TimeCode(5));
  const std::string a = dir.File("a.mp2"), b = dir.File("b.mp2");
  ASSERT_TRUE(pal.WriteTo(a));
  ASSERT_TRUE(ntsc.WriteTo(b));

  const CliRun run = RunCli({"set", "01:00:00:00", a, b});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(GopTimeCodesInFile(a, pal),
            (std::vector<std::string>{"01:00:00:00", "01:00:00:03", "01:00:00:06"}));
  EXPECT_EQ(GopTimeCodesInFile(b, ntsc),
            (std::vector<std::string>{"00:50:00:00", "00:50:00:03", "00:50:00:06"}));
  EXPECT_EQ(run.err, "");  // no progress when stderr is no terminal
  EXPECT_TRUE(Contains(run.out, "[2/2] " + b + ": 3 GOP headers rewritten from 00:50:00:00"))
      << run.out;

  const CliRun quiet = RunCli({"-q", "keep", a, b});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST(Cli, AskKeepsOnEnterReasksWrongAnswersAndCancelsOnQ) {
  TempDir dir;
  const StreamBuilder built = Stream(kRate25, TimeCode(1));
  const File a = Make(dir, "a.mp2", built);
  const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(3)));
  const File d = Make(dir, "d.mp2", Stream(kRate25, TimeCode(4)));

  // a: Enter keeps 01:00:00:00. b: two wrong answers, then 05:00:00:00. c: q.
  const CliRun run = RunCli({"ask", a.path, b.path, c.path, d.path},
                            "\n25:00:00:00\n00:00:00:25\n05:00:00:00\nq\n");

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(GopTimeCodesInFile(a.path, built),
            (std::vector<std::string>{"01:00:00:00", "01:00:00:03", "01:00:00:06"}));
  EXPECT_EQ(GopTimeCodesInFile(b.path, built),
            (std::vector<std::string>{"05:00:00:00", "05:00:00:03", "05:00:00:06"}));
  EXPECT_TRUE(c.Unchanged());
  EXPECT_TRUE(d.Unchanged());
  EXPECT_TRUE(Contains(run.err, "current time code 02:00:00:00")) << run.err;
  EXPECT_TRUE(Contains(run.err, "hours must be a number from 0 to 23")) << run.err;
  EXPECT_TRUE(Contains(run.err, "pictures must be a number from 0 to 24")) << run.err;
  EXPECT_TRUE(Contains(run.err, "cancelled at " + c.path)) << run.err;
  EXPECT_TRUE(Contains(run.err, "not processed: " + d.path)) << run.err;
}

TEST(Cli, AskCancelsAtTheEndOfInput) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const CliRun run = RunCli({"ask", a.path}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(a.Unchanged());
}

TEST(Cli, InterruptWhileAskingExitsWith130AndChangesNothing) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  const CliRun run = RunCliInterruptedAt({"ask", a.path, b.path}, "new start time code");
  EXPECT_EQ(run.status, 130);
  EXPECT_TRUE(Contains(run.err, "interrupted at " + a.path)) << run.err;
  EXPECT_TRUE(Contains(run.err, "not processed: " + b.path)) << run.err;
  EXPECT_TRUE(a.Unchanged());
  EXPECT_TRUE(b.Unchanged());
}

TEST(Cli, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  StreamBuilder builder = Stream(kRate25, TimeCode(1));
  const std::string path = dir.File("p.mp2");
  ASSERT_TRUE(builder.WriteTo(path));

  const CliRun shown = RunCliOnTerminal({"keep", path});
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(Contains(shown.err, "[1/1] " + path)) << shown.err;
  EXPECT_TRUE(Contains(shown.err, "%")) << shown.err;

  for (const char* option : {"--no-progress", "--quiet"}) {
    const CliRun hidden = RunCliOnTerminal({option, "keep", path});
    EXPECT_EQ(hidden.status, 0);
    EXPECT_EQ(hidden.err, "") << option;
  }
}

TEST(Cli, ShowGivesTheFirstTimeCodeAndRate) {
  TempDir dir;
  StreamBuilder drop;
  GopFields tenMinutes = TimeCode(0, 10);
  tenMinutes.dropFrame = true;
  drop.SequenceHeader(kRateNtsc).Gop(tenMinutes).Picture();
  const std::string a = dir.File("a.mp2"), b = dir.File("b.mp2"), c = dir.File("c.mp2");
  ASSERT_TRUE(Stream(kRate25, TimeCode(1, 2, 3, 4)).WriteTo(a));
  ASSERT_TRUE(drop.WriteTo(b));
  ASSERT_TRUE(StreamBuilder().SequenceHeader(kRate25).Picture().WriteTo(c));

  const CliRun run = RunCli({"show", a, b, c});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, a + ": 01:02:03:04 at 25 fps (frame 93079)")) << run.out;
  // 00:10:00;00 drop-frame is picture 17982, shown as the non-drop time code written.
  EXPECT_TRUE(Contains(run.out, b + ": 00:09:59:12 at 30000/1001 fps (frame 17982)")) << run.out;
  EXPECT_TRUE(Contains(run.out, c + ": no GOP header, frame rate 25")) << run.out;

  const CliRun json = RunCli({"show", "--json", a, dir.File("none")});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(Contains(json.out, "\"time_code\":\"01:02:03:04\",\"frame\":93079,\"frame_rate\":25"))
      << json.out;
  EXPECT_TRUE(Contains(json.out, "\"error\":\"cannot be opened: no such file\"")) << json.out;
}

TEST(Cli, ListShowsEveryGopHeaderAndWhetherItContinues) {
  TempDir dir;
  GopFields first = TimeCode(1);
  first.closedGop = true;
  GopFields broken = TimeCode(1, 0, 0, 9);  // 2 pictures after 01:00:00:02, so a jump of +5
  broken.brokenLink = true;
  StreamBuilder builder;
  builder.SequenceHeader(kRate25)
      .Gop(first)
      .Picture()
      .Picture()
      .Gop(TimeCode(1, 0, 0, 2))
      .Picture()
      .Picture()
      .Gop(broken)
      .Picture();
  const std::string path = dir.File("l.mp2");
  ASSERT_TRUE(builder.WriteTo(path));
  const std::vector<std::uint64_t>& offsets = builder.GopOffsets();

  const CliRun run = RunCli({"list", path});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string lines[] = {
      std::to_string(offsets[0] - 4) + "  01:00:00:00  closed",
      std::to_string(offsets[1] - 4) + "  01:00:00:02  -",
      std::to_string(offsets[2] - 4) + "  01:00:00:09  broken",
  };
  for (const std::string& line : lines) EXPECT_TRUE(Contains(run.out, line)) << line << run.out;
  EXPECT_TRUE(Contains(run.out, "2  continues")) << run.out;
  EXPECT_TRUE(Contains(run.out, "2  jumps by +5 pictures")) << run.out;
  EXPECT_TRUE(Contains(run.out, "3 GOP headers, 5 pictures, frame rate 25")) << run.out;

  const CliRun json = RunCli({"list", "--json", path});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(Contains(json.out, "\"offset\":" + std::to_string(offsets[2] - 4) +
                                     ",\"time_code\":\"01:00:00:09\",\"drop_frame\":false,"
                                     "\"closed_gop\":false,\"broken_link\":true,"
                                     "\"pictures_since_previous\":2,\"frame_rate\":25,"
                                     "\"continues\":false"))
      << json.out;
}

}  // namespace

// Time codes follow on when they count whole pictures per second at the rate rounded up, and
// at 30000/1001 with the drop-frame flag skip pictures 0 and 1 at most minute starts.
TEST(Cli, ListCountsTimeCodesAtTheirNominalRate) {
  const auto dropFrame = [](GopFields fields) {
    fields.dropFrame = true;
    return fields;
  };
  const struct {
    const char* label;
    int rateCode;
    GopFields first;
    int pictures;
    GopFields second;
    const char* continuity;
  } cases[] = {
      {"24000/1001 counts 24 a second", kRateFilm, TimeCode(0), 24, TimeCode(0, 0, 1, 0),
       "continues"},
      {"60000/1001 counts 60 a second", 7, TimeCode(0, 0, 0, 50), 10, TimeCode(0, 0, 1, 0),
       "continues"},
      {"25", kRate25, TimeCode(0, 0, 0, 20), 10, TimeCode(0, 0, 1, 0), "jumps by -5 pictures"},
      {"drop-frame skips 00 and 01", kRateNtsc, dropFrame(TimeCode(0, 0, 59, 28)), 2,
       dropFrame(TimeCode(0, 1, 0, 2)), "continues"},
      {"drop-frame keeps them each tenth minute", kRateNtsc, dropFrame(TimeCode(0, 9, 59, 28)), 2,
       dropFrame(TimeCode(0, 10, 0, 0)), "continues"},
      {"without the flag nothing is skipped", kRateNtsc, TimeCode(0, 0, 59, 28), 2,
       TimeCode(0, 1, 0, 2), "jumps by +2 pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    StreamBuilder builder;
    builder.SequenceHeader(c.rateCode).Gop(c.first);
    for (int i = 0; i < c.pictures; ++i) builder.Picture();
    builder.Gop(c.second).Picture();
    const std::string path = dir.File("l.mp2");
    ASSERT_TRUE(builder.WriteTo(path));

    const CliRun run = RunCli({"list", path});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, std::to_string(c.pictures) + "  " + c.continuity)) << run.out;
  }
}

// Ctrl+C in the middle of a rewrite: the pass stops after the GOP header in hand, the file
// keeps its length and whole time codes, the later headers are untouched, and the same command
// completes it. A sparse file of 1 GiB with a GOP every 64 MiB keeps the pass running long
// enough for the interrupt, sent as soon as the progress line shows, to land inside it.
TEST(Cli, InterruptDuringARewriteLeavesAFileThatTheSameCommandCompletes) {
  TempDir dir;
  const std::string path = dir.File("long.mp2");
  constexpr std::uint64_t kSpacing = 64ull << 20;
  constexpr int kGops = 16;
  std::vector<std::uint64_t> gops;
  for (int i = 0; i < kGops; ++i) {
    StreamBuilder unit;
    unit.SequenceHeader(kRate25).Gop(i == 0 ? TimeCode(1) : GopFields{}).Picture();
    ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, i * kSpacing, unit.Data()));
    gops.push_back(i * kSpacing + unit.GopOffsets()[0]);
  }
  ASSERT_TRUE(sabrel::test::SetFileLength(path, kGops * kSpacing));
  const std::vector<std::uint8_t> lastBefore = ReadFileBytesAt(path, gops.back(), 4);

  const CliRun stopped = RunCliOnTerminal({"keep", path}, "[1/1]");

  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "interrupted: " + path)) << stopped.err;
  EXPECT_EQ(sabrel::test::FileLength(path), kGops * kSpacing);
  EXPECT_EQ(ReadFileBytesAt(path, gops.back(), 4), lastBefore);

  const CliRun again = RunCli({"keep", path});
  EXPECT_EQ(again.status, 0) << again.err;
  const CliRun list = RunCli({"list", path});
  EXPECT_TRUE(Contains(list.out, "01:00:00:15")) << list.out;  // the 16th GOP, 15 pictures on
  EXPECT_FALSE(Contains(list.out, "jumps")) << list.out;
}
