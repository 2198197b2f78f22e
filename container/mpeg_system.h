// The pieces of MPEG system syntax (ISO/IEC 11172-1 and 13818-1) that detection and both
// demultiplexers read: pack headers, PES packet headers, and the check that a sequence header
// is one.
#pragma once

#include <cstdint>

// Start code values of the system layer.
inline constexpr std::uint8_t MPEG_END_CODE = 0xB9;
inline constexpr std::uint8_t MPEG_PACK_HEADER = 0xBA;
inline constexpr std::uint8_t MPEG_SYSTEM_HEADER = 0xBB;
inline constexpr std::uint8_t MPEG_SEQUENCE_HEADER = 0xB3;
inline constexpr std::uint8_t MPEG_GOP_HEADER = 0xB8;

// The first byte of every transport stream packet.
inline constexpr std::uint8_t MPEG_TS_SYNC = 0x47;

// Transport stream packets of 204 bytes: 188 and 16 bytes of Reed-Solomon parity over them, all
// zero where no error correction is in use.
inline constexpr std::uint32_t MPEG_TS_PARITY_PACKET = 204;

inline bool HoldsParity(const std::uint8_t* packet) {
  for (std::uint32_t i = 188; i < MPEG_TS_PARITY_PACKET; ++i) {
    if (packet[i] != 0) return true;
  }
  return false;
}

inline bool IsStartCodePrefix(const std::uint8_t* b) {
  return b[0] == 0 && b[1] == 0 && b[2] == 1;
}

inline bool IsVideoStreamId(std::uint8_t id) {
  return id >= 0xE0 && id <= 0xEF;
}

// The length of the pack header at b (from its start code 00 00 01 BA) when n bytes of it are
// there: 12 for MPEG-1, 14 plus the stuffing for MPEG-2. 0 when the bytes are no pack header of
// either kind (with strict, also when a marker bit is wrong), -1 when more bytes are needed.
int PackHeaderLength(const std::uint8_t* b, std::uint32_t n, bool strict);

enum class PesHeader { Complete, NeedMore, Bad };

// The header of the PES packet at b (from its start code), of which n bytes are there, in the
// MPEG-2 form or the MPEG-1 form. Complete: *length is the number of bytes before the payload
// and *scrambled tells whether the payload is scrambled. NeedMore: *length is the number of
// bytes needed to tell. Bad: no header of either form, or (MPEG-2) header data that is not the
// fields its flags name followed by stuffing bytes. Only for streams that carry a header
// (audio, video, private stream 1).
PesHeader ParsePesHeader(const std::uint8_t* b, std::uint32_t n, std::uint32_t* length,
                         bool* scrambled);

// Bytes a sequence header needs to be checked: the start code and eight bytes.
inline constexpr std::uint32_t SEQUENCE_HEADER_CHECK_BYTES = 12;

// True when the 12 bytes at b are a plausible MPEG-1/2 video sequence header: the start code,
// a picture size, an aspect ratio and a frame rate from the table, the marker bit. Used to tell
// an MPEG-1/2 video stream from other video that also uses 00 00 01 B3.
bool IsSequenceHeader(const std::uint8_t* b);

// CRC-32 of the MPEG-2 sections (polynomial 0x04C11DB7, no reflection); over a whole section
// with its CRC it gives 0.
std::uint32_t MpegCrc32(const std::uint8_t* data, std::uint32_t n);
