#include "engine/rewrite_plan.h"

#include <algorithm>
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

}  // namespace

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
  if (m_writeInRounds) return Write();
  // Too many changes to hold. Nothing may be written before the walk has reached the end
  // without a fault, so it goes on counting and is made again afterwards.
  m_overflow = !m_dryRun;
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
  // Changes close together are written together; the stop is asked before each change, and a
  // stop writes the group in hand up to the change it came before.
  STREAMRESULT result = STREAM_OK;
  std::size_t first = 0;
  for (std::size_t k = 0; k < m_changes.size(); ++k) {
    // The group before this change is written first, unless the change belongs to it.
    if (k > first && FirstOffset(m_changes[k]) > LastOffset(m_changes[k - 1]) + kGroupGap) {
      result = WriteGroup(first, k);
      first = k;
      if (result < 0) break;
    }
    if (m_stopRequested()) {
      result = WriteGroup(first, k);
      if (result >= 0) {
        m_failure = StreamFailure::Stopped;
        result = STREAM_E_STOPPED;
      }
      first = m_changes.size();
      break;
    }
  }
  if (result >= 0 && first < m_changes.size()) result = WriteGroup(first, m_changes.size());
  m_changes.clear();
  return result;
}

STREAMRESULT CRewritePlan::WriteGroup(std::size_t first, std::size_t last) {
  if (first >= last) return STREAM_OK;
  // The bytes of the changes, in pieces that are read and written in one call each: bytes of
  // the group that lie close together, and the bytes of one change that lie not too far apart.
  std::vector<Byte>& bytes = m_bytes;
  bytes.clear();
  for (std::size_t k = first; k < last; ++k) {
    for (const std::uint64_t offset : m_changes[k].offset) bytes.push_back({offset, k});
  }
  const auto byOffset = [](const Byte& a, const Byte& b) { return a.offset < b.offset; };
  if (!std::is_sorted(bytes.begin(), bytes.end(), byOffset)) {
    std::sort(bytes.begin(), bytes.end(), byOffset);
  }
  std::vector<Piece>& pieces = m_pieces;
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
  m_span.resize(spanBytes);
  std::vector<std::uint8_t>& now = m_now;
  now.resize(spanBytes);
  std::size_t at = 0;
  for (Piece& piece : pieces) {
    piece.at = at;
    at += piece.end - piece.begin;
  }
  // Where each offset's byte lies in m_span, and whether it could be read.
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
    piece.got = m_file->ReadAt(piece.begin, m_span.data() + piece.at,
                               static_cast<std::uint32_t>(piece.end - piece.begin));
  }
  std::copy(m_span.begin(), m_span.end(), now.begin());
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
      m_span[index] = static_cast<std::uint8_t>((now[index] & ~change.written[i]) |
                                                (change.after[i] & change.written[i]));
    }
  }

  // Each piece from its first to its last byte that differs, in one call; a write that fails
  // or is short ends the group there.
  std::uint64_t reached = ~std::uint64_t{0};
  for (const Piece& piece : pieces) {
    std::size_t from = piece.at;
    std::size_t to = piece.at + piece.got;
    while (from < to && m_span[from] == now[from]) ++from;
    while (to > from && m_span[to - 1] == now[to - 1]) --to;
    if (from == to) continue;
    const auto length = static_cast<std::uint32_t>(to - from);
    const std::uint64_t offset = piece.begin + (from - piece.at);
    const std::uint32_t written = m_file->WriteAt(offset, m_span.data() + from, length);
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
      if (m_span[index] == now[index]) continue;
      changed = true;
      if (offset < reached) {
        partly = true;
      } else {
        whole = false;
      }
    }
    if (!changed) continue;
    if (whole) {
      ++*(change.containerField ? m_fieldsRewritten : m_rewritten);
      continue;
    }
    if (partly) {
      bool restored = true;
      for (const std::uint64_t offset : change.offset) {
        std::size_t index = 0;
        locate(offset, &index);
        if (offset < reached && m_span[index] != now[index]) {
          restored = m_file->WriteAt(offset, &now[index], 1) == 1 && restored;
        }
      }
      if (!restored) ++*(change.containerField ? m_fieldsRewritten : m_rewritten);
    }
  }
  if (reached == ~std::uint64_t{0} && readable == last) return STREAM_OK;
  m_failure = StreamFailure::WriteFailed;
  return STREAM_E_FAIL;
}
