// A deterministic MXF writer for the tests: wraps a video elementary stream into the picture
// essence elements of an OP1a file (frame-wrapped, a system item before each frame, a sound
// element after it full of fake start codes), a D-10 file, or an OP-Atom file (one clip-wrapped
// element), with the header metadata in the header partition and, as asked, again in a body
// partition and the footer, and index table segments and system items whose bytes hold
// 00 00 01 B8.
//
// Where the video is cut into frames depends only on byte positions, never on the bytes, so two
// elementary streams of the same length come out with the same layout: a rewrite of the file
// must then equal the file of the rewritten elementary stream, with the time codes that the
// rewrite gives the timecode components and the system items. Knobs make the files that must be
// refused.
#pragma once

#include <cstdint>
#include <vector>

namespace sabrel::test {

enum class MxfPattern { Op1a, D10, OpAtom };

struct MxfOptions {
  MxfPattern pattern = MxfPattern::Op1a;
  // The sizes of the frames, used in turn (frame-wrapped); the last frame takes what is left.
  std::vector<std::uint32_t> frameSizes = {900, 1500, 333};
  bool systemItems = true;  // OP1a and D-10: a system item before every frame
  bool sound = true;        // a sound element after every frame
  bool bodyCopy = true;     // the header metadata again in a body partition
  bool footerCopy = true;   // and in the footer partition
  // An index table segment and the random index pack after the footer partition's header
  // metadata; without them the file ends with the last set (or fill) of the footer's copy.
  bool footerIndexAndRip = true;
  // Every set's items in another order, and some properties under dynamic local tags (which
  // only the primer pack tells).
  bool otherTagOrder = false;
  std::uint32_t kag = 512;  // partitions and their parts aligned by fill to this
  // The timecode components (material and file source package) and the system items' labels.
  std::uint64_t timeCodeFrame = 0;
  bool dropFrame = false;
  std::uint16_t base = 25;
  // A tape source package with a time code of its own, which a rewrite leaves.
  bool tapePackage = false;
  std::uint64_t tapeFrame = 0;
  // Refusals.
  int timecodeComponents = 1;      // in the material package's time code track
  bool encrypted = false;          // an encrypted triplet among the essence
  bool ancillaryTimeCode = false;  // SMPTE 436M ancillary data with an ATC packet
  bool vbiLines = false;           // SMPTE 436M VBI lines
  bool shortHeaderBytes = false;   // a header byte count that ends inside a set
  // Header byte counts that are wrong where they end between packets: the header partition's
  // counting on over the body partition and this many frames, the footer's counting none of
  // the copy behind it.
  int headerBytesOverFrames = 0;
  bool footerCountsNoHeaderBytes = false;
  int mpegPictureTracks = 1;            // more: another MPEG picture track in the file package
  bool materialStartsLater = false;     // the material package's clip starts 5 frames in
  bool genericSystemItems = false;      // system items of the generic container (SMPTE 405M)
  bool lastSystemItemMissing = false;   // the last frame without its system item
  bool firstSystemItemMissing = false;  // the first frame without its system item
};

struct MxfFile {
  std::vector<std::uint8_t> bytes;
  // The file offset of every byte of the elementary stream.
  std::vector<std::uint64_t> videoOffsets;
  // Where the fields lie: every copy's material and file source StartTimecode (8 bytes), and
  // every system item's label (4 bytes).
  std::vector<std::uint64_t> startTimecodes;
  std::vector<std::uint64_t> dropFrames;
  std::vector<std::uint64_t> labels;
};

MxfFile WrapMxf(const std::vector<std::uint8_t>& es, const MxfOptions& options);

// The SMPTE 12M label bytes (frames first, BCD, drop-frame in bit 6) of a frame count at a base,
// not drop-frame.
std::vector<std::uint8_t> Smpte12mLabel(std::uint64_t frame, std::uint32_t base);

}  // namespace sabrel::test
