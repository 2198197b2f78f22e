// A plain demultiplexer for the fuzzer, written apart from the video view: the whole file in
// memory, one packet after another, the same rules for what counts as video and what counts as
// damage. The fuzzer checks the pass against it, so that a fault of the view is not checked
// against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of a container's own time code that a rewrite may set: count bytes from offset, of
// each only the bits of mask.
struct FieldBytes {
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  std::uint8_t mask = 0xFF;  // of every byte but where last says otherwise
  std::uint8_t lastMask = 0xFF;
};

struct SimpleDemux {
  bool clean = false;                  // no damage (but losses followed), and some video payload
  std::string why;                     // what is wrong when not clean
  std::vector<std::uint8_t> video;     // the video payload, in order
  std::vector<std::uint64_t> offsets;  // where each of its bytes lies in the file
  std::vector<FieldBytes> fields;      // the container's own time code (MXF, QuickTime)
  // With losses followed: the places in the video where a loss lies (the byte there does not
  // follow the one before), each once, in order.
  std::vector<std::uint64_t> losses;
};

// A transport stream with packets of `size` bytes from `first` on; the video is `pid`. With
// followLosses, lost video (a counter jump, a packet with a transport error or a bad
// adaptation field, a repeat with other bytes, a damaged PES header) is followed.
SimpleDemux DemuxTransport(const std::vector<std::uint8_t>& file, std::uint32_t size,
                           std::uint32_t first, std::uint32_t pid, bool followLosses = false);

// A program stream from `first` on, its sectors counted from the pack header at `firstPack`;
// the video is the stream `id`.
SimpleDemux DemuxProgram(const std::vector<std::uint8_t>& file, std::uint32_t first,
                         std::uint32_t firstPack, std::uint32_t id);

// A QuickTime or MP4 file: the samples of its MPEG-1/2 video track in chunk order, and its time
// code track's sample and flags.
SimpleDemux DemuxMovie(const std::vector<std::uint8_t>& file);

// An MXF file from its header partition pack at `first`: the values of the picture essence
// elements of the MPEG-1/2 picture track (its track number from the first header metadata),
// and every timecode component's start and drop-frame flag and every system item's time code.
SimpleDemux DemuxMxf(const std::vector<std::uint8_t>& file, std::uint64_t first);
