// A walk on several threads must plan what the walk on one thread plans, however the file is cut
// into segments: the joins are placed inside GOP headers and their time code bytes, inside start
// codes, sequence headers, PES headers and transport packets, in elementary, program and
// transport streams, MXF and QuickTime files (inside KLV packets and samples, where a content
// package or a chunk begins), and in every start mode. Compared are the plans (every change
// journalled, the container's own time code fields among them, every count, the result and its
// reason), not only the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/movie_writer.h"
#include "tests/support/mxf_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"
#include "tests/support/walk_plan.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// GOPs of a few pictures with slices, a second sequence header with another rate halfway, and
// codes close together: a sequence header straight before a GOP header, GOP headers with no
// picture between them.
Bytes Plain(bool picturesFirst, bool gopFirst) {
  StreamBuilder b;
  if (gopFirst) b.Gop(TimeCode(0, 0, 1)).Picture();
  b.SequenceHeader(3);
  if (picturesFirst) b.Picture(2, 40).Picture(1, 30);
  for (int g = 0; g < 6; ++g) {
    if (g == 3) b.SequenceHeader(4);
    GopFields f = TimeCode(1, 2, 3 + g, 4);
    f.closedGop = g % 2 == 0;
    f.trailingBits = static_cast<std::uint8_t>(g * 5);
    b.Gop(f);
    if (g == 4) b.Gop(TimeCode(2)).Gop(TimeCode(3));
    for (int p = 0; p < 3; ++p) b.Picture(3, 35 + 11 * p);
  }
  return b.Data();
}

// Start codes where the search does not look: inside the seven bytes of a sequence header,
// overlapping one another, and in the time code bytes of a GOP header without its marker bit
// (00 00 01 00: a picture start code there, which the search finds where it stands on the
// first GOP header to decode it, and passes over in every other). A walk begun inside them finds
// other start codes than the walk that came to them from before.
Bytes Tricky(bool firstGopHidesAPicture) {
  StreamBuilder b;
  GopFields hiding = TimeCode(0, 0, 0, 2);
  hiding.marker = false;
  if (firstGopHidesAPicture) b.SequenceHeader(3).Picture(2, 150).Gop(hiding).Picture(1, 20);
  b.Fill(200).StartCode(0xB3).Raw({0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xB8});
  b.Raw({0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00});
  b.SequenceHeader(3);
  for (int g = 0; g < 4; ++g) {
    b.Gop(g == 1 ? hiding : TimeCode(1, 0, g));
    b.Raw({0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00});
    b.Picture(2, 30).Picture(1, 25);
    b.StartCode(0xB3).Raw({0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01});
  }
  return b.Data();
}

enum class Wrap { None, Mux, Mxf, Movie };

// Small frames and samples, so that content packages and chunks begin every few hundred bytes.
MxfOptions SmallMxf() {
  MxfOptions options;
  options.frameSizes = {200, 170, 333};
  return options;
}

MovieOptions SmallMovie() {
  MovieOptions options;
  options.sampleSizes = {200, 170, 333};
  return options;
}

struct Kind {
  const char* name;
  Wrap wrap;
  MuxKind mux = MuxKind::ProgramMpeg2;
  MxfOptions mxf = SmallMxf();
  MovieOptions movie = SmallMovie();
  // Walked in segments: always, never (a container that cannot be begun further on), or
  // either (a count over the whole file decides its refusal, unless a fault before it does).
  enum class Joins { Always, Never, Either } joins = Joins::Always;
  // Bytes changed once the file is made.
  std::function<void(Bytes&)> damage = nullptr;
};

// Where the bytes `what` lie in `file`, in order.
std::vector<std::size_t> Find(const Bytes& file, const Bytes& what) {
  std::vector<std::size_t> at;
  for (auto it = file.begin();
       (it = std::search(it, file.end(), what.begin(), what.end())) != file.end(); ++it) {
    at.push_back(static_cast<std::size_t>(it - file.begin()));
  }
  return at;
}

// The file of `kind`, damaged afterwards; a damage decides for itself whether segments join.
Kind Damaged(Kind kind, const char* name, std::function<void(Bytes&)> damage) {
  kind.name = name;
  kind.damage = std::move(damage);
  kind.joins = Kind::Joins::Either;
  return kind;
}

const Bytes kSystemItemKey = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                              0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};

Kind MxfKind(const char* name, const std::function<void(MxfOptions&)>& change,
             Kind::Joins joins = Kind::Joins::Always) {
  Kind kind{name, Wrap::Mxf};
  change(kind.mxf);
  kind.joins = joins;
  return kind;
}

Kind MovieKind(const char* name, const std::function<void(MovieOptions&)>& change,
               Kind::Joins joins = Kind::Joins::Always) {
  Kind kind{name, Wrap::Movie};
  change(kind.movie);
  kind.joins = joins;
  return kind;
}

const Kind kKinds[] = {
    {"elementary", Wrap::None},
    {"mpeg1_system", Wrap::Mux, MuxKind::ProgramMpeg1},
    {"mpeg2_program", Wrap::Mux, MuxKind::ProgramMpeg2},
    {"transport_188", Wrap::Mux, MuxKind::Transport188},
    {"transport_192", Wrap::Mux, MuxKind::Transport192},
    MxfKind("mxf_op1a", [](MxfOptions&) {}),
    MxfKind("mxf_op1a_other_tag_order_without_sound",
            [](MxfOptions& o) {
              o.otherTagOrder = true;
              o.sound = false;
              o.kag = 1;
            }),
    MxfKind("mxf_without_system_items", [](MxfOptions& o) { o.systemItems = false; }),
    MxfKind("mxf_d10", [](MxfOptions& o) { o.pattern = MxfPattern::D10; }),
    MxfKind("mxf_drop_frame",
            [](MxfOptions& o) {
              o.base = 30;
              o.dropFrame = true;
            }),
    // Refused for the count of its system items, which only the whole file gives.
    MxfKind(
        "mxf_last_system_item_missing", [](MxfOptions& o) { o.lastSystemItemMissing = true; },
        Kind::Joins::Either),
    MxfKind(
        "mxf_first_system_item_missing", [](MxfOptions& o) { o.firstSystemItemMissing = true; },
        Kind::Joins::Either),
    // A system item in the middle no longer one (the count is wrong), and one a byte longer
    // than it is (the KLV packets after it are lost).
    Damaged(MxfKind("", [](MxfOptions&) {}), "mxf_a_system_item_key_damaged",
            [](Bytes& file) {
              const std::vector<std::size_t> at = Find(file, kSystemItemKey);
              file[at[at.size() / 2] + 15] = 0x7F;
            }),
    Damaged(MxfKind("", [](MxfOptions&) {}), "mxf_a_system_item_length_damaged",
            [](Bytes& file) {
              const std::size_t at = Find(file, kSystemItemKey)[3];
              const std::uint8_t ber = file[at + 16];
              ++file[at + 16 + ((ber & 0x80) != 0 ? ber & 0x7F : 0)];
            }),
    MxfKind(
        "mxf_op_atom", [](MxfOptions& o) { o.pattern = MxfPattern::OpAtom; }, Kind::Joins::Never),
    MovieKind("quicktime", [](MovieOptions&) {}),
    MovieKind("mp4_co64_in_three_boxes",
              [](MovieOptions& o) {
                o.brand = MovieBrand::Mp4;
                o.co64 = true;
                o.mediaDataBoxes = 3;
                o.movieFirst = true;
              }),
    MovieKind("quicktime_one_sample_a_chunk_without_sound",
              [](MovieOptions& o) {
                o.samplesPerChunk = {1};
                o.audio = false;
              }),
    MovieKind("quicktime_empty_chunks",
              [](MovieOptions& o) {
                o.samplesPerChunk = {2, 0, 3, 0};
              }),
    MovieKind(
        "quicktime_chunk_inside_the_one_before", [](MovieOptions& o) { o.chunkIntoPrevious = 5; },
        Kind::Joins::Either),
    MovieKind("quicktime_a_chunk_longer_than_many_segments",
              [](MovieOptions& o) {
                o.samplesPerChunk = {1, 14, 1};
              }),
    // The video's sample sizes count one sample fewer than its chunks hold.
    Damaged(MovieKind("", [](MovieOptions&) {}), "quicktime_sample_count_one_short",
            [](Bytes& file) {
              const std::size_t at = Find(file, {'s', 't', 's', 'z'}).front();
              --file[at + 15];
            }),
    MovieKind(
        "quicktime_two_chunks_swapped", [](MovieOptions& o) { o.swapChunk = 4; },
        Kind::Joins::Either),
    MovieKind(
        "quicktime_last_chunk_back", [](MovieOptions& o) { o.lastChunkBack = true; },
        Kind::Joins::Either),
};

struct Mode {
  const char* name;
  std::uint32_t start;
  bool atFirstGop;
};

const Mode kModes[] = {
    {"start given", 900000, false},
    {"no start", STREAM_NO_START_FRAME, false},
    {"keep", 93000, true},
};

// Segment sizes that put the first join at every byte around ten start codes from byte 200 of
// the elementary stream on (the later joins, at multiples, fall elsewhere); and a few sizes that
// cut everywhere.
std::vector<std::uint64_t> SegmentSizes(const Bytes& es, const std::vector<std::uint64_t>& fileOf) {
  std::vector<std::uint64_t> sizes = {188, 189, 377, 1000, 2051};
  int codes = 0;
  for (std::size_t i = 200; i + 3 <= es.size() && codes < 10; ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    ++codes;
    for (std::size_t k = i; k < i + 12 && k < es.size(); ++k) {
      if (k >= 1 && std::find(sizes.begin(), sizes.end(), fileOf[k]) == sizes.end()) {
        sizes.push_back(fileOf[k]);
      }
    }
  }
  return sizes;
}

struct Shape {
  const char* name;
  std::function<Bytes()> make;
};

const Shape kShapes[] = {
    {"plain", [] { return Plain(false, false); }},
    {"pictures_before_the_first_gop", [] { return Plain(true, false); }},
    {"gop_before_the_sequence_header", [] { return Plain(false, true); }},
    {"start_codes_where_the_search_does_not_look", [] { return Tricky(false); }},
    {"first_gop_hides_a_picture", [] { return Tricky(true); }},
};

class ParallelWalk : public testing::TestWithParam<Kind> {};

TEST_P(ParallelWalk, PlansWhatTheSerialWalkPlansWhereverTheJoinsFall) {
  const Kind& kind = GetParam();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Bytes es = shape.make();
    Bytes file = es;
    std::vector<std::uint64_t> fileOf(es.size());
    for (std::size_t i = 0; i < es.size(); ++i) fileOf[i] = i;
    if (kind.wrap == Wrap::Mux) {
      MuxOptions options;
      options.kind = kind.mux;
      options.chunk = 333;
      options.cuts = GopHeaderCuts(es);
      const MuxedFile muxed = Mux(es, options);
      file = muxed.bytes;
      fileOf = muxed.videoOffsets;
    } else if (kind.wrap == Wrap::Mxf) {
      const MxfFile wrapped = WrapMxf(es, kind.mxf);
      file = wrapped.bytes;
      fileOf = wrapped.videoOffsets;
    } else if (kind.wrap == Wrap::Movie) {
      MovieOptions options = kind.movie;
      options.cuts = GopHeaderCuts(es);
      const MovieFile wrapped = WrapMovie(es, options);
      file = wrapped.bytes;
      fileOf = wrapped.videoOffsets;
    }
    if (kind.damage) kind.damage(file);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(mode.name);
      WalkSetup serial;
      serial.start = mode.start;
      serial.startAtFirstGop = mode.atFirstGop;
      const PassPlan expected = RewriteAndRecord(file, serial);
      std::size_t parallel = 0;
      for (const std::uint64_t size : SegmentSizes(es, fileOf)) {
        SCOPED_TRACE(testing::Message() << "segments of " << size << " bytes");
        WalkSetup split = serial;
        split.threads = 3;
        split.segmentBytes = size;
        const PassPlan actual = RewriteAndRecord(file, split);
        EXPECT_EQ(PlanDifference(expected, actual), "");
        parallel += actual.parallel ? 1 : 0;
      }
      // Falling back to the serial walk would pass the comparison by itself; it is meant only
      // where a join is not certain (a start code in the time code bytes of the first GOP
      // header, say).
      const std::size_t sizes = SegmentSizes(es, fileOf).size();
      // (A container whose video does not begin as MPEG-1/2 video does is refused before any
      // walk.)
      if (kind.joins == Kind::Joins::Always && expected.failure != StreamFailure::NoVideo) {
        EXPECT_GE(parallel * 10, sizes * 9)
            << "only " << parallel << " of " << sizes << " segmented walks were joined";
      } else if (kind.joins == Kind::Joins::Never) {
        EXPECT_EQ(parallel, 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ParallelWalk, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sabrel::test
