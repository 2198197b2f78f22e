// A deterministic QuickTime and MP4 writer for the tests: wraps a video elementary stream into
// the samples of a movie's video track, with a sound track whose chunks lie between the video's
// (their bytes full of fake start codes) and a time code track (tmcd) whose one sample is a frame
// count.
//
// Where the video is cut into samples and chunks depends only on byte positions, never on the
// bytes, so two elementary streams of the same length come out with the same layout: a rewrite
// of the movie must then equal the movie of the rewritten elementary stream, with the time code
// sample and flags that the rewrite gives them. Knobs make the files that must be refused.
#pragma once

#include <cstdint>
#include <vector>

namespace sabrel::test {

enum class MovieBrand { QuickTime, Mp4 };

struct MovieEdit {
  std::int64_t mediaTime = 0;  // -1: an empty edit
  std::uint32_t duration = 0;  // in the movie's time scale (1000 a second)
  std::uint32_t rate = 0x10000;
};

struct MovieOptions {
  MovieBrand brand = MovieBrand::QuickTime;
  // The sizes of the video samples, used in turn; the last sample takes what is left.
  std::vector<std::uint32_t> sampleSizes = {900, 1500, 333};
  // Elementary stream offsets at which a sample ends as well (a GOP header cut by a sample end).
  std::vector<std::uint64_t> cuts;
  // Samples per chunk, used in turn.
  std::vector<std::uint32_t> samplesPerChunk = {2, 1, 3};
  bool audio = true;        // a sound chunk after every video chunk
  bool co64 = false;        // 64-bit chunk offsets
  bool movieFirst = false;  // the movie box before the media data
  // The media data in this many boxes, split before every so many video chunks (as writers do
  // past 4 GiB): each box's header shifts what follows it.
  std::uint32_t mediaDataBoxes = 1;
  // The video track's time scale; every sample lasts 512 ticks but at 11000, where it lasts 440:
  // 00 00 01 B8 in the time-to-sample table.
  std::uint32_t timeScale = 12800;
  bool timeCode = true;
  std::uint32_t timeCodeFrame = 0;
  std::uint32_t timeCodeFlags = 0;  // bit 0 drop-frame, bit 1 24-hour, bit 3 counter
  std::uint8_t timeCodeFps = 25;
  std::uint32_t timeCodeSamples = 1;
  std::uint32_t timeCodeSampleSize = 4;
  bool timeCodeReference = true;  // the video track names the time code track (tref)
  // Edit lists; none when empty.
  std::vector<MovieEdit> videoEdits;
  std::vector<MovieEdit> timeCodeEdits;
  // A composition offset for every video sample (a ctts box) when not 0.
  std::uint32_t compositionOffset = 0;
  int mpegVideoTracks = 1;     // more: further tracks over the same samples
  bool mpeg4Visual = false;    // an MP4 whose mp4v entry says MPEG-4 visual (object type 0x20)
  bool fragmented = false;     // a movie fragment box after the media data
  bool otherFile = false;      // the video track's data reference points to another file
  bool lastChunkBack = false;  // the last video chunk's offset is the first one's: out of order
  // This video chunk (counted from 0) begins a byte into the one before it: out of order.
  std::size_t chunkIntoPrevious = 0;
  // This video chunk and the one after it trade places in the chunk table: out of order.
  std::size_t swapChunk = 0;
};

struct MovieFile {
  std::vector<std::uint8_t> bytes;
  // The file offset of every byte of the elementary stream.
  std::vector<std::uint64_t> videoOffsets;
  std::uint64_t timeCodeSample = 0;  // of the time code sample's four bytes
  std::uint64_t timeCodeFlags = 0;   // of the time code description's flags
};

MovieFile WrapMovie(const std::vector<std::uint8_t>& es, const MovieOptions& options);

// Bytes of sound whose every few bytes are a start code: 00 00 01 B8, 00 00 01 00, 00 00 01 B3.
std::vector<std::uint8_t> FakeStartCodes(std::size_t count);

}  // namespace sabrel::test
