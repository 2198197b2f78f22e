// Undo through the real binary: every rewrite is journalled before its first write, so undo
// gives the file back byte for byte, after a whole rewrite, after runs stopped by Ctrl+C or
// killed among their writes and the retry that completed them, and back through a history of
// rewrites; a file that is not the one rewritten, or a journal that is not whole, is refused
// with nothing written; one file named twice is rewritten once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_muxer.h"

namespace {

using namespace cli_test;
using Json = nlohmann::json;
using sabrel::test::ReadFileBytes;
using sabrel::test::WriteFileBytes;
using sabrel::test::WriteFileBytesAt;
using Bytes = std::vector<std::uint8_t>;

// Each test keeps its journals in a folder of its own.
struct Journalled {
  TempDir dir;
  std::string state = dir.File("state");
  std::string folder = state + "/sabrel";
  CliSetup Setup(std::vector<std::string> env = {}) const {
    CliSetup setup;
    setup.env = std::move(env);
    setup.env.push_back("XDG_STATE_HOME=" + state);
    return setup;
  }
  CliRun Run(const std::vector<std::string>& args) const { return RunCli(args, Setup()); }
  // The journal files, by name.
  std::vector<std::string> Journals() const {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
      }
      ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What a test mounted goes at its end.
struct Unmount {
  std::string at;
  ~Unmount() {
    if (std::system(("umount '" + at + "' >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "could not unmount " << at;
    }
  }
};

// Many GOP headers, every one of which a rewrite from 10:00:00:00 changes, far enough apart to
// be written one call each (headers close together share one).
StreamBuilder ManyGops(int gops, std::size_t sliceBytes = 600) {
  StreamBuilder builder;
  builder.SequenceHeader(kRate25);
  for (int i = 0; i < gops; ++i) builder.Gop(TimeCode(1, 0, 0, i % 20)).Picture(1, sliceBytes);
  return builder;
}

TEST(CliUndo, GivesBackTheFilesOfASetAndThenHasNothingToUndo) {
  Journalled j;
  const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(j.dir, "b.mp2", Stream(kRateNtsc, TimeCode(2)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path, b.path}).status, 0);
  ASSERT_EQ(a.Codes(), Hours(10));

  const CliRun dry = j.Run({"undo", "--dry-run", a.path, b.path});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "[1/2] " + a.path +
                                    ": would give 3 GOP headers back their old "
                                    "time codes\n"))
      << dry.out;
  EXPECT_TRUE(Contains(dry.err,
                       "dry run: 2 would be undone, 0 unchanged, 0 failed, 0 not "
                       "processed; nothing was written"))
      << dry.err;
  EXPECT_EQ(a.Codes(), Hours(10));

  const CliRun undo = j.Run({"undo", a.path, b.path});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(a.Unchanged());
  EXPECT_TRUE(b.Unchanged());
  EXPECT_TRUE(Contains(undo.out, "[2/2] " + b.path +
                                     ": gave 3 GOP headers back their old time "
                                     "codes\n"))
      << undo.out;
  EXPECT_TRUE(Contains(undo.err, "sabrel-cli: 2 undone, 0 unchanged, 0 failed, 0 not processed"))
      << undo.err;

  // One place given back is said in the singular.
  const File one = Make(j.dir, "one.mp2", Stream(kRate25, TimeCode(1), 1));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", one.path}).status, 0);
  const CliRun single = j.Run({"undo", one.path});
  EXPECT_TRUE(Contains(single.out, ": gave 1 GOP header back its old time code\n")) << single.out;
  EXPECT_TRUE(one.Unchanged());

  // The journal goes with the undo; a second undo has nothing to take back.
  const CliRun again = j.Run({"--json", "undo", a.path});
  EXPECT_EQ(again.status, 0) << again.err;
  const Json doc = Json::parse(again.out);
  EXPECT_EQ(doc["files"][0]["status"], "unchanged");
  EXPECT_EQ(doc["files"][0]["error"], nullptr);
  EXPECT_EQ(doc["files"][0]["steps"], 0);
  EXPECT_EQ(doc["files"][0]["changed"], false);
  EXPECT_EQ(doc["summary"]["unchanged"], 1);
  EXPECT_TRUE(a.Unchanged());
}

// Undo over a whole folder: the files never rewritten have nothing to undo, and the batch goes
// on to the one that has.
TEST(CliUndo, FilesNeverRewrittenHaveNothingToUndoAndTheBatchGoesOn) {
  Journalled j;
  const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  const File c = Make(j.dir, "c.mp2", Stream(kRate25, TimeCode(3)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", c.path}).status, 0);

  const CliRun run = j.Run({"undo", a.path, b.path, c.path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "[1/3] " + a.path +
                                    ": nothing to undo (no rewrite of it is "
                                    "recorded)\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "[3/3] " + c.path + ": gave 3 GOP headers back")) << run.out;
  EXPECT_TRUE(Contains(run.err, "1 undone, 2 unchanged, 0 failed, 0 not processed")) << run.err;
  EXPECT_TRUE(c.Unchanged());
}

// What cannot be opened for an undo says why in the words of the rewrite's own errors: a
// folder is a folder (and no file to leave unchanged), a read-only file is read-only.
TEST(CliUndo, SaysWhyANameCannotBeOpenedForUndo) {
  Journalled j;
  const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path}).status, 0);
  ASSERT_EQ(::chmod(a.path.c_str(), 0444), 0);
  const Bytes rewritten = ReadFileBytes(a.path);

  const CliRun run = j.Run({"undo", "--keep-going", j.dir.Path(), a.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + j.dir.Path() + ": cannot undo: is a directory\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path +
                                    ": cannot undo: it cannot be opened for writing: the file "
                                    "is read-only; file unchanged\n"))
      << run.err;
  EXPECT_TRUE(ReadFileBytes(a.path) == rewritten);
  EXPECT_TRUE(Contains(run.err, "0 undone, 0 unchanged, 2 failed, 0 not processed")) << run.err;
}

// A file whose time codes another program changed, or that another program rewrote in place
// (same name, same inode, same length), or whose length changed, is refused whole; with
// --keep-going the other files are undone all the same. The journals stay.
TEST(CliUndo, RefusesAFileThatIsNotAsTheRewriteLeftItAndWritesNothingOfIt) {
  const struct {
    const char* label;
    std::function<void(const File&)> change;
    std::function<std::string(const File&)> reason;
  } cases[] = {
      {"a GOP header changed",
       [](const File& f) {
         WriteFileBytesAt(f.path, f.builder.GopOffsets()[1], {0x11, 0x22, 0x33, 0x44});
       },
       [](const File& f) {
         return "changed since it was rewritten: the GOP header at byte " +
                std::to_string(f.builder.GopOffsets()[1]) +
                " holds 11 22 33 44, neither the time code written";
       }},
      {"rewritten in place at the same length by another program",
       [](const File& f) {
         // Another export of the same length: other pictures, the same GOP headers.
         Bytes other = ReadFileBytes(f.path);
         for (std::size_t i = other.size() - 30; i < other.size(); ++i) other[i] ^= 0x01;
         ASSERT_TRUE(WriteFileBytes(f.path, other));
       },
       [](const File&) {
         return std::string(
             "not the file that was rewritten: its content differs from the rewritten file's "
             "beyond the time codes (another file on the same inode, or changed by another "
             "program since); its journals are kept");
       }},
      {"longer",
       [](const File& f) {
         Bytes bytes = ReadFileBytes(f.path);
         bytes.push_back(0);
         WriteFileBytes(f.path, bytes);
       },
       [](const File& f) {
         return "not the file that was rewritten: its length is " +
                std::to_string(f.builder.Data().size() + 1) + " bytes, the rewritten file's was " +
                std::to_string(f.builder.Data().size());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Journalled j;
    const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));
    ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path, b.path}).status, 0);
    c.change(a);
    const Bytes changed = ReadFileBytes(a.path);
    const std::vector<std::string> journals = j.Journals();

    const CliRun run = j.Run({"undo", "--keep-going", a.path, b.path});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path + ": cannot undo: " + c.reason(a)))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "; file unchanged\n")) << run.err;
    EXPECT_TRUE(ReadFileBytes(a.path) == changed) << "undo wrote to a file it refused";
    EXPECT_TRUE(b.Unchanged());
    EXPECT_TRUE(Contains(run.err, "1 undone, 0 unchanged, 1 failed, 0 not processed")) << run.err;
    EXPECT_EQ(j.Journals().size(), journals.size() - 1) << "only b's journal goes";
  }
}

// The rewritten file deleted and a new one of the same length made on its file system, which
// gives it the same inode: not the file that was rewritten. Needs a file system of the test's
// own (a loop-mounted ext4 image), so that the inode is surely handed on.
TEST(CliUndo, ANewFileOnTheInodeOfADeletedOneIsNotTheFileThatWasRewritten) {
  Journalled j;
  const std::string image = j.dir.File("disk.img"), mounted = j.dir.File("disk");
  ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
  const std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F '" + image +
                           "' && mount -o loop '" + image + "' '" + mounted + "'";
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no ext4 image could be mounted here (needs root and a loop device)";
  }
  const Unmount unmount{mounted};

  const StreamBuilder reel = Stream(kRate25, TimeCode(1), 17);
  const std::string path = mounted + "/reel.m2v";
  ASSERT_TRUE(reel.WriteTo(path));
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  ASSERT_EQ(j.Run({"set", "10:00:00:00", path}).status, 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Another export of the same length, under another name.
  Bytes other = reel.Data();
  for (std::size_t i = other.size() - 40; i < other.size(); ++i) other[i] ^= 0x01;
  const std::string exported = mounted + "/export.m2v";
  ASSERT_TRUE(WriteFileBytes(exported, other));
  struct stat second {};
  ASSERT_EQ(::stat(exported.c_str(), &second), 0);
  if (second.st_ino != first.st_ino) GTEST_SKIP() << "the file system gave another inode";

  const CliRun run = j.Run({"undo", exported});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(
      run.err, "sabrel-cli: " + exported + ": cannot undo: not the file that was rewritten: "))
      << run.err;
  EXPECT_TRUE(ReadFileBytes(exported) == other);
  EXPECT_EQ(j.Journals().size(), 1u);
}

// A journal that is not whole is refused, named, and kept: a flipped bit in any of its blocks
// (or its head, or its closing record), or a short tail, in journals of one and of three
// blocks.
TEST(CliUndo, AJournalThatIsNotWholeIsRefusedNamedAndKept) {
  for (const int gops : {3, 9000}) {
    SCOPED_TRACE(std::to_string(gops) + " GOP headers");
    Journalled j;
    const File file = Make(j.dir, "reel.mp2", ManyGops(gops, 8));
    ASSERT_EQ(j.Run({"set", "10:00:00:00", file.path}).status, 0);
    const Bytes rewritten = ReadFileBytes(file.path);
    ASSERT_EQ(j.Journals().size(), 1u);
    const std::string journal = j.Journals().front();
    const Bytes whole = ReadFileBytes(journal);
    // Where its records start: the head, the run, the blocks, the closing record.
    std::vector<std::size_t> records;
    std::size_t at = 8 + 1 + 8 + 8 + 4 + 40 + 4 + file.path.size() + 4;
    while (at < whole.size()) {
      records.push_back(at);
      if (whole[at] == 'R') {
        const std::size_t command = whole[at + 9] | whole[at + 10] << 8;
        const std::size_t start = whole[at + 11 + command] | whole[at + 12 + command] << 8;
        at += 1 + 8 + 2 + command + 2 + start + 4;
      } else if (whole[at] == 'B') {
        at += 1 + 8 + (whole[at + 1] | whole[at + 2] << 8 | whole[at + 3] << 16) + 4;
      } else {
        at += 21;
      }
    }
    ASSERT_EQ(records.size(), gops == 3 ? 3u : 5u) << "a run, the blocks, the close";

    std::vector<std::pair<std::string, Bytes>> damaged;
    for (std::size_t r = 0; r < records.size(); ++r) {
      Bytes bytes = whole;
      bytes[records[r] + 5] ^= 0x08;
      damaged.emplace_back("a bit flipped in record " + std::to_string(r + 1), bytes);
    }
    Bytes head = whole;
    head[20] ^= 0x40;
    damaged.emplace_back("a bit flipped in the head", head);
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{5}, std::size_t{21}, whole.size() / 2}) {
      damaged.emplace_back("the last " + std::to_string(cut) + " bytes gone",
                           Bytes(whole.begin(), whole.end() - static_cast<long>(cut)));
    }
    for (const auto& [label, bytes] : damaged) {
      SCOPED_TRACE(label);
      ASSERT_TRUE(WriteFileBytes(journal, bytes));
      const CliRun run = j.Run({"--json", "undo", file.path});
      EXPECT_EQ(run.status, 1);
      const Json doc = Json::parse(run.out);
      const std::string error = doc["files"][0]["error"];
      EXPECT_EQ(error.rfind("cannot undo: the undo journal " + journal + " is ", 0), 0u) << error;
      EXPECT_TRUE(Contains(error, " (the journal is kept)")) << error;
      EXPECT_TRUE(Contains(error, "damaged") || Contains(error, "cut short") ||
                  Contains(error, "not closed"))
          << error;
      EXPECT_EQ(doc["files"][0]["changed"], false);
      EXPECT_TRUE(ReadFileBytes(file.path) == rewritten);
      EXPECT_TRUE(ReadFileBytes(journal) == bytes) << "the journal was touched";
    }
    ASSERT_TRUE(WriteFileBytes(journal, whole));
    EXPECT_EQ(j.Run({"undo", file.path}).status, 0);
    EXPECT_TRUE(file.Unchanged());
  }
}

// A journal under the name of another: two steps of one history swapped, or the journal of
// another file (a copy of this one but for its time codes) copied over this file's. Each is
// refused as such, and nothing is written: taken back, the copy's journal would give this
// file the other file's old time codes wherever the file system keeps no birth time.
TEST(CliUndo, AJournalUnderTheNameOfAnotherIsRefusedAndNothingWritten) {
  enum class Misplaced { StepsSwapped, OtherFilesCopiedOver };
  for (const Misplaced misplaced : {Misplaced::StepsSwapped, Misplaced::OtherFilesCopiedOver}) {
    SCOPED_TRACE(misplaced == Misplaced::StepsSwapped ? "two steps swapped"
                                                      : "another file's journal copied over");
    Journalled j;
    const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));
    ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path, b.path}).status, 0);
    const bool swapped = misplaced == Misplaced::StepsSwapped;
    if (swapped) {
      ASSERT_EQ(j.Run({"set", "11:00:00:00", a.path}).status, 0);
    }
    const std::vector<std::string> journals = j.Journals();
    ASSERT_EQ(journals.size(), swapped ? 3u : 2u);
    // By name: a's steps and b's one, in either order of their inodes.
    struct stat info {};
    ASSERT_EQ(::stat(a.path.c_str(), &info), 0);
    char inode[32];
    std::snprintf(inode, sizeof inode, "-%llx-", static_cast<unsigned long long>(info.st_ino));
    std::vector<std::string> ofA, ofB;
    for (const std::string& journal : journals) {
      (Contains(journal, inode) ? ofA : ofB).push_back(journal);
    }
    ASSERT_EQ(ofA.size(), swapped ? 2u : 1u);
    const std::string target = ofA.back();  // a's last step, which undo reads first
    if (swapped) {
      const Bytes first = ReadFileBytes(ofA[0]);
      ASSERT_TRUE(WriteFileBytes(ofA[0], ReadFileBytes(ofA[1])));
      ASSERT_TRUE(WriteFileBytes(ofA[1], first));
    } else {
      ASSERT_TRUE(WriteFileBytes(target, ReadFileBytes(ofB[0])));
    }
    const Bytes rewritten = ReadFileBytes(a.path);
    std::vector<Bytes> before;
    for (const std::string& journal : journals) before.push_back(ReadFileBytes(journal));

    const CliRun run = j.Run({"undo", a.path});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path + ": cannot undo: the undo journal " +
                                      target +
                                      " is not the journal its name says: it was "
                                      "written as "))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "; file unchanged\n")) << run.err;
    EXPECT_TRUE(ReadFileBytes(a.path) == rewritten) << "undo wrote to the file";
    for (std::size_t i = 0; i < journals.size(); ++i) {
      EXPECT_TRUE(ReadFileBytes(journals[i]) == before[i]) << journals[i] << " was touched";
    }
  }
}

// A journal that the version before histories wrote ("<device>-<inode>.journal", format 1) is
// a rewrite recorded all the same: undo says that it cannot take it back rather than that
// nothing is recorded, and writes and removes nothing; the listing shows it, and undo --all of
// a later history does not claim to reach the original.
TEST(CliUndo, AJournalOfTheVersionBeforeIsNamedAndKeptNotTakenBack) {
  Journalled j;
  const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  struct stat info {};
  ASSERT_EQ(::stat(a.path.c_str(), &info), 0);
  ASSERT_EQ(::mkdir(j.state.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(j.folder.c_str(), 0700), 0);
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx.journal",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const std::string older = j.folder + name;
  // Its head as that version wrote it: magic, version 1, device, inode, length, path (the
  // check and the blocks after it are not read).
  Bytes head = {'S', 'A', 'B', 'R', 'E', 'L', 'U', 'J', 1};
  for (const std::uint64_t value :
       {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size)}) {
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(a.path.size() >> (8 * i)));
  head.insert(head.end(), a.path.begin(), a.path.end());
  head.insert(head.end(), 4, 0);
  ASSERT_TRUE(WriteFileBytes(older, head));

  const CliRun undo = j.Run({"undo", a.path});
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(Contains(undo.err, "sabrel-cli: " + a.path +
                                     ": cannot undo: its last rewrite was recorded by an older "
                                     "version of Sabrel, in the undo journal " +
                                     older +
                                     ", which this version cannot take back (the journal is "
                                     "kept); file unchanged\n"))
      << undo.err;
  EXPECT_TRUE(a.Unchanged());
  EXPECT_TRUE(ReadFileBytes(older) == head);

  const CliRun list = j.Run({"--json", "undo", "--list", a.path});
  EXPECT_EQ(list.status, 0) << list.err;
  const Json listed = Json::parse(list.out)["files"][0];
  ASSERT_EQ(listed["history"].size(), 1u) << list.out;
  EXPECT_EQ(listed["history"][0]["journal"], older);
  EXPECT_TRUE(Contains(listed["history"][0]["damage"], "older version of Sabrel")) << list.out;
  EXPECT_EQ(listed["reached_original"], false);

  ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path}).status, 0);
  const CliRun all = j.Run({"--json", "undo", "--all", a.path});
  EXPECT_EQ(all.status, 0) << all.err;
  const Json undone = Json::parse(all.out)["files"][0];
  EXPECT_EQ(undone["status"], "undone");
  EXPECT_EQ(undone["reached_original"], false);
  ASSERT_EQ(undone["warnings"].size(), 1u) << all.out;
  EXPECT_TRUE(Contains(undone["warnings"][0], "does not reach the original")) << all.out;
  EXPECT_TRUE(a.Unchanged());
  EXPECT_TRUE(ReadFileBytes(older) == head);
}

// Ctrl+C or kill -9 at points spread over the writes of a rewrite, N times, each run with a
// start of its own, then the command again: one undo gives back the original, byte for byte.
// In a transport stream whose GOP headers straddle packets a kill can leave a header half
// written. The fault shim holds the program before the write where the signal is to land, so
// that it lands there however busy the machine is.
struct InterruptCase {
  const char* label;
  int signal;
  std::vector<int> points;  // for each run: the writes of the file it makes before the signal
  bool retry = true;
};

// Of 30 GOP headers, each run changing every one.
const std::vector<InterruptCase> kInterrupts = {
    {"kill -9 right after the journal", SIGKILL, {0}},
    {"kill -9 among the writes", SIGKILL, {9}},
    {"Ctrl+C among the writes", SIGINT, {3}},
    {"kill -9 twice", SIGKILL, {4, 20}},
    {"Ctrl+C, then kill -9", SIGINT, {18, 2}},
    {"kill -9 three times", SIGKILL, {2, 0, 15}},
    {"Ctrl+C three times", SIGINT, {12, 5, 1}},
    {"kill -9, and no retry", SIGKILL, {7}, false},
    {"Ctrl+C twice, and no retry", SIGINT, {6, 16}, false},
};

// headers: the file offsets of each GOP header's four time code bytes.
void InterruptedRunsThenOneUndo(const std::string& name, const Bytes& original,
                                const std::vector<std::vector<std::uint64_t>>& headers) {
  const auto timeCodes = [&](const std::string& path) {
    const Bytes file = ReadFileBytes(path);
    Bytes bytes;
    for (const auto& header : headers) {
      for (const std::uint64_t at : header) bytes.push_back(at < file.size() ? file[at] : 0);
    }
    return bytes;
  };
  const auto changed = [&](const Bytes& now, const Bytes& before) {
    std::size_t count = 0;
    for (std::size_t h = 0; h < headers.size(); ++h) {
      if (!std::equal(now.begin() + 4 * h, now.begin() + 4 * h + 4, before.begin() + 4 * h)) {
        ++count;
      }
    }
    return count;
  };
  for (const InterruptCase& c : kInterrupts) {
    SCOPED_TRACE(c.label);
    Journalled j;
    const std::string path = j.dir.File(name);
    ASSERT_TRUE(WriteFileBytes(path, original));
    int hour = 11;
    for (const int point : c.points) {
      SCOPED_TRACE(testing::Message() << "signal before write " << point + 1);
      const Bytes before = timeCodes(path);
      CliSetup held = j.Setup();
      held.holdSuffix = "/" + name;
      held.holdWrites = point;
      const CliChild child = StartCli({"set", std::to_string(hour++) + ":00:00:00", path}, held);
      const bool reached = WaitHeld(child);
      ::kill(child.pid, c.signal);
      const CliRun run = FinishCli(child);
      ASSERT_TRUE(reached) << "the run ended before the write: " << run.err;
      ASSERT_EQ(run.status, 128 + c.signal) << run.err;
      // Its journal is on disk before its first write, and it still says the run did not end.
      bool unfinished = false;
      for (const std::string& journal : j.Journals()) {
        unfinished = unfinished || Contains(journal, ".unfinished.");
      }
      EXPECT_TRUE(unfinished);
      // kill -9 leaves the held write undone; Ctrl+C lets it through and stops before the next.
      // Each write is one GOP header's.
      const std::size_t writes = static_cast<std::size_t>(point) + (c.signal == SIGINT ? 1 : 0);
      const std::size_t now = changed(timeCodes(path), before);
      EXPECT_EQ(now, writes);
      ASSERT_LT(now, headers.size()) << "the run had ended";
    }
    if (c.retry) {
      const CliRun retry = j.Run({"set", "10:00:00:00", path});
      ASSERT_EQ(retry.status, 0) << retry.err;
    }
    const CliRun undo = j.Run({"undo", path});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(ReadFileBytes(path) == original) << "undo did not give the original back";
    const CliRun again = j.Run({"undo", path});
    EXPECT_TRUE(Contains(again.out, "nothing to undo")) << again.out;
  }
}

// Where the time code bytes of each GOP header lie, through a map from stream to file offsets.
std::vector<std::vector<std::uint64_t>> HeaderBytes(
    const StreamBuilder& es, const std::function<std::uint64_t(std::uint64_t)>& at) {
  std::vector<std::vector<std::uint64_t>> headers;
  for (const std::uint64_t gop : es.GopOffsets())
    headers.push_back({at(gop), at(gop + 1), at(gop + 2), at(gop + 3)});
  return headers;
}

TEST(CliUndo, OneUndoAfterInterruptedRunsAndARetryGivesBackAnElementaryStream) {
  const StreamBuilder es = ManyGops(30);
  InterruptedRunsThenOneUndo("reel.m2v", es.Data(),
                             HeaderBytes(es, [](std::uint64_t offset) { return offset; }));
}

TEST(CliUndo, OneUndoAfterInterruptedRunsAndARetryGivesBackATransportStream) {
  const StreamBuilder es = ManyGops(30);
  sabrel::test::MuxOptions options;
  options.kind = sabrel::test::MuxKind::Transport188;
  options.cuts = sabrel::test::GopHeaderCuts(es.Data());
  const sabrel::test::MuxedFile muxed = sabrel::test::Mux(es.Data(), options);
  const std::uint64_t gop = es.GopOffsets()[3];
  ASSERT_NE(muxed.videoOffsets[gop + 2], muxed.videoOffsets[gop + 1] + 1) << "no header straddles";
  InterruptedRunsThenOneUndo("reel.ts", muxed.bytes, HeaderBytes(es, [&](std::uint64_t offset) {
                               return muxed.videoOffsets[offset];
                             }));
}

// One file named twice in a batch (by the same name, a symbolic link or a hard link) is
// rewritten once: a chain refuses it before anything is opened, any other batch passes over
// the second name with a warning.
TEST(CliUndo, OneFileNamedTwiceInABatchIsRewrittenOnce) {
  enum class Second { SameName, Symlink, HardLink };
  for (const Second second : {Second::SameName, Second::Symlink, Second::HardLink}) {
    for (const bool chain : {true, false}) {
      Journalled j;
      const File reel = Make(j.dir, "r.ts", Stream(kRate25, TimeCode(1)));
      std::string other = reel.path;
      if (second == Second::Symlink) {
        other = j.dir.File("r_link.ts");
        ASSERT_EQ(::symlink("r.ts", other.c_str()), 0);
      } else if (second == Second::HardLink) {
        other = j.dir.File("r_hard.ts");
        ASSERT_EQ(::link(reel.path.c_str(), other.c_str()), 0);
      }
      SCOPED_TRACE(other + (chain ? " with --chain" : ""));
      std::vector<std::string> args = {"keep", reel.path, other, reel.path};
      if (chain) args.insert(args.begin() + 1, "--chain");

      const CliRun run = j.Run(args);
      if (chain) {
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, "sabrel-cli: '" + reel.path + "' and '" + other +
                                          "' name the same file: a chain would rewrite it "
                                          "twice"))
            << run.err;
        EXPECT_TRUE(reel.Unchanged());
        EXPECT_TRUE(j.Journals().empty());
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + other + ": warning: the same file as " +
                                        reel.path +
                                        ", which this run has taken already: passed "
                                        "over\n"))
          << run.err;
      EXPECT_TRUE(Contains(run.err, "1 converted, 2 unchanged, 0 failed")) << run.err;
      EXPECT_EQ(reel.Codes(),
                (std::vector<std::string>{"01:00:00:00", "01:00:00:03", "01:00:00:06"}));
      const CliRun list = j.Run({"--json", "undo", "--list", reel.path});
      EXPECT_EQ(Json::parse(list.out)["files"][0]["history"].size(), 1u) << list.out;
    }
  }
}

// Undo follows a renamed file, also when a new file has taken its old name; that new file has
// nothing to undo, and nothing removes the renamed one's journal.
TEST(CliUndo, ARenamedFileKeepsItsUndoWhenANewFileTakesItsName) {
  Journalled j;
  const File reel = Make(j.dir, "reel.mp2", Stream(kRate25, TimeCode(1)));
  const File other = Make(j.dir, "other.mp2", Stream(kRate25, TimeCode(2)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", reel.path}).status, 0);
  const std::string final = j.dir.File("reel_final.mp2");
  ASSERT_EQ(std::rename(reel.path.c_str(), final.c_str()), 0);
  ASSERT_TRUE(reel.builder.WriteTo(reel.path));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", other.path}).status, 0);  // a new process prunes

  const CliRun fresh = j.Run({"undo", reel.path});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_TRUE(Contains(fresh.out,
                       "nothing to undo (the rewrite recorded under this name was of "
                       "another file, renamed since or replaced by this one)"))
      << fresh.out;
  const CliRun undo = j.Run({"undo", final});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(final) == reel.builder.Data());
}

// Checks made before the first write: a time code beyond the file size limit refuses the file
// untouched (and leaves nothing to undo); a file system that cannot lock lets the rewrite and
// the undo go on with a warning.
TEST(CliUndo, AFileSizeLimitRefusesAndMissingLocksWarnBeforeTheFirstWrite) {
  {
    Journalled j;
    const File file = Make(j.dir, "big.mp2", Stream(kRate25, TimeCode(1), 1));
    ASSERT_TRUE(
        WriteFileBytesAt(file.path, 1 << 20, StreamBuilder().Gop(GopFields{}).Picture().Data()));
    const Bytes before = ReadFileBytes(file.path);
    CliSetup limited = j.Setup();
    limited.fileSizeLimit = 1 << 19;
    const CliRun run = RunCli({"set", "10:00:00:00", file.path}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err,
                         ": a time code to rewrite lies at byte 1048583, beyond the "
                         "file size limit of 524288 bytes (ulimit -f); file unchanged\n"))
        << run.err;
    EXPECT_TRUE(ReadFileBytes(file.path) == before);
    EXPECT_TRUE(j.Journals().empty());
  }
  for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    SCOPED_TRACE(error);
    Journalled j;
    const File file = Make(j.dir, "nfs.mp2", Stream(kRate25, TimeCode(1)));
    const CliSetup noLocks = j.Setup({"SABREL_FAULT=lock:" + std::to_string(error) + ":0"});
    const std::string warning = "sabrel-cli: " + file.path +
                                ": warning: cannot lock the file: another writer would not be "
                                "kept out (its file system offers no locks)\n";
    const CliRun run = RunCli({"set", "10:00:00:00", file.path}, noLocks);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, warning)) << run.err;
    EXPECT_EQ(file.Codes(), Hours(10));
    const CliRun undo = RunCli({"undo", file.path}, noLocks);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(Contains(undo.err, warning)) << undo.err;
    EXPECT_TRUE(file.Unchanged());
  }
}

// A journal folder where the journals cannot be removed (read-only) refuses the undo before
// its first write: before, the file was given back and the undo reported as failed, the
// journal left naming a rewrite the file no longer holds.
TEST(CliUndo, AJournalFolderThatCannotBeChangedRefusesTheUndoBeforeItsFirstWrite) {
  Journalled j;
  const File file = Make(j.dir, "reel.mp2", Stream(kRate25, TimeCode(1)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", file.path}).status, 0);
  const Bytes rewritten = ReadFileBytes(file.path);
  const std::vector<std::string> journals = j.Journals();
  ASSERT_EQ(journals.size(), 1u);
  // Read-only for root too: a read-only bind mount of the folder on itself.
  const std::string at = "'" + j.folder + "'";
  if (std::system(("mount --bind " + at + " " + at + " >/dev/null 2>&1 && mount -o " +
                   "remount,bind,ro " + at + " " + at + " >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::system(("umount " + at + " >/dev/null 2>&1").c_str());
    GTEST_SKIP() << "the journal folder could not be made read-only (needs root)";
  }
  const Unmount unmount{j.folder};

  const CliRun run = j.Run({"undo", file.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + file.path +
                                    ": cannot undo: its undo journals cannot be removed from " +
                                    j.folder + " once taken back (" + j.folder +
                                    ": Read-only file system); file unchanged\n"))
      << run.err;
  EXPECT_TRUE(ReadFileBytes(file.path) == rewritten) << "undo wrote to the file";
  EXPECT_EQ(j.Journals(), journals);
  // A dry run removes nothing, and goes on.
  const CliRun dry = j.Run({"undo", "--dry-run", file.path});
  EXPECT_EQ(dry.status, 0) << dry.err;
}

// An undo whose writes fail part way says why, how far it got and that the journal is kept;
// undo again then finishes the file, byte for byte.
TEST(CliUndo, AnUndoWhoseWritesFailPartWayIsFinishedByUndoAgain) {
  Journalled j;
  const File file = Make(j.dir, "reel.mp2", ManyGops(8));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", file.path}).status, 0);
  const std::vector<std::string> journals = j.Journals();

  const CliRun failed = RunCli({"undo", file.path}, j.Setup({"SABREL_FAULT=pwrite:5:3"}));
  EXPECT_EQ(failed.status, 1);
  const std::string line = "sabrel-cli: " + file.path + ": cannot undo: the GOP header at byte " +
                           std::to_string(file.builder.GopOffsets()[3]) +
                           " cannot be written (Input/output error); the journal is kept: run "
                           "undo again; 3 GOP headers already restored\n";
  EXPECT_TRUE(Contains(failed.err, line)) << failed.err;
  EXPECT_EQ(j.Journals(), journals);

  const CliRun again = j.Run({"undo", file.path});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(file.Unchanged());
  EXPECT_TRUE(j.Journals().empty());
}

// A rewrite of thousands of GOP headers writes them on several threads: the file comes out byte
// for byte as one thread writes it. A write that the device refuses part way says why (the
// system's reason, met on another thread) and leaves every header whole, old or new, with the
// count of those rewritten; undo then gives every byte back.
TEST(CliUndo, ThousandsOfHeadersWrittenOnSeveralThreadsComeOutAsOnOneAndUndoWhole) {
  Journalled j;
  const StreamBuilder many = ManyGops(6000, 300);
  const File one = Make(j.dir, "one.m2v", many);
  ASSERT_EQ(j.Run({"set", "--threads=1", "10:00:00:00", one.path}).status, 0);
  const Bytes expected = ReadFileBytes(one.path);
  const std::vector<std::string> before = Make(j.dir, "codes.m2v", many).Codes();
  const std::vector<std::string> after = one.Codes();

  const struct {
    const char* label;
    std::vector<std::string> env;
  } cases[] = {
      {"written", {}},
      {"a write refused part way", {"SABREL_FAULT=pwrite:5:3000:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const File file = Make(j.dir, "four.m2v", many);
    const CliRun run = RunCli({"set", "--threads=4", "10:00:00:00", file.path}, j.Setup(c.env));
    if (c.env.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(ReadFileBytes(file.path) == expected);
    } else {
      EXPECT_EQ(run.status, 1);
      const std::vector<std::string> codes = file.Codes();
      std::size_t rewritten = 0;
      for (std::size_t k = 0; k < codes.size(); ++k) {
        EXPECT_TRUE(codes[k] == before[k] || codes[k] == after[k]) << "GOP header " << k;
        rewritten += codes[k] == after[k] && codes[k] != before[k];
      }
      EXPECT_GT(rewritten, 0u);
      EXPECT_LT(rewritten, codes.size());
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + file.path +
                                        ": writing a time code failed: input/output error "
                                        "(the device or the network failed); " +
                                        std::to_string(rewritten) +
                                        " GOP headers already rewritten\n"))
          << run.err;
    }
    const CliRun undo = j.Run({"undo", file.path});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(file.Unchanged());
  }
}

// A history of 40 rewrites keeps the last 32, says so when it drops one, and undo --all goes
// back to the oldest state it holds (after the 8th rewrite), with a warning that this is not
// the original.
TEST(CliUndo, AHistoryOfFortyRewritesGoesBackToTheOldestStateKept) {
  Journalled j;
  const File file = Make(j.dir, "reel.mp2", Stream(kRate25, TimeCode(1)));
  std::vector<Bytes> after(41);
  after[0] = file.builder.Data();
  for (int i = 1; i <= 40; ++i) {
    const CliRun run = j.Run({"set", i % 2 == 1 ? "10:00:00:00" : "11:00:00:00", file.path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Contains(run.err, "warning: its undo history keeps the last 32 rewrites"), i > 32)
        << i << ": " << run.err;
    after[static_cast<std::size_t>(i)] = ReadFileBytes(file.path);
  }

  const CliRun list = j.Run({"undo", "--list", file.path});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, file.path + ": 32 rewrites recorded; 8 older rewrites were "
                                             "dropped (step 1 is taken back first)\n"))
      << list.out;
  EXPECT_TRUE(Contains(list.out, "\n    1  ")) << list.out;
  EXPECT_TRUE(Contains(list.out, "  set 11:00:00:00, from 11:00:00:00, 3 GOP headers\n"))
      << list.out;
  const Json listed = Json::parse(j.Run({"--json", "undo", "--list", file.path}).out);
  EXPECT_EQ(listed["files"][0]["status"], "listed");
  EXPECT_EQ(listed["files"][0]["history"].size(), 32u);
  EXPECT_EQ(listed["files"][0]["history_dropped"], 8);
  EXPECT_EQ(listed["files"][0]["history"][0]["command"], "set 11:00:00:00");
  EXPECT_EQ(listed["files"][0]["history"][0]["finished"], true);
  EXPECT_TRUE(ReadFileBytes(file.path) == after[40]) << "listing wrote";

  const CliRun two = j.Run({"undo", "--steps", "2", file.path});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(Contains(two.out, "took back 2 rewrites")) << two.out;
  EXPECT_TRUE(ReadFileBytes(file.path) == after[38]);

  const CliRun tooMany = j.Run({"undo", "--steps=31", file.path});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_TRUE(Contains(tooMany.err, "cannot undo: only 30 rewrites are recorded")) << tooMany.err;
  EXPECT_TRUE(ReadFileBytes(file.path) == after[38]);

  const CliRun all = j.Run({"--json", "undo", "--all", file.path});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(Contains(all.err,
                       "warning: the undo history does not reach the original: its 8 "
                       "oldest rewrites were dropped"))
      << all.err;
  const Json doc = Json::parse(all.out);
  EXPECT_EQ(doc["files"][0]["status"], "undone");
  EXPECT_EQ(doc["files"][0]["steps"], 30);
  EXPECT_EQ(doc["files"][0]["reached_original"], false);
  EXPECT_EQ(doc["files"][0]["history_dropped"], 8);
  EXPECT_TRUE(ReadFileBytes(file.path) == after[8]) << "not the oldest state kept";
}

// Without a journal nothing is written: the reason names it and how to do without, and
// --no-undo rewrites (with nothing for undo to take back).
TEST(CliUndo, AJournalThatCannotBeWrittenStopsTheRewrite) {
  const struct {
    const char* label;
    bool stateIsAFile;
    std::vector<std::string> env;
    const char* reason;
  } cases[] = {
      {"state folder is a file",
       true,
       {},
       "/state/sabrel: Not a directory; --no-undo rewrites "
       "without one); file unchanged\n"},
      {"disk full",
       false,
       {"SABREL_FAULT=pwrite:28:0"},
       ": No space left on device; --no-undo rewrites without one); file unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Journalled j;
    if (c.stateIsAFile) {
      ASSERT_TRUE(WriteFileBytes(j.state, {1}));
    }
    const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));

    const CliRun run = RunCli({"set", "-k", "10:00:00:00", a.path, b.path}, j.Setup(c.env));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path +
                                      ": the undo journal could not be "
                                      "written ("))
        << run.err;
    EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
    EXPECT_TRUE(a.Unchanged());
    EXPECT_TRUE(b.Unchanged());

    if (!c.stateIsAFile) continue;
    const CliRun without = RunCli({"set", "--no-undo", "10:00:00:00", a.path}, j.Setup(c.env));
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(a.Codes(), Hours(10));
  }
}

}  // namespace
