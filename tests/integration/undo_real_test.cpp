// The rewrite pass with the undo journal on disk, on a stream made by ffmpeg: what the pass
// records is what undo needs to give the file back byte for byte, after a whole rewrite and
// after one stopped half way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "io/undo_journal.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

constexpr std::uint32_t kTenHoursAt25 = 10 * 3600 * 25;
constexpr std::uint32_t kSevenHoursAt25 = 7 * 3600 * 25;

// The journal on disk, noting whether it has recorded anything yet.
class NotingJournal : public CUndoJournal {
 public:
  explicit NotingJournal(const std::string& folder) : m_journal(folder) {}
  bool Begin(const char* path, const FileIdentity& file, HANDLE handle) override {
    return m_journal.Begin(path, file, handle);
  }
  bool Append(const GopChange* changes, std::size_t count) override {
    const bool appended = m_journal.Append(changes, count);
    m_recorded = m_recorded || (appended && count > 0);
    return appended;
  }
  void End(UndoRunEnd how) override { m_journal.End(how); }
  std::string LastError() const override { return m_journal.LastError(); }
  bool Recorded() const { return m_recorded; }

 private:
  CUndoJournalFile m_journal;
  bool m_recorded = false;
};

// Stops the pass once its journal is on disk and it has written a given number of GOP headers
// (none: a Ctrl+C right after the journal was flushed).
class StoppingStream : public CMpegStream {
 public:
  StoppingStream(std::uint64_t stopAfter, const NotingJournal& journal)
      : m_stopAfter(stopAfter), m_journal(journal) {}
  void OnProgress(double) override {}
  bool IsStopRequested() override { return m_journal.Recorded() && m_gopsRewritten >= m_stopAfter; }

 private:
  std::uint64_t m_stopAfter;
  const NotingJournal& m_journal;
};

class UndoRealTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeFfmpegStream(path, "25", "01:00:00:00", 80), "");
    original = ReadFileBytes(path);
    gops = WalkStream(original).gops.size();
    ASSERT_GE(gops, 6u);
  }

  // A rewrite to 10:00:00:00 (or another start) with the journal, stopped after `stopAfter`
  // GOP headers.
  STREAMRESULT Rewrite(std::uint64_t stopAfter, std::uint64_t* written,
                       std::uint32_t start = kTenHoursAt25) {
    NotingJournal journal(folder);
    StoppingStream stream(stopAfter, journal);
    stream.m_pJournal = &journal;
    std::uint32_t frame = 0;
    double rate = 0;
    const STREAMRESULT result = stream.ProcessTimeCodes(path.c_str(), start, &frame, &rate, false);
    *written = stream.m_gopsRewritten;
    return result;
  }

  TempDir dir;
  const std::string folder = dir.File("state/sabrel");
  const std::string path = dir.File("reel.m2v");
  std::vector<std::uint8_t> original;
  std::size_t gops = 0;
};

TEST_F(UndoRealTest, UndoGivesBackTheFileAfterAWholeRewrite) {
  std::uint64_t written = 0;
  ASSERT_EQ(Rewrite(~std::uint64_t{0}, &written), STREAM_OK);
  ASSERT_EQ(written, gops);
  std::string error;
  ASSERT_EQ(ProbeGopTimeCodes(path, &error).front(), "10:00:00:00") << error;

  // Run again with the same start, the pass finds nothing to change and writes no journal, so
  // the journal of the first rewrite is the one undo takes back.
  ASSERT_EQ(Rewrite(~std::uint64_t{0}, &written), STREAM_OK);
  EXPECT_EQ(written, 0u);

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.restored, gops);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "undo did not give the file back";
  EXPECT_EQ(ProbeGopTimeCodes(path, &error).front(), "01:00:00:00") << error;
}

TEST_F(UndoRealTest, UndoGivesBackTheFileAfterARewriteStoppedHalfWay) {
  std::uint64_t written = 0;
  ASSERT_EQ(Rewrite(3, &written), STREAM_E_STOPPED);
  ASSERT_EQ(written, 3u);
  ASSERT_FALSE(ReadFileBytes(path) == original);

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.restored, 3u);
  EXPECT_EQ(report.untouched, gops - 3);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "undo did not give the file back";
}

// A second rewrite stopped right after its journal reached the disk wrote nothing, so its
// journal goes again as it stops: undo takes back the first and gives back the file as it was
// before it.
TEST_F(UndoRealTest, UndoGivesBackTheFileWhenTheRewriteAfterAnotherWroteNothing) {
  std::uint64_t written = 0;
  ASSERT_EQ(Rewrite(~std::uint64_t{0}, &written), STREAM_OK);
  const std::vector<std::uint8_t> first = ReadFileBytes(path);
  ASSERT_EQ(Rewrite(0, &written, kSevenHoursAt25), STREAM_E_STOPPED);
  ASSERT_EQ(written, 0u);
  ASSERT_TRUE(ReadFileBytes(path) == first);

  const UndoReport report = UndoRewrite(path.c_str(), false, folder);
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_FALSE(report.tookPrevious) << "the stopped run left a journal";
  EXPECT_EQ(report.restored, gops);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "undo did not give the file back";
  std::string error;
  EXPECT_EQ(ProbeGopTimeCodes(path, &error).front(), "01:00:00:00") << error;
}

}  // namespace
}  // namespace sabrel::test
