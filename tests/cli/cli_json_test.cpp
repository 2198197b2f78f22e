// Names with any bytes and the JSON of every command: the JSON parses whatever the names hold,
// carries the documented keys, and gives back the exact bytes of a name that is not UTF-8;
// text output shows such names escaped, never raw control characters.
#include "tests/cli/cli_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/movie_writer.h"
#include "tests/support/test_muxer.h"

namespace {

using namespace cli_test;

// One file name and the three forms it takes in output. The JSON and the text tests both run the
// whole table, so a new row has to be right for both.
struct NameCase {
  const char* label;
  std::string name;    // the file's name in the test folder
  std::string inJson;  // how "path" ends in the JSON
  bool hex;            // path_hex given
  std::string shown;   // how the name ends in text output
};

// A JSON string can carry any valid UTF-8, so control characters come back from the parser as they
// went in and need no path_hex. Bytes that are not UTF-8 cannot be carried: \xff and \xfe each
// come back as U+FFFD (EF BF BD), and path_hex keeps the real bytes. Text output escapes per byte
// in octal, so U+009B, stored as C2 9B, shows as \302\233. Its literal is split because a hex
// escape runs on over hex digits and would swallow the 2 that follows.
const NameCase kNames[] = {
    {"spaces", "my file.mp2", "my file.mp2", false, "my file.mp2"},
    {"dialog separator", "a; b.mp2", "a; b.mp2", false, "a; b.mp2"},
    {"newline", "two\nlines.mp2", "two\nlines.mp2", false, "two\\nlines.mp2"},
    {"escape sequence", "\033[31mred.mp2", "\033[31mred.mp2", false, "\\033[31mred.mp2"},
    {"C1 control",
     "csi\xc2\x9b"
     "2J.mp2",
     "csi\xc2\x9b"
     "2J.mp2",
     false, "csi\\302\\2332J.mp2"},
    {"not UTF-8", "bad\xff\xfe.mp2", "bad\xef\xbf\xbd\xef\xbf\xbd.mp2", true, "bad\\377\\376.mp2"},
    {"UTF-8", "caf\xc3\xa9.mp2", "caf\xc3\xa9.mp2", false, "caf\xc3\xa9.mp2"},
};

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first: with a longer end the subtraction would wrap around and compare
  // would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Two lowercase digits a byte, high half first, so \xff gives "ff".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: where char is signed, 0xFF would be negative and index before
  // the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// No byte of the text could steer a terminal: nothing below 0x20 but the line ends, no DEL,
// no C1 control.
bool Harmless(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Line ends pass here, so a raw newline inside a name is not caught by this check; the text
    // test finds it by looking for the escaped name. A tab is refused.
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) return false;
    // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so the byte after C2 decides: C2 9B is
    // refused, while C2 A0 and the C3 A9 of an accented e pass.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

// Looks for presence, not value: a key holding null passes. A missing key does not end the loop,
// so one run reports all that are absent.
void ExpectKeys(const Json& object, const std::vector<const char*>& keys) {
  for (const char* key : keys) EXPECT_TRUE(object.contains(key)) << key << " in " << object.dump();
}

// Asked of the missing file's object as well as the good one's, in every command: a script can
// read the same keys whether or not the file was opened.
const std::vector<const char*> kHeadKeys = {
    "path",      "status",          "error",       "container",  "container_kind",
    "video_pid", "video_stream_id", "packet_size", "other_video"};
// Asked on top of the head keys where CommandCase::batch is set (keep, set and ask), again of the
// failed file too.
const std::vector<const char*> kBatchKeys = {"dry_run",
                                             "changed",
                                             "frame_rate",
                                             "frame_rate_text",
                                             "stored_time_code",
                                             "start_time_code",
                                             "start_frame",
                                             "drop_frame",
                                             "first_written",
                                             "last_written",
                                             "gops_met",
                                             "gops_changed",
                                             "gops_rewritten",
                                             "pictures",
                                             "losses",
                                             "loss_count",
                                             "gops_cut_by_losses",
                                             "gops_cut_by_losses_count",
                                             "warnings",
                                             "same_file_as",
                                             "container_fields_met",
                                             "container_fields_changed",
                                             "container_fields_rewritten"};

// One command line to run against the name table. batch selects both the extra keys and which
// counts the summary must hold.
struct CommandCase {
  const char* label;
  std::vector<std::string> args;  // then the files: the named one, and a missing one
  std::string input;
  std::string status;  // of the named file
  bool batch;
};

// The status is "converted" even for keep, which leaves the start alone: the later GOPs of Stream
// read 00:00:00:00 and have to be rewritten to follow the first.
const CommandCase kCommands[] = {
    {"show", {"show"}, "", "ok", false},
    {"list", {"list"}, "", "ok", false},
    {"keep", {"keep", "-k"}, "", "converted", true},
    {"set", {"set", "--keep-going", "02:00:00:00"}, "", "converted", true},
    {"ask", {"ask", "-k"}, "03:00:00:00\n", "converted", true},
};

// Every command, every name: one document, one object per file in the order given, the
// named file and the missing one each with their status, and the summary.
TEST(CliJson, EveryCommandGivesOneDocumentForAnyName) {
  for (const CommandCase& command : kCommands) {
    for (const NameCase& name : kNames) {
      SCOPED_TRACE(std::string(command.label) + ", " + name.label);
      // A new folder for each pair, so a file rewritten by keep, set or ask is not met again by
      // the next command.
      TempDir dir;
      const File file = Make(dir, name.name, Stream(kRate25, TimeCode(1)));
      const std::string missing = dir.File(name.name + ".none");
      std::vector<std::string> args = command.args;
      // --json goes in front of the command, which moves the command to args[1]; the check of
      // doc["command"] below relies on that.
      args.insert(args.begin(), "--json");
      args.push_back(file.path);
      args.push_back(missing);
      CliSetup setup;
      setup.input = command.input;

      const CliRun run = RunCli(args, setup);
      // The missing file alone makes the status 1, though the file before it succeeded.
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Harmless(run.err)) << run.err;
      // This also asks that the JSON hold U+009B as an escape, since its raw bytes C2 9B would be
      // refused here, while the parsed path must still end in those bytes.
      EXPECT_TRUE(Harmless(run.out)) << run.out;
      const Json doc = ParseJson(run.out);
      ASSERT_TRUE(doc.is_object());
      EXPECT_EQ(doc["command"], args[1]);
      ASSERT_EQ(doc["files"].size(), 2u);
      const Json& ok = doc["files"][0];
      const Json& failed = doc["files"][1];
      ExpectKeys(ok, kHeadKeys);
      ExpectKeys(failed, kHeadKeys);
      if (command.batch) {
        ExpectKeys(ok, kBatchKeys);
        ExpectKeys(failed, kBatchKeys);
      }
      EXPECT_TRUE(EndsWith(ok["path"], name.inJson)) << ok["path"];
      // For a name that is valid UTF-8 the key is left out altogether, not set to null.
      EXPECT_EQ(ok.contains("path_hex"), name.hex);
      if (name.hex) {
        // The hex covers the whole path as given on the command line, folder included, not just
        // the name.
        EXPECT_EQ(ok["path_hex"], Hex(file.path));
      }
      EXPECT_EQ(ok["status"], command.status);
      EXPECT_TRUE(ok["error"].is_null());
      EXPECT_EQ(failed["status"], "failed");
      EXPECT_EQ(failed["error"], "cannot be opened: no such file");
      if (name.hex) {
        // The missing name is the same one with ".none" added, so its bad bytes need path_hex too,
        // even though no such file was opened.
        EXPECT_EQ(failed["path_hex"], Hex(missing));
      }

      const Json& summary = doc["summary"];
      EXPECT_EQ(summary["total"], 2);
      EXPECT_EQ(summary["failed"], 1);
      EXPECT_EQ(summary["not_processed"], 0);
      EXPECT_EQ(summary["outcome"], "failed");
      EXPECT_EQ(summary["exit_status"], 1);
      // The batch commands split their successes into converted and unchanged; show and list count
      // them as ok.
      if (command.batch) {
        EXPECT_EQ(summary["converted"], 1);
        EXPECT_EQ(summary["unchanged"], 0);
      } else {
        EXPECT_EQ(summary["ok"], 1);
      }
    }
  }
}

// Beside the container's words, the same for scripts: its kind, the video stream followed
// (a PID or a stream id), the packet size, and the other video streams (none here).
TEST(CliJson, ContainerKeysNameTheKindTheVideoStreamAndThePacketSize) {
  StreamBuilder video;
  video.SequenceHeader(kRate25);
  for (int g = 0; g < 3; ++g) video.Gop(TimeCode(1, 0, g)).Picture(4, 100).Picture(4, 100);
  // Wraps the muxed bytes in a StreamBuilder, so that Make can write them just as it writes the
  // elementary stream.
  const auto muxed = [&](sabrel::test::MuxKind kind) {
    sabrel::test::MuxOptions options;
    options.kind = kind;
    return StreamBuilder().Raw(sabrel::test::Mux(video.Data(), options).bytes);
  };
  // A null expectation means the key is present but does not apply: a program stream has a stream
  // id and no PID or packet size, a transport stream the reverse. An empty array for other_video
  // says there are no others, while null, as for the container of kind "other", says nothing is
  // known of them.
  const struct {
    const char* label;
    StreamBuilder file;
    Json kind, pid, streamId, packetSize, others;
  } cases[] = {
      {"elementary", video, "elementary", nullptr, nullptr, nullptr, Json::array()},
      {"program", muxed(sabrel::test::MuxKind::ProgramMpeg2), "program", nullptr, 0xE0, nullptr,
       Json::array()},
      {"transport", muxed(sabrel::test::MuxKind::Transport188), "transport", 0x100, nullptr, 188,
       Json::array()},
      {"m2ts", muxed(sabrel::test::MuxKind::Transport192), "transport", 0x100, nullptr, 192,
       Json::array()},
      {"quicktime",
       StreamBuilder().Raw(
           sabrel::test::WrapMovie(video.Data(), sabrel::test::MovieOptions()).bytes),
       "quicktime", nullptr, nullptr, nullptr, Json::array()},
      {"another container",
       StreamBuilder().Raw({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o',
                            's', 'k', 'a'}),
       "other", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File file = Make(dir, "f", c.file);
    // keep comes last, so show and list read the file before anything can rewrite it. The exit
    // status is not looked at, as the keys are what is tested.
    for (const char* command : {"show", "list", "keep"}) {
      SCOPED_TRACE(command);
      const Json object = ParseJson(RunCli({"--json", command, file.path}).out)["files"][0];
      EXPECT_EQ(object["container_kind"], c.kind);
      EXPECT_EQ(object["video_pid"], c.pid);
      EXPECT_EQ(object["video_stream_id"], c.streamId);
      EXPECT_EQ(object["packet_size"], c.packetSize);
      EXPECT_EQ(object["other_video"], c.others);
    }
  }
  // A file never opened has none of them.
  const Json missing = ParseJson(RunCli({"--json", "show", "/nonexistent/f"}).out)["files"][0];
  // Null rather than "other": that kind is for a file that was opened and whose container is not
  // one of those handled.
  EXPECT_TRUE(missing["container_kind"].is_null());
  EXPECT_TRUE(missing["other_video"].is_null());
}

TEST(CliJson, BatchFileCarriesItsStartRateAndGopCounts) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRateNtsc, TimeCode(1)));
  // No GOP header at all, so there is nothing to write: the file counts as unchanged and the run
  // still exits with 0.
  const File b = Make(dir, "b.mp2", StreamBuilder().SequenceHeader(kRate25).Picture());
  const CliRun run = RunCli({"--json", "keep", a.path, b.path});
  EXPECT_EQ(run.status, 0) << run.err;
  const Json doc = ParseJson(run.out);
  const Json& converted = doc["files"][0];
  EXPECT_EQ(converted["status"], "converted");
  EXPECT_EQ(converted["changed"], true);
  EXPECT_EQ(converted["start_time_code"], "01:00:00:00");
  EXPECT_EQ(converted["start_frame"], 108000);  // one hour at the nominal 30
  EXPECT_DOUBLE_EQ(converted["frame_rate"].get<double>(), 30000.0 / 1001.0);
  EXPECT_EQ(converted["frame_rate_text"], "30000/1001");
  // The first GOP header already holds the file's own start, so it is not written.
  EXPECT_EQ(converted["gops_met"], 3);
  // GOPs two and three read 00:00:00:00 and, with three pictures to a GOP, belong at 01:00:00:03
  // and 01:00:00:06, which makes two changes out of three met.
  EXPECT_EQ(converted["gops_changed"], 2);
  EXPECT_EQ(converted["gops_rewritten"], 2);
  const Json& unchanged = doc["files"][1];
  EXPECT_EQ(unchanged["status"], "unchanged");
  EXPECT_EQ(unchanged["changed"], false);
  EXPECT_EQ(unchanged["gops_rewritten"], 0);
  EXPECT_EQ(doc["summary"]["converted"], 1);
  EXPECT_EQ(doc["summary"]["unchanged"], 1);
  EXPECT_EQ(doc["summary"]["outcome"], "completed");
  // The per-file lines give way to the JSON; the summary line stays on stderr.
  EXPECT_EQ(run.err, "sabrel-cli: 1 converted, 1 unchanged, 0 failed, 0 not processed\n");
}

// A batch that stops: the failed file, then one object for every file not processed.
TEST(CliJson, StoppedBatchNamesEveryFileItLeft) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(3)));
  const File d = Make(dir, "d.mp2", Stream(kRate25, TimeCode(4)));
  CliSetup setup;
  setup.input = "\n";  // a: Enter; the end of input then cancels at c
  const CliRun ask = RunCli({"--json", "ask", a.path, c.path, d.path}, setup);
  EXPECT_EQ(ask.status, 1);
  const Json doc = ParseJson(ask.out);
  ASSERT_EQ(doc["files"].size(), 3u);
  EXPECT_EQ(doc["files"][0]["status"], "converted");
  EXPECT_EQ(doc["files"][1]["status"], "cancelled");
  EXPECT_EQ(doc["files"][2]["status"], "not_processed");
  EXPECT_EQ(doc["summary"]["outcome"], "cancelled");
  // The summary counts the cancelled file along with the one after it, so it says 2 although a
  // single file has the status "not_processed".
  EXPECT_EQ(doc["summary"]["not_processed"], 2);

  // Without -k the first failure ends the batch, so a.mp2 is not reached.
  const CliRun keep = RunCli({"--json", "keep", dir.File("none"), a.path});
  const Json stopped = ParseJson(keep.out);
  ASSERT_EQ(stopped["files"].size(), 2u);
  EXPECT_EQ(stopped["files"][0]["status"], "failed");
  EXPECT_EQ(stopped["files"][1]["status"], "not_processed");
  // The error belongs to the file that failed; those left behind it carry none.
  EXPECT_TRUE(stopped["files"][1]["error"].is_null());
}

TEST(CliJson, ListGivesEveryGopHeader) {
  TempDir dir;
  // The first GOP holds two pictures, so the next should read 01:00:00:02. It reads 01:00:00:09,
  // which gives the jump of 7 and the one break expected below.
  GopFields broken = TimeCode(1, 0, 0, 9);
  broken.brokenLink = true;
  StreamBuilder builder;
  builder.SequenceHeader(kRate25).Gop(TimeCode(1)).Picture().Picture().Gop(broken).Picture();
  const File file = Make(dir, "l.mp2", builder);
  // Here --json follows the command, where the other tests put it in front; both orders are
  // accepted.
  const CliRun run = RunCli({"list", "--json", file.path});
  EXPECT_EQ(run.status, 0);
  const Json doc = ParseJson(run.out);
  const Json& listed = doc["files"][0];
  EXPECT_EQ(listed["gop_count"], 2);
  EXPECT_EQ(listed["pictures"], 3);
  ASSERT_EQ(listed["gops"].size(), 2u);
  // The first GOP has none before it to continue, so the answer is null and not false.
  EXPECT_EQ(listed["gops"][0]["continues"], nullptr);
  // The whole object is compared, so a key added to or dropped from the list output fails here,
  // while key order does not matter. The frame is 3600 * 25 + 9 = 90009. The offset expected is 4
  // bytes, the length of a start code, before the one the builder records.
  EXPECT_EQ(listed["gops"][1],
            Json::parse(R"({"offset":)" + std::to_string(builder.GopOffsets()[1] - 4) +
                        R"(,"time_code":"01:00:00:09","frame":90009,"drop_frame":false,)"
                        R"("closed_gop":false,"broken_link":true,"pictures_since_previous":2,)"
                        R"("frame_rate":25,"continues":false,"jump":7,"valid":true,)"
                        R"("problems":null})"));
  EXPECT_EQ(listed["breaks"], 1);
  EXPECT_EQ(listed["invalid_time_codes"], 0);
}

// Text output: every name is shown escaped, in the lines on stdout and on stderr alike.
TEST(CliNames, TextOutputShowsNamesEscaped) {
  for (const NameCase& name : kNames) {
    SCOPED_TRACE(name.label);
    TempDir dir;
    const File file = Make(dir, name.name, Stream(kRate25, TimeCode(1)));
    // The "x" goes in front so that the missing name still ends in the shown form. The File is
    // built by hand, without Make, so nothing is written to disk.
    const File missing{dir.File("x" + name.name), {}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", file.path, missing.path},
          std::vector<std::string>{"list", file.path, missing.path},
          std::vector<std::string>{"keep", "-k", file.path, missing.path}}) {
      const CliRun run = RunCli(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Harmless(run.out)) << run.out;
      EXPECT_TRUE(Harmless(run.err)) << run.err;
      // The slash and the colon pin down the whole name: one that was cut short, or printed with
      // its raw newline, would not match.
      EXPECT_TRUE(Contains(run.out, "/" + name.shown + ":")) << run.out;
      // The failed file is reported on stderr and the good one on stdout, so the escaping is
      // checked on both streams.
      EXPECT_TRUE(Contains(run.err, "/x" + name.shown + ": cannot be opened")) << run.err;
    }
  }
}

}  // namespace
