#include "container/container_kind.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "container/mpeg_system.h"

namespace {

// At the start of a file, the sync bytes of the first few packets are enough.
constexpr int kSyncsAtTheStart = 5;
// Anywhere else (a stream cut out of a longer one, a recorder's header before the first packet,
// a damaged sync byte among the first packets), a grid of packets in the head from its first
// packet on: at least so many slots, and nearly all of them with a packet header.
constexpr std::size_t kGridSlots = 16;
constexpr std::size_t kGridPercent = 90;

struct Head {
  const std::uint8_t* bytes;
  std::size_t n;
  std::uint64_t length;

  bool Has(std::size_t offset, std::size_t count) const { return offset + count <= n; }
  bool Holds(std::size_t offset, std::initializer_list<std::uint8_t> expected) const {
    return Has(offset, expected.size()) &&
           std::equal(expected.begin(), expected.end(), bytes + offset);
  }
  bool HoldsText(std::size_t offset, const char* text) const {
    const std::size_t count = std::strlen(text);
    return Has(offset, count) && std::memcmp(bytes + offset, text, count) == 0;
  }
  std::uint32_t Big32(std::size_t offset) const {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
  }
};

ContainerInfo Refuse(const char* name) {
  ContainerInfo info;
  info.kind = ContainerKind::Refused;
  info.name = name;
  info.refusal =
      info.name +
      ": only MPEG elementary, program and transport streams and MXF, QuickTime and MP4 files can "
      "be rewritten in place";
  return info;
}

// A packet header at `at`: a sync byte, and an adaptation field control other than the
// reserved value 0 (which also tells a run of 0x47 bytes from packets).
bool PacketHeaderAt(const Head& head, std::size_t at) {
  return at + 4 <= head.n && head.bytes[at] == MPEG_TS_SYNC && (head.bytes[at + 3] & 0x30) != 0;
}

// Packet headers at first, first + size, ... for count packets, all within the head (the last
// one may be cut short by the end of a short file).
bool SyncsAt(const Head& head, std::size_t first, std::size_t size, int count) {
  for (int k = 0; k < count; ++k) {
    const std::size_t at = first + static_cast<std::size_t>(k) * size;
    const bool cut = at < head.n && at + 4 > head.n;
    if (cut ? head.bytes[at] != MPEG_TS_SYNC : !PacketHeaderAt(head, at)) return false;
  }
  return true;
}

ContainerInfo Transport(std::uint32_t size, std::uint32_t first) {
  ContainerInfo info;
  info.kind = ContainerKind::Transport;
  info.name = "transport stream";
  info.packetSize = size;
  info.syncOffset = first;
  return info;
}

// 204-byte packets are rewritten only where none of those in the head has parity.
ContainerInfo TransportWithoutParity(const Head& head, ContainerInfo info) {
  if (info.packetSize != MPEG_TS_PARITY_PACKET) return info;
  for (std::size_t at = info.syncOffset; head.Has(at, MPEG_TS_PARITY_PACKET);
       at += MPEG_TS_PARITY_PACKET) {
    if (HoldsParity(head.bytes + at)) {
      info.kind = ContainerKind::Refused;
      info.refusal = TRANSPORT_PARITY_REFUSAL;
      return info;
    }
  }
  return info;
}

ContainerInfo Program(std::uint32_t first) {
  ContainerInfo info;
  info.kind = ContainerKind::Program;
  info.name = "program stream";
  info.syncOffset = first;
  info.firstPack = first;
  return info;
}

constexpr std::uint32_t kPacketSizes[] = {188, 192, 204};

// Packets from the first byte (192-byte packets begin with their 4-byte prefix). A file of
// fewer than five packets must have every one of them.
bool TransportFromTheStart(const Head& head, ContainerInfo* info) {
  for (const std::uint32_t size : kPacketSizes) {
    const std::uint32_t first = size == 192 ? 4 : 0;
    if (head.length < first + 188) continue;
    const std::uint64_t packets = (head.length - first - 188) / size + 1;
    const int count = static_cast<int>(std::min<std::uint64_t>(packets, kSyncsAtTheStart));
    if (SyncsAt(head, first, size, count)) {
      *info = Transport(size, first);
      return true;
    }
  }
  return false;
}

// The first packet of the grid of `size`-byte slots from `phase` on, when from there on the grid
// holds the stream. A packet header on its own (the bytes of a header can hold one) does not
// start it: another follows within the next two slots, so that a bad sync byte right behind the
// first packet still leaves the stream starting there, and the demultiplexer reports the damage.
bool GridStart(const Head& head, std::size_t phase, std::size_t size, std::size_t* first) {
  const std::size_t slots = head.n < phase + 4 ? 0 : (head.n - phase - 4) / size + 1;
  if (slots < kGridSlots) return false;
  const auto hit = [&](std::size_t k) {
    return k < slots && PacketHeaderAt(head, phase + k * size);
  };
  std::size_t hits = 0;
  for (std::size_t k = 0; k < slots; ++k) hits += hit(k) ? 1 : 0;
  // hits: those from slot k on.
  for (std::size_t k = 0; slots - k >= kGridSlots && hits * 100 >= kGridPercent * kGridSlots; ++k) {
    if (!hit(k)) continue;
    if ((hit(k + 1) || hit(k + 2)) && hits * 100 >= kGridPercent * (slots - k)) {
      *first = phase + k * size;
      return true;
    }
    --hits;
  }
  return false;
}

// Of every grid in the head, the one whose stream begins first. Where that is one packet into a
// file that begins on the grid, the first packet's sync byte is taken to be damaged (a header of
// exactly one packet being far less likely), so that the demultiplexer refuses the file for it
// rather than leave that packet out.
bool TransportAnywhere(const Head& head, ContainerInfo* info) {
  bool found = false;
  std::size_t best = 0;
  std::uint32_t bestSize = 0;
  for (const std::uint32_t size : kPacketSizes) {
    for (std::size_t phase = 0; phase < size; ++phase) {
      std::size_t first = 0;
      if (GridStart(head, phase, size, &first) && (!found || first < best)) {
        found = true;
        best = first;
        bestSize = size;
      }
    }
  }
  if (!found) return false;
  const std::size_t origin = bestSize == 192 ? 4 : 0;
  if (best == origin + bestSize) best = origin;
  *info = Transport(bestSize, static_cast<std::uint32_t>(best));
  return true;
}

// A pack header at offset whose marker bits are right and which is followed by another unit of
// the system layer: a program stream cut out of a longer one. A video elementary stream never
// holds 00 00 01 BA at all.
bool PackAt(const Head& head, std::size_t offset) {
  const std::uint8_t* b = head.bytes + offset;
  const auto available = static_cast<std::uint32_t>(head.n - offset);
  if (available < 4 || !IsStartCodePrefix(b) || b[3] != MPEG_PACK_HEADER) return false;
  const int length = PackHeaderLength(b, available, true);
  if (length <= 0 || !head.Has(offset + static_cast<std::size_t>(length), 4)) return false;
  const std::uint8_t* next = b + length;
  return IsStartCodePrefix(next) && next[3] >= MPEG_SYSTEM_HEADER;
}

// Whether the packets one after another from offset (system headers and PES packets, each with
// its length, a PES header that reads right where it has one) end exactly at the pack header at
// pack.
bool PacketsUpTo(const Head& head, std::size_t offset, std::size_t pack) {
  while (offset < pack) {
    const std::uint8_t* b = head.bytes + offset;
    if (!head.Has(offset, 6) || !IsStartCodePrefix(b) || b[3] < MPEG_SYSTEM_HEADER) return false;
    const std::size_t total = 6 + ((std::size_t{b[4]} << 8) | b[5]);
    if (total == 6 || offset + total > pack) return false;
    const bool headed = b[3] == 0xBD || (b[3] >= 0xC0 && b[3] <= 0xEF);
    std::uint32_t header = 0;
    bool scrambled = false;
    if (headed && (ParsePesHeader(b, static_cast<std::uint32_t>(total), &header, &scrambled) !=
                       PesHeader::Complete ||
                   header > total)) {
      return false;
    }
    offset += total;
  }
  return offset == pack;
}

bool ProgramCutAnywhere(const Head& head, ContainerInfo* info) {
  for (std::size_t i = 0; i + 4 <= head.n; ++i) {
    const void* found = std::memchr(head.bytes + i, MPEG_PACK_HEADER, head.n - i);
    if (found == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - head.bytes);
    if (at >= 3 && PackAt(head, at - 3)) {
      const std::size_t pack = at - 3;
      *info = Program(static_cast<std::uint32_t>(pack));
      // Whole packets before it, which readers find by their start codes: they are walked too,
      // or their GOP headers would keep their time codes while the rest change.
      for (std::size_t k = 0; k + 4 <= pack; ++k) {
        const void* prefix = std::memchr(head.bytes + k, 0x01, pack - k);
        if (prefix == nullptr) break;
        k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(prefix) - head.bytes);
        if (k >= 2 && PacketsUpTo(head, k - 2, pack)) {
          info->syncOffset = static_cast<std::uint32_t>(k - 2);
          break;
        }
      }
      return true;
    }
    i = at;
  }
  return false;
}

ContainerInfo Found(ContainerKind kind, const char* name) {
  ContainerInfo info;
  info.kind = kind;
  info.name = name;
  return info;
}

// ISO base media files (MP4, QuickTime, 3GP) begin with a box: a 32-bit size (0 to the end, 1
// for a 64-bit size, else at least 8) and one of the types that can come first. Whether the
// video inside can be followed is for the view to find out.
bool IsoBoxFirst(const Head& head, ContainerInfo* info) {
  if (!head.Has(0, 12)) return false;
  const std::uint32_t size = head.Big32(0);
  if (size > 1 && size < 8) return false;
  if (head.HoldsText(4, "ftyp")) {
    if (head.HoldsText(8, "qt  ")) {
      *info = Found(ContainerKind::QuickTime, "QuickTime file");
    } else if (head.HoldsText(8, "3g")) {
      *info = Found(ContainerKind::QuickTime, "3GP file");
    } else {
      *info = Found(ContainerKind::QuickTime, "MP4 file");
    }
    return true;
  }
  for (const char* type : {"moov", "mdat", "free", "skip", "wide", "pnot", "uuid"}) {
    if (head.HoldsText(4, type)) {
      *info = Found(ContainerKind::QuickTime, "QuickTime file");
      return true;
    }
  }
  // Fragments of a stream, which the view refuses.
  for (const char* type : {"styp", "sidx", "moof"}) {
    if (head.HoldsText(4, type)) {
      *info = Found(ContainerKind::QuickTime, "MP4 file");
      return true;
    }
  }
  return false;
}

// The header partition pack of MXF, which may follow a run-in of up to 64 KiB: where its key
// begins, or -1.
long MxfHeaderPartition(const Head& head) {
  static const std::uint8_t kKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                      0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
  const std::uint8_t* end = head.bytes + head.n;
  const std::uint8_t* found = std::search(head.bytes, end, std::begin(kKey), std::end(kKey));
  return found == end ? -1 : static_cast<long>(found - head.bytes);
}

// Containers that hold MPEG-2 video in a way that a rewrite in place cannot follow.
bool OtherContainer(const Head& head, ContainerInfo* info) {
  if (head.Holds(0, {0x1A, 0x45, 0xDF, 0xA3})) {
    const std::uint8_t* end = head.bytes + std::min<std::size_t>(head.n, 64);
    const char* webm = "webm";
    *info = Refuse(std::search(head.bytes, end, webm, webm + 4) != end ? "a WebM file"
                                                                       : "a Matroska file");
    return true;
  }
  if (head.HoldsText(0, "RIFF") || head.HoldsText(0, "RIFX") || head.HoldsText(0, "RF64")) {
    if (head.HoldsText(8, "AVI ")) {
      *info = Refuse("an AVI file");
    } else if (head.HoldsText(8, "CDXA")) {
      *info = Refuse("a Video CD file (RIFF CDXA)");
    } else {
      *info = Refuse("a RIFF file");
    }
    return true;
  }
  struct Magic {
    std::size_t offset;
    const char* text;
    const char* name;
  };
  static const Magic kTexts[] = {
      {0, "OggS", "an Ogg file"},      {0, "FLV\x01", "an FLV file"},
      {0, ".RMF", "a RealMedia file"}, {0, "nut/multimedia container", "a NUT file"},
      {0, "LEITCH", "an LXF file"},    {0, "TiVo", "a TiVo file"},
      {0, "NSVf", "an NSV file"},      {0, "NSVs", "an NSV file"},
  };
  for (const Magic& magic : kTexts) {
    if (head.HoldsText(magic.offset, magic.text)) {
      *info = Refuse(magic.name);
      return true;
    }
  }
  if (head.Holds(0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
                     0x62, 0xCE, 0x6C})) {
    *info = Refuse("an ASF file (WMV or DVR-MS)");
    return true;
  }
  if (head.Holds(0, {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11, 0xA6, 0x4E, 0x00, 0x07, 0xE9,
                     0x5E, 0xAD, 0x8D})) {
    *info = Refuse("a WTV file");
    return true;
  }
  // GXF packets: a leader of 00 00 00 00 01 and a packet type, and a trailer E1 E2 at 14.
  if (head.Holds(0, {0x00, 0x00, 0x00, 0x00, 0x01}) && head.Holds(14, {0xE1, 0xE2})) {
    *info = Refuse("a GXF file");
    return true;
  }
  // PVA packets: "AV", the stream (1 video, 2 audio), a counter and the byte 0x55.
  if (head.HoldsText(0, "AV") && head.Has(0, 8) && (head.bytes[2] == 1 || head.bytes[2] == 2) &&
      head.bytes[4] == 0x55) {
    *info = Refuse("a PVA file");
    return true;
  }
  const long partition = MxfHeaderPartition(head);
  if (partition >= 0) {
    *info = Found(ContainerKind::Mxf, "MXF file");
    info->syncOffset = static_cast<std::uint32_t>(partition);
    return true;
  }
  if (head.Holds(0, {0x06, 0x0E, 0x2B, 0x34})) {
    *info = Refuse("an MXF file");
    info->refusal = "an MXF file without a header partition in its first 64 KiB";
    return true;
  }
  return false;
}

}  // namespace

ContainerInfo DetectContainer(const std::uint8_t* head, std::size_t n, std::uint64_t fileLength) {
  const Head h{head, head == nullptr ? 0 : n, fileLength};
  ContainerInfo info;
  // First, as its size field may begin 00 00 01 like a pack header: an ISO file's first box.
  if (IsoBoxFirst(h, &info)) return info;
  if (h.Has(0, 4) && IsStartCodePrefix(h.bytes)) {
    const std::uint8_t code = h.bytes[3];
    if (code == MPEG_PACK_HEADER &&
        PackHeaderLength(h.bytes, static_cast<std::uint32_t>(h.n), false) != 0) {
      return Program(0);
    }
    // PES packets with no pack around them: their headers cut the video into pieces that a
    // rewrite of the whole file as one stream would write over.
    if (code >= MPEG_SYSTEM_HEADER) {
      return Refuse("an MPEG PES file (no pack headers)");
    }
  }
  if (TransportFromTheStart(h, &info)) return TransportWithoutParity(h, info);
  if (OtherContainer(h, &info)) return info;
  if (TransportAnywhere(h, &info)) return TransportWithoutParity(h, info);
  if (ProgramCutAnywhere(h, &info)) return info;
  info.kind = ContainerKind::Elementary;
  info.name = "elementary stream";
  return info;
}
