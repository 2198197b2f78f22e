// How a rewrite pass writes: only the GOP headers whose bytes change, after the undo journal has
// them, with the kept bits taken from the file as it is at that moment; never a byte when it
// stops early, is locked out, cannot journal, or meets a GOP header without a frame rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/engine/recording_stream.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"
#include "tests/support/write_limit.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::GopTimeCodeBytes;
using sabrel::test::ReadFileBytes;
using sabrel::test::ReadFileBytesAt;
using sabrel::test::RecordingStream;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

constexpr std::uint32_t kNoStart = 0xFFFFFFFFu;

STREAMRESULT Rewrite(CMpegStream& stream, const std::string& path, std::uint32_t start) {
  std::uint32_t frame = 0;
  double rate = 0;
  return stream.ProcessTimeCodes(path.c_str(), start, &frame, &rate, false);
}

timespec ModificationTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

// Three GOP headers at 25 fps, 2 pictures apart, numbered from `from` (a frame number).
StreamBuilder ThreeGops(std::uint32_t from) {
  StreamBuilder b;
  b.SequenceHeader(3);
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t f = from + 2 * k;
    b.Gop(TimeCode(static_cast<int>(f / 90000), static_cast<int>(f / 1500 % 60),
                   static_cast<int>(f / 25 % 60), static_cast<int>(f % 25)))
        .Picture()
        .Picture();
  }
  return b;
}

// Records what the pass journals, and checks at every Append that the file is still as it was:
// the journal must have every change before the first byte is written.
class CheckingJournal : public CUndoJournal {
 public:
  explicit CheckingJournal(std::string path) : m_path(std::move(path)) {
    m_original = ReadFileBytes(m_path);
  }
  bool Begin(const char* path, const FileIdentity& file, HANDLE) override {
    ++begins;
    beganFor = path;
    identity = file;
    return !failBegin;
  }
  bool Append(const GopChange* changes, std::size_t count) override {
    ++appends;
    if (ReadFileBytes(m_path) != m_original && appends == 1) writtenBeforeJournal = true;
    changesSeen.insert(changesSeen.end(), changes, changes + count);
    return !failAppend;
  }
  void End(UndoRunEnd how) override {
    ++ends;
    endedAs = how;
  }
  std::string LastError() const override { return "no space left on the device"; }

  bool failBegin = false, failAppend = false, writtenBeforeJournal = false;
  int begins = 0, appends = 0, ends = 0;
  UndoRunEnd endedAs = UndoRunEnd::Interrupted;
  std::string beganFor;
  FileIdentity identity;
  std::vector<GopChange> changesSeen;

 private:
  std::string m_path;
  std::vector<std::uint8_t> m_original;
};

TEST(RewritePlan, HeadersThatAlreadyHoldTheirTimeCodeAreNotWritten) {
  TempDir dir;
  const std::string path = dir.File("right.m2v");
  // Already numbered from 01:00:00:00, except the middle header, which is off by one.
  StreamBuilder b = ThreeGops(90000);
  ASSERT_TRUE(b.WriteTo(path));
  const auto middle = b.GopOffsets()[1];
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, middle, GopTimeCodeBytes(TimeCode(1, 0, 0, 3))));
  // A modification time in the past, so that a write of any kind would show.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);

  RecordingStream stream;
  CheckingJournal journal(path);
  stream.m_pJournal = &journal;
  ASSERT_EQ(Rewrite(stream, path, 90000), STREAM_OK);
  EXPECT_EQ(stream.m_gopsMet, 3u);
  EXPECT_EQ(stream.m_gopsChanged, 1u);
  EXPECT_EQ(stream.m_gopsRewritten, 1u);
  EXPECT_TRUE(ReadFileBytes(path) == b.Data());
  ASSERT_EQ(journal.changesSeen.size(), 1u);
  EXPECT_EQ(journal.changesSeen[0].offset[0], middle);
  EXPECT_EQ(journal.changesSeen[0].offset[3], middle + 3);
  EXPECT_FALSE(journal.writtenBeforeJournal);
  EXPECT_EQ(journal.ends, 1);

  // Now every header is right: the file is not written at all and nothing is journalled; the
  // journal only hears that a run completed (which completes the record of a run stopped
  // among its writes).
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  CheckingJournal second(path);
  stream.m_pJournal = &second;
  ASSERT_EQ(Rewrite(stream, path, 90000), STREAM_OK);
  EXPECT_EQ(stream.m_gopsMet, 3u);
  EXPECT_EQ(stream.m_gopsChanged, 0u);
  EXPECT_EQ(stream.m_gopsRewritten, 0u);
  EXPECT_EQ(second.appends, 0);
  EXPECT_EQ(second.ends, 1);
  EXPECT_EQ(second.endedAs, UndoRunEnd::Completed);
  EXPECT_EQ(ModificationTime(path).tv_sec, past[0].tv_sec);
}

TEST(RewritePlan, NothingIsWrittenUnlessTheJournalHasIt) {
  struct Case {
    const char* name;
    bool failBegin, failAppend;
  };
  for (const Case& c : {Case{"begin fails", true, false}, Case{"append fails", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("journal.m2v");
    const StreamBuilder b = ThreeGops(0);
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    CheckingJournal journal(path);
    journal.failBegin = c.failBegin;
    journal.failAppend = c.failAppend;
    stream.m_pJournal = &journal;
    EXPECT_EQ(Rewrite(stream, path, 90000), STREAM_E_FAIL);
    EXPECT_EQ(stream.m_lastFailure, StreamFailure::JournalFailed);
    EXPECT_EQ(stream.m_failureDetail, "no space left on the device");
    EXPECT_EQ(stream.m_gopsRewritten, 0u);
    EXPECT_TRUE(ReadFileBytes(path) == b.Data());
  }
}

TEST(RewritePlan, TheJournalNamesTheFileAndEveryChangeWithItsOldAndNewBytes) {
  TempDir dir;
  const std::string path = dir.File("named.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  RecordingStream stream;
  CheckingJournal journal(path);
  stream.m_pJournal = &journal;
  ASSERT_EQ(Rewrite(stream, path, 250), STREAM_OK);
  EXPECT_EQ(journal.begins, 1);
  EXPECT_EQ(journal.beganFor, path);
  EXPECT_EQ(journal.identity.device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(journal.identity.inode, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(journal.identity.size, b.Size());
  ASSERT_EQ(journal.changesSeen.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const GopChange& change = journal.changesSeen[k];
    const auto at = b.GopOffsets()[k];
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(change.offset[i], at + i);
    const auto before = std::vector<std::uint8_t>(b.Data().begin() + at, b.Data().begin() + at + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(change.before, change.before + 4), before);
    EXPECT_EQ(std::vector<std::uint8_t>(change.after, change.after + 4),
              ReadFileBytesAt(path, at, 4));
  }
}

TEST(RewritePlan, AStopBeforeTheWritesLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("stopped.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  struct StoppingStream : RecordingStream {
    bool IsStopRequested() override { return !calls.empty(); }
  } stream;
  EXPECT_EQ(Rewrite(stream, path, 90000), STREAM_E_STOPPED);
  EXPECT_EQ(stream.m_lastFailure, StreamFailure::Stopped);
  EXPECT_EQ(stream.m_gopsRewritten, 0u);
  EXPECT_TRUE(ReadFileBytes(path) == b.Data());
}

TEST(RewritePlan, AStopWhileWritingLeavesWholeHeadersAndARerunCompletesIt) {
  TempDir dir;
  const std::string path = dir.File("half.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  // Asked once per start code while walking (10 of them), then before each of the 3 writes.
  struct StoppingStream : RecordingStream {
    int asked = 0;
    bool IsStopRequested() override { return ++asked == 12; }
  } stream;
  EXPECT_EQ(Rewrite(stream, path, 90000), STREAM_E_STOPPED);
  EXPECT_EQ(stream.m_gopsRewritten, 1u);
  const auto& at = b.GopOffsets();
  EXPECT_EQ(ReadFileBytesAt(path, at[0], 4), GopTimeCodeBytes(TimeCode(1, 0, 0, 0)));
  EXPECT_EQ(ReadFileBytesAt(path, at[1], 4), GopTimeCodeBytes(TimeCode(0, 0, 0, 2)));
  RecordingStream again;
  ASSERT_EQ(Rewrite(again, path, 90000), STREAM_OK);
  EXPECT_EQ(again.m_gopsRewritten, 2u);
  EXPECT_EQ(ReadFileBytesAt(path, at[2], 4), GopTimeCodeBytes(TimeCode(1, 0, 0, 4)));
}

// The journal hears how the run ended: a run stopped among its writes leaves a record that the
// next run continues, one stopped before its first write leaves none.
TEST(RewritePlan, TheJournalHearsWhetherTheRunCompletedWroteNothingOrWasInterrupted) {
  const struct {
    const char* label;
    int stopAfterWrites;  // -1: never stopped
    UndoRunEnd ended;
    std::uint64_t rewritten;
  } cases[] = {
      {"completed", -1, UndoRunEnd::Completed, 3},
      {"stopped after the journal, before the first write", 0, UndoRunEnd::NothingWritten, 0},
      {"stopped after one write", 1, UndoRunEnd::Interrupted, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File("ends.m2v");
    StreamBuilder apart;  // headers far enough apart to be written one call each
    apart.SequenceHeader(3);
    for (int k = 0; k < 3; ++k) apart.Gop(TimeCode(0, 0, 0, 2 * k)).Picture(1, 600).Picture(1, 600);
    ASSERT_TRUE(apart.WriteTo(path));
    CheckingJournal journal(path);
    struct StoppingStream : RecordingStream {
      const CheckingJournal* journal = nullptr;
      int stopAfter = -1;
      bool IsStopRequested() override {
        return stopAfter >= 0 && journal->appends > 0 &&
               m_gopsRewritten >= static_cast<std::uint64_t>(stopAfter);
      }
    } stream;
    stream.journal = &journal;
    stream.stopAfter = c.stopAfterWrites;
    stream.m_pJournal = &journal;
    Rewrite(stream, path, 90000);
    EXPECT_EQ(stream.m_gopsRewritten, c.rewritten);
    EXPECT_EQ(journal.appends, 1);
    EXPECT_EQ(journal.ends, 1);
    EXPECT_EQ(journal.endedAs, c.ended);
  }
}

// A change beyond the file size limit (ulimit -f) would fail among the writes: the file is
// refused before anything is journalled or written. A limit that every change lies below, even
// if the file reaches past it, stops nothing.
TEST(RewritePlan, AChangeBeyondTheFileSizeLimitIsRefusedBeforeTheFirstWrite) {
  TempDir dir;
  const std::string path = dir.File("limit.m2v");
  StreamBuilder b = ThreeGops(0);
  b.PadTo(20000);
  ASSERT_TRUE(b.WriteTo(path));
  const std::uint64_t last = b.GopOffsets()[2];
  for (const rlim_t limit : {static_cast<rlim_t>(last + 3), static_cast<rlim_t>(last + 4)}) {
    const bool refused = limit <= last + 3;
    SCOPED_TRACE(refused ? "the last time code byte lies on the limit" : "all below it");
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    CheckingJournal journal(path);
    stream.m_pJournal = &journal;
    STREAMRESULT result = STREAM_OK;
    {
      sabrel::test::WriteLimit lowered(limit);
      ASSERT_TRUE(lowered.ok());
      result = Rewrite(stream, path, 90000);
    }
    if (refused) {
      EXPECT_EQ(result, STREAM_E_FAIL);
      EXPECT_EQ(stream.m_lastFailure, StreamFailure::SizeLimit);
      EXPECT_EQ(stream.m_failureDetail, "a time code to rewrite lies at byte " +
                                            std::to_string(last + 3) +
                                            ", beyond the file size limit of " +
                                            std::to_string(limit) + " bytes (ulimit -f)");
      EXPECT_EQ(journal.appends, 0);
      EXPECT_TRUE(ReadFileBytes(path) == b.Data());
    } else {
      EXPECT_EQ(result, STREAM_OK);
      EXPECT_EQ(stream.m_gopsRewritten, 3u);
    }
  }
}

TEST(RewritePlan, ADryRunWorksOutTheChangesOnAReadOnlyFileAndWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("dry.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  RecordingStream stream;
  CheckingJournal journal(path);
  stream.m_pJournal = &journal;
  stream.m_dryRun = true;
  ASSERT_EQ(Rewrite(stream, path, 90000), STREAM_OK);
  EXPECT_EQ(stream.m_gopsMet, 3u);
  EXPECT_EQ(stream.m_gopsChanged, 3u);
  EXPECT_EQ(stream.m_gopsRewritten, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.m_firstWritten, stream.m_firstWritten + 4),
            GopTimeCodeBytes(TimeCode(1, 0, 0, 0)));
  EXPECT_EQ(std::vector<std::uint8_t>(stream.m_lastWritten, stream.m_lastWritten + 4),
            GopTimeCodeBytes(TimeCode(1, 0, 0, 4)));
  EXPECT_EQ(journal.begins, 0);
  EXPECT_TRUE(ReadFileBytes(path) == b.Data());
}

TEST(RewritePlan, ASecondRewriteOfAFileInUseIsTurnedAwayUntouched) {
  TempDir dir;
  const std::string path = dir.File("busy.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  RecordingStream first;
  RecordingStream second;
  STREAMRESULT inner = STREAM_OK;
  std::vector<std::uint8_t> seenByTheSecond;
  first.onProgress = [&](std::size_t call) {
    if (call != 1) return;
    inner = Rewrite(second, path, 500);
    seenByTheSecond = ReadFileBytes(path);
  };
  ASSERT_EQ(Rewrite(first, path, 90000), STREAM_OK);
  EXPECT_EQ(inner, STREAM_E_FAIL);
  EXPECT_EQ(second.m_lastFailure, StreamFailure::Locked);
  EXPECT_TRUE(seenByTheSecond == b.Data());
  EXPECT_EQ(first.m_gopsRewritten, 3u);
  // A read pass takes no lock and is never turned away.
  first.calls.clear();
  first.onProgress = [&](std::size_t call) {
    if (call != 1) return;
    std::uint32_t frame = 0;
    double rate = 0;
    inner = second.ProcessTimeCodes(path.c_str(), kNoStart, &frame, &rate, true);
  };
  ASSERT_EQ(Rewrite(first, path, 5000), STREAM_OK);
  EXPECT_EQ(inner, STREAM_OK);
  // Once the first pass has closed the file, the next rewrite goes ahead.
  EXPECT_EQ(Rewrite(second, path, 500), STREAM_OK);
}

TEST(RewritePlan, BitsThatAnotherProgramChangedDuringThePassSurvive) {
  TempDir dir;
  const std::string path = dir.File("shared.m2v");
  const StreamBuilder b = ThreeGops(0);
  ASSERT_TRUE(b.WriteTo(path));
  const auto last = b.GopOffsets()[2];
  GopFields theirs = TimeCode(0, 0, 0, 4);
  theirs.closedGop = true;
  theirs.brokenLink = true;
  theirs.trailingBits = 0x0B;
  RecordingStream stream;
  // Long after the walk has read the last header into its read-ahead, another program sets its
  // flags in place.
  stream.onProgress = [&](std::size_t call) {
    if (call == 6) {
      ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, last, GopTimeCodeBytes(theirs)));
    }
  };
  ASSERT_EQ(Rewrite(stream, path, 90000), STREAM_OK);
  GopFields want = theirs;
  want.hours = 1;
  want.pictures = 4;
  EXPECT_EQ(ReadFileBytesAt(path, last, 4), GopTimeCodeBytes(want));
}

TEST(RewritePlan, AGopHeaderBeforeAnySequenceHeaderIsRefusedBeforeAnyWrite) {
  for (const std::uint32_t start : {100u, kNoStart}) {
    SCOPED_TRACE(start);
    TempDir dir;
    const std::string path = dir.File("norate.m2v");
    StreamBuilder b;
    b.Gop(TimeCode(1, 1, 1, 1)).SequenceHeader(3).Picture().Gop(TimeCode(1, 1, 1, 1)).Picture();
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    EXPECT_EQ(Rewrite(stream, path, start), STREAM_E_FAIL);
    EXPECT_EQ(stream.m_lastFailure, StreamFailure::NoRate);
    EXPECT_TRUE(ReadFileBytes(path) == b.Data());
  }
}

// TMPDIR for the life of the object, or as it is when given none.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const char* value) : m_set(value != nullptr) {
    if (const char* old = std::getenv("TMPDIR")) m_old = old;
    if (m_set) ::setenv("TMPDIR", value, 1);
  }
  ~ScopedTmpDir() {
    if (!m_set) return;
    if (m_old.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", m_old.c_str(), 1);
    }
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  bool m_set;
  std::string m_old;
};

// More changes than the plan holds: the walk reaches the end first, the changes beyond what the
// plan holds waiting in a file of their own, then they are written in rounds, each journalled
// before it is written. Where that file cannot be made the walk is made again, writing in
// rounds: the same changes, in the same order, reading the stream twice.
TEST(RewritePlan, AStreamWithVeryManyGopHeadersIsWalkedToItsEndThenWrittenInRounds) {
  TempDir dir;
  const std::string path = dir.File("dense.m2v");
  StreamBuilder b;
  b.SequenceHeader(3);
  constexpr std::size_t kGops = 140000;  // more than two rounds
  for (std::size_t k = 0; k < kGops; ++k) b.Gop(TimeCode(9, 9, 9, 9)).Picture(1, 8);
  const struct {
    const char* label;
    const char* tmpdir;
    int walks;
  } cases[] = {
      {"set aside", nullptr, 1},
      {"no folder to set them aside in", "/nonexistent/folder", 2},
  };
  std::vector<GopChange> journalled;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTmpDir tmpdir(c.tmpdir);
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    CheckingJournal journal(path);
    stream.m_pJournal = &journal;
    ASSERT_EQ(Rewrite(stream, path, 0), STREAM_OK);
    EXPECT_EQ(stream.m_gopsRewritten, kGops);
    EXPECT_EQ(stream.m_gopsChanged, kGops);
    EXPECT_EQ(journal.begins, 1);
    EXPECT_GE(journal.appends, 3);
    EXPECT_FALSE(journal.writtenBeforeJournal);
    ASSERT_EQ(journal.changesSeen.size(), kGops);
    for (std::size_t k = 0; k < kGops; ++k) {
      ASSERT_EQ(journal.changesSeen[k].offset[0], b.GopOffsets()[k]) << k;
    }
    EXPECT_EQ(ReadFileBytesAt(path, b.GopOffsets()[kGops - 1], 4),
              GopTimeCodeBytes(TimeCode(1, 33, 19, 24)));
    // Each walk reports its progress from the start.
    int walks = stream.calls.empty() ? 0 : 1;
    for (std::size_t i = 1; i < stream.calls.size(); ++i) {
      if (stream.calls[i].percent < stream.calls[i - 1].percent) ++walks;
    }
    EXPECT_EQ(walks, c.walks);
  }

  // The same stream with something at its very end that forbids the rewrite: not one of its
  // headers is written, however many there are.
  b.StartCode(0xBA).Fill(20);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped at the end" : "a pack start code at the end");
    ASSERT_TRUE(b.WriteTo(path));
    struct StopAtTheEnd : RecordingStream {
      bool stop = false;
      std::size_t asked = 0;
      bool IsStopRequested() override { return stop && ++asked > 3 * kGops; }
    } late;
    late.stop = stop;
    EXPECT_LT(Rewrite(late, path, 0), 0);
    EXPECT_EQ(late.m_gopsRewritten, 0u);
    EXPECT_TRUE(ReadFileBytes(path) == b.Data());
  }
}

// Pack, system and packet start codes never stand in a video stream: a file that holds one is a
// program or transport stream that was not recognised (one bad sync byte, a long header), and
// rewriting it as video would write into its packets. Both passes refuse it, nothing written;
// the program end code is harmless.
TEST(RewritePlan, ASystemStartCodeInAVideoStreamIsRefusedUntouched) {
  const struct {
    std::uint8_t code;
    bool refused;
  } cases[] = {{0xBA, true}, {0xBB, true},  {0xBE, true},  {0xC0, true}, {0xE0, true},
               {0xFF, true}, {0xB9, false}, {0xB7, false}, {0xB2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    TempDir dir;
    const std::string path = dir.File("odd.m2v");
    StreamBuilder b;
    b.SequenceHeader(3).Gop(TimeCode(1)).Picture().Picture();
    const std::uint64_t at = b.Size();
    b.StartCode(c.code).Fill(30).Gop(TimeCode(1)).Picture();
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    const STREAMRESULT rewrite = Rewrite(stream, path, 0);
    if (c.refused) {
      EXPECT_EQ(rewrite, STREAM_E_FAIL);
      EXPECT_EQ(stream.m_lastFailure, StreamFailure::Refused);
      EXPECT_NE(stream.m_failureDetail.find("byte " + std::to_string(at)), std::string::npos)
          << stream.m_failureDetail;
      EXPECT_TRUE(ReadFileBytes(path) == b.Data());
    } else {
      EXPECT_EQ(rewrite, STREAM_OK);
      EXPECT_EQ(stream.m_gopsRewritten, 2u);
    }
  }
}

// A GOP header that straddles two transport packets is written in two runs; when the second
// fails, the first gets its old bytes back, so the header holds one time code, not half of two.
TEST(RewritePlan, AHeaderSplitOverPacketsIsNeverLeftHalfWritten) {
  StreamBuilder b;
  b.SequenceHeader(3).Gop(TimeCode(9, 9, 9, 9)).Picture();
  for (int i = 0; i < 40; ++i) b.Picture(4, 100);
  b.Gop(TimeCode(9, 9, 9, 9)).Picture();
  const std::uint64_t gop = b.GopOffsets()[1];
  sabrel::test::MuxOptions options;
  options.kind = sabrel::test::MuxKind::Transport188;
  options.cuts = {gop + 2};  // two time code bytes in one packet, two in the next
  const sabrel::test::MuxedFile muxed = sabrel::test::Mux(b.Data(), options);
  ASSERT_NE(muxed.videoOffsets[gop + 2], muxed.videoOffsets[gop + 1] + 1) << "not split";
  TempDir dir;
  const std::string path = dir.File("split.ts");
  ASSERT_TRUE(sabrel::test::WriteFileBytes(path, muxed.bytes));
  RecordingStream stream;
  // The first run lies below the limit, the second beyond it.
  sabrel::test::LimitAfterJournal limit(muxed.videoOffsets[gop + 2]);
  stream.m_pJournal = &limit;
  const STREAMRESULT result = Rewrite(stream, path, 0);
  EXPECT_EQ(result, STREAM_E_FAIL);
  EXPECT_EQ(stream.m_lastFailure, StreamFailure::WriteFailed);
  EXPECT_EQ(stream.m_gopsRewritten, 1u) << "the first header, whole";
  const auto now = ReadFileBytes(path);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(now[muxed.videoOffsets[gop + i]], muxed.bytes[muxed.videoOffsets[gop + i]])
        << "time code byte " << i;
  }
}

// A round of thousands of changes is written on several threads: the file, the counts and the
// journal come out as one thread writes them. A stop (asked on the calling thread alone, also
// while the threads write), bytes gone from under the threads (the file shortened) and writes
// refused beyond a point leave every header whole, the count saying how many were written; a
// run that was stopped is completed by the next.
TEST(RewritePlan, ThousandsOfChangesAreWrittenOnSeveralThreadsAsOnOne) {
  StreamBuilder b;
  b.SequenceHeader(3);
  constexpr std::size_t kGops = CRewritePlan::THREADED_CHANGES + 1500;
  // Far enough apart to be a group each.
  for (std::size_t k = 0; k < kGops; ++k) b.Gop(TimeCode(9, 9, 9, 9)).Picture(1, 300);
  TempDir dir;
  const std::string path = dir.File("many.m2v");
  ASSERT_TRUE(b.WriteTo(path));
  RecordingStream one;
  one.m_walkThreads = 1;
  ASSERT_EQ(Rewrite(one, path, 0), STREAM_OK);
  ASSERT_EQ(one.m_gopsRewritten, kGops);
  const std::vector<std::uint8_t> expected = ReadFileBytes(path);

  // Each header holds its old time code or its new one, never a mix; gives how many are new.
  const auto wholeHeaders = [&](const std::vector<std::uint8_t>& now) {
    std::uint64_t rewritten = 0;
    for (const std::uint64_t at : b.GopOffsets()) {
      if (at + 4 > now.size()) break;
      const auto from = now.begin() + static_cast<std::ptrdiff_t>(at);
      const bool old =
          std::equal(from, from + 4, b.Data().begin() + static_cast<std::ptrdiff_t>(at));
      const bool rewrote =
          std::equal(from, from + 4, expected.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_TRUE(old || rewrote) << "the header at byte " << at << " is half written";
      rewritten += rewrote;
    }
    return rewritten;
  };

  const struct {
    const char* label;
    int stopAt;           // the ask after the journal has the plan that stops it; 0: none
    bool shorten;         // the file is cut to half at the first ask after the journal
    bool limited;         // writes beyond half the file are refused (ulimit -f)
    STREAMRESULT result;  // STREAM_OK: the threads may also have written everything first
  } cases[] = {
      {"written on several threads", 0, false, false, STREAM_OK},
      {"stopped before the first write", 1, false, false, STREAM_E_STOPPED},
      {"stopped while the threads write", 2, false, false, STREAM_OK},
      {"the file shortened under the threads", 0, true, false, STREAM_E_FAIL},
      {"writes refused beyond half the file", 0, false, true, STREAM_E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(b.WriteTo(path));
    const std::uint64_t half = b.Size() / 2;
    CheckingJournal journal(path);
    std::unique_ptr<sabrel::test::WriteLimit> limit;
    struct AskingStream : RecordingStream {
      std::thread::id caller = std::this_thread::get_id();
      bool askedElsewhere = false;
      const CheckingJournal* journal = nullptr;
      std::function<bool(int)> afterJournal;
      int asked = 0;
      bool IsStopRequested() override {
        askedElsewhere = askedElsewhere || std::this_thread::get_id() != caller;
        return journal->appends > 0 && afterJournal(++asked);
      }
    } stream;
    stream.m_walkThreads = 4;
    stream.journal = &journal;
    stream.afterJournal = [&](int ask) {
      if (c.shorten && ask == 1) {
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(half)), 0);
      }
      // After the limit was asked before the journal: only the writes meet it.
      if (c.limited && ask == 1) limit = std::make_unique<sabrel::test::WriteLimit>(half);
      return ask == c.stopAt;
    };
    stream.m_pJournal = &journal;
    const STREAMRESULT result = Rewrite(stream, path, 0);
    limit.reset();
    EXPECT_FALSE(stream.askedElsewhere);
    EXPECT_FALSE(journal.writtenBeforeJournal);
    const std::vector<std::uint8_t> now = ReadFileBytes(path);
    const std::uint64_t rewritten = wholeHeaders(now);
    EXPECT_EQ(stream.m_gopsRewritten, rewritten);
    if (c.result == STREAM_OK && c.stopAt == 0) {
      EXPECT_EQ(result, STREAM_OK);
      EXPECT_TRUE(now == expected);
      EXPECT_EQ(journal.changesSeen.size(), kGops);
      EXPECT_EQ(journal.endedAs, UndoRunEnd::Completed);
    } else if (c.result == STREAM_E_STOPPED) {
      EXPECT_EQ(result, STREAM_E_STOPPED);
      EXPECT_EQ(rewritten, 0u);
      EXPECT_EQ(journal.endedAs, UndoRunEnd::NothingWritten);
    } else if (c.result == STREAM_OK) {
      if (result == STREAM_OK) {
        EXPECT_EQ(rewritten, kGops) << "a stop that came after the last write";
      } else {
        EXPECT_EQ(result, STREAM_E_STOPPED);
        EXPECT_EQ(stream.m_lastFailure, StreamFailure::Stopped);
        EXPECT_LT(rewritten, kGops);
      }
    } else {
      EXPECT_EQ(result, STREAM_E_FAIL);
      EXPECT_EQ(stream.m_lastFailure, StreamFailure::WriteFailed);
      EXPECT_LT(rewritten, kGops / 2 + 1);
      EXPECT_EQ(now.size(), c.shorten ? half : b.Size()) << "the file's length";
    }
    if (c.shorten || c.limited) continue;
    // A second run writes the rest, and the file is as one thread writes it.
    RecordingStream again;
    again.m_walkThreads = 4;
    ASSERT_EQ(Rewrite(again, path, 0), STREAM_OK);
    EXPECT_EQ(again.m_gopsRewritten, kGops - rewritten);
    EXPECT_TRUE(ReadFileBytes(path) == expected);
  }
}

}  // namespace
