// The plan of a rewrite, its journal and its writes: the byte changes that the walk has worked
// out (GopChange: four file offsets with their old and new bytes, whatever field they belong
// to), recorded in the undo journal and flushed before the first of them is written; then
// written, each byte that the change keeps taken from the file as it is at that moment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/stream_failure.h"
#include "io/stream_file.h"
#include "io/stream_result.h"
#include "io/undo_journal.h"

class CRewritePlan {
 public:
  // Changes held before they are journalled and written: about 2.5 MiB. A stream with more
  // changes than that (only a pathological one) is written in several rounds.
  static constexpr std::size_t LIMIT = 65536;

  // Before a pass: which file, where its changes are recorded (none when journal is null),
  // whether a journal that cannot be written stops the rewrite, and whether nothing is to be
  // written at all (a dry run). *rewritten counts the GOP headers written to the file, and
  // *fieldsRewritten (when given) the changes of a container's own time code fields;
  // stopRequested is asked before each change is written, and a stop leaves every change whole.
  void Begin(CStreamFile& file, const char* path, CUndoJournal* journal, bool journalRequired,
             bool dryRun, std::uint64_t* rewritten, std::function<bool()> stopRequested,
             std::uint64_t* fieldsRewritten = nullptr);

  // Adds a change. Once the plan holds LIMIT changes: in a walk that writes in rounds, they are
  // journalled and written now; otherwise (nothing may be written before the walk has reached
  // its end without a fault) they wait in a file of their own until Write, which journals and
  // writes them in rounds. Where that file cannot be written the plan has overflowed, and the
  // walk must be made again, writing in rounds.
  STREAMRESULT Add(const GopChange& change);
  void SetWriteInRounds(bool rounds) { m_writeInRounds = rounds; }
  // How many threads write a round of at least THREADED_CHANGES changes (1: the calling thread
  // alone, as every smaller round), at most WRITE_THREADS_MAX: the kernel writes to one file
  // one call at a time (ext4 holds the file's lock for each), so a second thread gains by
  // reading the kept bits and entering the kernel while the other writes, and more threads
  // only wait for the lock, some of them spinning. Each writes groups of changes of its own,
  // so the order of the writes among groups is not the file's; the journal, the stop and the
  // counts stay the calling thread's.
  static constexpr std::size_t THREADED_CHANGES = 4096;
  static constexpr unsigned WRITE_THREADS_MAX = 2;
  void SetWriteThreads(unsigned threads) { m_writeThreads = std::min(threads, WRITE_THREADS_MAX); }
  bool Overflowed() const { return m_overflow; }

  // False (with Failure() and FailureDetail() set) when a change added lies at or beyond the
  // file size limit (ulimit -f), where its write would fail halfway through the rewrite: asked
  // before the first write.
  bool WithinFileSizeLimit();

  // Journals and writes the changes held. A failure (or a stop) sets Failure() and
  // FailureDetail().
  STREAMRESULT Write();
  // The pass has written every change (or found none to make): the journal hears that the run
  // completed, even one that had nothing to record, since that may complete the record of an
  // earlier run that was stopped among its writes.
  void Completed();
  // Closes the journal, if one was begun, saying how the run ended; before the file is closed.
  void EndJournal();

  StreamFailure Failure() const { return m_failure; }
  const std::string& FailureDetail() const { return m_failureDetail; }
  // Why the rewrite went on without an undo journal (one that is not required), or empty.
  const std::string& JournalProblem() const { return m_journalProblem; }

 private:
  // What a write of a group works with, kept from one group to the next (a rewrite writes
  // thousands): one for each thread that writes.
  struct Byte {
    std::uint64_t offset;
    std::size_t change;
  };
  struct Piece {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t at;  // where its bytes lie in span
    std::uint32_t got = 0;
  };
  struct Scratch {
    std::vector<Byte> bytes;
    std::vector<Piece> pieces;
    std::vector<std::uint8_t> span;  // the bytes of a group as it is to be written
    std::vector<std::uint8_t> now;   // and as the file holds them now
  };

  // Journals and writes the changes held.
  STREAMRESULT WriteRound();
  // Writes the changes held on the calling thread, asking for a stop before each.
  STREAMRESULT WriteSerially();
  // Writes the changes held on `threads` threads; false (nothing written) where they cannot
  // be cut into slices or not one thread could be started.
  bool WriteOnThreads(unsigned threads, STREAMRESULT* result);
  // Whether change k begins a group of its own, apart from the change before it.
  bool BeginsGroup(std::size_t k) const;
  // Writes changes [first, last), which lie close together, with one read and one write, and
  // counts those written in *gops and *fields. False when a write failed or was short or bytes
  // are gone (the file was shortened): the changes before are written, every change whole.
  bool WriteGroup(std::size_t first, std::size_t last, Scratch& scratch, std::uint64_t* gops,
                  std::uint64_t* fields) const;
  bool BeginJournal();

  CStreamFile* m_file = nullptr;
  const char* m_path = nullptr;
  CUndoJournal* m_journal = nullptr;
  bool m_journalRequired = true;
  bool m_dryRun = false;
  std::uint64_t* m_rewritten = nullptr;
  std::uint64_t* m_fieldsRewritten = nullptr;
  std::function<bool()> m_stopRequested;
  std::vector<GopChange> m_changes;
  // The changes that wait for the walk's end: a file without a name, gone with the process.
  class CAside {
   public:
    CAside() = default;
    CAside(const CAside&) = delete;
    CAside& operator=(const CAside&) = delete;
    ~CAside() { Drop(); }
    // False where the file cannot be made or written (those added before are kept, unless
    // even that fails: then none are left).
    bool Add(const std::vector<GopChange>& changes);
    // The next `most` of them, in the order they were added, into *changes; false when none
    // are left or they cannot be read.
    bool Take(std::size_t most, std::vector<GopChange>* changes);
    std::uint64_t Left() const { return m_added - m_taken; }
    void Drop();

   private:
    int m_fd = -1;
    std::uint64_t m_added = 0;
    std::uint64_t m_taken = 0;
  };
  CAside m_aside;
  bool m_journalBegun = false;
  bool m_completed = false;
  std::uint64_t m_reach = 0;  // one past the highest offset of a change added
  bool m_overflow = false;
  bool m_writeInRounds = false;
  StreamFailure m_failure = StreamFailure::None;
  std::string m_failureDetail;
  std::string m_journalProblem;
  unsigned m_writeThreads = 1;
  Scratch m_scratch;  // the calling thread's
};
