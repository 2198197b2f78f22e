#include "io/undo_kinds.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// MXF begins with its header partition pack, after a run-in of at most 64 KiB.
constexpr std::size_t kRunIn = 64 * 1024;
constexpr std::uint8_t kHeaderPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                             0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
// The bytes read before a place: the GOP start code, an MXF item's length, the type of a
// QuickTime time code description.
constexpr std::size_t kBefore = 16;

bool Contiguous(const GopChange& change) {
  for (int k = 1; k < 4; ++k) {
    if (change.offset[k] != change.offset[0] + static_cast<std::uint64_t>(k)) return false;
  }
  return true;
}

}  // namespace

CUndoPlaceKinds::CUndoPlaceKinds(UndoByteReader read, std::uint64_t size)
    : m_read(std::move(read)) {
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kRunIn + sizeof kHeaderPartition));
  std::vector<std::uint8_t> head(n);
  if (n < 12 || !m_read(0, head.data(), n)) return;
  static const char* const kFirstBoxes[] = {"ftyp", "moov", "mdat", "free",
                                            "skip", "wide", "pnot", "uuid"};
  for (const char* type : kFirstBoxes) {
    if (std::memcmp(head.data() + 4, type, 4) == 0) {
      m_kind = FileKind::QuickTime;
      return;
    }
  }
  const auto end = head.begin() + static_cast<std::ptrdiff_t>(n);
  if (std::search(head.begin(), end, std::begin(kHeaderPartition), std::end(kHeaderPartition)) !=
      end) {
    m_kind = FileKind::Mxf;
  }
}

UndoPlaceKind CUndoPlaceKinds::Of(const GopChange& change) {
  const auto found = m_known.find(change.offset[0]);
  if (found != m_known.end()) return found->second;
  const UndoPlaceKind kind = Judge(change);
  m_known.emplace(change.offset[0], kind);
  return kind;
}

UndoPlaceKind CUndoPlaceKinds::Judge(const GopChange& change) {
  // Streams keep no fields of their own; a GOP header that straddles packets or chunks has
  // bytes apart, which no container field has.
  if (m_kind == FileKind::Stream || !Contiguous(change)) return UndoPlaceKind::GopHeader;
  const std::uint64_t at = change.offset[0];
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(at, kBefore));
  std::uint8_t before[kBefore] = {};
  if (!m_read(at - n, before + kBefore - n, n)) return UndoPlaceKind::Unknown;
  const auto back = [&](std::size_t k) -> int {
    return k <= n ? before[kBefore - k] : -1;  // the byte k before the place
  };
  if (back(4) == 0x00 && back(3) == 0x00 && back(2) == 0x01 && back(1) == 0xB8) {
    return UndoPlaceKind::GopHeader;
  }
  if (m_kind == FileKind::Mxf) {
    // A system item's time code behind its type 0x81; a StartTimecode's halves behind the
    // item's length of 8; a DropFrame item's one byte behind its length of 1 (the change
    // begins three bytes before the value, and leaves them).
    if (back(1) == 0x81) return UndoPlaceKind::ContainerField;
    if ((back(2) == 0x00 && back(1) == 0x08) || (back(6) == 0x00 && back(5) == 0x08)) {
      return UndoPlaceKind::ContainerField;
    }
    if (change.before[1] == 0x00 && change.before[2] == 0x01 && change.after[1] == 0x00 &&
        change.after[2] == 0x01 && change.before[3] <= 1 && change.after[3] <= 1) {
      return UndoPlaceKind::ContainerField;
    }
    return UndoPlaceKind::Unknown;
  }
  // QuickTime: the flags of a time code description, 20 bytes into it behind its type.
  if (n >= 16 && std::memcmp(before, "tmcd", 4) == 0) return UndoPlaceKind::ContainerField;
  if (m_sampleSeen) return UndoPlaceKind::Unknown;
  m_sampleSeen = true;
  return UndoPlaceKind::ContainerField;
}
