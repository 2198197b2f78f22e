// QuickTime and MP4 files: rewriting a movie made of an elementary stream gives the movie of the
// rewritten elementary stream, with its time code sample set to the start and the drop-frame
// flag to what the GOP headers get, byte for byte. The writer cuts by position only, so the two
// layouts are the same; a byte written in the sound chunks (full of fake start codes), in the
// sample tables (00 00 01 B8 in a time-to-sample table at a time scale of 11000) or anywhere
// else outside the video samples shows up as a difference. The files a rewrite cannot follow are
// refused, unchanged, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "tests/container/rewrite_cases.h"
#include "tests/support/movie_writer.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MovieVariant {
  const char* name;
  std::function<void(MovieOptions&, const Bytes& es)> apply;
};

const MovieVariant kVariants[] = {
    {"quicktime", [](MovieOptions&, const Bytes&) {}},
    {"mp4_co64_movie_first",
     [](MovieOptions& o, const Bytes&) {
       o.brand = MovieBrand::Mp4;
       o.co64 = true;
       o.movieFirst = true;
     }},
    {"time_scale_11000_a_sample_a_chunk",
     [](MovieOptions& o, const Bytes&) {
       o.timeScale = 11000;
       o.samplesPerChunk = {1};
     }},
    {"gop_headers_cut_by_sample_ends",
     [](MovieOptions& o, const Bytes& es) {
       o.cuts = GopHeaderCuts(es);
       o.sampleSizes = {7, 500};
     }},
    {"edit_lists_as_ffmpeg_writes_them",
     [](MovieOptions& o, const Bytes&) {
       o.compositionOffset = 512;
       o.videoEdits = {{512, 1000}};
       o.timeCodeEdits = {{0, 1000}};
     }},
    {"no_time_code_track", [](MovieOptions& o, const Bytes&) { o.timeCode = false; }},
    {"media_data_in_three_boxes", [](MovieOptions& o, const Bytes&) { o.mediaDataBoxes = 3; }},
};

class MovieRewrite : public testing::TestWithParam<int> {};

TEST_P(MovieRewrite, RewritingTheMovieGivesTheMovieOfTheRewrite) {
  const Shape& shape = Shapes()[static_cast<std::size_t>(GetParam())];
  const Bytes es = shape.make().Data();
  TempDir dir;
  const std::string esPath = dir.File("video.m2v");
  const std::string moviePath = dir.File("movie");
  for (const MovieVariant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    MovieOptions options;
    variant.apply(options, es);
    options.timeCodeFps = static_cast<std::uint8_t>(shape.base);
    options.timeCodeFrame = 12345;
    // Drop-frame and 24-hour wrap: the rewrite clears the one (its GOP headers are not
    // drop-frame) and keeps the other.
    options.timeCodeFlags = 0x3;
    const MovieFile movie = WrapMovie(es, options);
    if (!options.cuts.empty() && !shape.make().GopOffsets().empty()) {
      const std::uint64_t first = shape.make().GopOffsets()[0];
      ASSERT_NE(movie.videoOffsets[first + 3], movie.videoOffsets[first] + 3)
          << "the fixture must split a time code over samples";
    }
    for (const StartMode mode : kStartModes) {
      SCOPED_TRACE(StartModeName(mode));
      const std::string name = options.brand == MovieBrand::Mp4 ? "MP4 file, video track 1"
                                                                : "QuickTime file, video track 1";
      const PassRun esRead = ReadBoth(esPath, es, moviePath, movie.bytes,
                                      name + (options.timeCode ? ", time code track 3" : ""));

      const std::uint32_t start = StartFor(mode, esRead);
      PassRun movieRewrite;
      const PassRun esRewrite =
          RewriteBoth(esPath, moviePath, start, mode == StartMode::Keep, &movieRewrite);
      // What the elementary stream got, the container's time code got too, for its first
      // picture: where the start belongs to the first GOP header (keep, no start given), that
      // is the start less the pictures before it. A rewrite that wrote nothing (a GOP header
      // before any frame rate) leaves the time code as well.
      MovieOptions after = options;
      if (esRewrite.result >= 0 || esRewrite.rewritten > 0) {
        after.timeCodeFrame = ContainerFrameAfter(esRewrite, mode, start);
        after.timeCodeFlags = 0x2;
      }
      const MovieFile expected = WrapMovie(esRewrite.bytes, after);
      EXPECT_EQ(FirstDifference(movieRewrite.bytes, expected.bytes), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MovieRewrite,
                         testing::Range(0, static_cast<int>(Shapes().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(Shapes()[static_cast<std::size_t>(info.param)].name);
                         });

// With the command line's drop-frame labels the time code track is marked drop-frame, and its
// sample counts pictures, not labels.
TEST(MovieRewrite, DropFrameLabelsMarkTheTimeCodeTrackDropFrame) {
  StreamBuilder b;
  b.SequenceHeader(4);  // 30000/1001
  for (int g = 0; g < 3; ++g) {
    b.Gop(TimeCode(0, 0, g));
    for (int p = 0; p < 15; ++p) b.Picture(1, 40);
  }
  MovieOptions options;
  options.timeCodeFps = 30;
  options.timeCodeFlags = 0x2;  // 24-hour wrap, which stays
  options.timeCodeFrame = 7;
  const MovieFile movie = WrapMovie(b.Data(), options);
  TempDir dir;
  const std::string path = dir.File("drop.mov");
  ASSERT_TRUE(WriteFileBytes(path, movie.bytes));
  DropFrameStream stream;
  std::uint32_t frame = 0;
  double rate = 0;
  // 01:00:00;00 at 29.97 is picture 107892.
  ASSERT_EQ(stream.ProcessTimeCodes(path.c_str(), 107892, &frame, &rate, false), STREAM_OK);
  EXPECT_EQ(stream.m_fieldsMet, 2u);
  EXPECT_EQ(stream.m_fieldsRewritten, 2u);
  const Bytes after = ReadFileBytes(path);
  EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeSample),
                  after.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeSample + 4)),
            (Bytes{0x00, 0x01, 0xA5, 0x74}));
  EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeFlags),
                  after.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeFlags + 4)),
            (Bytes{0x00, 0x00, 0x00, 0x03}));
  // The first GOP header reads 01:00:00;00 with its flag.
  const std::uint64_t gop = movie.videoOffsets[b.GopOffsets()[0]];
  EXPECT_EQ(after[gop], 0x84);
  // Nothing else: the rewrite is undone by putting back those bytes and the GOP headers'.
  Bytes restored = after;
  for (const std::uint64_t at : {movie.timeCodeSample, movie.timeCodeFlags}) {
    std::copy_n(movie.bytes.begin() + static_cast<std::ptrdiff_t>(at), 4,
                restored.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (const std::uint64_t es : b.GopOffsets()) {
    for (int i = 0; i < 4; ++i)
      restored[movie.videoOffsets[es + i]] = movie.bytes[movie.videoOffsets[es + i]];
  }
  EXPECT_EQ(FirstDifference(restored, movie.bytes), "");
}

struct Refusal {
  const char* name;
  std::function<void(MovieOptions&)> apply;
  StreamFailure failure;
  const char* reason;  // a part of it
  bool readPassToo;    // also the read pass fails (else only a rewrite: show can still tell)
};

void PrintTo(const Refusal& r, std::ostream* out) {
  *out << r.name;
}

const Refusal kRefusals[] = {
    {"fragmented", [](MovieOptions& o) { o.fragmented = true; }, StreamFailure::Refused,
     "a QuickTime file in fragments", true},
    {"two_time_code_samples", [](MovieOptions& o) { o.timeCodeSamples = 2; },
     StreamFailure::Refused, "whose time code track holds 2 samples", true},
    {"time_code_sample_of_8_bytes", [](MovieOptions& o) { o.timeCodeSampleSize = 8; },
     StreamFailure::Refused, "whose time code sample is 8 bytes long", true},
    {"counter", [](MovieOptions& o) { o.timeCodeFlags = 0x8; }, StreamFailure::Refused,
     "whose time code track is a counter", true},
    {"two_mpeg_video_tracks", [](MovieOptions& o) { o.mpegVideoTracks = 2; },
     StreamFailure::Refused, "with 2 MPEG-1/2 video tracks", true},
    {"time_code_edit_skips_in",
     [](MovieOptions& o) {
       o.timeCodeEdits = {{512, 1000}};
     },
     StreamFailure::Refused, "whose edit lists move the time code track against the video", true},
    {"video_starts_later",
     [](MovieOptions& o) {
       o.videoEdits = {{-1, 40}, {0, 1000}};
     },
     StreamFailure::Refused, "whose edit lists move the time code track against the video", true},
    {"video_edit_skips_frames",
     [](MovieOptions& o) {
       o.compositionOffset = 512;
       o.videoEdits = {{5 * 512, 1000}};
     },
     StreamFailure::Refused, "whose edit lists move the time code track against the video", true},
    {"video_in_another_file", [](MovieOptions& o) { o.otherFile = true; }, StreamFailure::Refused,
     "whose samples lie in another file", true},
    {"mpeg4_visual",
     [](MovieOptions& o) {
       o.brand = MovieBrand::Mp4;
       o.mpeg4Visual = true;
     },
     StreamFailure::NoVideo, "an MP4 file whose video is not MPEG-1/2 video", true},
    // Found by the walk at the last chunk, after every GOP header before it was planned.
    {"last_chunk_out_of_order", [](MovieOptions& o) { o.lastChunkBack = true; },
     StreamFailure::Refused, "whose video chunks are not stored in order", false},
    {"time_code_at_30_for_video_at_25", [](MovieOptions& o) { o.timeCodeFps = 30; },
     StreamFailure::Refused, "the time code track counts 30 frames a second, the video 25", false},
};

class MovieRefused : public testing::TestWithParam<Refusal> {};

TEST_P(MovieRefused, IsLeftAsItWasWithTheReason) {
  const Refusal& c = GetParam();
  const Bytes es = Shapes()[0].make().Data();
  MovieOptions options;
  c.apply(options);
  const MovieFile movie = WrapMovie(es, options);
  TempDir dir;
  const std::string path = dir.File("movie");
  ASSERT_TRUE(WriteFileBytes(path, movie.bytes));
  const PassRun read = Pass(path, kNoStart, true);
  EXPECT_EQ(read.result < 0, c.readPassToo);
  for (const std::uint32_t start : {kNoStart, 900000u}) {
    const PassRun rewrite = Pass(path, start, false);
    EXPECT_EQ(rewrite.result, STREAM_E_FAIL);
    EXPECT_EQ(rewrite.failure, c.failure);
    EXPECT_NE(rewrite.detail.find(c.reason), std::string::npos) << rewrite.detail;
    EXPECT_EQ(rewrite.rewritten + rewrite.fieldsRewritten, 0u);
    EXPECT_EQ(FirstDifference(rewrite.bytes, movie.bytes), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieRefused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// Three pictures before a first GOP header of 00:00:00:01: keep leaves that header as it is, so
// the time code track, which tells the first picture's time code, would have to count from 2
// frames before 00:00:00:00. Such a movie is refused as it is; without a time code track keep
// renumbers it, and a start given for the first picture sets both.
TEST(MovieRefused, KeepWhoseFirstPictureWouldComeBeforeMidnight) {
  StreamBuilder b;
  b.SequenceHeader(3).Picture(2, 50).Picture(1, 30).Picture(1, 30);
  Gops(b, 3, 4, TimeCode(0, 0, 0, 1));
  TempDir dir;
  const std::string path = dir.File("movie");
  struct Case {
    const char* name;
    bool timeCode;
    std::uint32_t start;
    bool keep;
    bool refused;
  };
  const Case cases[] = {
      {"keep", true, kNoStart, true, true},
      {"no start given", true, kNoStart, false, true},
      {"keep without a time code track", false, kNoStart, true, false},
      {"a start for the first picture", true, 900000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieOptions options;
    options.timeCode = c.timeCode;
    options.timeCodeFrame = 900000;
    const MovieFile movie = WrapMovie(b.Data(), options);
    ASSERT_TRUE(WriteFileBytes(path, movie.bytes));
    const PassRun rewrite = Pass(path, c.start, false, c.keep);
    if (c.refused) {
      EXPECT_EQ(rewrite.result, STREAM_E_FAIL);
      EXPECT_EQ(rewrite.failure, StreamFailure::Refused);
      EXPECT_NE(rewrite.detail.find("3 pictures come before the first GOP header, whose time code "
                                    "counts 1 frame from 00:00:00:00"),
                std::string::npos)
          << rewrite.detail;
      EXPECT_EQ(FirstDifference(rewrite.bytes, movie.bytes), "");
    } else {
      EXPECT_EQ(rewrite.result, STREAM_OK) << rewrite.detail;
      if (c.timeCode) {
        EXPECT_EQ(
            Bytes(rewrite.bytes.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeSample),
                  rewrite.bytes.begin() + static_cast<std::ptrdiff_t>(movie.timeCodeSample + 4)),
            (Bytes{0x00, 0x0D, 0xBB, 0xA0}));  // 900000
      }
    }
  }
}

// A movie cut short (its media data runs past the end, the movie box is gone, or a chunk lies
// beyond what is left) is damaged: nothing of it is written.
TEST(MovieRefused, ACutFileIsDamagedAndLeftAsItWas) {
  const Bytes es = Shapes()[0].make().Data();
  MovieOptions options;
  options.movieFirst = true;
  const MovieFile movie = WrapMovie(es, options);
  TempDir dir;
  const std::string path = dir.File("movie");
  for (const std::size_t keep :
       {movie.bytes.size() - 100, movie.bytes.size() / 2, std::size_t{300}}) {
    SCOPED_TRACE(keep);
    const Bytes cut(movie.bytes.begin(), movie.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    ASSERT_TRUE(WriteFileBytes(path, cut));
    const PassRun rewrite = Pass(path, 900000, false);
    EXPECT_EQ(rewrite.result, STREAM_E_FAIL);
    EXPECT_EQ(rewrite.failure, StreamFailure::Damaged) << rewrite.detail;
    EXPECT_EQ(FirstDifference(rewrite.bytes, cut), "");
  }
}

}  // namespace
}  // namespace sabrel::test
