#include "container/mpeg_system.h"

#include <array>

int PackHeaderLength(const std::uint8_t* b, std::uint32_t n, bool strict) {
  if (n < 5) return -1;
  if ((b[4] & 0xC0) == 0x40) {  // MPEG-2: '01', then the clock reference with its markers
    if (n < 14) return -1;
    if (strict && ((b[4] & 0x04) == 0 || (b[6] & 0x04) == 0 || (b[8] & 0x04) == 0 ||
                   (b[9] & 0x01) == 0 || (b[12] & 0x03) != 0x03)) {
      return 0;
    }
    return 14 + (b[13] & 0x07);
  }
  if ((b[4] & 0xF0) == 0x20) {  // MPEG-1: '0010'
    if (n < 12) return -1;
    if (strict && ((b[4] & 0x01) == 0 || (b[6] & 0x01) == 0 || (b[8] & 0x01) == 0 ||
                   (b[9] & 0x80) == 0 || (b[11] & 0x01) == 0)) {
      return 0;
    }
    return 12;
  }
  return 0;
}

namespace {

// Where the fields that the flags of an MPEG-2 PES header name end, when they and the stuffing
// bytes (0xFF) after them fill the header's `length` bytes exactly; 0 when they do not.
std::uint32_t Mpeg2HeaderFieldsEnd(const std::uint8_t* b, std::uint32_t length) {
  const std::uint8_t flags = b[7];
  std::uint32_t i = 9;
  switch (flags >> 6) {  // PTS_DTS_flags
    case 1: return 0;    // forbidden
    case 2: i += 5; break;
    case 3: i += 10; break;
    default: break;
  }
  if ((flags & 0x20) != 0) i += 6;  // ESCR
  if ((flags & 0x10) != 0) i += 3;  // ES rate
  if ((flags & 0x08) != 0) i += 1;  // DSM trick mode
  if ((flags & 0x04) != 0) i += 1;  // additional copy info
  if ((flags & 0x02) != 0) i += 2;  // previous PES packet CRC
  if ((flags & 0x01) != 0) {        // the extension, its own flags first
    if (i >= length) return 0;
    const std::uint8_t extension = b[i++];
    if ((extension & 0x80) != 0) i += 16;  // private data
    if ((extension & 0x40) != 0) {         // pack header field, with its length
      if (i >= length) return 0;
      i += 1u + b[i];
    }
    if ((extension & 0x20) != 0) i += 2;  // program packet sequence counter
    if ((extension & 0x10) != 0) i += 2;  // P-STD buffer
    if ((extension & 0x01) != 0) {        // the second extension, with its length
      if (i >= length) return 0;
      i += 1u + (b[i] & 0x7Fu);
    }
  }
  if (i > length) return 0;
  for (std::uint32_t k = i; k < length; ++k) {
    if (b[k] != 0xFF) return 0;
  }
  return i;
}

}  // namespace

PesHeader ParsePesHeader(const std::uint8_t* b, std::uint32_t n, std::uint32_t* length,
                         bool* scrambled) {
  *scrambled = false;
  if (n < 7) {
    *length = 7;
    return PesHeader::NeedMore;
  }
  if ((b[6] & 0xC0) == 0x80) {  // MPEG-2: '10', scrambling, flags, header data length
    if (n < 9) {
      *length = 9;
      return PesHeader::NeedMore;
    }
    *scrambled = (b[6] & 0x30) != 0;
    *length = 9u + b[8];
    if (n < *length) return PesHeader::NeedMore;
    // The header data holds what the flags say and stuffing bytes after it, nothing else: a
    // header whose length or flags were damaged would otherwise hide the first bytes of the
    // payload, or hand header bytes on as video.
    return Mpeg2HeaderFieldsEnd(b, *length) != 0 ? PesHeader::Complete : PesHeader::Bad;
  }
  // MPEG-1: up to 16 stuffing bytes, an optional STD buffer field, then the time stamps.
  std::uint32_t i = 6;
  while (i < n && b[i] == 0xFF) {
    if (++i > 6 + 16) return PesHeader::Bad;
  }
  if (i >= n) {
    *length = i + 1;
    return PesHeader::NeedMore;
  }
  if ((b[i] & 0xC0) == 0x40) {
    i += 2;
    if (i >= n) {
      *length = i + 1;
      return PesHeader::NeedMore;
    }
  }
  switch (b[i] >> 4) {
    case 0x2: *length = i + 5; return PesHeader::Complete;   // PTS
    case 0x3: *length = i + 10; return PesHeader::Complete;  // PTS and DTS
    default: break;
  }
  if (b[i] == 0x0F) {
    *length = i + 1;
    return PesHeader::Complete;
  }
  return PesHeader::Bad;
}

bool IsSequenceHeader(const std::uint8_t* b) {
  if (!IsStartCodePrefix(b) || b[3] != MPEG_SEQUENCE_HEADER) return false;
  const unsigned width = (unsigned{b[4]} << 4) | (b[5] >> 4);
  const unsigned height = ((b[5] & 0x0Fu) << 8) | b[6];
  const unsigned aspect = b[7] >> 4;
  const unsigned rate = b[7] & 0x0Fu;
  const bool marker = (b[10] & 0x20) != 0;  // after the 18 bits of bit_rate_value
  return width != 0 && height != 0 && aspect != 0 && aspect != 15 && rate >= 1 && rate <= 8 &&
         marker;
}

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t MpegCrc32(const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ data[i]];
  return crc;
}
