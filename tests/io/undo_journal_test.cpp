#include "io/undo_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "io/undo_history.h"
#include "platform/kernel/file.h"
#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::ReadFileBytes;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

GopChange Change(std::uint64_t offset, std::uint32_t before, std::uint32_t after) {
  GopChange change;
  for (int k = 0; k < 4; ++k) {
    change.offset[k] = offset + static_cast<std::uint64_t>(k);
    change.before[k] = static_cast<std::uint8_t>(before >> (24 - 8 * k));
    change.after[k] = static_cast<std::uint8_t>(after >> (24 - 8 * k));
  }
  return change;
}

GopChange Apart(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  GopChange change = Change(a, 0x01020304, 0x05060708);
  change.offset[1] = b;
  change.offset[2] = c;
  change.offset[3] = d;
  return change;
}

// The change that gives the four bytes at offset of `from` the new value `after`.
GopChange ChangeOf(const Bytes& from, std::uint64_t offset, std::uint32_t after) {
  std::uint32_t before = 0;
  for (int k = 0; k < 4; ++k) before = (before << 8) | from[offset + static_cast<std::size_t>(k)];
  return Change(offset, before, after);
}

void Apply(Bytes& bytes, const std::vector<GopChange>& changes, std::size_t count = ~0u) {
  for (std::size_t i = 0; i < changes.size() && i < count; ++i) {
    for (int k = 0; k < 4; ++k) bytes[changes[i].offset[k]] = changes[i].after[k];
  }
}

bool Same(const GopChange& a, const GopChange& b) {
  return std::memcmp(a.offset, b.offset, sizeof a.offset) == 0 &&
         std::memcmp(a.before, b.before, 4) == 0 && std::memcmp(a.after, b.after, 4) == 0;
}

void ExpectChanges(const std::vector<GopChange>& got, const std::vector<GopChange>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(Same(got[i], expected[i])) << "change " << i << " at " << expected[i].offset[0];
  }
}

FileIdentity IdentityOf(const std::string& path) {
  FILE_IDENTITY identity{};
  EXPECT_TRUE(GetFileIdentityOfPath(path.c_str(), &identity)) << path;
  return {identity.volume, identity.fileIndex, identity.size, identity.birth};
}

// One run of a rewrite as the pass makes it: the file open, Begin, an Append per group (none
// for a run that found nothing to change), then End. False with the journal's reason.
bool RunOf(const std::string& folder, const std::string& path,
           const std::vector<std::vector<GopChange>>& groups,
           UndoRunEnd how = UndoRunEnd::Completed, std::string command = "set",
           std::vector<std::string>* warnings = nullptr) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILE_IDENTITY identity{};
  EXPECT_TRUE(GetFileIdentity(file, &identity));
  CUndoJournalFile journal(folder);
  journal.Describe(command, "10:00:00:00");
  bool ok = journal.Begin(
      path.c_str(), {identity.volume, identity.fileIndex, identity.size, identity.birth}, file);
  for (const auto& group : groups) ok = ok && journal.Append(group.data(), group.size());
  EXPECT_TRUE(ok) << journal.LastError();
  journal.End(how);
  if (warnings != nullptr) *warnings = journal.TakeWarnings();
  CloseHandle(file);
  return ok;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Sets a file's modification time to `days` days ago.
void AgeBy(const std::string& path, int days) {
  timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - days * 24 * 3600;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

UndoJournalContents ReadBack(const std::string& journal) {
  UndoJournalContents contents;
  std::string error;
  EXPECT_TRUE(ReadUndoJournal(journal, &contents, &error)) << journal << " " << error;
  return contents;
}

class UndoJournalTest : public ::testing::Test {
 protected:
  // The journals of the folder, by name.
  std::vector<std::string> Journals() const {
    std::vector<std::string> journals;
    for (const std::string& name : Names(folder)) journals.push_back(folder + "/" + name);
    return journals;
  }
  std::string OnlyJournal() const {
    const std::vector<std::string> journals = Journals();
    EXPECT_EQ(journals.size(), 1u);
    return journals.empty() ? "" : journals.front();
  }

  TempDir dir;
  const std::string folder = dir.File("state/sabrel");
};

// ---- format ----------------------------------------------------------------------------------

TEST_F(UndoJournalTest, RoundTripKeepsEveryRunOffsetAndByteAndTheFileItBelongsTo) {
  const std::string path = dir.File("film.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Bytes(64, 0x55)));
  // Distances around the coding's byte steps, backwards, above 4 GiB, and header bytes that
  // lie apart (a header split over packets), every sub-byte different.
  const std::vector<GopChange> first = {
      Change(0, 0x00000000, 0xFFFFFFFF),
      Change(4, 0x12345678, 0x9ABCDEF0),
      Change(4 + 63, 1, 2),
      Change(4 + 63 + 64, 3, 4),
      Change(0x20000, 5, 6),
      Change(0x180000000ull, 7, 8),
      Change(0x100, 9, 10),
      Apart(1000, 1188, 1189, 1377),
      Apart(5000, 4000, 6000, 0x7FFFFFFFFFFull),
  };
  std::vector<GopChange> second;  // many blocks' worth, in two rounds
  for (std::uint32_t i = 0; i < 20000; ++i) second.push_back(Change(i * 1000ull + 7, i, ~i));
  const std::vector<GopChange> round(second.begin() + 9000, second.end());
  second.resize(9000);
  ASSERT_TRUE(RunOf(folder, path, {first}, UndoRunEnd::Interrupted, "set 01:00:00:00"));
  ASSERT_TRUE(RunOf(folder, path, {second, round}, UndoRunEnd::Completed, "keep"));

  const UndoJournalContents contents = ReadBack(OnlyJournal());
  ASSERT_EQ(contents.runs.size(), 2u);
  ExpectChanges(contents.runs[0].changes, first);
  std::vector<GopChange> all = second;
  all.insert(all.end(), round.begin(), round.end());
  ExpectChanges(contents.runs[1].changes, all);
  EXPECT_EQ(contents.runs[0].command, "set 01:00:00:00");
  EXPECT_EQ(contents.runs[1].command, "keep");
  EXPECT_EQ(contents.runs[1].start, "10:00:00:00");
  EXPECT_GT(contents.runs[1].time, 1600000000);
  EXPECT_EQ(contents.path, path);
  const FileIdentity identity = IdentityOf(path);
  EXPECT_EQ(contents.file.device, identity.device);
  EXPECT_EQ(contents.file.inode, identity.inode);
  EXPECT_EQ(contents.file.birth, identity.birth);
  EXPECT_EQ(contents.file.size, 64u);
  EXPECT_EQ(contents.number, 1u);
  EXPECT_NE(contents.history, 0u);
}

TEST_F(UndoJournalTest, AGopHeaderOfAnElementaryStreamCostsAboutElevenBytes) {
  const std::string path = dir.File("long.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1}));
  // Two GOP headers a second of an 8 Mbit/s stream lie 500 000 bytes apart.
  std::vector<GopChange> changes;
  for (std::uint32_t i = 0; i < 7200; ++i) changes.push_back(Change(i * 500000ull, i, i + 1));
  ASSERT_TRUE(RunOf(folder, path, {changes}));
  struct stat info {};
  ASSERT_EQ(::stat(OnlyJournal().c_str(), &info), 0);
  const double perHeader = (info.st_size - 150.0 - path.size()) / 7200;
  EXPECT_LE(perHeader, 11.5);
}

TEST_F(UndoJournalTest, ARelativePathIsRecordedAbsolute) {
  ASSERT_TRUE(WriteFileBytes(dir.File("here.mp2"), {1, 2, 3, 4}));
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const bool recorded = RunOf(folder, "here.mp2", {{Change(0, 1, 2)}});
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(ReadBack(OnlyJournal()).path, dir.File("here.mp2"));
}

// A journal is whole or it is refused: every flipped bit, every cut, a stale record from
// another journal, bytes after its end. Undo names the journal and what is wrong, and writes
// and removes nothing.
TEST_F(UndoJournalTest, AJournalThatIsNotWholeIsRefusedAndKept) {
  const std::string path = dir.File("film.mp2");
  const Bytes original(40000, 0x55);
  for (const std::size_t count : {std::size_t{3}, std::size_t{9000}}) {  // one block, and three
    SCOPED_TRACE(std::to_string(count) + " changes");
    ASSERT_TRUE(WriteFileBytes(path, original));
    std::vector<GopChange> changes;
    for (std::size_t i = 0; i < count; ++i)
      changes.push_back(ChangeOf(original, 4 * i, 0x11223344));
    ASSERT_TRUE(RunOf(folder, path, {changes}));
    Bytes rewritten = original;
    Apply(rewritten, changes);
    ASSERT_TRUE(WriteFileBytes(path, rewritten));
    const std::string journal = OnlyJournal();
    const Bytes whole = ReadFileBytes(journal);
    UndoJournalContents contents;
    std::string error;
    ASSERT_TRUE(ReadUndoJournal(journal, &contents, &error)) << error;

    const auto refused = [&](const Bytes& damaged, const std::string& what) {
      ASSERT_TRUE(WriteFileBytes(journal, damaged));
      std::string wrong;
      EXPECT_FALSE(ReadUndoJournal(journal, &contents, &wrong)) << what;
      const UndoReport report = UndoRewrite(path.c_str(), false, folder);
      EXPECT_FALSE(report.ok) << what;
      EXPECT_EQ(report.reason,
                "the undo journal " + journal + " " + wrong + " (the journal is kept)")
          << what;
      EXPECT_FALSE(report.fileChanged);
      EXPECT_TRUE(ReadFileBytes(journal) == damaged) << what;
    };
    // Every bit of a one-block journal; in the long one, bits spread over each of its blocks.
    const std::size_t stride = whole.size() < 1000 ? 1 : 211;
    for (std::size_t at = 0; at < whole.size(); at += stride) {
      Bytes damaged = whole;
      damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
      refused(damaged, "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at));
    }
    for (std::size_t cut = 1; cut < whole.size(); cut += stride) {
      refused(Bytes(whole.begin(), whole.end() - static_cast<long>(cut)),
              "cut by " + std::to_string(cut));
    }
    Bytes longer = whole;
    longer.insert(longer.end(), 16, 0);
    refused(longer, "zeros after its end");
    EXPECT_TRUE(ReadFileBytes(path) == rewritten);

    ASSERT_TRUE(WriteFileBytes(journal, whole));
    ASSERT_TRUE(UndoRewrite(path.c_str(), false, folder).ok);
    ASSERT_TRUE(ReadFileBytes(path) == original);
  }
}

TEST_F(UndoJournalTest, TheReasonSaysWhereAJournalIsDamagedOrCut) {
  const std::string path = dir.File("film.mp2");
  const Bytes original(40000, 0x55);
  ASSERT_TRUE(WriteFileBytes(path, original));
  std::vector<GopChange> changes;
  for (std::size_t i = 0; i < 9000; ++i) changes.push_back(ChangeOf(original, 4 * i, 0x11223344));
  ASSERT_TRUE(RunOf(folder, path, {changes}));
  const std::string journal = OnlyJournal();
  const Bytes whole = ReadFileBytes(journal);
  // The head ends with the path and its check; a run record follows ('R', time, command and
  // start), then the blocks ('B' ...) and the closing record of 21 bytes.
  const std::size_t head = 8 + 1 + 8 + 8 + 4 + 8 * 5 + 4 + path.size() + 4;
  const std::size_t run = 1 + 8 + 2 + 3 + 2 + 11 + 4;
  ASSERT_EQ(whole[head], 'R');
  ASSERT_EQ(whole[head + run], 'B');
  std::vector<std::size_t> blocks;  // where each block starts
  for (std::size_t at = head + run; whole[at] == 'B';) {
    blocks.push_back(at);
    const std::size_t length = whole[at + 1] | whole[at + 2] << 8 | whole[at + 3] << 16;
    at += 1 + 8 + length + 4;
  }
  ASSERT_EQ(blocks.size(), 3u);
  const std::size_t close = whole.size() - 21;
  ASSERT_EQ(whole[close], 'E');

  const struct {
    const char* label;
    Bytes bytes;
    std::string wrong;
  } cases[] = {
      {"a bit of block 2",
       [&] {
         Bytes b = whole;
         b[blocks[1] + 500] ^= 4;
         return b;
       }(),
       "is damaged: block 2 (at byte " + std::to_string(blocks[1]) + ") fails its check"},
      {"a bit of the head",
       [&] {
         Bytes b = whole;
         b[30] ^= 1;
         return b;
       }(),
       "is damaged: its head fails its check"},
      {"the last 5 bytes gone", Bytes(whole.begin(), whole.end() - 5),
       "is cut short: it ends inside its closing record (at byte " + std::to_string(close) + ")"},
      {"cut after block 2", Bytes(whole.begin(), whole.begin() + static_cast<long>(blocks[2])),
       "is not closed: it ends after block 2 with no closing record"},
      {"cut inside block 3", Bytes(whole.begin(), whole.begin() + static_cast<long>(blocks[2] + 7)),
       "is cut short: it ends inside block 3 (at byte " + std::to_string(blocks[2]) + ")"},
      {"empty", Bytes{}, "is empty"},
      {"something else", Bytes(100, 'x'), "is not an undo journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteFileBytes(journal, c.bytes));
    UndoJournalContents contents;
    std::string wrong;
    EXPECT_FALSE(ReadUndoJournal(journal, &contents, &wrong));
    EXPECT_EQ(wrong, c.wrong);
  }
}

// Every record's check starts from the journal's nonce: a block of another journal of the same
// changes, spliced in, is no block of this one.
TEST_F(UndoJournalTest, ARecordOfAnotherJournalDoesNotPassItsCheck) {
  const std::string path = dir.File("film.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
  const std::vector<GopChange> changes = {Change(10, 0, 1), Change(50, 0, 2)};
  ASSERT_TRUE(RunOf(folder, path, {changes}, UndoRunEnd::Interrupted));
  const Bytes first = ReadFileBytes(OnlyJournal());
  ASSERT_TRUE(RunOf(folder, path, {}, UndoRunEnd::Completed));  // finishes it
  ASSERT_TRUE(RunOf(folder, path, {changes}));
  const std::vector<std::string> journals = Journals();
  ASSERT_EQ(journals.size(), 2u);
  const Bytes second = ReadFileBytes(journals[1]);
  ASSERT_EQ(first.size(), second.size());
  // The same changes, a different nonce: the one block, between the run record and the
  // closing record, differs only in its check.
  const std::size_t block = 8 + 1 + 8 + 8 + 4 + 8 * 5 + 4 + path.size() + 4 + 31;
  ASSERT_EQ(first[block], 'B');
  Bytes spliced = second;
  std::copy(first.begin() + static_cast<long>(block), first.end() - 21,
            spliced.begin() + static_cast<long>(block));
  ASSERT_FALSE(spliced == second);
  ASSERT_TRUE(WriteFileBytes(journals[1], spliced));
  UndoJournalContents contents;
  std::string wrong;
  EXPECT_FALSE(ReadUndoJournal(journals[1], &contents, &wrong));
  EXPECT_NE(wrong.find("is damaged: block 1"), std::string::npos) << wrong;
}

// ---- where and how the journals are written ---------------------------------------------------

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(UndoJournalFolder, FollowsXdgStateHomeOnlyWhenItIsAbsolute) {
  TempDir dir;
  ScopedEnv home("HOME", dir.Path().c_str());
  {
    ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(ResolveUndoJournalFolder(), "/srv/state/sabrel");
  }
  for (const char* ignored : {"relative/state", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv state("XDG_STATE_HOME", ignored);
    EXPECT_EQ(ResolveUndoJournalFolder(), dir.Path() + "/.local/state/sabrel")
        << (ignored == nullptr ? "unset" : ignored);
  }
  // A relative home is taken from the current folder, so the result never depends on a later
  // change of it.
  ScopedEnv state("XDG_STATE_HOME", nullptr);
  ScopedEnv relativeHome("HOME", "me");
  char* here = ::getcwd(nullptr, 0);
  EXPECT_EQ(ResolveUndoJournalFolder(), std::string(here) + "/me/.local/state/sabrel");
  std::free(here);
}

TEST_F(UndoJournalTest, FoldersAreMadeForTheUserAloneAndTheJournalIsHisToo) {
  const mode_t before = ::umask(0);  // the modes must not come from the umask
  const std::string path = dir.File("a.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3, 4}));
  const bool recorded = RunOf(folder, path, {{Change(0, 1, 2)}});
  ::umask(before);
  ASSERT_TRUE(recorded);
  for (const std::string& made : {dir.File("state"), folder, OnlyJournal()}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, made == folder || made == dir.File("state") ? 0700u : 0600u)
        << made;
  }
}

TEST_F(UndoJournalTest, AJournalThatCannotBeWrittenFailsWithTheReason) {
  const std::string path = dir.File("a.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Bytes(64, 0)));
  const GopChange change = Change(0, 0, 2);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  CUndoJournalFile notBegun(folder);
  EXPECT_FALSE(notBegun.Append(&change, 1));
  EXPECT_EQ(notBegun.LastError(), "no rewrite begun");

  // The state folder lies below a plain file.
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), {0}));
  CUndoJournalFile blocked(dir.File("plain/sabrel"));
  EXPECT_FALSE(blocked.Begin(path.c_str(), IdentityOf(path), file));
  EXPECT_EQ(blocked.LastError(), dir.File("plain/sabrel") + ": Not a directory");

  CUndoJournalFile nowhere("");
  EXPECT_FALSE(nowhere.Begin(path.c_str(), IdentityOf(path), file));
  EXPECT_NE(nowhere.LastError().find("no home folder"), std::string::npos);

  // The disk fills up (a file size limit stands in for it) after the first round: the second
  // Append fails and leaves the journal as it was, and so does every later one.
  CUndoJournalFile journal(folder);
  ASSERT_TRUE(journal.Begin(path.c_str(), IdentityOf(path), file));
  ASSERT_TRUE(journal.Append(&change, 1)) << journal.LastError();
  const std::string written = OnlyJournal();
  const Bytes before = ReadFileBytes(written);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::vector<GopChange> more(5, Change(40, 0, 4));
  const bool appended = journal.Append(more.data(), more.size());
  const std::string reason = journal.LastError();
  const bool again = journal.Append(&change, 1);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(appended);
  EXPECT_NE(reason.find(": File too large"), std::string::npos) << reason;
  EXPECT_FALSE(again);
  journal.End(UndoRunEnd::Interrupted);
  CloseHandle(file);
  EXPECT_TRUE(ReadFileBytes(written) == before);
  EXPECT_EQ(Journals().size(), 1u) << "nothing left behind";
}

// ---- the history ------------------------------------------------------------------------------

// How runs of rewrites, each ending its own way, leave the journals: a completed run adds one,
// a run that finds the last one unfinished continues it, one that wrote nothing leaves them as
// they were, and one that finds nothing to change finishes an unfinished one.
TEST_F(UndoJournalTest, EachRunLeavesTheHistoryAsItsEndAsks) {
  enum Kind { kChanges, kNothingToChange };
  struct Step {
    Kind kind;
    UndoRunEnd how;
  };
  const auto C = UndoRunEnd::Completed;
  const auto I = UndoRunEnd::Interrupted;
  const auto N = UndoRunEnd::NothingWritten;
  const struct {
    const char* label;
    std::vector<Step> steps;
    std::size_t journals;
    std::size_t runsOfLast;
    bool lastFinished;
  } cases[] = {
      {"completed twice", {{kChanges, C}, {kChanges, C}}, 2, 1, true},
      {"interrupted, then completed", {{kChanges, I}, {kChanges, C}}, 1, 2, true},
      {"interrupted twice, then completed",
       {{kChanges, I}, {kChanges, I}, {kChanges, C}},
       1,
       3,
       true},
      {"interrupted twice", {{kChanges, I}, {kChanges, I}}, 1, 2, false},
      {"interrupted, then nothing written", {{kChanges, I}, {kChanges, N}}, 1, 1, false},
      {"completed, then nothing written", {{kChanges, C}, {kChanges, N}}, 1, 1, true},
      {"completed, then interrupted", {{kChanges, C}, {kChanges, I}}, 2, 1, false},
      {"interrupted, then nothing to change", {{kChanges, I}, {kNothingToChange, C}}, 1, 1, true},
      {"nothing written", {{kChanges, N}}, 0, 0, false},
      {"nothing to change", {{kNothingToChange, C}}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const std::string state = place.File("state");
    const std::string path = place.File("film.mp2");
    ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
    Bytes before;
    std::uint32_t value = 1;
    for (const Step& step : c.steps) {
      if (step.how == N && !Names(state).empty())
        before = ReadFileBytes(state + "/" + Names(state).back());
      std::vector<std::vector<GopChange>> groups;
      if (step.kind == kChanges) groups = {{Change(10, 0, value++)}};
      ASSERT_TRUE(RunOf(state, path, groups, step.how));
    }
    const std::vector<std::string> names = Names(state);
    ASSERT_EQ(names.size(), c.journals);
    if (names.empty()) continue;
    const std::string last = state + "/" + names.back();
    EXPECT_EQ(ReadBack(last).runs.size(), c.runsOfLast);
    EXPECT_EQ(last.find(".unfinished.") == std::string::npos, c.lastFinished) << last;
    if (!before.empty()) {
      EXPECT_TRUE(ReadFileBytes(last) == before) << "put back as it was";
    }
  }
}

TEST_F(UndoJournalTest, TheHistoryKeepsTheLast32RewritesAndSaysWhenItDropsOne) {
  const std::string path = dir.File("film.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
  for (std::uint32_t i = 1; i <= 34; ++i) {
    std::vector<std::string> warnings;
    ASSERT_TRUE(RunOf(folder, path, {{Change(10, i - 1, i)}}, UndoRunEnd::Completed,
                      "set " + std::to_string(i), &warnings));
    if (i <= 32) {
      EXPECT_TRUE(warnings.empty()) << i;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << i;
    EXPECT_EQ(warnings[0].rfind("its undo history keeps the last 32 rewrites (64 MiB at most): "
                                "the oldest, set " +
                                    std::to_string(i - 32) + " of ",
                                0),
              0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find(", was dropped, so undo no longer goes back to the file as it "
                               "was before it"),
              std::string::npos)
        << warnings[0];
  }
  const UndoHistoryReport history = ListUndoHistory(path.c_str(), folder);
  ASSERT_TRUE(history.ok) << history.reason;
  ASSERT_EQ(history.steps.size(), 32u);
  EXPECT_EQ(history.steps.front().command, "set 34");
  EXPECT_EQ(history.steps.back().command, "set 3");
  EXPECT_EQ(history.dropped, 2u);
}

// ---- which file -------------------------------------------------------------------------------

// A file that another program rewrote in place at the same length (or a new file that got the
// inode of a deleted one) is not the file that was rewritten, wherever its bytes differ from
// those the journal left alone around its changes, in its head or in its tail. Undo refuses
// it and keeps the journal; a rewrite of it starts a history of its own.
TEST_F(UndoJournalTest, AFileWhoseOtherBytesChangedIsNotTheFileThatWasRewritten) {
  const std::string path = dir.File("film.mp2");
  Bytes original(300000, 0x55);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<GopChange> changes = {ChangeOf(original, 100000, 0xA1A2A3A4),
                                          ChangeOf(original, 200000, 0xB1B2B3B4)};
  Bytes rewritten = original;
  Apply(rewritten, changes);
  const struct {
    const char* label;
    std::size_t at;
    bool notThisFile;
  } cases[] = {
      {"the byte before a change", 99999, true},
      {"32 bytes after a change", 200003 + 32, true},
      {"the first byte", 0, true},
      {"the last byte", 299999, true},
      {"a byte the rewrite changed", 100002, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const std::string state = place.File("state");
    ASSERT_TRUE(WriteFileBytes(path, original));
    ASSERT_TRUE(RunOf(state, path, {changes}));
    Bytes edited = rewritten;
    edited[c.at] ^= 0x10;
    ASSERT_TRUE(WriteFileBytes(path, edited));
    const std::vector<std::string> journals = Names(state);

    const UndoReport report = UndoRewrite(path.c_str(), false, state);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.fileChanged);
    EXPECT_TRUE(ReadFileBytes(path) == edited);
    EXPECT_EQ(Names(state), journals);
    if (!c.notThisFile) {
      EXPECT_EQ(
          report.reason.rfind("changed since it was rewritten: the GOP header at byte 100000", 0),
          0u)
          << report.reason;
      continue;
    }
    EXPECT_EQ(report.reason,
              "not the file that was rewritten: its content differs from the rewritten file's "
              "beyond the time codes (another file on the same inode, or changed by another "
              "program since); its journals are kept");

    // Rewritten now, it has a history of its own; the old one stays refused.
    const GopChange again = ChangeOf(edited, 150000, 0xC1C2C3C4);
    ASSERT_TRUE(RunOf(state, path, {{again}}));
    EXPECT_EQ(Names(state).size(), 2u);
    Bytes twice = edited;
    Apply(twice, {again});
    ASSERT_TRUE(WriteFileBytes(path, twice));
    UndoRequest all;
    all.steps = 0;
    const UndoReport undo = UndoRewrites(path.c_str(), all, state);
    EXPECT_TRUE(undo.ok) << undo.reason;
    EXPECT_TRUE(undo.reachedOriginal);
    EXPECT_TRUE(ReadFileBytes(path) == edited);
    EXPECT_EQ(UndoRewrite(path.c_str(), false, state).reason.rfind("not the file that was", 0), 0u);
  }
}

TEST_F(UndoJournalTest, AFileOfTheSameInodeBornLaterIsNotTheFileThatWasRewritten) {
  const std::string path = dir.File("film.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
  if (IdentityOf(path).birth == 0) GTEST_SKIP() << "the file system keeps no birth times";
  // The journal as a rewrite of an earlier file on this inode would have left it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FileIdentity earlier = IdentityOf(path);
  earlier.birth -= 1000000000;
  CUndoJournalFile journal(folder);
  const GopChange change = Change(10, 0, 1);
  ASSERT_TRUE(journal.Begin(path.c_str(), earlier, file) && journal.Append(&change, 1));
  journal.End(UndoRunEnd::Completed);
  CloseHandle(file);
  ASSERT_TRUE(WriteFileBytes(path, [] {
    Bytes b(100, 0);
    b[13] = 1;
    return b;
  }()));

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason,
            "not the file that was rewritten: it was made on the same inode after the rewritten "
            "file (its birth time differs); its journals are kept");
  EXPECT_EQ(ReadFileBytes(path)[13], 1);
}

// Nothing in the journal knows what the changed bytes are: fields in the file's head and tail
// (where some containers keep their time codes) are changes like any other, left out of the
// fingerprint, and a later rewrite may change places an earlier one left.
TEST_F(UndoJournalTest, ChangesInTheHeadAndTailAreTakenBackLikeAnyOther) {
  const std::string path = dir.File("film.mxf");
  Bytes original(5000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(WriteFileBytes(path, original));
  const std::vector<GopChange> first = {ChangeOf(original, 2000, 0x01020304)};
  ASSERT_TRUE(RunOf(folder, path, {first}));
  Bytes one = original;
  Apply(one, first);
  ASSERT_TRUE(WriteFileBytes(path, one));
  const std::vector<GopChange> second = {ChangeOf(one, 3, 0x0A0B0C0D),
                                         ChangeOf(one, 2000, 0x11121314),
                                         ChangeOf(one, 4996, 0x1A1B1C1D)};
  ASSERT_TRUE(RunOf(folder, path, {second}));
  Bytes two = one;
  Apply(two, second);
  ASSERT_TRUE(WriteFileBytes(path, two));

  const UndoReport last = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(last.ok) << last.reason;
  EXPECT_EQ(last.restored, 3u);
  EXPECT_TRUE(ReadFileBytes(path) == one);
  const UndoReport first_ = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(first_.ok) << first_.reason;
  EXPECT_TRUE(ReadFileBytes(path) == original);
}

// The fingerprint is kept in journals on disk: a later version that computed it otherwise
// would find every journal written before "not the file that was rewritten". These values are
// what the journals of this format hold for these files and changes: changes in the head,
// runs out of order (a continued record) with a header across packets and one in the tail,
// more places than are read (an even spread of them) with neighbours joined, and a change
// beyond the file's end.
TEST(UndoFingerprint, IsWhatJournalsWrittenBeforeHold) {
  const UndoByteReader read = [](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = static_cast<std::uint8_t>(((offset + i) * 2654435761u) >> 13);
    }
    return true;
  };
  const auto at = [](std::uint64_t offset, std::uint64_t second, std::uint64_t third,
                     std::uint64_t fourth) { return Apart(offset, second, third, fourth); };
  std::vector<UndoJournalRun> head(1), outOfOrder(2), many(1);
  head[0].changes = {at(4, 5, 6, 7), at(100, 101, 102, 103)};
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t o = 70000 + i * 2900;
    outOfOrder[0].changes.push_back(at(o, o + 1, o + 2, o + 3));
  }
  for (std::uint64_t i = 1000; i-- > 0;) {
    if (i % 3 != 0) continue;
    const std::uint64_t o = 70000 + i * 2900 + 40;
    outOfOrder[1].changes.push_back(at(o, o + 1, o + 188, o + 189));
  }
  outOfOrder[1].changes.push_back(at(2999990, 2999991, 2999992, 2999993));
  for (std::uint64_t i = 0; i < 300; ++i) {
    const std::uint64_t o = 200000 + i * 50;
    many[0].changes.push_back(at(o, o + 1, o + 2, o + 3));
  }
  many[0].changes.push_back(at(5000000, 5000001, 5000002, 5000003));
  const struct {
    const char* label;
    std::uint64_t size;
    const std::vector<UndoJournalRun>& runs;
    std::uint64_t fingerprint;
  } cases[] = {
      {"changes in the head", 1000, head, 0x42db265ccbf599e3ull},
      {"runs out of order", 3000000, outOfOrder, 0xbf0fe292d667dda6ull},
      {"more places than are read", 400000, many, 0x903d1aba1941ddb4ull},
  };
  for (const auto& c : cases) {
    std::uint64_t fingerprint = 0;
    ASSERT_TRUE(UndoFingerprint(read, c.size, c.runs, &fingerprint)) << c.label;
    EXPECT_EQ(fingerprint, c.fingerprint) << c.label;
  }
}

// A rewrite works the fingerprint out from its journal on disk and the changes it is about to
// add, merged in order a block at a time, never holding them all: it must be the fingerprint of
// them all held and sorted, whatever their order (runs that cross, rounds whose fields come
// late, changes the same twice), however many stretches they fall into (more than are merged
// from the journal are held), and however they are split between the journal and the batch.
TEST(UndoFingerprint, FromTheJournalOnDiskIsTheOneOfTheChangesHeld) {
  TempDir dir;
  const UndoByteReader read = [](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = static_cast<std::uint8_t>(((offset + i) * 2654435761u) >> 13);
    }
    return true;
  };
  const auto run = [](std::vector<GopChange> changes) {
    UndoJournalRun r;
    r.changes = std::move(changes);
    return r;
  };
  const auto spaced = [](std::uint64_t from, std::uint64_t step, std::size_t count) {
    std::vector<GopChange> changes;
    for (std::size_t i = 0; i < count; ++i) changes.push_back(Change(from + i * step, 1, 2));
    return changes;
  };
  std::vector<GopChange> lateFields = spaced(90000, 3000, 9000);  // more than two blocks
  lateFields.insert(lateFields.begin() + 1, Change(100, 3, 4));   // before the first GOP's
  lateFields.insert(lateFields.begin() + 2, Change(2000, 3, 4));
  std::vector<GopChange> backwards = spaced(70000, 97, 200);  // a stretch each
  std::reverse(backwards.begin(), backwards.end());
  std::vector<GopChange> straddling;  // headers across packets, neighbours sharing bytes
  for (std::uint64_t o = 5000; o < 400000; o += 1500) {
    straddling.push_back(Apart(o, o + 1, o + 188, o + 189));
    straddling.push_back(Apart(o + 189, o + 190, o + 191, o + 192));
  }
  const struct {
    const char* label;
    std::uint64_t size;
    std::vector<UndoJournalRun> runs;
  } cases[] = {
      {"one run in order", 3000000, {run(spaced(100, 2900, 1000))}},
      {"fields late in each of three rounds", 30000000, {run(lateFields)}},
      {"interrupted runs that cross, the same changes again",
       30000000,
       {run(spaced(70000, 2900, 5000)), run(spaced(70040, 5800, 3000)),
        run(spaced(70000, 2900, 5000))}},
      {"more stretches than are merged", 400000, {run(backwards), run(spaced(60000, 50, 300))}},
      {"headers across packets", 400000, {run(straddling)}},
      {"changes in the head and past the end", 1000, {run({Change(4, 1, 2), Change(2000, 1, 2)})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint64_t held = 0;
    ASSERT_TRUE(UndoFingerprint(read, c.size, c.runs, &held));
    // The journal holds the first `recorded` runs; the rest come as the changes to add.
    for (std::size_t recorded = 0; recorded <= c.runs.size(); ++recorded) {
      SCOPED_TRACE(std::to_string(recorded) + " runs recorded");
      const std::uint64_t nonce = 0x1234;
      const std::uint32_t seed = UndoJournalSeed(nonce);
      UndoJournalContents head;
      head.history = 1;
      head.number = 1;
      std::string bytes = EncodeUndoJournalHead(head, nonce);
      std::uint64_t blocks = 0, entries = 0;
      for (std::size_t r = 0; r < recorded; ++r) {
        EncodeUndoJournalRun(c.runs[r], seed, &bytes);
        const std::vector<GopChange>& changes = c.runs[r].changes;
        for (std::size_t at = 0; at < changes.size(); at += UNDO_BLOCK_ENTRIES) {
          const std::size_t some = std::min(UNDO_BLOCK_ENTRIES, changes.size() - at);
          EncodeUndoJournalBlock(changes.data() + at, some, seed, &bytes);
          ++blocks;
          entries += some;
        }
      }
      EncodeUndoJournalClose(recorded, blocks, entries, seed, &bytes);
      std::vector<GopChange> more;
      for (std::size_t r = recorded; r < c.runs.size(); ++r) {
        more.insert(more.end(), c.runs[r].changes.begin(), c.runs[r].changes.end());
      }
      std::string journal;
      UndoJournalIndex index;
      if (recorded > 0) {
        journal = dir.File("j.journal.tmp");
        ASSERT_TRUE(WriteFileBytes(journal, Bytes(bytes.begin(), bytes.end())));
        std::string wrong;
        ASSERT_TRUE(IndexUndoJournal(journal, &index, &wrong)) << wrong;
        EXPECT_EQ(index.entries, entries);
      }
      std::uint64_t streamed = 0;
      ASSERT_TRUE(UndoFingerprintOf(read, c.size, journal, recorded > 0 ? &index : nullptr,
                                    more.data(), more.size(), &streamed));
      EXPECT_EQ(streamed, held);
    }
  }
}

// ---- pruning ----------------------------------------------------------------------------------

// A history goes only when its file has not been seen for 90 days and nothing at its recorded
// path is that file. A rename, a delete or a new file under the old name removes nothing by
// itself, since the file may be elsewhere.
TEST_F(UndoJournalTest, PruningRemovesOnlyHistoriesLongUnseenWhoseFileIsNotAtItsPath) {
  enum class Then { Keep, Rename, Delete, NewFileUnderName, ChangedInPlace };
  const struct {
    const char* label;
    Then then;  // what happens to the file after its rewrite
    int days;   // since its history was last seen
    bool removed;
  } cases[] = {
      {"at its path, long unseen", Then::Keep, 400, false},
      {"renamed", Then::Rename, 0, false},
      {"renamed, unseen for 89 days", Then::Rename, 89, false},
      {"renamed, unseen for 91 days", Then::Rename, 91, true},
      {"deleted", Then::Delete, 30, false},
      {"deleted long ago", Then::Delete, 91, true},
      {"a new file under its name", Then::NewFileUnderName, 0, false},
      {"a new file under its name, long unseen", Then::NewFileUnderName, 91, true},
      {"changed in place by another program, long unseen", Then::ChangedInPlace, 91, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const std::string state = place.File("state");
    const std::string path = place.File("film.mp2"), renamed = place.File("renamed.mp2");
    ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
    ASSERT_TRUE(RunOf(state, path, {{Change(0, 0, 1)}}));
    ASSERT_TRUE(WriteFileBytes(path, [] {
      Bytes b(100, 0);
      b[3] = 1;
      return b;
    }()));
    const std::string journal = state + "/" + Names(state).front();
    AgeBy(journal, c.days);
    switch (c.then) {
      case Then::Rename: ASSERT_EQ(::rename(path.c_str(), renamed.c_str()), 0); break;
      case Then::Delete: ASSERT_EQ(::unlink(path.c_str()), 0); break;
      case Then::NewFileUnderName:
        ASSERT_EQ(::rename(path.c_str(), renamed.c_str()), 0);
        ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 0)));
        break;
      case Then::ChangedInPlace: ASSERT_TRUE(WriteFileBytes(path, Bytes(100, 9))); break;
      case Then::Keep: break;
    }
    EXPECT_EQ(PruneUndoJournals(state), c.removed ? 1u : 0u);
    EXPECT_EQ(Exists(journal), !c.removed);
    if (c.then == Then::Keep) {
      struct stat info {};
      ASSERT_EQ(::stat(journal.c_str(), &info), 0);
      EXPECT_GT(info.st_mtime, std::time(nullptr) - 3600) << "seen now";
    }
    if (!c.removed && (c.then == Then::Rename || c.then == Then::NewFileUnderName)) {
      const UndoReport undo = UndoRewrite(renamed.c_str(), false, state);
      EXPECT_TRUE(undo.ok) << undo.reason;
      EXPECT_EQ(undo.restored, 1u);
    }
  }
}

TEST_F(UndoJournalTest, PruningRemovesWhatCrashedWritersLeftOnly) {
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // What crashed writers left, one of them still running (this process), and a file of the
  // user's own.
  const std::string deadTemp = folder + "/1-2-0000000000000003-0001.journal.2147483646.tmp";
  const std::string liveTemp =
      folder + "/1-3-0000000000000003-0001.journal." + std::to_string(::getpid()) + ".tmp";
  const std::string own = folder + "/notes.txt";
  for (const std::string& path : {deadTemp, liveTemp, own}) ASSERT_TRUE(WriteFileBytes(path, {0}));
  EXPECT_EQ(PruneUndoJournals(folder), 1u);
  EXPECT_FALSE(Exists(deadTemp));
  EXPECT_TRUE(Exists(liveTemp));
  EXPECT_TRUE(Exists(own));
}

// Pruning lists the whole folder: a batch of many files must not pay for it once a file, so a
// process prunes at its first rewrite only, whichever journal object it uses.
TEST_F(UndoJournalTest, ARewritePrunesTheFolderOnceAProcess) {
  const auto forgotten = [&](const std::string& name) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteFileBytes(path, Bytes(10, 0)));
    const std::string elsewhere = dir.File("elsewhere-" + name);
    EXPECT_TRUE(RunOf(elsewhere, path, {{Change(0, 0, 1)}}));
    const std::string journal = Names(elsewhere).front();
    ::mkdir(dir.File("state").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(::rename((elsewhere + "/" + journal).c_str(), (folder + "/" + journal).c_str()), 0);
    AgeBy(folder + "/" + journal, 100);
    EXPECT_EQ(::unlink(path.c_str()), 0);
    return folder + "/" + journal;
  };
  const std::string next = dir.File("next.mp2");
  ASSERT_TRUE(WriteFileBytes(next, Bytes(10, 0)));

  const std::string first = forgotten("first.mp2");
  ASSERT_TRUE(RunOf(folder, next, {}));
  EXPECT_FALSE(Exists(first));

  const std::string second = forgotten("second.mp2");
  ASSERT_TRUE(RunOf(folder, next, {{Change(0, 0, 1)}}));
  EXPECT_TRUE(Exists(second)) << "pruned a second time";
  EXPECT_EQ(PruneUndoJournals(folder), 1u);
}

// ---- undo ------------------------------------------------------------------------------------

// A small stream of five GOP headers and the changes of rewrites of it.
class UndoTest : public UndoJournalTest {
 protected:
  void SetUp() override {
    StreamBuilder stream;
    stream.SequenceHeader(3);
    for (int i = 0; i < 5; ++i) {
      GopFields fields = sabrel::test::TimeCode(1, 0, 0, 3 * i);
      fields.closedGop = i == 0;
      stream.Gop(fields).Picture().Picture().Picture();
    }
    gops = stream.GopOffsets();
    original = stream.Data();
    changes = ChangesTo(original, 10, &rewritten);
    path = dir.File("reel.mp2");
    ASSERT_TRUE(WriteFileBytes(path, original));
  }

  // The changes of a rewrite of `from` to hours:00:00:00 (those whose bytes change), and the
  // bytes it leaves.
  std::vector<GopChange> ChangesTo(const Bytes& from, int hours, Bytes* to) const {
    std::vector<GopChange> planned;
    *to = from;
    for (std::size_t i = 0; i < gops.size(); ++i) {
      GopFields fields = sabrel::test::TimeCode(hours, 0, 0, 3 * static_cast<int>(i));
      fields.closedGop = i == 0;
      const auto after = sabrel::test::GopTimeCodeBytes(fields);
      GopChange change;
      for (int k = 0; k < 4; ++k) {
        const std::uint64_t at = gops[i] + static_cast<std::uint64_t>(k);
        change.offset[k] = at;
        change.before[k] = from[at];
        change.after[k] = after[static_cast<std::size_t>(k)];
        (*to)[at] = after[static_cast<std::size_t>(k)];
      }
      if (std::memcmp(change.before, change.after, 4) != 0) planned.push_back(change);
    }
    return planned;
  }

  // A rewrite of the file as it is now to `hours` that journals its changes, writes the first
  // `written` of them and ends so (interrupted when it wrote only some).
  void Rewrite(int hours, std::size_t written = ~std::size_t{0}) {
    const Bytes from = ReadFileBytes(path);
    Bytes to;
    const std::vector<GopChange> planned = ChangesTo(from, hours, &to);
    const UndoRunEnd how = written >= planned.size() ? UndoRunEnd::Completed
                           : written == 0            ? UndoRunEnd::NothingWritten
                                                     : UndoRunEnd::Interrupted;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    CUndoJournalFile journal(folder);
    ASSERT_TRUE(journal.Begin(path.c_str(), IdentityOf(path), file));
    if (!planned.empty()) {
      ASSERT_TRUE(journal.Append(planned.data(), planned.size())) << journal.LastError();
    }
    Bytes bytes = from;
    Apply(bytes, planned, written);
    ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 0, bytes));
    journal.End(how);
    CloseHandle(file);
  }

  // The same, killed among its writes: the journal stays as a crash leaves it.
  void Killed(int hours, std::size_t written) {
    const Bytes from = ReadFileBytes(path);
    Bytes to;
    const std::vector<GopChange> planned = ChangesTo(from, hours, &to);
    ASSERT_TRUE(RunOf(folder, path, {planned}, UndoRunEnd::Interrupted));
    Bytes bytes = from;
    Apply(bytes, planned, written);
    ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 0, bytes));
  }

  std::vector<std::uint64_t> gops;
  Bytes original, rewritten;
  std::vector<GopChange> changes;
  std::string path;
};

TEST_F(UndoTest, AfterARewriteEveryHeaderGetsItsOldBytesBackAndThenThereIsNothingToUndo) {
  Rewrite(10);
  ASSERT_EQ(ReadFileBytes(path), rewritten);

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.steps, 1u);
  EXPECT_EQ(report.recorded, 5u);
  EXPECT_EQ(report.restored, 5u);
  EXPECT_EQ(report.untouched, 0u);
  EXPECT_TRUE(report.fileChanged);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_TRUE(Journals().empty());

  const UndoReport again = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.nothingToUndo);
  EXPECT_FALSE(again.otherFileAtPath);
  EXPECT_FALSE(again.fileChanged);
}

// Runs killed among their writes, each with its own start, then one that completes: one undo
// gives every header the bytes it had before the first of them, however far each run got.
TEST_F(UndoTest, OneUndoAfterInterruptedRunsAndARetryGivesBackTheOriginal) {
  const std::size_t none = 0, all = ~std::size_t{0};
  const struct {
    const char* label;
    std::vector<std::pair<int, std::size_t>> killed;  // start hour, headers written
    bool retry;
  } cases[] = {
      {"one run killed", {{10, 2}}, false},
      {"one run killed, then a retry", {{10, 2}}, true},
      {"killed before its first write, then a retry", {{10, none}}, true},
      {"two runs killed, the second with another start", {{10, 3}, {7, 1}}, true},
      {"three runs killed", {{10, 1}, {7, 4}, {10, 2}}, true},
      {"three runs killed, no retry", {{10, 4}, {7, 2}, {5, 1}}, false},
      {"killed after its last write", {{10, all}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteFileBytes(path, original));
    for (const std::string& journal : Journals()) ::unlink(journal.c_str());
    for (const auto& [hours, written] : c.killed) Killed(hours, written);
    if (c.retry) Rewrite(10);
    ASSERT_NE(ReadFileBytes(path), original);
    ASSERT_EQ(Journals().size(), 1u) << "one record for all the runs";

    const UndoReport report = UndoRewrite(path.c_str(), false, folder);
    EXPECT_TRUE(report.ok) << report.reason;
    EXPECT_EQ(report.steps, 1u);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_TRUE(UndoRewrite(path.c_str(), false, folder).nothingToUndo);
  }
}

// The same for a header that straddles packets and was left half written by a kill: its bytes
// are judged one by one in each run.
TEST_F(UndoTest, AHeaderHalfWrittenByOneRunAndRewrittenByTheNextGetsItsFirstBytesBack) {
  Bytes bytes(800, 0x47);
  GopChange first = Apart(186, 187, 376, 566);
  const std::uint8_t start[4] = {0x00, 0x09, 0x28, 0x80}, ten[4] = {0x50, 0x09, 0x64, 0x40},
                     seven[4] = {0x38, 0x09, 0x64, 0x40};
  std::memcpy(first.before, start, 4);
  std::memcpy(first.after, ten, 4);
  for (int k = 0; k < 4; ++k) bytes[first.offset[k]] = start[k];
  const Bytes before = bytes;
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  ASSERT_TRUE(RunOf(folder, path, {{first}}, UndoRunEnd::Interrupted));
  bytes[186] = ten[0];  // the first run of the header written, then the kill
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  GopChange second = first;
  for (int k = 0; k < 4; ++k) second.before[k] = bytes[first.offset[k]];
  std::memcpy(second.after, seven, 4);
  ASSERT_TRUE(RunOf(folder, path, {{second}}, UndoRunEnd::Interrupted));
  bytes[186] = seven[0];
  bytes[376] = seven[2];  // two runs of it written this time
  ASSERT_TRUE(WriteFileBytes(path, bytes));

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.restored, 1u);
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(UndoTest, ADryRunSaysWhatWouldBeRestoredAndOpensNothingForWriting) {
  Killed(10, 3);
  const Bytes before = ReadFileBytes(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // no write access at all, for root too
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);

  const UndoReport dry = UndoRewrite(path.c_str(), true, folder);
  EXPECT_TRUE(dry.ok) << dry.reason;
  EXPECT_EQ(dry.restored, 3u);
  EXPECT_EQ(dry.untouched, 2u);
  EXPECT_FALSE(dry.fileChanged);
  EXPECT_EQ(ReadFileBytes(path), before);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(Journals().size(), 1u);

  const UndoReport refused = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "it cannot be opened for writing: the file is read-only");
  EXPECT_EQ(ReadFileBytes(path), before);
}

// Someone else wrote to the file after the rewrite (here: an editor restamped one GOP): then
// no byte is put back, not even where the headers still hold what the rewrite wrote.
TEST_F(UndoTest, RefusedWithNothingWrittenWhenAHeaderWasChangedSince) {
  Rewrite(10);
  Bytes edited = rewritten;
  edited[changes[3].offset[2]] ^= 0x20;
  ASSERT_TRUE(WriteFileBytes(path, edited));

  for (const bool dryRun : {true, false}) {
    const UndoReport report = UndoRewrite(path.c_str(), dryRun, folder);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.fileChanged);
    EXPECT_EQ(report.reason.rfind("changed since it was rewritten: the GOP header at byte " +
                                      std::to_string(changes[3].offset[0]) + " holds",
                                  0),
              0u)
        << report.reason;
  }
  EXPECT_EQ(ReadFileBytes(path), edited);
  EXPECT_EQ(Journals().size(), 1u);
}

// A copy renamed over the file has no journal: nothing to undo, and the journal of the file it
// replaced is said to name its path. One whose length changed is another file.
TEST_F(UndoTest, AReplacedFileHasNothingToUndoAndALongerOneIsNotTheFileRewritten) {
  Rewrite(10);
  const std::string copy = dir.File("copy.mp2");
  ASSERT_TRUE(WriteFileBytes(copy, rewritten));
  ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
  UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok);
  EXPECT_TRUE(report.nothingToUndo);
  EXPECT_TRUE(report.otherFileAtPath);
  EXPECT_EQ(ReadFileBytes(path), rewritten);

  Rewrite(7);
  Bytes longer = ReadFileBytes(path);
  longer.push_back(0);
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 0, longer));
  report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "not the file that was rewritten: its length is " +
                               std::to_string(longer.size()) + " bytes, the rewritten file's was " +
                               std::to_string(longer.size() - 1) + "; its journals are kept");
  EXPECT_EQ(ReadFileBytes(path), longer);
}

TEST_F(UndoTest, RefusedWhileAnotherRewriteHoldsTheLock) {
  Rewrite(10);
  HANDLE other =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu,
                         0xFFFFFFFFu, nullptr));
  for (const bool dryRun : {true, false}) {
    const UndoReport report = UndoRewrite(path.c_str(), dryRun, folder);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.reason, "in use by another Sabrel process");
  }
  EXPECT_EQ(ReadFileBytes(path), rewritten);
  CloseHandle(other);
  EXPECT_TRUE(UndoRewrite(path.c_str(), false, folder).ok);
  EXPECT_EQ(ReadFileBytes(path), original);
}

// In a program or transport stream the four bytes of a header can lie in different packets.
TEST_F(UndoTest, BytesThatLieApartAreRestoredEachAtItsOwnOffset) {
  Bytes bytes(600, 0x47);
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  GopChange change = Apart(186, 187, 376, 377);
  const std::uint8_t after[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::memset(change.before, 0x47, 4);
  std::memcpy(change.after, after, 4);
  ASSERT_TRUE(RunOf(folder, path, {{change}}));
  for (int k = 0; k < 4; ++k) bytes[change.offset[k]] = after[k];
  ASSERT_TRUE(WriteFileBytes(path, bytes));

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.restored, 1u);
  EXPECT_EQ(ReadFileBytes(path), Bytes(600, 0x47));
}

// A run killed between its journal and its first write left an unfinished journal that never
// reached the file: undo passes over it (and drops it) and takes back the rewrite before.
TEST_F(UndoTest, AnUnfinishedJournalThatNeverReachedTheFileIsPassedOver) {
  Rewrite(10);
  Killed(7, 0);
  ASSERT_EQ(Journals().size(), 2u);

  const UndoReport dry = UndoRewrite(path.c_str(), true, folder);
  EXPECT_TRUE(dry.ok) << dry.reason;
  EXPECT_TRUE(dry.tookPrevious);
  EXPECT_EQ(dry.restored, 5u);
  EXPECT_EQ(Journals().size(), 2u);

  const UndoReport undo = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(undo.ok) << undo.reason;
  EXPECT_TRUE(undo.tookPrevious);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_TRUE(Journals().empty());

  // Alone, it leaves nothing to undo, and goes.
  Killed(7, 0);
  const UndoReport alone = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(alone.ok);
  EXPECT_TRUE(alone.nothingToUndo);
  EXPECT_TRUE(alone.tookPrevious);
  EXPECT_TRUE(Journals().empty());
}

// The pass writes a header that straddles packets in up to four runs; a kill or a failing
// write between two of them leaves some of its bytes new and some old. Each byte is judged on
// its own; only one that holds neither value refuses the file, and then nothing is written,
// not even the header beside it that holds the time code written whole.
TEST_F(UndoTest, AHeaderWrittenOnlyInPartIsRestoredByteByByte) {
  enum Held { kOld, kNew, kOther };
  const struct {
    const char* label;
    Held held[4];
    bool refused;
  } cases[] = {
      {"the first run written", {kNew, kNew, kOld, kOld}, false},
      {"all but the last run written", {kNew, kNew, kNew, kOld}, false},
      {"only the last run written", {kOld, kOld, kOld, kNew}, false},
      {"no run written", {kOld, kOld, kOld, kOld}, false},
      {"every run written", {kNew, kNew, kNew, kNew}, false},
      {"a byte changed since", {kNew, kNew, kOther, kOld}, true},
  };
  // Packets of 188 bytes: the split header's first two bytes end one packet, the third and
  // fourth each lie in a later one. Its second byte is the same before and after, as the minute
  // bits often are. The whole header lies inside one packet.
  GopChange split = Apart(186, 187, 376, 566);
  const std::uint8_t splitBefore[4] = {0x00, 0x09, 0x28, 0x80},
                     splitAfter[4] = {0x50, 0x09, 0x64, 0x40};
  std::memcpy(split.before, splitBefore, 4);
  std::memcpy(split.after, splitAfter, 4);
  const GopChange whole = Change(700, 0x00084000, 0x50086440);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes(800, 0x47);
    for (int k = 0; k < 4; ++k) {
      bytes[split.offset[k]] = split.before[k];
      bytes[whole.offset[k]] = whole.before[k];
    }
    const Bytes before = bytes;
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ASSERT_TRUE(RunOf(folder, path, {{split, whole}}, UndoRunEnd::Interrupted));
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t other = 0xEE;
      bytes[split.offset[k]] = c.held[k] == kOld   ? split.before[k]
                               : c.held[k] == kNew ? split.after[k]
                                                   : other;
      bytes[whole.offset[k]] = whole.after[k];
    }
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    const UndoReport report = UndoRewrite(path.c_str(), false, folder);
    if (c.refused) {
      EXPECT_FALSE(report.ok);
      EXPECT_FALSE(report.fileChanged);
      EXPECT_EQ(report.reason,
                "changed since it was rewritten: the GOP header at byte 186 holds 50 09 EE 80, "
                "neither the time code written (50 09 64 40) nor the one before (00 09 28 80)");
      EXPECT_EQ(ReadFileBytes(path), bytes);
      EXPECT_EQ(Journals().size(), 1u);
      for (const std::string& journal : Journals()) ::unlink(journal.c_str());
      continue;
    }
    EXPECT_TRUE(report.ok) << report.reason;
    const bool splitReached = c.held[0] == kNew || c.held[2] == kNew || c.held[3] == kNew;
    EXPECT_EQ(report.restored, splitReached ? 2u : 1u);
    EXPECT_EQ(report.untouched, splitReached ? 0u : 1u);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(Journals().empty());
  }
}

// Several rewrites taken back at once: every journal is judged before the first byte is
// written, so one that cannot be taken back stops them all.
TEST_F(UndoTest, SeveralStepsAreJudgedTogetherBeforeAnyIsTakenBack) {
  Rewrite(10);
  const Bytes one = ReadFileBytes(path);
  Rewrite(7);
  const Bytes two = ReadFileBytes(path);
  Rewrite(5);
  const Bytes three = ReadFileBytes(path);
  const std::vector<std::string> journals = Journals();
  ASSERT_EQ(journals.size(), 3u);
  const auto undo = [&](std::uint32_t steps, bool dryRun = false) {
    UndoRequest request;
    request.steps = steps;
    request.dryRun = dryRun;
    return UndoRewrites(path.c_str(), request, folder);
  };

  UndoReport report = undo(4);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "only 3 rewrites are recorded (undo --all takes back every one)");
  EXPECT_EQ(ReadFileBytes(path), three);

  // The oldest journal damaged: not even the newest is taken back.
  const Bytes oldest = ReadFileBytes(journals[0]);
  Bytes damaged = oldest;
  damaged[damaged.size() - 30] ^= 1;
  ASSERT_TRUE(WriteFileBytes(journals[0], damaged));
  report = undo(0);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason.rfind("the undo journal " + journals[0] + " is damaged: ", 0), 0u)
      << report.reason;
  EXPECT_FALSE(report.fileChanged);
  EXPECT_EQ(ReadFileBytes(path), three);
  EXPECT_EQ(Journals(), journals);
  ASSERT_TRUE(WriteFileBytes(journals[0], oldest));

  report = undo(0, true);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.steps, 3u);
  EXPECT_TRUE(report.reachedOriginal);
  EXPECT_EQ(ReadFileBytes(path), three);

  report = undo(2);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.steps, 2u);
  EXPECT_EQ(report.restored, 5u);
  EXPECT_FALSE(report.reachedOriginal);
  EXPECT_EQ(ReadFileBytes(path), one);
  EXPECT_EQ(Journals(), std::vector<std::string>{journals[0]});
  report = undo(0);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_TRUE(report.reachedOriginal);
  EXPECT_EQ(ReadFileBytes(path), original);
  (void)two;
}

TEST_F(UndoTest, AMissingFileIsNamedAsSuch) {
  const UndoReport report = UndoRewrite(dir.File("none.mp2").c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "no such file");
}

}  // namespace
