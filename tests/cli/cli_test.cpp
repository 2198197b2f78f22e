// sabrel-cli as a user runs it: its argument forms, usage errors refused before anything is
// opened, an error line for every reason, keep-going and the summary, prompts, the progress
// line, show and list, on small built streams.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_muxer.h"

namespace {

using namespace cli_test;
using sabrel::test::ReadFileBytes;

// Arguments where "F" stands for the path of a 25 fps file and "N" for a 24000/1001 one.
std::vector<std::string> With(const std::vector<std::string>& args, const File& pal,
                              const File& film) {
  std::vector<std::string> out;
  for (const std::string& arg : args)
    out.push_back(arg == "F" ? pal.path : arg == "N" ? film.path : arg);
  return out;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "] ";
  return text;
}

// The forms that GNU tools take: each converts the file.
TEST(CliArguments, GnuFormsAreTaken) {
  const std::vector<std::vector<std::string>> cases = {
      {"keep", "--progress=never", "F"},
      {"keep", "--progress", "never", "F"},
      {"-qk", "keep", "F"},
      {"keep", "F", "-q", "--keep-going"},
      {"--keep-g", "keep", "F"},  // a unique prefix of a long option
      {"keep", "--", "-dash.mp2"},
  };
  for (const std::vector<std::string>& c : cases) {
    SCOPED_TRACE(Joined(c));
    TempDir dir;
    const File pal = Make(dir, "pal.mp2", Stream(kRate25, TimeCode(1)));
    const File dash = Make(dir, "-dash.mp2", Stream(kRate25, TimeCode(1)));
    CliSetup setup;
    setup.directory = dir.Path();
    const CliRun run = RunCli(With(c, pal, pal), setup);
    EXPECT_EQ(run.status, 0) << run.err;
    const File& file = c.back() == "-dash.mp2" ? dash : pal;
    EXPECT_EQ(file.Codes(),
              (std::vector<std::string>{"01:00:00:00", "01:00:00:03", "01:00:00:06"}));
  }
}

// Usage errors exit with 2 before any file is opened, with a line that names what is wrong and
// one that points to the help.
TEST(CliArguments, UsageErrorsOpenNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--fast", "keep", "F"}, "sabrel-cli: unrecognized option '--fast'"},
      {{"keep", "-x", "F"}, "sabrel-cli: invalid option -- 'x'"},
      {{"keep", "-qx", "F"}, "sabrel-cli: invalid option -- 'x'"},
      {{"keep", "F", "--progress"}, "sabrel-cli: option '--progress' requires an argument"},
      {{"keep", "--progress=sometimes", "F"},
       "sabrel-cli: invalid argument 'sometimes' for '--progress'\nValid arguments are: 'auto', "
       "'always', 'never'"},
      {{"keep", "--quiet=yes", "F"}, "sabrel-cli: option '--quiet' doesn't allow an argument"},
      {{"keep", "-"}, "sabrel-cli: '-' names no file here"},
      {{"show", "-F", "F"}, "sabrel-cli: invalid option -- 'F'"},
      {{"show", "-k", "F"}, "sabrel-cli: option '--keep-going' does not apply to show"},
      {{"list", "--progress=never", "F"}, "option '--progress' does not apply to list"},
      {{"renumber", "F"}, "sabrel-cli: unknown command 'renumber'"},
      {{"help", "renumber"}, "sabrel-cli: unknown command 'renumber'"},
      {{"\033[2J", "F"}, "unknown command '\\033[2J'"},
      {{}, "sabrel-cli: no command given"},
      {{"-q"}, "sabrel-cli: no command given"},
      {{"keep"}, "sabrel-cli: no files given"},
      {{"keep", ""}, "sabrel-cli: an empty file name"},
      {{"set"}, "sabrel-cli: set needs a start time code"},
      {{"set", "00:01:00;00", "F"}, "no drop-frame time code: a drop-frame count skips"},
      {{"set", "--drop-frame", "00:21:00:01", "F"}, "no drop-frame time code"},
      {{"set", "01:00;00:00", "F"}, "';' goes before the pictures only"},
      {{"set", "--non-drop-frame", "01:00:00;00", "F"}, "do not go together"},
      {{"set", "--drop-frame", "--non-drop-frame", "01:00:00:00", "F"}, "do not go together"},
      {{"set", "--chain", "--same-frame", "01:00:00:00", "F"}, "do not go together"},
      {{"keep", "--chain", "-k", "F"}, "'--chain' and '--keep-going' do not go together"},
      {{"ask", "--chain", "F"}, "option '--chain' does not apply to ask (only to keep and set)"},
      {{"keep", "--same-frame", "F"}, "option '--same-frame' does not apply to keep (only to set)"},
      {{"keep", "--drop-frame", "F"}, "option '--drop-frame' does not apply to keep"},
      {{"show", "-n", "F"},
       "option '--dry-run' does not apply to show (only to keep, set, ask "
       "and undo)"},
      {{"undo", "--no-undo", "F"}, "option '--no-undo' does not apply to undo"},
      {{"list", "--accept-damage", "F"},
       "option '--accept-damage' does not apply to list (only to keep, set and ask)"},
      {{"undo", "--progress=never", "F"}, "option '--progress' does not apply to undo"},
      {{"undo", "--list", "--all", "F"}, "'--list' and '--all' do not go together"},
      {{"undo", "--all", "--steps=2", "F"}, "'--all' and '--steps' do not go together"},
      {{"undo", "--steps", "0", "F"}, "invalid argument '0' for '--steps'"},
      {{"keep", "--threads=0", "F"},
       "invalid argument '0' for '--threads': a number of threads "
       "from 1 to 64"},
      {{"set", "--threads", "65", "1:00:00:00", "F"}, "invalid argument '65' for '--threads'"},
      {{"keep", "--threads=2x", "F"}, "invalid argument '2x' for '--threads'"},
      {{"list", "--threads=2", "F"}, "option '--threads' does not apply to list"},
      {{"undo", "--steps=2x", "F"}, "invalid argument '2x' for '--steps'"},
      {{"keep", "--all", "F"}, "option '--all' does not apply to keep (only to undo)"},
      // One file named twice would be rewritten twice in a chain, beyond undo's reach.
      {{"set", "--chain", "01:00:00:00", "F", "F"}, "name the same file: a chain would rewrite"},
      {{"set", "01:00:00", "F"}, "expected HH:MM:SS:FF"},
      {{"set", "01:00:00:00:00", "F"}, "got 5 fields"},
      {{"set", "aa:00:00:00", "F"}, "hours must be a number from 0 to 23"},
      {{"set", "24:00:00:00", "F"}, "hours must be a number from 0 to 23 (got \"24\")"},
      {{"set", "00:60:00:00", "F"}, "minutes must be a number from 0 to 59"},
      {{"set", "00:00:60:00", "F"}, "seconds must be a number from 0 to 59"},
      {{"set", "00:00:00:x", "F"}, "pictures must be a number"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const File pal = Make(dir, "pal.mp2", Stream(kRate25, TimeCode(1)));
    const std::vector<std::string> args = With(c.args, pal, pal);
    SCOPED_TRACE(Joined(args));
    const std::string log = dir.File("opened");
    CliSetup setup;
    setup.env = {"SABREL_OPEN_LOG=" + log};
    const CliRun run = RunCli(args, setup);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "Try 'sabrel-cli --help' for more information.\n")) << run.err;
    EXPECT_EQ(run.out, "");
    for (const std::string& path : OpenedPaths(log)) {
      EXPECT_FALSE(Contains(path, dir.Path())) << "opened " << path;
    }
    EXPECT_TRUE(pal.Unchanged());
  }
}

// A start that does not fit a file's rate fails that file, with nothing written to it: the
// batch stops there, or with --keep-going goes on with the files it fits.
TEST(CliArguments, StartThatDoesNotFitAFilesRateFailsThatFile) {
  const struct {
    const char* start;
    int rateCode;  // of the file it does not fit; the other file is at 30000/1001
    const char* message;
  } cases[] = {
      {"00:00:00:25", kRate25, "pictures must be a number from 0 to 24 at the frame rate 25 of "},
      {"00:00:00:24", kRateFilm,
       "pictures must be a number from 0 to 23 at the frame rate 24000/1001 of "},
      {"01:00:00;00", kRate25,
       "drop-frame time codes exist only at 30000/1001 and 60000/1001, not at the frame rate 25 "
       "of "},
      {"00:01:00;02", kRate5994, "no drop-frame time code at the frame rate 60000/1001 of "},
  };
  for (const auto& c : cases) {
    for (const bool keepGoing : {false, true}) {
      SCOPED_TRACE(std::string(c.start) + (keepGoing ? " -k" : ""));
      TempDir dir;
      const File misfit = Make(dir, "misfit.mp2", Stream(c.rateCode, TimeCode(1)));
      const File ntsc = Make(dir, "ntsc.mp2", Stream(kRateNtsc, TimeCode(1)));
      std::vector<std::string> args = {"set", c.start, misfit.path, ntsc.path};
      if (keepGoing) args.insert(args.begin() + 1, "-k");
      const CliRun run = RunCli(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + misfit.path + ": time code \"" + c.start +
                                        "\": " + c.message + misfit.path))
          << run.err;
      EXPECT_TRUE(Contains(run.err, "; file unchanged\n")) << run.err;
      EXPECT_TRUE(misfit.Unchanged());
      EXPECT_EQ(ntsc.Unchanged(), !keepGoing);
    }
  }
}

TEST(CliHelp, EveryHelpFitsEightyColumnsAndNamesItsOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> names;  // what the text must name
  } cases[] = {
      {{"--help"},
       {"Usage: sabrel-cli [OPTION]... COMMAND", "show FILE", "list FILE", "keep FILE",
        "set HH:MM:SS:FF FILE", "ask FILE", "help [COMMAND]", "--keep-going", "--json",
        "--progress=WHEN", "--no-progress", "--quiet", "--version", "Exit status"}},
      {{"show", "--help"}, {"Usage: sabrel-cli show", "--json", "Exit status"}},
      {{"list", "-h"}, {"Usage: sabrel-cli list", "--json", "continues"}},
      {{"keep", "--help"},
       {"Usage: sabrel-cli keep", "--keep-going", "--progress=WHEN", "summary", "128+N"}},
      {{"set", "--help"}, {"Usage: sabrel-cli set [OPTION]... HH:MM:SS:FF FILE", "--keep-going"}},
      {{"ask", "--help"}, {"Usage: sabrel-cli ask", "Enter keeps it", "--keep-going"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const std::string& name : c.names) EXPECT_TRUE(Contains(run.out, name)) << name;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_EQ(RunCli({"help", "keep"}).out, RunCli({"keep", "--help"}).out);
  EXPECT_EQ(RunCli({"help"}).out, RunCli({"--help"}).out);
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "sabrel-cli ")) << version.out;
}

// Where an error case makes its file: the folder, the run's setup, and what the file was built
// from (to read its GOP time codes back).
struct ErrorFixture {
  const TempDir& dir;
  CliSetup setup;
  StreamBuilder built;

  std::string Write(const StreamBuilder& builder, mode_t mode = 0644) {
    const std::string path = dir.File("f.mp2");
    built = builder;
    builder.WriteTo(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
};

struct ErrorCase {
  const char* label;
  std::function<std::string(ErrorFixture&)> make;  // gives the path to pass
  const char* reason;
  const char* change;  // "file unchanged", "N GOP headers already rewritten", or "" (no file)
  std::vector<std::string> codesAfter = {};  // when not empty: the GOP time codes afterwards
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.label;
}

class CliFileErrors : public testing::TestWithParam<ErrorCase> {};

// Every reason the program gives: the error line names the path, the reason in plain words
// and whether the file was changed, and the summary counts the file as failed.
TEST_P(CliFileErrors, NameThePathTheReasonAndWhetherTheFileChanged) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  ErrorFixture fixture{dir, {}, {}};
  const std::string path = c.make(fixture);
  struct stat info {};
  const bool isFile = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const std::vector<std::uint8_t> before =
      isFile ? ReadFileBytes(path) : std::vector<std::uint8_t>{};

  const CliRun run = RunCli({"keep", path}, fixture.setup);

  EXPECT_EQ(run.status, 1);
  const std::string change = *c.change == '\0' ? "" : std::string("; ") + c.change;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + path + ": " + c.reason + change + "\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: 0 converted, 0 unchanged, 1 failed, 0 not processed"))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "An Error has occurred")) << run.err;
  EXPECT_EQ(run.out, "");
  if (c.codesAfter.empty()) {
    if (isFile) {
      EXPECT_EQ(ReadFileBytes(path), before);
    }
  } else {
    EXPECT_EQ(sabrel::test::GopTimeCodesInFile(path, fixture.built), c.codesAfter);
    EXPECT_EQ(ReadFileBytes(path).size(), before.size());
  }
}

// A file whose time codes a rewrite changes, with the system refusing the calls that the
// fault shim's setting names. Its GOP headers lie far enough apart to be written one call each
// (headers close together share one).
std::function<std::string(ErrorFixture&)> Faulty(const std::string& call, int error,
                                                 const std::string& what) {
  return [=](ErrorFixture& f) {
    f.setup.env = {"SABREL_FAULT=" + call + ":" + std::to_string(error) + ":" + what};
    StreamBuilder spread;
    spread.SequenceHeader(kRate25);
    for (int i = 0; i < 3; ++i)
      spread.Gop(i == 0 ? TimeCode(1) : GopFields{}).Picture(1, 600).Picture().Picture();
    return f.Write(spread);
  };
}

INSTANTIATE_TEST_SUITE_P(
    , CliFileErrors,
    testing::Values(
        ErrorCase{"missing", [](ErrorFixture& f) { return f.dir.File("none.mp2"); },
                  "cannot be opened: no such file", "file unchanged"},
        // No file at all, so nothing to leave unchanged.
        ErrorCase{"directory", [](ErrorFixture& f) { return f.dir.Path(); }, "is a directory", ""},
        ErrorCase{"fifo",
                  [](ErrorFixture& f) {
                    ::mkfifo(f.dir.File("pipe").c_str(), 0644);
                    return f.dir.File("pipe");
                  },
                  "cannot be opened: not a regular file (a device, pipe or socket)",
                  "file unchanged"},
        ErrorCase{"read_only",
                  [](ErrorFixture& f) { return f.Write(Stream(kRate25, TimeCode(1)), 0444); },
                  "cannot be opened for writing: the file is read-only", "file unchanged"},
        ErrorCase{"link_loop",
                  [](ErrorFixture& f) {
                    EXPECT_EQ(::symlink("b", f.dir.File("a").c_str()), 0);
                    EXPECT_EQ(::symlink("a", f.dir.File("b").c_str()), 0);
                    return f.dir.File("a");
                  },
                  "cannot be opened: too many symbolic links in the path (a loop?)",
                  "file unchanged"},
        ErrorCase{"file_as_folder",
                  [](ErrorFixture& f) { return f.Write(Stream(kRate25, TimeCode(1))) + "/x.mp2"; },
                  "cannot be opened: a part of the path is not a folder", "file unchanged"},
        ErrorCase{"name_too_long",
                  [](ErrorFixture& f) { return f.dir.File(std::string(300, 'x')); },
                  "cannot be opened: the name is too long", "file unchanged"},
        ErrorCase{"empty", [](ErrorFixture& f) { return f.Write(StreamBuilder()); },
                  "the file is empty (no start code at all)", "file unchanged"},
        ErrorCase{"no_start_code",
                  [](ErrorFixture& f) { return f.Write(StreamBuilder().Fill(5000, 0x47)); },
                  "no start code at all (not an MPEG video stream)", "file unchanged"},
        ErrorCase{"pictures_only",
                  [](ErrorFixture& f) { return f.Write(StreamBuilder().Picture().Picture()); },
                  "no sequence header (so no frame rate)", "file unchanged"},
        ErrorCase{"gop_before_sequence",
                  [](ErrorFixture& f) {
                    return f.Write(StreamBuilder()
                                       .Gop(TimeCode(1))
                                       .Picture()
                                       .SequenceHeader(kRate25)
                                       .Gop(TimeCode(1))
                                       .Picture());
                  },
                  "no sequence header before the first GOP header", "file unchanged"},
        ErrorCase{"first_gop_cut_off",
                  [](ErrorFixture& f) {
                    return f.Write(
                        StreamBuilder().SequenceHeader(kRate25).StartCode(0xB8).Raw({0x08, 0x00}));
                  },
                  "a header is cut off by the end of the file", "file unchanged"},
        ErrorCase{"sequence_header_cut_off",
                  [](ErrorFixture& f) {
                    return f.Write(StreamBuilder().StartCode(0xB3).Raw({0x2D, 0x02, 0x40}));
                  },
                  "a header is cut off by the end of the file", "file unchanged"},
        ErrorCase{"later_gop_cut_off",
                  [](ErrorFixture& f) {
                    StreamBuilder cut = Stream(kRate25, TimeCode(2), 2);
                    cut.StartCode(0xB8).Raw({0x04});
                    return f.Write(cut);
                  },
                  // The first header already holds its start; only the second is written.
                  "a header is cut off by the end of the file",
                  "1 GOP header already rewritten",
                  {"02:00:00:00", "02:00:00:03"}},
        ErrorCase{"permission_denied", Faulty("open", EACCES, "f.mp2"),
                  "cannot be opened: permission denied", "file unchanged"},
        ErrorCase{"read_only_file_system", Faulty("open-rw", EROFS, "f.mp2"),
                  "cannot be opened for writing: the file system is read-only", "file unchanged"},
        ErrorCase{"immutable", Faulty("open-rw", EPERM, "f.mp2"),
                  "cannot be opened for writing: not permitted (is the file immutable or "
                  "append-only?)",
                  "file unchanged"},
        ErrorCase{"running_program", Faulty("open-rw", ETXTBSY, "f.mp2"),
                  "cannot be opened for writing: the file is a program that is running",
                  "file unchanged"},
        // The first write of a rewrite is the undo journal's (see CliUndo for its failures).
        ErrorCase{"disk_full", Faulty("pwrite", ENOSPC, "1"),
                  "writing a time code failed: no space left on the device", "file unchanged"},
        ErrorCase{"quota", Faulty("pwrite", EDQUOT, "1"),
                  "writing a time code failed: the disk quota is used up", "file unchanged"},
        ErrorCase{"device_fails_writing",
                  // The first header already holds its start; the second is written, the third
                  // fails.
                  Faulty("pwrite", EIO, "2"),
                  "writing a time code failed: input/output error (the device or the network "
                  "failed)",
                  "1 GOP header already rewritten",
                  {"01:00:00:00", "01:00:00:03", "00:00:00:00"}},
        ErrorCase{"device_fails_reading", Faulty("pread", EIO, "0"),
                  "reading failed: input/output error (the device or the network failed)",
                  "file unchanged"},
        ErrorCase{"reason_from_the_system", Faulty("open", ENOTRECOVERABLE, "f.mp2"),
                  "cannot be opened: state not recoverable", "file unchanged"},
        // A real limit: a time code beyond it is found before the first write, which would
        // otherwise fail (or kill the program with SIGXFSZ) halfway.
        ErrorCase{"file_size_limit",
                  [](ErrorFixture& f) {
                    const std::string path = f.Write(Stream(kRate25, TimeCode(1), 1));
                    sabrel::test::WriteFileBytesAt(
                        path, 2 << 20, StreamBuilder().Gop(GopFields{}).Picture().Data());
                    f.setup.fileSizeLimit = 1 << 20;
                    return path;
                  },
                  "a time code to rewrite lies at byte 2097159, beyond the file size limit of "
                  "1048576 bytes (ulimit -f)",
                  "file unchanged",
                  {"01:00:00:00"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

// The batch stops at a failing file and names the rest; --keep-going goes on with them and
// still exits with 1. Either way the summary line says how each file ended.
TEST(CliBatch, KeepGoingConvertsTheFilesAfterAFailingOne) {
  for (const bool keepGoing : {false, true}) {
    SCOPED_TRACE(keepGoing ? "--keep-going" : "stop at the first failure");
    TempDir dir;
    const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
    const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(3)));
    ::chmod(b.path.c_str(), 0444);
    std::vector<std::string> args = {"keep", a.path, b.path, c.path};
    if (keepGoing) args.insert(args.begin() + 1, "--keep-going");

    const CliRun run = RunCli(args);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(a.Codes(), Hours(1));
    EXPECT_TRUE(b.Unchanged());
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + b.path + ": cannot be opened for writing"))
        << run.err;
    if (keepGoing) {
      EXPECT_EQ(c.Codes(), Hours(3));
      // Its first GOP header already holds its own start: two of three are written.
      EXPECT_TRUE(Contains(run.out, "[3/3] " + c.path + ": 2 of 3 GOP headers rewritten"))
          << run.out;
      EXPECT_FALSE(Contains(run.err, "not processed:")) << run.err;
      EXPECT_TRUE(
          Contains(run.err, "sabrel-cli: 2 converted, 0 unchanged, 1 failed, 0 not processed\n"))
          << run.err;
    } else {
      EXPECT_TRUE(c.Unchanged());
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: not processed: " + c.path + "\n")) << run.err;
      EXPECT_TRUE(
          Contains(run.err, "sabrel-cli: 1 converted, 0 unchanged, 1 failed, 1 not processed\n"))
          << run.err;
    }
  }
}

// set --keep-going: a first file that fails its read pass hands the start over to the next
// one, whose rate then turns the start into a frame number.
TEST(CliBatch, KeepGoingSetCountsTheStartAtTheFirstFileThatCanBeRead) {
  TempDir dir;
  const File ntsc = Make(dir, "ntsc.mp2", Stream(kRateNtsc, TimeCode(5)));
  const File pal = Make(dir, "pal.mp2", Stream(kRate25, TimeCode(5)));
  const CliRun run = RunCli(
      {"set", "--same-frame", "-k", "00:00:00:29", dir.File("none.mp2"), ntsc.path, pal.path});
  EXPECT_EQ(run.status, 1);
  // 29 pictures fit 30000/1001; at 25 the same frame number is 00:00:01:04.
  EXPECT_EQ(ntsc.Codes(), (std::vector<std::string>{"00:00:00:29", "00:00:01:02", "00:00:01:05"}));
  EXPECT_EQ(pal.Codes(), (std::vector<std::string>{"00:00:01:04", "00:00:01:07", "00:00:01:10"}));
  EXPECT_TRUE(Contains(run.err, "2 converted, 0 unchanged, 1 failed, 0 not processed")) << run.err;
}

// set: every file starts at the time code given, counted at its own rate.
TEST(CliBatch, SetGivesEveryFileTheStartAtItsOwnRate) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(0, 0, 0, 7)));
  const File b = Make(dir, "b.mp2", Stream(kRateNtsc, TimeCode(5)));

  const CliRun run = RunCli({"set", "01:00:00:00", a.path, b.path});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(a.Codes(), Hours(1));
  EXPECT_EQ(b.Codes(), Hours(1));
  // No progress when stderr is no terminal, and no warning: only the summary.
  EXPECT_EQ(run.err, "sabrel-cli: 2 converted, 0 unchanged, 0 failed, 0 not processed\n");
  EXPECT_TRUE(Contains(run.out, "[2/2] " + b.path + ": 3 GOP headers rewritten from 01:00:00:00"))
      << run.out;
}

// set --same-frame: one frame number for all files, taken at the first file's rate (90000 at
// 25 is 00:50:00:00 at the nominal 30 of 30000/1001), with a warning where a rate differs.
TEST(CliBatch, SameFrameUsesTheFirstFilesFrameNumberForEveryFile) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(0, 0, 0, 7)));
  const File b = Make(dir, "b.mp2", Stream(kRateNtsc, TimeCode(5)));
  const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(5)));

  const CliRun run = RunCli({"set", "--same-frame", "01:00:00:00", a.path, b.path, c.path});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(a.Codes(), Hours(1));
  EXPECT_EQ(b.Codes(), (std::vector<std::string>{"00:50:00:00", "00:50:00:03", "00:50:00:06"}));
  EXPECT_EQ(c.Codes(), Hours(1));
  EXPECT_EQ(run.err, "sabrel-cli: " + b.path +
                         ": warning: its frame rate 30000/1001 differs from the first file's 25: "
                         "the same frame number 90000 starts it at 00:50:00:00\n"
                         "sabrel-cli: 3 converted, 0 unchanged, 0 failed, 0 not processed\n");
  EXPECT_TRUE(Contains(run.out, "[2/3] " + b.path + ": 3 GOP headers rewritten from 00:50:00:00"))
      << run.out;

  const CliRun quiet = RunCli({"-q", "keep", a.path, b.path});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// Names are passed one by one: "; " in a name is just part of it.
TEST(CliBatch, NamesHoldingTheDialogsSeparatorAreFiles) {
  TempDir dir;
  const File a = Make(dir, "x; y.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(dir, "x", Stream(kRate25, TimeCode(2)));
  const CliRun run = RunCli({"keep", a.path, b.path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(a.Codes(), Hours(1));
  EXPECT_EQ(b.Codes(), Hours(2));
  EXPECT_TRUE(Contains(run.out, "[1/2] " + a.path + ": 2 of 3 GOP headers rewritten")) << run.out;
}

TEST(CliBatch, CountsReadRightInTheSingular) {
  TempDir dir;
  const File one =
      Make(dir, "one.mp2", StreamBuilder().SequenceHeader(kRate25).Gop(TimeCode(1)).Picture());
  StreamBuilder cut = Stream(kRate25, TimeCode(1), 1);
  cut.StartCode(0xB8).Raw({0x04});
  const File broken = Make(dir, "cut.mp2", cut);

  const CliRun keep = RunCli({"set", "02:00:00:00", one.path});
  EXPECT_TRUE(Contains(keep.out, "[1/1] " + one.path + ": 1 GOP header rewritten from"))
      << keep.out;
  EXPECT_TRUE(Contains(keep.err, "1 converted, 0 unchanged, 0 failed, 0 not processed"))
      << keep.err;
  const CliRun list = RunCli({"list", one.path});
  EXPECT_TRUE(Contains(list.out, "1 GOP header, 1 picture, frame rate 25: continuous")) << list.out;
  const CliRun failed = RunCli({"set", "02:00:00:00", broken.path});
  EXPECT_TRUE(Contains(failed.err, "; 1 GOP header already rewritten\n")) << failed.err;
}

TEST(CliBatch, AskKeepsOnEnterReasksWrongAnswersAndCancelsOnQ) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(3)));
  const File d = Make(dir, "d.mp2", Stream(kRate25, TimeCode(4)));

  // a: Enter keeps 01:00:00:00. b: two wrong answers, then 05:00:00:00. c: q.
  CliSetup setup;
  setup.input = "\n25:00:00:00\n00:00:00:25\n05:00:00:00\nq\n";
  const CliRun run = RunCli({"ask", a.path, b.path, c.path, d.path}, setup);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(a.Codes(), Hours(1));
  EXPECT_EQ(b.Codes(), Hours(5));
  EXPECT_TRUE(c.Unchanged());
  EXPECT_TRUE(d.Unchanged());
  EXPECT_TRUE(Contains(run.err, "current time code 02:00:00:00")) << run.err;
  EXPECT_TRUE(Contains(run.err, "hours must be a number from 0 to 23")) << run.err;
  EXPECT_TRUE(Contains(run.err, "pictures must be a number from 0 to 24")) << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + c.path + ": cancelled; file unchanged\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: not processed: " + d.path)) << run.err;
  EXPECT_TRUE(Contains(run.err, "2 converted, 0 unchanged, 0 failed, 2 not processed")) << run.err;
}

TEST(CliBatch, AskCancelsAtTheEndOfInput) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const CliRun run = RunCli({"ask", a.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(a.Unchanged());
}

// An endless line (a stray pipe) is read and dropped beyond what an answer can hold: it is a
// wrong answer like any other, and the next line is taken.
TEST(CliBatch, AskDropsWhatAnOverlongLineHoldsBeyondAnAnswer) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  CliSetup setup;
  setup.input = std::string(1 << 20, 'x') + "\n02:00:00:00\n";
  const CliRun run = RunCli({"ask", a.path}, setup);
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 400);
  EXPECT_EQ(a.Codes(), Hours(2));
  EXPECT_LT(run.err.size(), 4096u) << "the echo of the long line is cut";
}

TEST(CliBatch, ProgressLineOnATerminalOrWhenAskedFor) {
  TempDir dir;
  const File file = Make(dir, "p.mp2", Stream(kRate25, TimeCode(1)));

  const CliRun shown = RunCliOnTerminal({"keep", file.path});
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(Contains(shown.err, "[1/1] " + file.path)) << shown.err;
  EXPECT_TRUE(Contains(shown.err, "%")) << shown.err;

  for (const char* option : {"--no-progress", "--progress=never", "--quiet"}) {
    const CliRun hidden = RunCliOnTerminal({option, "keep", file.path});
    EXPECT_EQ(hidden.status, 0);
    EXPECT_FALSE(Contains(hidden.err, "%")) << option << hidden.err;
  }
  const CliRun always = RunCli({"--progress=always", "keep", file.path});
  EXPECT_TRUE(Contains(always.err, "\r[1/1] " + file.path)) << always.err;
}

TEST(CliShow, GivesTheFirstTimeCodeAndRate) {
  TempDir dir;
  StreamBuilder drop;
  GopFields tenMinutes = TimeCode(0, 10);
  tenMinutes.dropFrame = true;
  drop.SequenceHeader(kRateNtsc).Gop(tenMinutes).Picture();
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1, 2, 3, 4)));
  const File b = Make(dir, "b.mp2", drop);
  const File c = Make(dir, "c.mp2", StreamBuilder().SequenceHeader(kRate25).Picture());

  const CliRun run = RunCli({"show", a.path, b.path, c.path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, a.path +
                                    ": 01:02:03:04 at 25 fps (frame 93079), elementary stream; "
                                    "keep writes 01:02:03:04\n"))
      << run.out;
  // 00:10:00;00 drop-frame is picture 17982, and keep keeps it drop-frame.
  EXPECT_TRUE(Contains(run.out, b.path +
                                    ": 00:10:00;00 at 30000/1001 fps (frame 17982), elementary "
                                    "stream; keep writes 00:10:00;00\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, c.path + ": no GOP header, frame rate 25, elementary stream"))
      << run.out;
  EXPECT_TRUE(a.Unchanged() && b.Unchanged() && c.Unchanged());
}

// show and list judge a file alike: what show refuses, list refuses with the same reason
// (after listing what it could), and what show takes, list takes.
TEST(CliShow, ShowAndListAgreeOnFilesWithoutAVideoStream) {
  const struct {
    const char* label;
    StreamBuilder builder;
    const char* reason;  // "" when both take the file
    bool anyGop;         // list has GOP headers to show before its error
  } cases[] = {
      {"empty", StreamBuilder(), "the file is empty (no start code at all)", false},
      {"no start code", StreamBuilder().Fill(3000, 0x47), "no start code at all", false},
      {"pictures only", StreamBuilder().Picture(), "no sequence header (so no frame rate)", false},
      {"GOP header only", StreamBuilder().Gop(TimeCode(1)).Picture(),
       "no sequence header before the first GOP header", true},
      {"GOP before sequence",
       StreamBuilder().Gop(TimeCode(1)).Picture().SequenceHeader(kRate25).Gop(TimeCode(1)),
       "no sequence header before the first GOP header", true},
      {"another container",
       StreamBuilder()
           .Raw({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k',
                 'a'})
           .SequenceHeader(kRate25)
           .Gop(TimeCode(1)),
       "a Matroska file: only MPEG elementary, program and transport streams", false},
      {"no GOP header", StreamBuilder().SequenceHeader(kRate25).Picture(), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File file = Make(dir, "f.mp2", c.builder);
    for (const char* command : {"show", "list"}) {
      SCOPED_TRACE(command);
      const CliRun run = RunCli({command, file.path});
      const std::string reason = c.reason;
      EXPECT_EQ(run.status, reason.empty() ? 0 : 1);
      if (reason.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + file.path + ": " + reason)) << run.err;
        // Neither ever writes: no word of the file being changed or not.
        EXPECT_FALSE(Contains(run.err, "unchanged")) << run.err;
        // Nothing to list: no table and no summary that would read as an empty stream.
        if (!c.anyGop) {
          EXPECT_EQ(run.out, "");
        }
      }
    }
  }
}

TEST(CliList, ShowsEveryGopHeaderAndWhetherItContinues) {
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
  const File file = Make(dir, "l.mp2", builder);
  const std::vector<std::uint64_t>& offsets = builder.GopOffsets();

  const CliRun run = RunCli({"list", file.path});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string lines[] = {
      std::to_string(offsets[0] - 4) + "  01:00:00:00  closed",
      std::to_string(offsets[1] - 4) + "  01:00:00:02  -",
      std::to_string(offsets[2] - 4) + "  01:00:00:09  broken",
  };
  for (const std::string& line : lines) EXPECT_TRUE(Contains(run.out, line)) << line << run.out;
  EXPECT_TRUE(Contains(run.out, "2  continues")) << run.out;
  EXPECT_TRUE(Contains(run.out, "2  jumps by +5 pictures")) << run.out;
  // The last line names its file, so that a search through the listings of many files tells
  // which one it was.
  EXPECT_TRUE(Contains(run.out, file.path +
                                    ": 3 GOP headers, 5 pictures, frame rate 25: 1 break in "
                                    "continuity, every time code valid\n"))
      << run.out;
}

// A listing that stops short of the end of the file says where and why in its last line, so
// that its sums are not taken for the whole file's; its error line says no more than why.
TEST(CliList, ALastLineCutShortSaysWhereTheListingStoppedAndWhy) {
  StreamBuilder cut;
  cut.SequenceHeader(kRate25).Gop(TimeCode(1)).Picture().Gop(TimeCode(1, 0, 0, 1)).Picture();
  const std::uint64_t cutAt = cut.Size();
  cut.StartCode(0xB8).Raw({0x04, 0x08});
  StreamBuilder video;
  video.SequenceHeader(kRate25);
  for (int g = 0; g < 6; ++g) video.Gop(TimeCode(1, 0, g)).Picture(8, 150).Picture(8, 150);
  sabrel::test::MuxOptions options;
  options.kind = sabrel::test::MuxKind::Transport188;
  std::vector<std::uint8_t> damaged = sabrel::test::Mux(video.Data(), options).bytes;
  const std::uint64_t syncAt = damaged.size() / 188 / 2 * 188;
  damaged[syncAt] = 0x46;
  const struct {
    const char* label;
    StreamBuilder builder;
    std::string reason;
  } cases[] = {
      {"elementary stream", cut,
       "listing stopped at byte " + std::to_string(cutAt) +
           " (a header is cut off by the end of the file); before it: 2 GOP headers, 2 pictures"},
      {"transport stream", StreamBuilder().Raw(damaged),
       "listing stopped at byte " + std::to_string(syncAt) +
           " (damaged transport stream: the packet sync is lost at byte " + std::to_string(syncAt) +
           "); before it: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File file = Make(dir, "l.mp2", c.builder);
    const CliRun run = RunCli({"list", file.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, file.path + ": " + c.reason)) << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const CliRun json = RunCli({"list", "--json", file.path});
    const std::size_t stopped = c.label == std::string("elementary stream") ? cutAt : syncAt;
    EXPECT_TRUE(Contains(json.out, "\"stopped_at\":" + std::to_string(stopped) + "}")) << json.out;
  }
}

// Time codes follow on when they count whole pictures per second at the rate rounded up, and
// at 30000/1001 with the drop-frame flag skip pictures 0 and 1 at most minute starts.
TEST(CliList, CountsTimeCodesAtTheirNominalRate) {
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
      {"one picture back", kRate25, TimeCode(0, 0, 0, 20), 2, TimeCode(0, 0, 0, 21),
       "jumps by -1 picture"},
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
    const File file = Make(dir, "l.mp2", builder);

    const CliRun run = RunCli({"list", file.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, std::to_string(c.pictures) + "  " + c.continuity + "\n"))
        << run.out;
  }
}

}  // namespace
