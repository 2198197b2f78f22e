// sabrel-cli on files that keep a time code of their own (QuickTime, MP4 and MXF built by the
// tests' writers): what show, list and JSON say of it, keep and keep --container-start settling a
// disagreement, the dry run and undo covering its bytes, and the errors where there is no
// such time code to start from.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/movie_writer.h"
#include "tests/support/mxf_writer.h"

namespace {

using namespace cli_test;
using Bytes = std::vector<std::uint8_t>;
using sabrel::test::MovieFile;
using sabrel::test::MovieOptions;
using sabrel::test::MxfFile;
using sabrel::test::MxfOptions;
using sabrel::test::ReadFileBytes;
using sabrel::test::WrapMovie;
using sabrel::test::WrapMxf;
using sabrel::test::WriteFileBytes;

// Three GOPs from 10:00:00:00 at 25 fps, in a movie whose time code track reads `frame`.
struct Movie {
  std::string path;
  MovieFile made;
  std::uint32_t TimeCodeSample() const {
    const Bytes b = ReadFileBytes(path);
    const std::uint64_t at = made.timeCodeSample;
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
  }
};

Movie MakeMovie(const TempDir& dir, const std::string& name, std::uint32_t frame,
                bool timeCode = true) {
  MovieOptions options;
  options.timeCode = timeCode;
  options.timeCodeFrame = frame;
  Movie movie{dir.File(name), WrapMovie(Stream(kRate25, TimeCode(10)).Data(), options)};
  EXPECT_TRUE(WriteFileBytes(movie.path, movie.made.bytes));
  return movie;
}

constexpr std::uint32_t kTen = 900000;       // 10:00:00:00 at 25
constexpr std::uint32_t kFiftyNine = 88500;  // 00:59:00:00

TEST(CliContainer, ShowAndListTellTheContainersTimeCodeBesideTheGops) {
  TempDir dir;
  const Movie agrees = MakeMovie(dir, "agrees.mov", kTen);
  const Movie apart = MakeMovie(dir, "apart.mov", kFiftyNine);
  const Movie none = MakeMovie(dir, "none.mov", 0, false);
  const CliRun show = RunCli({"show", agrees.path, apart.path, none.path});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            agrees.path +
                ": 10:00:00:00 at 25 fps (frame 900000), QuickTime file, video track 1, time code "
                "track 3; container time code 10:00:00:00 (time code track); keep writes "
                "10:00:00:00\n" +
                apart.path +
                ": 10:00:00:00 at 25 fps (frame 900000), QuickTime file, video track 1, time code "
                "track 3; container time code 00:59:00:00 (time code track), not the first GOP "
                "header's; keep writes 10:00:00:00 (the container's too), keep --container-start "
                "writes 00:59:00:00\n" +
                none.path +
                ": 10:00:00:00 at 25 fps (frame 900000), QuickTime file, video track 1; no "
                "container time code; keep writes 10:00:00:00\n");

  const CliRun list = RunCli({"list", apart.path});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, apart.path + ": QuickTime file, video track 1, time code track 3\n"
                                              "  container time code 00:59:00:00 (time code "
                                              "track), not the first GOP header's\n"))
      << list.out;

  const Json doc = ParseJson(RunCli({"show", "--json", apart.path, none.path}).out);
  EXPECT_EQ(doc["files"][0]["container_time_code"],
            Json::parse(R"({"set":[{"source":"time code track","time_code":"00:59:00:00",)"
                        R"("frame":88500,"drop_frame":false}],"left_as_is":[],"agrees":false,)"
                        R"("container_start_writes":"00:59:00:00"})"));
  EXPECT_EQ(
      doc["files"][1]["container_time_code"],
      Json::parse(R"({"set":[],"left_as_is":[],"agrees":null,"container_start_writes":null})"));
  const Json listed = ParseJson(RunCli({"list", "--json", apart.path}).out);
  EXPECT_EQ(listed["files"][0]["container_time_code"]["agrees"], false);
  // An elementary stream keeps no time code of its own: null, not an empty object.
  const File es = Make(dir, "v.m2v", Stream(kRate25, TimeCode(10)));
  EXPECT_TRUE(ParseJson(RunCli({"show", "--json", es.path}).out)["files"][0]["container_time_code"]
                  .is_null());
}

TEST(CliContainer, KeepMakesTheContainerAgreeAndContainerStartTakesItsStart) {
  TempDir dir;
  const Movie kept = MakeMovie(dir, "kept.mov", kFiftyNine);
  const Movie taken = MakeMovie(dir, "taken.mov", kFiftyNine);

  const CliRun dry = RunCli({"keep", "-n", kept.path});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(ReadFileBytes(kept.path), kept.made.bytes);
  EXPECT_TRUE(Contains(dry.out, "; 1 of 2 container time code fields would change")) << dry.out;

  const CliRun keep = RunCli({"--json", "keep", kept.path});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(kept.TimeCodeSample(), kTen);
  const Json file = ParseJson(keep.out)["files"][0];
  EXPECT_EQ(file["status"], "converted");
  EXPECT_EQ(file["changed"], true);
  EXPECT_EQ(file["container_fields_met"], 2);
  EXPECT_EQ(file["container_fields_changed"], 1);
  EXPECT_EQ(file["container_fields_rewritten"], 1);
  EXPECT_EQ(file["warnings"][0],
            "the container's own time code 00:59:00:00 (time code track) is set to 10:00:00:00, "
            "the GOP headers' start");

  const CliRun container = RunCli({"keep", "--container-start", taken.path});
  EXPECT_EQ(container.status, 0) << container.err;
  EXPECT_EQ(taken.TimeCodeSample(), kFiftyNine);
  EXPECT_TRUE(Contains(container.out,
                       "3 GOP headers rewritten from 00:59:00:00 at 25 fps; its 2 "
                       "container time code fields already agree"))
      << container.out;

  // undo takes the time code sample back with the GOP headers.
  const CliRun undo = RunCli({"undo", kept.path, taken.path});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(ReadFileBytes(kept.path), kept.made.bytes);
  EXPECT_EQ(ReadFileBytes(taken.path), taken.made.bytes);
}

TEST(CliContainer, ContainerStartWithoutAContainerTimeCodeIsAnError) {
  TempDir dir;
  const Movie none = MakeMovie(dir, "none.mov", 0, false);
  const File es = Make(dir, "v.m2v", Stream(kRate25, TimeCode(10)));
  const CliRun run = RunCli({"keep", "-k", "--container-start", none.path, es.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + none.path +
                                    ": its container keeps no time code of its own to start "
                                    "from; file unchanged"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + es.path +
                                    ": this kind of file keeps no time code of its own to start "
                                    "from (--container-start); file unchanged"))
      << run.err;
  EXPECT_EQ(ReadFileBytes(none.path), none.made.bytes);
  EXPECT_TRUE(es.Unchanged());
  EXPECT_EQ(RunCli({"set", "--container-start", "01:00:00:00", es.path}).status, 2);
}

TEST(CliContainer, ARefusedMovieIsNamedWithItsReason) {
  TempDir dir;
  MovieOptions options;
  options.timeCodeSamples = 2;
  const MovieFile made = WrapMovie(Stream(kRate25, TimeCode(10)).Data(), options);
  const std::string path = dir.File("jumps.mov");
  ASSERT_TRUE(WriteFileBytes(path, made.bytes));
  for (const char* command : {"show", "keep"}) {
    const CliRun run = RunCli({command, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + path +
                                      ": a QuickTime file whose time code track holds 2 samples "
                                      "(time codes that jump)"))
        << run.err;
  }
  EXPECT_EQ(ReadFileBytes(path), made.bytes);
}

// An MXF file whose material and file source packages and system items read 00:59:00:00, and
// whose tape source package reads 00:24:00:00: the packages and system items are named, the tape
// is left as it is, and keep sets everything but the tape to the GOP headers' start.
TEST(CliContainer, AnMxfFileNamesItsPackagesAndLeavesTheTape) {
  TempDir dir;
  MxfOptions options;
  options.timeCodeFrame = kFiftyNine;
  options.tapePackage = true;
  options.tapeFrame = 36000;
  const MxfFile made = WrapMxf(Stream(kRate25, TimeCode(10)).Data(), options);
  const std::string path = dir.File("apart.mxf");
  ASSERT_TRUE(WriteFileBytes(path, made.bytes));

  const CliRun show = RunCli({"show", path});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, path +
                          ": 10:00:00:00 at 25 fps (frame 900000), MXF file (OP1a), picture "
                          "track 2; container time code 00:59:00:00 (material package, file "
                          "source package, system items), not the first GOP header's; tape "
                          "source package 00:24:00:00 left as it is; keep writes 10:00:00:00 "
                          "(the container's too), keep --container-start writes 00:59:00:00\n");
  const CliRun list = RunCli({"list", path});
  EXPECT_TRUE(Contains(list.out, path +
                                     ": MXF file (OP1a), picture track 2\n  container time code "
                                     "00:59:00:00 (material package, file source package, system "
                                     "items), not the first GOP header's; tape source package "
                                     "00:24:00:00 left as it is\n"))
      << list.out;
  const Json own =
      ParseJson(RunCli({"show", "--json", path}).out)["files"][0]["container_time_code"];
  EXPECT_EQ(own["set"].size(), 3u);
  EXPECT_EQ(own["set"][2]["source"], "system items");
  EXPECT_EQ(own["left_as_is"],
            Json::parse(R"([{"source":"tape source package","time_code":"00:24:00:00",)"
                        R"("frame":36000,"drop_frame":false}])"));

  const CliRun keep = RunCli({"keep", path});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_TRUE(Contains(keep.err,
                       "the container's own time code 00:59:00:00 (material package, file "
                       "source package, system items) is set to 10:00:00:00, the GOP headers' "
                       "start"))
      << keep.err;
  const CliRun again = RunCli({"show", path});
  EXPECT_TRUE(Contains(again.out,
                       "container time code 10:00:00:00 (material package, file source "
                       "package, system items); tape source package 00:24:00:00 left "
                       "as it is; keep writes 10:00:00:00\n"))
      << again.out;
  EXPECT_EQ(RunCli({"undo", path}).status, 0);
  EXPECT_EQ(ReadFileBytes(path), made.bytes);
}

}  // namespace

namespace {

// undo, undo --list and the dry run count the GOP headers and the container's own time code
// fields apart, as the rewrite did (the journal records only places; the kinds are read from
// the file around them).
TEST(CliContainer, UndoCountsGopHeadersAndContainerFieldsApart) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    bool container;
  };
  MxfOptions mxf;
  mxf.timeCodeFrame = kFiftyNine;
  MovieOptions movie;
  movie.timeCodeFrame = kFiftyNine;
  const Bytes es = Stream(kRate25, TimeCode(10)).Data();
  const Case cases[] = {
      {"op1a.mxf", WrapMxf(es, mxf).bytes, true},
      {"movie.mov", WrapMovie(es, movie).bytes, true},
      {"stream.m2v", es, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    const Json set = ParseJson(RunCli({"--json", "set", "01:00:00:00", path}).out)["files"][0];
    const std::uint64_t gops = set["gops_rewritten"];
    const std::uint64_t fields = set["container_fields_rewritten"];
    ASSERT_GT(gops, 0u);
    ASSERT_EQ(fields > 0, c.container);
    const auto counted = [](std::uint64_t n, const std::string& what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    const std::string words =
        counted(gops, "GOP header") +
        (c.container ? " and " + counted(fields, "container time code field") : "");

    const CliRun list = RunCli({"undo", "--list", path});
    EXPECT_TRUE(Contains(list.out, "set 01:00:00:00, from 01:00:00:00, " + words + "\n"))
        << list.out;
    const Json step = ParseJson(RunCli({"--json", "undo", "--list", path}).out)["files"][0];
    EXPECT_EQ(step["history"][0]["gops_changed"], gops);
    EXPECT_EQ(step["history"][0]["container_fields_changed"], fields);
    const CliRun dry = RunCli({"undo", "-n", path});
    EXPECT_TRUE(Contains(dry.out, ": would give " + words + " back their old time codes\n"))
        << dry.out;

    const Json undo = ParseJson(RunCli({"--json", "undo", path}).out)["files"][0];
    EXPECT_EQ(undo["status"], "undone");
    EXPECT_EQ(undo["gops_restored"], gops);
    EXPECT_EQ(undo["container_fields_restored"], fields);
    EXPECT_EQ(undo["container_fields_untouched"], 0);
    EXPECT_EQ(ReadFileBytes(path), c.bytes);
  }
}

// A rewrite of an MXF file writes its header metadata's fields before the video's GOP headers:
// a run stopped after them but before its first GOP header has still reached the file, so its
// record must stay for undo and for the next run to continue, or one undo after the retry leaves
// those fields at the stopped run's time code.
TEST(CliContainer, ARunStoppedAfterOnlyContainerFieldsIsKeptForUndo) {
  MxfOptions mxf;
  mxf.timeCodeFrame = kFiftyNine;
  const Bytes original = WrapMxf(Stream(kRate25, TimeCode(10)).Data(), mxf).bytes;
  const struct {
    const char* label;
    std::vector<std::pair<int, int>> stops;  // signal, and the writes let through before it
    bool retry;
  } cases[] = {
      {"Ctrl+C after the first field, then a retry", {{SIGINT, 0}}, true},
      {"Ctrl+C after the first field, and no retry", {{SIGINT, 0}}, false},
      {"kill -9 among the writes, Ctrl+C after the first field", {{SIGKILL, 3}, {SIGINT, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File("op1a.mxf");
    ASSERT_TRUE(WriteFileBytes(path, original));
    CliSetup setup;
    setup.env = {"XDG_STATE_HOME=" + dir.File("state")};
    int hour = 11;
    for (const auto& [signal, writes] : c.stops) {
      CliSetup held = setup;
      held.holdSuffix = "/op1a.mxf";
      held.holdWrites = writes;
      const CliChild child = StartCli({"set", std::to_string(hour++) + ":00:00:00", path}, held);
      const bool reached = WaitHeld(child);
      ::kill(child.pid, signal);
      const CliRun run = FinishCli(child);
      ASSERT_TRUE(reached) << run.err;
      ASSERT_EQ(run.status, 128 + signal) << run.err;
      if (signal == SIGINT) {
        ASSERT_TRUE(Contains(run.err, "(0 GOP headers and 1 container time code field)"))
            << run.err;
      }
    }
    if (c.retry) {
      const CliRun retry = RunCli({"set", "10:00:00:00", path}, setup);
      ASSERT_EQ(retry.status, 0) << retry.err;
    }
    const CliRun undo = RunCli({"undo", path}, setup);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(ReadFileBytes(path) == original) << "undo did not give the original back";
  }
}

// keep --container-start from a time code track that is not drop-frame, over drop-frame GOP
// headers: the warning names that reason, not an answer or a start that keep never asks for.
TEST(CliContainer, KeepFromANonDropFrameContainerSaysWhyTheFlagIsCleared) {
  TempDir dir;
  MovieOptions options;
  options.timeCodeFps = 30;
  options.timeCodeFlags = 0;
  options.timeCodeFrame = 107892;  // 00:59:56:12 counted without drop-frame
  GopFields first = TimeCode(1);
  first.dropFrame = true;
  const std::string path = dir.File("df.mov");
  ASSERT_TRUE(WriteFileBytes(path, WrapMovie(Stream(kRateNtsc, first).Data(), options).bytes));
  const CliRun keep = RunCli({"keep", "--container-start", path});
  ASSERT_EQ(keep.status, 0) << keep.err;
  EXPECT_TRUE(Contains(keep.err,
                       "the drop-frame flag is cleared: the file held drop-frame time codes, the "
                       "ones written are not (the container's own time code is not drop-frame)"))
      << keep.err;
}

}  // namespace

namespace {

// keep --container-start takes a container's start only where a time code of the day reads it:
// the last frame before midnight is taken, a count of a day or more (a 32-bit count of any
// size is allowed in the file) is refused, untouched, and show offers it to no one.
TEST(CliContainer, ContainerStartOfADayOrMoreIsRefused) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t frame;
    bool taken;
    const char* shown;  // what show calls it
  };
  const Case cases[] = {
      {"last.mov", 25 * 86400 - 1, true, "23:59:59:24"},
      {"day.mov", 25 * 86400, false, "24:00:00:00"},
      // Beyond what a label's 32 hours tell: a count.
      {"most.mov", 0xFFFFFFFFu, false, "frame 4294967295 at 25 a second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Movie movie = MakeMovie(dir, c.name, c.frame);
    const CliRun show = RunCli({"show", movie.path});
    EXPECT_TRUE(Contains(show.out, std::string("container time code ") + c.shown +
                                       " (time code "
                                       "track)"))
        << show.out;
    EXPECT_EQ(Contains(show.out, "keep --container-start writes 23:59:59:24"), c.taken) << show.out;
    const CliRun keep = RunCli({"keep", "--container-start", movie.path});
    if (c.taken) {
      EXPECT_EQ(keep.status, 0) << keep.err;
      EXPECT_TRUE(Contains(keep.out, "3 GOP headers rewritten from 23:59:59:24")) << keep.out;
    } else {
      EXPECT_EQ(keep.status, 1);
      EXPECT_TRUE(Contains(keep.err, "its container's time code counts " + std::to_string(c.frame) +
                                         " frames, a day or more: no time code from "
                                         "00:00:00:00 to 23:59:59 reads it; file unchanged"))
          << keep.err;
      EXPECT_EQ(ReadFileBytes(movie.path), movie.made.bytes);
    }
  }
}

}  // namespace
