// A deterministic multiplexer for the tests: packs a video elementary stream into a program
// stream (MPEG-1 or MPEG-2 packs) or a transport stream (188 or 192-byte packets).
//
// Where the video is cut into packets depends only on byte positions, never on the bytes, so
// two elementary streams of the same length come out with the same layout: a rewrite of the
// muxed stream must then equal the mux of the rewritten elementary stream, byte for byte.
// Between the video packets lies a second stream whose payload is full of fake start codes
// (00 00 01 B8, 00 00 01 00, 00 00 01 B3), as LPCM audio can hold them, plus padding and
// null packets that hold them too.
#pragma once

#include <cstdint>
#include <vector>

namespace sabrel::test {

enum class MuxKind { ProgramMpeg1, ProgramMpeg2, Transport188, Transport192 };

const char* MuxKindName(MuxKind kind);

struct MuxOptions {
  MuxKind kind = MuxKind::ProgramMpeg2;
  // Elementary stream offsets at which a video PES packet ends and the next begins, on top of
  // the cuts every `chunk` bytes. A transport stream cuts its PES packets into packets of its
  // own as well, at positions that depend on the PES header and adaptation fields only.
  std::vector<std::uint64_t> cuts;
  std::uint32_t chunk = 2000;
  bool secondStream = true;
  // Program streams: every pack filled out with zero bytes to a sector of this many bytes, as
  // a Video CD's are to 2324 (the packs must fit: a small chunk); 0 for none.
  std::uint32_t sector = 0;
  // Transport streams: every fifth video packet that does not begin a PES packet signals a
  // discontinuity in its adaptation field, and the continuity counter jumps there.
  bool discontinuities = false;
};

struct MuxedFile {
  std::vector<std::uint8_t> bytes;
  // The file offset of every byte of the elementary stream.
  std::vector<std::uint64_t> videoOffsets;
};

MuxedFile Mux(const std::vector<std::uint8_t>& es, const MuxOptions& options);

// The elementary stream offsets of every byte of a 00 00 01 B8 start code and its four time code
// bytes, for cut lists that split GOP headers at each position.
std::vector<std::uint64_t> GopHeaderCuts(const std::vector<std::uint8_t>& es);

}  // namespace sabrel::test
