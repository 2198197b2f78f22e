#include "engine/rewrite_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/kernel/file.h"

namespace {

// Bytes that lie this close are read and written in one call, the bytes between them included
// (as the file holds them at that moment): a few hundred bytes cost the kernel about as much as
// four, a call far more. So a GOP header split over two transport packets is one write, and so
// are GOP headers that follow each other closely.
constexpr std::uint64_t kGroupGap = 256;
// The bytes of one change are written in one call as far apart as this (a header split over
// two packs of a program stream with other packs between).
constexpr std::uint64_t kGroupSpan = 8 * 1024;

std::uint64_t FirstOffset(const GopChange& change) {
  return *std::min_element(std::begin(change.offset), std::end(change.offset));
}

std::uint64_t LastOffset(const GopChange& change) {
  return *std::max_element(std::begin(change.offset), std::end(change.offset));
}

// Writes or reads all of `count` bytes, from where the file stands.
template <typename Call, typename Bytes>
bool Whole(Call call, int fd, Bytes* bytes, std::size_t count) {
  auto* at = reinterpret_cast<std::conditional_t<std::is_const_v<Bytes>, const char, char>*>(bytes);
  while (count > 0) {
    const ssize_t done = call(fd, at, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

bool CRewritePlan::CAside::Add(const std::vector<GopChange>& changes) {
  if (m_fd < 0) {
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
    m_fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) return false;
  }
  if (!Whole(::write, m_fd, changes.data(), changes.size() * sizeof(GopChange))) {
    // What was added before stays as it was.
    const auto kept = static_cast<off_t>(m_added * sizeof(GopChange));
    if (::ftruncate(m_fd, kept) != 0 || ::lseek(m_fd, kept, SEEK_SET) != kept) Drop();
    return false;
  }
  m_added += changes.size();
  return true;
}

bool CRewritePlan::CAside::Take(std::size_t most, std::vector<GopChange>* changes) {
  if (Left() == 0) return false;
  if (m_taken == 0 && ::lseek(m_fd, 0, SEEK_SET) != 0) return false;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(most, Left()));
  changes->resize(count);
  if (!Whole(::read, m_fd, changes->data(), count * sizeof(GopChange))) return false;
  m_taken += count;
  return true;
}

void CRewritePlan::CAside::Drop() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_added = m_taken = 0;
}

void CRewritePlan::Begin(CStreamFile& file, const char* path, CUndoJournal* journal,
                         bool journalRequired, bool dryRun, std::uint64_t* rewritten,
                         std::function<bool()> stopRequested, std::uint64_t* fieldsRewritten) {
  m_file = &file;
  m_path = path;
  m_journal = journal;
  m_journalRequired = journalRequired;
  m_dryRun = dryRun;
  m_rewritten = rewritten;
  m_fieldsRewritten = fieldsRewritten != nullptr ? fieldsRewritten : rewritten;
  m_stopRequested = std::move(stopRequested);
  m_changes.clear();
  m_aside.Drop();
  m_journalBegun = false;
  m_completed = false;
  m_reach = 0;
  m_overflow = false;
  m_failure = StreamFailure::None;
  m_failureDetail.clear();
  m_journalProblem.clear();
}

STREAMRESULT CRewritePlan::Add(const GopChange& change) {
  m_reach = std::max(m_reach, LastOffset(change) + 1);
  if (m_overflow) return STREAM_OK;  // counted; the walk made again writes it
  m_changes.push_back(change);
  if (m_changes.size() < LIMIT) return STREAM_OK;
  if (m_writeInRounds) return WriteRound();
  // Too many changes to hold. Nothing may be written before the walk has reached the end
  // without a fault: they wait in a file, or where there is none the walk goes on counting and
  // is made again afterwards (reading the file twice).
  if (m_dryRun) {
    m_changes.clear();
    return STREAM_OK;
  }
  m_overflow = !m_aside.Add(m_changes);
  if (m_overflow) m_aside.Drop();
  m_changes.clear();
  return STREAM_OK;
}

bool CRewritePlan::WithinFileSizeLimit() {
  const std::uint64_t limit = GetFileSizeLimit();
  if (m_reach <= limit) return true;
  m_failure = StreamFailure::SizeLimit;
  m_failureDetail = "a time code to rewrite lies at byte " + std::to_string(m_reach - 1) +
                    ", beyond the file size limit of " + std::to_string(limit) +
                    " bytes (ulimit -f)";
  return false;
}

bool CRewritePlan::BeginJournal() {
  FILE_IDENTITY identity{};
  m_journalBegun =
      m_journal != nullptr && GetFileIdentity(m_file->m_hFile, &identity) &&
      m_journal->Begin(m_path, {identity.volume, identity.fileIndex, identity.size, identity.birth},
                       m_file->m_hFile);
  return m_journalBegun;
}

void CRewritePlan::Completed() {
  if (m_dryRun) return;
  m_completed = true;
  if (!m_journalBegun) BeginJournal();
}

void CRewritePlan::EndJournal() {
  if (m_journalBegun && m_journal != nullptr) {
    // A run that wrote only a container's fields (they lie before the video in MXF) reached
    // the file as much as one that wrote GOP headers: its record stays.
    const bool wrote = *m_rewritten > 0 || *m_fieldsRewritten > 0;
    m_journal->End(m_completed ? UndoRunEnd::Completed
                   : wrote     ? UndoRunEnd::Interrupted
                               : UndoRunEnd::NothingWritten);
  }
  m_journalBegun = false;
}

STREAMRESULT CRewritePlan::Write() {
  if (m_aside.Left() == 0 || m_dryRun) {
    m_aside.Drop();
    return WriteRound();
  }
  // The changes that waited first, in rounds of what the plan holds, then the last ones (held
  // apart where they cannot wait with the others).
  STREAMRESULT result = STREAM_OK;
  const auto lost = [&] {
    m_failure = StreamFailure::ReadFailed;
    m_failureDetail = "the changes set aside until the end of the walk cannot be read back";
    result = STREAM_E_FAIL;
  };
  std::vector<GopChange> last;
  const std::uint64_t waiting = m_aside.Left();
  if (m_aside.Add(m_changes)) {
    m_changes.clear();
  } else {
    last = std::move(m_changes);
  }
  if (m_aside.Left() < waiting) lost();
  while (result >= 0 && m_aside.Left() > 0) {
    if (!m_aside.Take(LIMIT, &m_changes)) {
      lost();
      break;
    }
    result = WriteRound();
  }
  m_aside.Drop();
  m_changes = std::move(last);
  if (result >= 0) result = WriteRound();
  m_changes.clear();
  return result;
}

STREAMRESULT CRewritePlan::WriteRound() {
  if (m_changes.empty() || m_dryRun) {
    m_changes.clear();
    return STREAM_OK;
  }
  if (m_journal != nullptr) {
    const bool journalled =
        (m_journalBegun || BeginJournal()) && m_journal->Append(m_changes.data(), m_changes.size());
    if (!journalled && m_journalRequired) {
      m_failure = StreamFailure::JournalFailed;
      m_failureDetail = m_journal->LastError();
      m_changes.clear();
      return STREAM_E_FAIL;
    }
    if (!journalled) m_journalProblem = m_journal->LastError();
  }
  if (m_writeThreads > 1 && m_changes.size() >= THREADED_CHANGES) {
    STREAMRESULT result = STREAM_OK;
    if (WriteOnThreads(m_writeThreads, &result)) {
      m_changes.clear();
      return result;
    }
  }
  const STREAMRESULT result = WriteSerially();
  m_changes.clear();
  return result;
}

bool CRewritePlan::BeginsGroup(std::size_t k) const {
  return FirstOffset(m_changes[k]) > LastOffset(m_changes[k - 1]) + kGroupGap;
}

STREAMRESULT CRewritePlan::WriteSerially() {
  // Changes close together are written together; the stop is asked before each change, and a
  // stop writes the group in hand up to the change it came before.
  const auto write = [&](std::size_t first, std::size_t last) {
    if (WriteGroup(first, last, m_scratch, m_rewritten, m_fieldsRewritten)) return STREAM_OK;
    m_failure = StreamFailure::WriteFailed;
    return STREAM_E_FAIL;
  };
  STREAMRESULT result = STREAM_OK;
  std::size_t first = 0;
  for (std::size_t k = 0; k < m_changes.size(); ++k) {
    // The group before this change is written first, unless the change belongs to it.
    if (k > first && BeginsGroup(k)) {
      result = write(first, k);
      first = k;
      if (result < 0) break;
    }
    if (m_stopRequested()) {
      result = write(first, k);
      if (result >= 0) {
        m_failure = StreamFailure::Stopped;
        result = STREAM_E_STOPPED;
      }
      first = m_changes.size();
      break;
    }
  }
  if (result >= 0 && first < m_changes.size()) result = write(first, m_changes.size());
  return result;
}

bool CRewritePlan::WriteOnThreads(unsigned threads, STREAMRESULT* result) {
  // The changes are cut into contiguous slices, which the threads take in turn, each writing
  // its groups in order as one thread would. A slice is cut only where every change before it lies
  // below every change after it, further apart than a group's gap (a container's fields may be
  // planned after GOP headers that follow them): no two threads then read or write the same
  // byte, and the slices lie in file order. Many more slices than threads keep every thread
  // busy on a machine that others share.
  const std::size_t size = m_changes.size();
  const std::size_t sliceChanges = std::max<std::size_t>(256, size / (8 * threads));
  std::vector<std::uint64_t> lowestAfter(size);  // of the changes from k on
  lowestAfter[size - 1] = FirstOffset(m_changes[size - 1]);
  for (std::size_t k = size - 1; k-- > 0;) {
    lowestAfter[k] = std::min(lowestAfter[k + 1], FirstOffset(m_changes[k]));
  }
  std::vector<std::size_t> cuts{0};
  std::uint64_t highestBefore = LastOffset(m_changes[0]);
  for (std::size_t k = 1; k < size; ++k) {
    if (k - cuts.back() >= sliceChanges && highestBefore + kGroupGap < lowestAfter[k]) {
      cuts.push_back(k);
    }
    highestBefore = std::max(highestBefore, LastOffset(m_changes[k]));
  }
  cuts.push_back(size);
  if (cuts.size() < 3) return false;  // one slice: written as one thread writes
  // A stop asked before the first write leaves the file as it was.
  if (m_stopRequested()) {
    m_failure = StreamFailure::Stopped;
    *result = STREAM_E_STOPPED;
    return true;
  }
  struct Slice {
    std::uint64_t gops = 0;
    std::uint64_t fields = 0;
    bool failed = false;
    bool done = false;    // written to its end
    int systemError = 0;  // the reason of its failed write, where the system gave one
  };
  std::vector<Slice> slices(cuts.size() - 1);
  std::atomic<std::size_t> next{0};
  // Set by a failure or a stop: every thread ends before its next group.
  std::atomic<bool> halt{false};
  std::mutex lock;
  std::condition_variable ended;
  unsigned running = 0;
  const auto work = [&] {
    Scratch scratch;
    for (std::size_t s = next++; s < slices.size() && !halt; s = next++) {
      Slice& slice = slices[s];
      std::size_t first = cuts[s];
      for (std::size_t k = first + 1; k <= cuts[s + 1] && !halt; ++k) {
        if (k < cuts[s + 1] && !BeginsGroup(k)) continue;
        if (!WriteGroup(first, k, scratch, &slice.gops, &slice.fields)) {
          slice.failed = true;
          slice.systemError = GetLastSystemError();
          halt = true;
        }
        first = k;
      }
      slice.done = !slice.failed && first == cuts[s + 1];
    }
    const std::lock_guard<std::mutex> hold(lock);
    --running;
    ended.notify_one();
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      const std::lock_guard<std::mutex> hold(lock);
      pool.emplace_back(work);
      ++running;
    } catch (const std::system_error&) {
      break;  // the threads begun write it all
    }
  }
  if (pool.empty()) return false;
  // The stop is the calling thread's to ask (a window may answer it): it is asked while the
  // threads write, and ends them between groups, every change whole.
  bool stopped = false;
  {
    std::unique_lock<std::mutex> hold(lock);
    while (running > 0) {
      if (!stopped && !halt) {
        hold.unlock();
        stopped = m_stopRequested();
        hold.lock();
        if (stopped) halt = true;
      }
      ended.wait_for(hold, std::chrono::milliseconds(5), [&] { return running == 0; });
    }
  }
  for (std::thread& thread : pool) thread.join();

  bool whole = true;  // every slice written to its end
  const Slice* failed = nullptr;
  for (std::size_t s = 0; s < slices.size(); ++s) {
    *m_rewritten += slices[s].gops;
    *m_fieldsRewritten += slices[s].fields;
    if (slices[s].failed && failed == nullptr) failed = &slices[s];
    whole = whole && slices[s].done;
  }
  *result = STREAM_OK;
  if (failed != nullptr) {
    // The failure of the first group in file order that failed, with the system's reason.
    if (failed->systemError != 0) SetLastSystemError(failed->systemError);
    m_failure = StreamFailure::WriteFailed;
    *result = STREAM_E_FAIL;
  } else if (stopped && !whole) {
    m_failure = StreamFailure::Stopped;
    *result = STREAM_E_STOPPED;
  }
  return true;
}

bool CRewritePlan::WriteGroup(std::size_t first, std::size_t last, Scratch& scratch,
                              std::uint64_t* gops, std::uint64_t* fields) const {
  if (first >= last) return true;
  // The bytes of the changes, in pieces that are read and written in one call each: bytes of
  // the group that lie close together, and the bytes of one change that lie not too far apart.
  std::vector<Byte>& bytes = scratch.bytes;
  bytes.clear();
  for (std::size_t k = first; k < last; ++k) {
    for (const std::uint64_t offset : m_changes[k].offset) bytes.push_back({offset, k});
  }
  const auto byOffset = [](const Byte& a, const Byte& b) { return a.offset < b.offset; };
  if (!std::is_sorted(bytes.begin(), bytes.end(), byOffset)) {
    std::sort(bytes.begin(), bytes.end(), byOffset);
  }
  std::vector<Piece>& pieces = scratch.pieces;
  pieces.clear();
  std::size_t spanBytes = 0;
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    const std::uint64_t gap = j == 0 ? 0 : bytes[j].offset - bytes[j - 1].offset;
    const bool join = j > 0 && (gap <= kGroupGap ||
                                (bytes[j].change == bytes[j - 1].change && gap <= kGroupSpan));
    if (!join) {
      if (!pieces.empty()) spanBytes += pieces.back().end - pieces.back().begin;
      pieces.push_back({bytes[j].offset, bytes[j].offset + 1, 0});
    }
    pieces.back().end = bytes[j].offset + 1;
  }
  spanBytes += pieces.back().end - pieces.back().begin;
  std::vector<std::uint8_t>& span = scratch.span;
  std::vector<std::uint8_t>& now = scratch.now;
  span.resize(spanBytes);
  now.resize(spanBytes);
  std::size_t at = 0;
  for (Piece& piece : pieces) {
    piece.at = at;
    at += piece.end - piece.begin;
  }
  // Where each offset's byte lies in span, and whether it could be read.
  const auto locate = [&](std::uint64_t offset, std::size_t* index) {
    const auto piece =
        std::upper_bound(pieces.begin(), pieces.end(), offset,
                         [](std::uint64_t value, const Piece& p) { return value < p.begin; });
    const Piece& p = *(piece - 1);
    *index = p.at + (offset - p.begin);
    return offset - p.begin < p.got;
  };

  // The bits the rewrite keeps come from the file as it is now, not from what the walk read a
  // while ago: another program may have changed them meanwhile, and writing back older bytes
  // would undo its change. Bytes that are gone (the file was shortened) fail the write of the
  // first change that needs them; the ones before it are written.
  for (Piece& piece : pieces) {
    piece.got = m_file->ReadAt(piece.begin, span.data() + piece.at,
                               static_cast<std::uint32_t>(piece.end - piece.begin));
  }
  std::copy(span.begin(), span.end(), now.begin());
  std::size_t readable = first;
  for (; readable < last; ++readable) {
    std::size_t index = 0;
    const GopChange& change = m_changes[readable];
    if (!std::all_of(std::begin(change.offset), std::end(change.offset),
                     [&](std::uint64_t offset) { return locate(offset, &index); })) {
      break;
    }
  }
  for (std::size_t k = first; k < readable; ++k) {
    const GopChange& change = m_changes[k];
    for (int i = 0; i < 4; ++i) {
      std::size_t index = 0;
      locate(change.offset[i], &index);
      // The bits the change writes (a GOP header's time code bits, a container field's own);
      // the others as the file holds them.
      span[index] = static_cast<std::uint8_t>((now[index] & ~change.written[i]) |
                                              (change.after[i] & change.written[i]));
    }
  }

  // Each piece from its first to its last byte that differs, in one call; a write that fails
  // or is short ends the group there.
  std::uint64_t reached = ~std::uint64_t{0};
  for (const Piece& piece : pieces) {
    std::size_t from = piece.at;
    std::size_t to = piece.at + piece.got;
    while (from < to && span[from] == now[from]) ++from;
    while (to > from && span[to - 1] == now[to - 1]) --to;
    if (from == to) continue;
    const auto length = static_cast<std::uint32_t>(to - from);
    const std::uint64_t offset = piece.begin + (from - piece.at);
    const std::uint32_t written = m_file->WriteAt(offset, span.data() + from, length);
    if (written < length) {
      reached = offset + written;
      break;
    }
  }

  // Every change whose differing bytes all reached the file counts as rewritten. A change that
  // straddles the point where a write stopped (a header split over packets) gets the bytes
  // written of it back, so that it holds one time code, not half of two; where even that fails
  // it counts as rewritten, so that no message calls the file unchanged.
  for (std::size_t k = first; k < readable; ++k) {
    const GopChange& change = m_changes[k];
    bool changed = false;
    bool whole = true;
    bool partly = false;
    for (const std::uint64_t offset : change.offset) {
      std::size_t index = 0;
      locate(offset, &index);
      if (span[index] == now[index]) continue;
      changed = true;
      if (offset < reached) {
        partly = true;
      } else {
        whole = false;
      }
    }
    if (!changed) continue;
    if (whole) {
      ++*(change.containerField ? fields : gops);
      continue;
    }
    if (partly) {
      bool restored = true;
      for (const std::uint64_t offset : change.offset) {
        std::size_t index = 0;
        locate(offset, &index);
        if (offset < reached && span[index] != now[index]) {
          restored = m_file->WriteAt(offset, &now[index], 1) == 1 && restored;
        }
      }
      if (!restored) ++*(change.containerField ? fields : gops);
    }
  }
  return reached == ~std::uint64_t{0} && readable == last;
}
