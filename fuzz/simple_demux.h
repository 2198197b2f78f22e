// A plain demultiplexer for the fuzzer, written apart from the video view: the whole file in
// memory, one packet after another, the same rules for what counts as video and what counts as
// damage. The fuzzer checks the pass against it, so that a fault of the view is not checked
// against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimpleDemux {
  bool clean = false;                  // no damage (but losses followed), and some video payload
  std::string why;                     // what is wrong when not clean
  std::vector<std::uint8_t> video;     // the video payload, in order
  std::vector<std::uint64_t> offsets;  // where each of its bytes lies in the file
  // With losses followed: the places in the video where a loss lies (the byte there does not
  // follow the one before), each once, in order.
  std::vector<std::uint64_t> losses;
};

// A transport stream with packets of `size` bytes from `first` on; the video is `pid`. With
// followLosses, lost video (a counter jump, a packet with a transport error or a bad
// adaptation field, a repeat with other bytes, a damaged PES header) is followed.
SimpleDemux DemuxTransport(const std::vector<std::uint8_t>& file, std::uint32_t size,
                           std::uint32_t first, std::uint32_t pid, bool followLosses = false);

// A program stream from `first` on; the video is the stream `id`.
SimpleDemux DemuxProgram(const std::vector<std::uint8_t>& file, std::uint32_t first,
                         std::uint32_t id);
