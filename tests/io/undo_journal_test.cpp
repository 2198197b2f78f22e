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

#include "platform/kernel/file.h"
#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::ReadFileBytes;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;

FileIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size)};
}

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

UndoJournalContents ReadBack(const std::string& journal) {
  UndoJournalContents contents;
  std::string error;
  EXPECT_TRUE(ReadUndoJournal(journal, &contents, &error)) << error;
  return contents;
}

// Records changes of a file as a rewrite would: Begin, one Append per group, End.
void Record(const std::string& folder, const std::string& path,
            const std::vector<std::vector<GopChange>>& groups) {
  CUndoJournalFile journal(folder);
  ASSERT_TRUE(journal.Begin(path.c_str(), IdentityOf(path))) << journal.LastError();
  for (const auto& group : groups) {
    ASSERT_TRUE(journal.Append(group.data(), group.size())) << journal.LastError();
  }
  journal.End();
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class UndoJournalTest : public ::testing::Test {
 protected:
  std::string JournalOf(const std::string& path) const {
    return folder + "/" + UndoJournalName(IdentityOf(path));
  }

  TempDir dir;
  const std::string folder = dir.File("state/sabrel");
};

// ---- format ----------------------------------------------------------------------------------

TEST_F(UndoJournalTest, RoundTripKeepsEveryOffsetAndByteAndTheFileItBelongsTo) {
  const std::string path = dir.File("film.mp2");
  ASSERT_TRUE(WriteFileBytes(path, std::vector<std::uint8_t>(64, 0x55)));
  // Distances around the coding's byte steps, backwards, above 4 GiB, and header bytes that
  // lie apart (a header split over packets), every sub-byte different.
  std::vector<GopChange> first = {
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
  std::vector<GopChange> second;  // more than one block's worth
  for (std::uint32_t i = 0; i < 70000; ++i) second.push_back(Change(i * 1000ull + 7, i, ~i));
  Record(folder, path, {first, second});

  const UndoJournalContents contents = ReadBack(JournalOf(path));
  std::vector<GopChange> all = first;
  all.insert(all.end(), second.begin(), second.end());
  ExpectChanges(contents.changes, all);
  EXPECT_EQ(contents.path, path);
  const FileIdentity identity = IdentityOf(path);
  EXPECT_EQ(contents.file.device, identity.device);
  EXPECT_EQ(contents.file.inode, identity.inode);
  EXPECT_EQ(contents.file.size, 64u);
  EXPECT_EQ(contents.ignoredBytes, 0u);
}

TEST_F(UndoJournalTest, AGopHeaderOfAnElementaryStreamCostsAboutTwelveBytes) {
  const std::string path = dir.File("long.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1}));
  // Two GOP headers a second of an 8 Mbit/s stream lie 500 000 bytes apart.
  std::vector<GopChange> changes;
  for (std::uint32_t i = 0; i < 7200; ++i) changes.push_back(Change(i * 500000ull, i, i + 1));
  Record(folder, path, {changes});
  struct stat info {};
  ASSERT_EQ(::stat(JournalOf(path).c_str(), &info), 0);
  const double perHeader = (info.st_size - 100.0 - path.size()) / 7200;
  EXPECT_LE(perHeader, 12.0);
}

TEST_F(UndoJournalTest, ARelativePathIsRecordedAbsolute) {
  ASSERT_TRUE(WriteFileBytes(dir.File("here.mp2"), {1, 2, 3, 4}));
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  CUndoJournalFile journal(folder);
  const GopChange change = Change(0, 1, 2);
  const bool begun = journal.Begin("here.mp2", IdentityOf("here.mp2"));
  const bool appended = journal.Append(&change, 1);
  journal.End();
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  ASSERT_TRUE(begun && appended) << journal.LastError();
  EXPECT_EQ(ReadBack(JournalOf(dir.File("here.mp2"))).path, dir.File("here.mp2"));
}

// A crash while a block is written leaves it short; the blocks written whole count, the torn one
// and everything after it is ignored, whatever the cut or the bytes behind it.
TEST_F(UndoJournalTest, ATornTailIsIgnoredAndTheBlocksWrittenWholeCount) {
  const std::string path = dir.File("cut.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1}));
  const std::vector<std::vector<GopChange>> groups = {
      {Change(10, 1, 2), Change(900, 3, 4), Change(70000, 5, 6)},
      {Apart(80000, 80188, 80189, 80377), Change(90000, 7, 8)},
      {Change(100000, 9, 10), Change(110000, 11, 12), Change(120000, 13, 14), Change(1, 15, 16)}};
  // Where each block ends: the journal of the first g groups, for every g; the last is whole.
  // The head holds magic, version, identity, the path with its length, and a CRC.
  const std::size_t headEnd = 8 + 1 + 24 + 4 + path.size() + 4;
  std::vector<std::size_t> blockEnds;
  for (std::size_t g = 1; g <= groups.size(); ++g) {
    Record(folder, path, std::vector<std::vector<GopChange>>(groups.begin(), groups.begin() + g));
    blockEnds.push_back(ReadFileBytes(JournalOf(path)).size());
  }
  const std::vector<std::uint8_t> whole = ReadFileBytes(JournalOf(path));

  const std::string copy = dir.File("copy.journal");
  for (std::size_t cut = headEnd; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(WriteFileBytes(copy, {whole.begin(), whole.begin() + static_cast<long>(cut)}));
    std::vector<GopChange> expected;
    std::size_t kept = headEnd;
    for (std::size_t g = 0; g < groups.size() && blockEnds[g] <= cut; ++g) {
      expected.insert(expected.end(), groups[g].begin(), groups[g].end());
      kept = blockEnds[g];
    }
    const UndoJournalContents contents = ReadBack(copy);
    ExpectChanges(contents.changes, expected);
    EXPECT_EQ(contents.ignoredBytes, cut - kept);
  }

  // Bytes after the last block, as a file system may leave them after a crash, are no block.
  for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
    std::vector<std::uint8_t> padded = whole;
    padded.insert(padded.end(), 300, fill);
    ASSERT_TRUE(WriteFileBytes(copy, padded));
    const UndoJournalContents contents = ReadBack(copy);
    EXPECT_EQ(contents.changes.size(), 9u) << "fill " << int{fill};
    EXPECT_EQ(contents.ignoredBytes, 300u);
  }
  // A damaged byte in the second block: only the first block counts.
  std::vector<std::uint8_t> damaged = whole;
  damaged[blockEnds[0] + 12] ^= 0x01;
  ASSERT_TRUE(WriteFileBytes(copy, damaged));
  EXPECT_EQ(ReadBack(copy).changes.size(), 3u);

  // Without a whole head there is no journal.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{8}, headEnd - 1}) {
    ASSERT_TRUE(WriteFileBytes(copy, {whole.begin(), whole.begin() + static_cast<long>(cut)}));
    UndoJournalContents contents;
    std::string error;
    EXPECT_FALSE(ReadUndoJournal(copy, &contents, &error)) << cut;
    EXPECT_NE(error.find("not a whole undo journal"), std::string::npos) << error;
  }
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
  Record(folder, path, {{Change(0, 1, 2)}});
  ::umask(before);
  for (const std::string& made : {dir.File("state"), folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  struct stat info {};
  ASSERT_EQ(::stat(JournalOf(path).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// One generation is kept beyond the last journal; a rewrite that finds nothing to record
// changes neither.
TEST_F(UndoJournalTest, ANewJournalKeepsTheLastOneAsThePreviousGeneration) {
  const std::string path = dir.File("a.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3, 4}));
  const GopChange first = Change(0, 0x11, 0x22), second = Change(0, 0x22, 0x33),
                  third = Change(0, 0x33, 0x44);
  const std::string last = JournalOf(path);
  const std::string previous = folder + "/" + UndoJournalPreviousName(IdentityOf(path));
  Record(folder, path, {{first}});
  Record(folder, path, {});    // a rewrite that finds nothing to change
  Record(folder, path, {{}});  // and one that appends nothing
  ExpectChanges(ReadBack(last).changes, {first});
  EXPECT_FALSE(Exists(previous));

  Record(folder, path, {{second}});
  ExpectChanges(ReadBack(last).changes, {second});
  ExpectChanges(ReadBack(previous).changes, {first});
  Record(folder, path, {{third}});
  ExpectChanges(ReadBack(last).changes, {third});
  ExpectChanges(ReadBack(previous).changes, {second});
  std::vector<std::string> names = Names(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{UndoJournalName(IdentityOf(path)),
                                             UndoJournalPreviousName(IdentityOf(path))}))
      << "nothing else is left behind";

  // The file grew since: its last journal could never be taken back, so neither it nor the
  // generation behind it is kept.
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3, 4, 5}));
  Record(folder, path, {{first}});
  ExpectChanges(ReadBack(last).changes, {first});
  EXPECT_FALSE(Exists(previous));
}

TEST_F(UndoJournalTest, AJournalThatCannotBeWrittenFailsWithTheReason) {
  const std::string path = dir.File("a.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3, 4}));
  const GopChange change = Change(0, 1, 2);

  CUndoJournalFile notBegun(folder);
  EXPECT_FALSE(notBegun.Append(&change, 1));
  EXPECT_EQ(notBegun.LastError(), "no rewrite begun");

  // The state folder lies below a plain file.
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), {0}));
  CUndoJournalFile blocked(dir.File("plain/sabrel"));
  EXPECT_FALSE(blocked.Begin(path.c_str(), IdentityOf(path)));
  EXPECT_EQ(blocked.LastError(), dir.File("plain/sabrel") + ": Not a directory");

  CUndoJournalFile nowhere("");
  EXPECT_FALSE(nowhere.Begin(path.c_str(), IdentityOf(path)));
  EXPECT_NE(nowhere.LastError().find("no home folder"), std::string::npos);

  // The disk fills up (a file size limit stands in for it) after the first block: the second
  // Append fails and leaves the journal as it was, and so does every later one.
  CUndoJournalFile journal(folder);
  ASSERT_TRUE(journal.Begin(path.c_str(), IdentityOf(path)));
  ASSERT_TRUE(journal.Append(&change, 1)) << journal.LastError();
  const std::size_t length = ReadFileBytes(JournalOf(path)).size();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = length + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::vector<GopChange> more(5, Change(100, 3, 4));
  const bool appended = journal.Append(more.data(), more.size());
  const std::string reason = journal.LastError();
  const bool again = journal.Append(&change, 1);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(appended);
  EXPECT_EQ(reason, JournalOf(path) + ": File too large");
  EXPECT_FALSE(again);
  journal.End();
  EXPECT_EQ(ReadFileBytes(JournalOf(path)).size(), length);
  ExpectChanges(ReadBack(JournalOf(path)).changes, {change});
}

// Sets a file's modification time to `days` days ago.
void AgeBy(const std::string& path, int days) {
  timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - days * 24 * 3600;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A journal goes at once when its path names another file now; when its path names nothing,
// only once it is 30 days old, since the file may have been renamed (undo follows it by device
// and inode) or lie on a drive that is not mounted now.
TEST_F(UndoJournalTest, PruningRemovesJournalsOfReplacedFilesAndOfFilesLongGone) {
  enum class Then { Keep, Rename, Delete, Unmount, Replace, OtherDevice };
  const struct {
    const char* label;
    Then then;  // what happens to the file after its rewrite
    int days;   // how old its journal is
    bool removed;
  } cases[] = {
      {"still there", Then::Keep, 400, false},
      {"renamed", Then::Rename, 0, false},
      {"renamed a while ago", Then::Rename, 29, false},
      {"renamed long ago", Then::Rename, 31, true},
      {"deleted", Then::Delete, 0, false},
      {"its drive unmounted long ago", Then::Unmount, 31, true},
      {"its drive unmounted", Then::Unmount, 29, false},
      {"replaced", Then::Replace, 0, true},
      {"on another device than the file at its path", Then::OtherDevice, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const std::string state = place.File("state");
    const std::string drive = place.File("drive");
    ASSERT_EQ(::mkdir(drive.c_str(), 0700), 0);
    const std::string path = drive + "/film.mp2", renamed = drive + "/renamed.mp2";
    ASSERT_TRUE(WriteFileBytes(path, {0, 0, 0, 2}));
    FileIdentity identity = IdentityOf(path);
    if (c.then == Then::OtherDevice) ++identity.device;
    CUndoJournalFile writer(state);
    const GopChange change = Change(0, 1, 2);
    ASSERT_TRUE(writer.Begin(path.c_str(), identity) && writer.Append(&change, 1))
        << writer.LastError();
    writer.End();
    const std::string journal = state + "/" + UndoJournalName(identity);
    AgeBy(journal, c.days);

    switch (c.then) {
      case Then::Rename: ASSERT_EQ(::rename(path.c_str(), renamed.c_str()), 0); break;
      case Then::Delete: ASSERT_EQ(::unlink(path.c_str()), 0); break;
      case Then::Unmount:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::rmdir(drive.c_str()), 0);
        break;
      case Then::Replace:
        // A copy renamed over it, as editors and copy tools do.
        ASSERT_TRUE(WriteFileBytes(path + ".new", {0, 0, 0, 2}));
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        break;
      case Then::Keep:
      case Then::OtherDevice: break;
    }

    EXPECT_EQ(PruneUndoJournals(state), c.removed ? 1u : 0u);
    EXPECT_EQ(Exists(journal), !c.removed);
    if (c.then == Then::Rename && !c.removed) {
      const UndoReport undo = UndoRewrite(renamed.c_str(), false, state);
      EXPECT_TRUE(undo.ok) << undo.reason;
      EXPECT_EQ(ReadFileBytes(renamed), (std::vector<std::uint8_t>{0, 0, 0, 1}));
    }
  }
}

TEST_F(UndoJournalTest, PruningRemovesWhatCrashedWritersLeftOnly) {
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // What crashed writers left, one of them still running (this process), and a file of the
  // user's own.
  const std::string deadTemp = folder + "/1-2.journal.2147483646.tmp";
  const std::string liveTemp = folder + "/1-3.journal." + std::to_string(::getpid()) + ".tmp";
  const std::string own = folder + "/notes.txt";
  for (const std::string& path : {deadTemp, liveTemp, own}) ASSERT_TRUE(WriteFileBytes(path, {0}));
  EXPECT_EQ(PruneUndoJournals(folder), 1u);
  EXPECT_FALSE(Exists(deadTemp));
  EXPECT_TRUE(Exists(liveTemp));
  EXPECT_TRUE(Exists(own));
}

// Pruning reads the head of every journal in the folder: a batch of many files must not pay
// for it once a file, so a process prunes at its first rewrite only, whichever journal object
// it uses.
TEST_F(UndoJournalTest, ARewritePrunesTheFolderOnceAProcess) {
  // Journals of replaced files, written elsewhere and moved into the folder, so that no rewrite
  // has begun in it yet.
  const std::string elsewhere = dir.File("elsewhere");
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const auto replacedJournal = [&](const std::string& name) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteFileBytes(path, {0, 0, 0, 2}));
    Record(elsewhere, path, {{Change(0, 1, 2)}});
    const std::string journal = UndoJournalName(IdentityOf(path));
    EXPECT_EQ(::rename((elsewhere + "/" + journal).c_str(), (folder + "/" + journal).c_str()), 0);
    EXPECT_TRUE(WriteFileBytes(path + ".new", {0, 0, 0, 2}));
    EXPECT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    return folder + "/" + journal;
  };
  const std::string next = dir.File("next.mp2");
  ASSERT_TRUE(WriteFileBytes(next, {0, 0, 0, 1}));

  const std::string first = replacedJournal("first.mp2");
  Record(folder, next, {});
  EXPECT_FALSE(Exists(first));

  const std::string second = replacedJournal("second.mp2");
  Record(folder, next, {{Change(0, 1, 2)}});
  EXPECT_TRUE(Exists(second)) << "pruned a second time";
  EXPECT_EQ(PruneUndoJournals(folder), 1u);
}

// ---- undo ------------------------------------------------------------------------------------

// A small stream of five GOP headers and the changes of a rewrite of it to 10:00:00:00.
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

  // The changes of a rewrite of `from` to hours:00:00:00, and the bytes it leaves.
  std::vector<GopChange> ChangesTo(const std::vector<std::uint8_t>& from, int hours,
                                   std::vector<std::uint8_t>* to) const {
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
      planned.push_back(change);
    }
    return planned;
  }

  // A rewrite that records every change and then writes the first `written` of them.
  void Rewrite(std::size_t written) { Rewrite(original, changes, written); }
  void Rewrite(const std::vector<std::uint8_t>& from, const std::vector<GopChange>& planned,
               std::size_t written) {
    Record(folder, path, {planned});
    std::vector<std::uint8_t> bytes = from;
    for (std::size_t i = 0; i < written; ++i) {
      for (int k = 0; k < 4; ++k) bytes[planned[i].offset[k]] = planned[i].after[k];
    }
    ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 0, bytes));
  }

  std::string PreviousOf(const std::string& file) const {
    return folder + "/" + UndoJournalPreviousName(IdentityOf(file));
  }

  std::vector<std::uint64_t> gops;
  std::vector<std::uint8_t> original, rewritten;
  std::vector<GopChange> changes;
  std::string path;
};

TEST_F(UndoTest, AfterARewriteEveryHeaderGetsItsOldBytesBackAndTheJournalGoes) {
  Rewrite(5);
  ASSERT_EQ(ReadFileBytes(path), rewritten);
  const std::string journal = JournalOf(path);

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.recorded, 5u);
  EXPECT_EQ(report.restored, 5u);
  EXPECT_EQ(report.untouched, 0u);
  EXPECT_TRUE(report.fileChanged);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_FALSE(Exists(journal));

  const UndoReport again = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.reason, "no undo journal for it (never rewritten here, or undone already)");
  EXPECT_FALSE(again.fileChanged);
}

TEST_F(UndoTest, AfterAnInterruptedRewriteOnlyTheHeadersItReachedAreRestored) {
  for (const std::size_t written : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(std::to_string(written) + " headers written");
    Rewrite(written);
    const UndoReport report = UndoRewrite(path.c_str(), false, folder);
    EXPECT_TRUE(report.ok) << report.reason;
    EXPECT_EQ(report.restored, written);
    EXPECT_EQ(report.untouched, 5 - written);
    EXPECT_EQ(ReadFileBytes(path), original);
  }
}

TEST_F(UndoTest, ADryRunSaysWhatWouldBeRestoredAndOpensNothingForWriting) {
  Rewrite(3);
  const std::vector<std::uint8_t> before = ReadFileBytes(path);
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
  EXPECT_TRUE(Exists(JournalOf(path)));

  const UndoReport refused = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason,
            "it cannot be opened for writing (read-only, no permission, or not a regular file)");
  EXPECT_EQ(ReadFileBytes(path), before);
}

// Someone else wrote to the file after the rewrite (here: an editor restamped one GOP): then
// no byte is put back, not even where the headers still hold what the rewrite wrote.
TEST_F(UndoTest, RefusedWithNothingWrittenWhenTheFileWasChangedSince) {
  Rewrite(5);
  std::vector<std::uint8_t> edited = rewritten;
  edited[changes[3].offset[2]] ^= 0x20;
  ASSERT_TRUE(WriteFileBytes(path, edited));

  for (const bool dryRun : {true, false}) {
    const UndoReport report = UndoRewrite(path.c_str(), dryRun, folder);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.fileChanged);
    EXPECT_NE(report.reason.find("changed since it was rewritten: the GOP header at byte " +
                                 std::to_string(changes[3].offset[0]) + " holds"),
              std::string::npos)
        << report.reason;
  }
  EXPECT_EQ(ReadFileBytes(path), edited);
  EXPECT_TRUE(Exists(JournalOf(path)));
}

TEST_F(UndoTest, RefusedForAReplacedFileAndForOneWhoseLengthChanged) {
  Rewrite(5);
  const std::string copy = dir.File("copy.mp2");
  ASSERT_TRUE(WriteFileBytes(copy, rewritten));
  ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
  UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "replaced since it was rewritten (another file has its name now)");
  EXPECT_EQ(ReadFileBytes(path), rewritten);

  SetUp();
  Rewrite(5);
  std::vector<std::uint8_t> longer = rewritten;
  longer.push_back(0);
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 0, longer));
  report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "its length changed since it was rewritten (" +
                               std::to_string(rewritten.size()) + " bytes then, " +
                               std::to_string(longer.size()) + " now)");
  EXPECT_EQ(ReadFileBytes(path), longer);
}

TEST_F(UndoTest, RefusedWhileAnotherRewriteHoldsTheLock) {
  Rewrite(5);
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
  std::vector<std::uint8_t> bytes(600, 0x47);
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  GopChange change = Apart(186, 187, 376, 377);
  const std::uint8_t after[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::memset(change.before, 0x47, 4);
  std::memcpy(change.after, after, 4);
  Record(folder, path, {{change}});
  for (int k = 0; k < 4; ++k) bytes[change.offset[k]] = after[k];
  ASSERT_TRUE(WriteFileBytes(path, bytes));

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.restored, 1u);
  EXPECT_EQ(ReadFileBytes(path), std::vector<std::uint8_t>(600, 0x47));
}

// A second rewrite that failed or was stopped before its first write (here: wrote 0 headers)
// recorded the first one's bytes as its old ones; undo then takes back the first rewrite. One
// that reached the file is taken back first, and the first rewrite after it.
TEST_F(UndoTest, UndoTakesBackTheLastRewriteThatReachedTheFile) {
  for (const std::size_t written : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
    SCOPED_TRACE("the second rewrite wrote " + std::to_string(written) + " headers");
    ASSERT_TRUE(WriteFileBytes(path, original));
    Rewrite(5);
    std::vector<std::uint8_t> second;
    Rewrite(rewritten, ChangesTo(rewritten, 7, &second), written);
    const std::vector<std::uint8_t> before = ReadFileBytes(path);

    const UndoReport dry = UndoRewrite(path.c_str(), true, folder);
    EXPECT_TRUE(dry.ok) << dry.reason;
    EXPECT_EQ(dry.tookPrevious, written == 0);
    EXPECT_EQ(dry.restored, written == 0 ? 5u : written);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(Exists(JournalOf(path)) && Exists(PreviousOf(path)));

    const UndoReport undo = UndoRewrite(path.c_str(), false, folder);
    EXPECT_TRUE(undo.ok) << undo.reason;
    EXPECT_EQ(undo.tookPrevious, written == 0);
    EXPECT_FALSE(Exists(JournalOf(path)));
    if (written == 0) {
      EXPECT_EQ(ReadFileBytes(path), original);
      EXPECT_FALSE(Exists(PreviousOf(path)));
      continue;
    }
    EXPECT_EQ(ReadFileBytes(path), rewritten);
    EXPECT_TRUE(Exists(PreviousOf(path))) << "the first rewrite stays for a further undo";

    // A rewrite after that undo finds the first rewrite's journal as the one before it.
    std::vector<std::uint8_t> third;
    Rewrite(rewritten, ChangesTo(rewritten, 5, &third), 5);
    ASSERT_TRUE(UndoRewrite(path.c_str(), false, folder).ok);
    EXPECT_EQ(ReadFileBytes(path), rewritten);
    const UndoReport first = UndoRewrite(path.c_str(), false, folder);
    EXPECT_TRUE(first.ok) << first.reason;
    EXPECT_EQ(first.restored, 5u);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(UndoRewrite(path.c_str(), false, folder).reason,
              "no undo journal for it (never rewritten here, or undone already)");
  }
}

// The last journal is passed over only when no byte of it reached the file: one that finds the
// file changed since refuses it, and the journal before it is not tried, though it would fit
// (an editor gave one header its first time code back), and both stay.
TEST_F(UndoTest, AnEditAfterTheLastRewriteIsNotPassedOver) {
  Rewrite(5);
  std::vector<std::uint8_t> second;
  Rewrite(rewritten, ChangesTo(rewritten, 7, &second), 0);
  std::vector<std::uint8_t> edited = rewritten;
  std::copy_n(original.begin() + static_cast<long>(gops[2]), 4,
              edited.begin() + static_cast<long>(gops[2]));
  ASSERT_TRUE(WriteFileBytes(path, edited));

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.tookPrevious);
  EXPECT_NE(report.reason.find("changed since it was rewritten: the GOP header at byte " +
                               std::to_string(gops[2])),
            std::string::npos)
      << report.reason;
  EXPECT_EQ(ReadFileBytes(path), edited);
  EXPECT_TRUE(Exists(JournalOf(path)) && Exists(PreviousOf(path)));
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
    std::vector<std::uint8_t> bytes(800, 0x47);
    for (int k = 0; k < 4; ++k) {
      bytes[split.offset[k]] = split.before[k];
      bytes[whole.offset[k]] = whole.before[k];
    }
    const std::vector<std::uint8_t> before = bytes;
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    Record(folder, path, {{split, whole}});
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
      EXPECT_TRUE(Exists(JournalOf(path)));
      continue;
    }
    EXPECT_TRUE(report.ok) << report.reason;
    const bool splitReached = c.held[0] == kNew || c.held[2] == kNew || c.held[3] == kNew;
    EXPECT_EQ(report.restored, splitReached ? 2u : 1u);
    EXPECT_EQ(report.untouched, splitReached ? 0u : 1u);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(Exists(JournalOf(path)));
  }
}

TEST_F(UndoTest, AMissingFileIsNamedAsSuch) {
  const UndoReport report = UndoRewrite(dir.File("none.mp2").c_str(), false, folder);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.reason, "no such file");
}

}  // namespace
