// Telling a journal's places apart by the file around them: GOP headers, an MXF file's
// timecode components and system items, a QuickTime time code track's sample and flags, and a
// place that none of them explains.
#include "io/undo_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/movie_writer.h"
#include "tests/support/mxf_writer.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A change of the four bytes from `at` (or at the offsets given), holding what the file holds.
GopChange Change(const Bytes& file, std::uint64_t at, std::vector<std::uint64_t> offsets = {}) {
  if (offsets.empty()) offsets = {at, at + 1, at + 2, at + 3};
  GopChange change;
  for (int k = 0; k < 4; ++k) {
    change.offset[k] = offsets[static_cast<std::size_t>(k)];
    change.before[k] = change.after[k] = file[change.offset[k]];
  }
  return change;
}

UndoByteReader Reader(const Bytes& file) {
  return [&file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    if (offset > file.size() || count > file.size() - offset) return false;
    std::memcpy(bytes, file.data() + offset, count);
    return true;
  };
}

StreamBuilder Video() {
  StreamBuilder b;
  b.SequenceHeader(3);
  for (int i = 0; i < 3; ++i) b.Gop(TimeCode(10, 0, 0, i * 3)).Picture().Picture().Picture();
  return b;
}

struct Place {
  std::string what;
  GopChange change;
  UndoPlaceKind kind;
};

void ExpectKinds(const Bytes& file, const std::vector<Place>& places) {
  CUndoPlaceKinds kinds(Reader(file), file.size());
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    EXPECT_EQ(kinds.Of(place.change), place.kind);
    EXPECT_EQ(kinds.Of(place.change), place.kind);  // asked again: the same
  }
}

TEST(UndoPlaceKinds, MxfFieldsAndGopHeaders) {
  const StreamBuilder video = Video();
  const MxfFile mxf = WrapMxf(video.Data(), MxfOptions());
  const Bytes& f = mxf.bytes;
  std::vector<Place> places;
  for (const std::uint64_t gop : video.GopOffsets()) {
    places.push_back({"GOP header", Change(f, mxf.videoOffsets[gop]), UndoPlaceKind::GopHeader});
  }
  for (const std::uint64_t s : mxf.startTimecodes) {
    places.push_back({"StartTimecode", Change(f, s), UndoPlaceKind::ContainerField});
    places.push_back({"its low half", Change(f, s + 4), UndoPlaceKind::ContainerField});
  }
  for (const std::uint64_t d : mxf.dropFrames) {
    places.push_back({"DropFrame", Change(f, d - 3), UndoPlaceKind::ContainerField});
  }
  for (const std::uint64_t l : mxf.labels) {
    places.push_back({"system item", Change(f, l), UndoPlaceKind::ContainerField});
  }
  // The partition pack's own bytes are no field a rewrite sets.
  places.push_back({"partition pack", Change(f, 40), UndoPlaceKind::Unknown});
  ASSERT_FALSE(mxf.labels.empty());
  ExpectKinds(f, places);
}

TEST(UndoPlaceKinds, QuickTimeSampleFlagsAndGopHeaders) {
  const StreamBuilder video = Video();
  MovieOptions options;
  options.timeCode = true;
  const MovieFile movie = WrapMovie(video.Data(), options);
  const Bytes& f = movie.bytes;
  std::vector<Place> places;
  for (const std::uint64_t gop : video.GopOffsets()) {
    places.push_back({"GOP header", Change(f, movie.videoOffsets[gop]), UndoPlaceKind::GopHeader});
  }
  places.push_back({"flags", Change(f, movie.timeCodeFlags), UndoPlaceKind::ContainerField});
  places.push_back({"sample", Change(f, movie.timeCodeSample), UndoPlaceKind::ContainerField});
  // A movie has one time code sample: a second place that nothing explains is not known.
  places.push_back({"another place", Change(f, 8), UndoPlaceKind::Unknown});
  ExpectKinds(f, places);
}

// A stream keeps no fields of its own: a GOP header whose start code a packet header parts
// from its time code, and one whose bytes straddle packets, are GOP headers all the same; so
// is a straddling one in a container.
TEST(UndoPlaceKinds, StraddlingGopHeadersAreGopHeaders) {
  StreamBuilder ts;
  ts.Raw({0x47, 0x41, 0x00, 0x10}).StartCode(0xB8).Raw({0x47, 0x01, 0x00, 0x11});
  ts.Raw({0x08, 0x00, 0x08, 0x00}).Fill(200);
  const Bytes& t = ts.Data();
  ExpectKinds(t, {{"parted from its start code", Change(t, 12), UndoPlaceKind::GopHeader},
                  {"straddling", Change(t, 13, {13, 14, 100, 101}), UndoPlaceKind::GopHeader}});

  const MxfFile mxf = WrapMxf(Video().Data(), MxfOptions());
  ExpectKinds(mxf.bytes, {{"straddling in MXF", Change(mxf.bytes, 500, {500, 501, 600, 601}),
                           UndoPlaceKind::GopHeader}});
}

}  // namespace
}  // namespace sabrel::test
