// Detection by content: the first bytes of a file decide, never its name.
#include "container/container_kind.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The characters of a literal, zero bytes within it included, padded out with spaces.
template <std::size_t N>
Bytes Text(const char (&text)[N]) {
  // N counts the literal's closing zero, so N - 1 drops that one and keeps zeros written inside:
  // "LEITCH\0\0" gives eight bytes before the padding.
  Bytes b(text, text + N - 1);
  // resize also cuts, so a literal of more than 64 characters would lose its tail.
  b.resize(64, 0x20);
  return b;
}

// Lets a case put a stream at a known offset or behind another format's signature. With 300 filler
// bytes in front of a program stream, the expected syncOffset is 300.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One sequence header, one GOP header and two pictures. It serves as a file of its own, as the
// payload for Muxed, and as bait behind foreign signatures, where its MPEG start codes must not
// sway the detection.
Bytes Es() {
  StreamBuilder b;
  b.SequenceHeader(3).Gop(TimeCode(1)).Picture().Picture();
  return b.Data();
}

Bytes Muxed(MuxKind kind) {
  MuxOptions options;
  options.kind = kind;
  return Mux(Es(), options).bytes;
}

// Packets of `size` bytes whose sync byte lies at `first`, the bytes before it junk.
Bytes Packets(std::size_t count, std::size_t size, std::size_t first) {
  // The junk byte is not 0x47, so nothing before `first` can pass for a sync byte.
  Bytes b(first, 0x11);
  for (std::size_t k = 0; k < count; ++k) {
    // The filler is not zero, so in a 204-byte packet the last 16 bytes look like parity in use
    // until WithoutParity clears them.
    Bytes packet(size, 0xA5);
    // A 192-byte packet has four bytes in front of its sync byte. `first` is therefore where the
    // packet begins, not where its sync lies: Packets(40, 192, 3000) is expected at syncOffset
    // 3004.
    const std::size_t sync = size == 192 ? 4 : 0;
    packet[sync] = 0x47;
    // With the next byte this makes PID 0x1FFF, the null packet, so these files hold no video and
    // no tables. Detection has just the packet structure to go by.
    packet[sync + 1] = 0x1F;
    packet[sync + 2] = 0xFF;
    packet[sync + 3] = 0x10;
    b.insert(b.end(), packet.begin(), packet.end());
  }
  return b;
}

// The same with the last 16 bytes of every 204-byte packet zero: no error correction in use.
Bytes WithoutParity(Bytes b, std::size_t first) {
  // Takes whole packets and leaves a shorter tail alone. `first` must be the value given to
  // Packets, or the zeros land on other bytes than 188 to 203 of each packet.
  for (std::size_t at = first; at + 204 <= b.size(); at += 204) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 188),
              b.begin() + static_cast<std::ptrdiff_t>(at + 204), 0);
  }
  return b;
}

// The same with the sync byte of packet k broken.
Bytes BadSync(Bytes b, std::size_t size, std::size_t first, std::size_t k) {
  // k counts from zero and is not checked against the size, so the packet must exist. For size
  // 188, first 77 and k 1 the byte changed is 77 + 188 = 265; for size 192, first 0 and k 0 it is
  // byte 4.
  b[first + (size == 192 ? 4 : 0) + k * size] = 0x46;
  return b;
}

// `size` is just the number written into the box header. The buffer is 64 bytes whatever it says,
// so a box may claim more than the file holds, as the one of 442 bytes does.
Bytes Box(const char* type, const char* brand = nullptr, std::uint32_t size = 24) {
  // The size goes in big-endian: 24 becomes 00 00 00 18, and 0x1BA becomes 00 00 01 BA, the same
  // four bytes as an MPEG pack start code.
  Bytes b = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  // Exactly four characters are read from the type, and below from the brand, so shorter strings
  // must be padded, as "qt  " is with two spaces.
  b.insert(b.end(), type, type + 4);
  if (brand != nullptr) b.insert(b.end(), brand, brand + 4);
  b.resize(64, 0);
  return b;
}

constexpr const char* kParityRefusal =
    "a transport stream with 204-byte packets: their error-correction bytes would no longer "
    "match";

// One row of the table. The defaults at the end keep rows short, but a row that sets `refusal`
// must also spell out the two numbers before it. Which fields count depends on `kind`: the test
// compares packetSize for Transport, syncOffset for Transport, Program and Mxf, and refusal text
// for Refused.
struct DetectCase {
  const char* name;
  // A function rather than the bytes themselves, so each file is built when its test runs and not
  // while the table is being initialized.
  std::function<Bytes()> bytes;
  ContainerKind kind;
  const char* called;  // ContainerInfo::name
  std::uint32_t packetSize = 0;
  std::uint32_t syncOffset = 0;
  const char* refusal = nullptr;  // for Refused, when not the one for other containers
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectCase. A failure then shows the case's name instead of a dump of the struct's bytes.
void PrintTo(const DetectCase& c, std::ostream* out) {
  *out << c.name;
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. The rows on bad sync bytes fix where a stream begins: one bad sync at the start
// leaves syncOffset at the first packet, two in a row move it to the third, 2 * 188 = 376.
const DetectCase kCases[] = {
    {"elementary", Es, ContainerKind::Elementary, "elementary stream"},
    {"empty", [] { return Bytes{}; }, ContainerKind::Elementary, "elementary stream"},
    {"run_of_0x47", [] { return Bytes(5000, 0x47); }, ContainerKind::Elementary,
     "elementary stream"},
    {"transport_188", [] { return Muxed(MuxKind::Transport188); }, ContainerKind::Transport,
     "transport stream", 188, 0},
    {"transport_192", [] { return Muxed(MuxKind::Transport192); }, ContainerKind::Transport,
     "transport stream", 192, 4},
    // Their last 16 bytes are parity over the packet, which a rewrite would leave stale.
    {"transport_204_with_parity", [] { return Packets(12, 204, 0); }, ContainerKind::Refused,
     "transport stream", 0, 0, kParityRefusal},
    {"transport_204_with_parity_in_one_packet",
     [] {
       Bytes b = WithoutParity(Packets(30, 204, 100), 100);
       // Byte 200 of packet 20 lies in the parity range 188 to 203, at offset 100 + 4080 + 200 =
       // 4380. One nonzero byte there is enough for a refusal, so looking at the first few packets
       // alone would not do.
       b[100 + 20 * 204 + 200] = 0x01;
       return b;
     },
     ContainerKind::Refused, "transport stream", 0, 0, kParityRefusal},
    {"transport_204_without_parity", [] { return WithoutParity(Packets(12, 204, 0), 0); },
     ContainerKind::Transport, "transport stream", 204, 0},
    {"one_transport_packet", [] { return Packets(1, 188, 0); }, ContainerKind::Transport,
     "transport stream", 188, 0},
    {"transport_cut_out_of_a_longer_one", [] { return Packets(20, 188, 77); },
     ContainerKind::Transport, "transport stream", 188, 77},
    // A bad sync byte is the demultiplexer's to report, with its offset: the file is still a
    // transport stream, never an elementary stream to rewrite wherever 00 00 01 B8 turns up.
    {"transport_with_a_bad_sync_byte", [] { return BadSync(Packets(40, 188, 0), 188, 0, 3); },
     ContainerKind::Transport, "transport stream", 188, 0},
    {"transport_with_a_bad_first_sync_byte", [] { return BadSync(Packets(40, 192, 0), 192, 0, 0); },
     ContainerKind::Transport, "transport stream", 192, 4},
    {"transport_with_its_first_two_sync_bytes_bad",
     [] { return BadSync(BadSync(Packets(40, 188, 0), 188, 0, 0), 188, 0, 1); },
     ContainerKind::Transport, "transport stream", 188, 2 * 188},
    {"transport_cut_with_a_bad_sync_byte", [] { return BadSync(Packets(40, 188, 77), 188, 77, 1); },
     ContainerKind::Transport, "transport stream", 188, 77},
    {"transport_behind_a_header", [] { return Packets(40, 188, 1000); }, ContainerKind::Transport,
     "transport stream", 188, 1000},
    {"transport_192_behind_a_header", [] { return Packets(40, 192, 3000); },
     ContainerKind::Transport, "transport stream", 192, 3004},
    // A header whose bytes happen to hold a packet header on the stream's grid: a lone one is
    // not where the stream begins.
    {"transport_behind_a_header_with_a_stray_sync",
     [] {
       // The junk is 5 * 188 = 940 bytes long, so offset 188 is on the same grid as the real
       // packets. The next grid place, 376, holds 0x11, which leaves the stray header without a
       // neighbour.
       Bytes b = Packets(40, 188, 5 * 188);
       b[188] = 0x47;
       b[188 + 3] = 0x10;
       return b;
     },
     ContainerKind::Transport, "transport stream", 188, 5 * 188},
    {"program_mpeg2", [] { return Muxed(MuxKind::ProgramMpeg2); }, ContainerKind::Program,
     "program stream", 0, 0},
    {"program_mpeg1", [] { return Muxed(MuxKind::ProgramMpeg1); }, ContainerKind::Program,
     "program stream", 0, 0},
    {"program_cut_out_of_a_longer_one",
     [] {
       return Concat({Bytes(300, 0x55), Muxed(MuxKind::ProgramMpeg2)});
     },
     ContainerKind::Program, "program stream", 0, 300},
    {"pes_without_packs",
     [] {
       // The PES length of 8 covers the three header bytes after it and the first five bytes of
       // the elementary stream. The GOP header further on must not turn the file into an
       // elementary stream.
       return Concat({{0x00, 0x00, 0x01, 0xE0, 0x00, 0x08, 0x81, 0x00, 0x00}, Es()});
     },
     ContainerKind::Refused, "an MPEG PES file (no pack headers)"},
    {"mp4", [] { return Box("ftyp", "isom"); }, ContainerKind::QuickTime, "MP4 file"},
    {"quicktime_brand", [] { return Box("ftyp", "qt  "); }, ContainerKind::QuickTime,
     "QuickTime file"},
    {"3gp", [] { return Box("ftyp", "3gp4"); }, ContainerKind::QuickTime, "3GP file"},
    {"quicktime_without_ftyp", [] { return Box("wide", nullptr, 8); }, ContainerKind::QuickTime,
     "QuickTime file"},
    // A first box 442 bytes long begins like a pack header: its type tells.
    {"box_of_442_bytes", [] { return Box("moov", nullptr, 0x1BA); }, ContainerKind::QuickTime,
     "QuickTime file"},
    // Fragments, which the view refuses when it reads the boxes.
    {"mp4_fragment", [] { return Box("styp", "msdh"); }, ContainerKind::QuickTime, "MP4 file"},
    {"matroska",
     [] {
       // Matroska and WebM share the first four bytes, the EBML signature. The document type tells
       // them apart: 42 82 is its element ID and 0x88 its length, the eight letters of "matroska".
       return Concat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88}, Text("matroska")});
     },
     ContainerKind::Refused, "a Matroska file"},
    {"webm",
     [] {
       // Here the length byte is 0x84, for the four letters of "webm".
       return Concat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x84}, Text("webm")});
     },
     ContainerKind::Refused, "a WebM file"},
    {"avi",
     [] {
       // The literal is split because a hex escape takes in every hex digit that follows: joined
       // up, \x00 would swallow the A of AVI.
       return Text(
           "RIFF\x10\x00\x00\x00"
           "AVI LIST");
     },
     ContainerKind::Refused, "an AVI file"},
    {"video_cd",
     [] {
       return Text(
           "RIFF\x10\x00\x00\x00"
           "CDXAfmt ");
     },
     ContainerKind::Refused, "a Video CD file (RIFF CDXA)"},
    {"wave",
     [] {
       // A RIFF form with no name of its own in the detection still gets refused, under the
       // general name.
       return Text(
           "RIFF\x10\x00\x00\x00"
           "WAVEfmt ");
     },
     ContainerKind::Refused, "a RIFF file"},
    {"mxf",
     [] {
       return Concat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01,
                       0x02, 0x04, 0x00},
                      Bytes(64, 0)});
     },
     ContainerKind::Mxf, "MXF file", 0, 0},
    // The first bytes of a KLV key without a header partition pack behind them.
    {"mxf_without_a_header_partition",
     [] {
       return Concat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01}, Bytes(64, 0)});
     },
     ContainerKind::Refused, "an MXF file", 0, 0,
     "an MXF file without a header partition in its first 64 KiB"},
    {"mxf_after_a_run_in",
     [] {
       // The expected syncOffset is the length of the run-in, 5000. The elementary stream behind
       // the key must not win over it.
       return Concat({Bytes(5000, 0x00),
                      {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01,
                       0x02, 0x04, 0x00},
                      Es()});
     },
     ContainerKind::Mxf, "MXF file", 0, 5000},
    {"gxf",
     [] {
       // From the third byte on this reads 00 00 01 BC, which looks like an MPEG start code, and
       // real MPEG start codes follow in the elementary stream.
       return Concat({{0x00, 0x00, 0x00, 0x00, 0x01, 0xBC, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                       0x00, 0xE1, 0xE2},
                      Es()});
     },
     ContainerKind::Refused, "a GXF file"},
    {"lxf", [] { return Text("LEITCH\0\0"); }, ContainerKind::Refused, "an LXF file"},
    {"ogg", [] { return Text("OggS"); }, ContainerKind::Refused, "an Ogg file"},
    {"asf",
     [] {
       return Concat({{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
                       0x62, 0xCE, 0x6C},
                      Bytes(48, 0)});
     },
     ContainerKind::Refused, "an ASF file (WMV or DVR-MS)"},
    {"wtv",
     [] {
       return Concat({{0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11, 0xA6, 0x4E, 0x00, 0x07, 0xE9,
                       0x5E, 0xAD, 0x8D},
                      Bytes(48, 0)});
     },
     ContainerKind::Refused, "a WTV file"},
    {"flv", [] { return Text("FLV\x01\x05"); }, ContainerKind::Refused, "an FLV file"},
    {"realmedia", [] { return Text(".RMF"); }, ContainerKind::Refused, "a RealMedia file"},
    {"nut", [] { return Text("nut/multimedia container"); }, ContainerKind::Refused, "a NUT file"},
    {"pva",
     [] {
       return Concat({{'A', 'V', 0x01, 0x00, 0x55, 0x00, 0x08, 0x00}, Es()});
     },
     ContainerKind::Refused, "a PVA file"},
    {"tivo", [] { return Text("TiVo"); }, ContainerKind::Refused, "a TiVo file"},
    {"nsv", [] { return Text("NSVf"); }, ContainerKind::Refused, "an NSV file"},
};

// What every refusal of another container says after its name.
constexpr const char* kOnly =
    ": only MPEG elementary, program and transport streams and MXF, QuickTime and MP4 files can "
    "be rewritten in place";

class Detect : public testing::TestWithParam<DetectCase> {};

TEST_P(Detect, NamesTheKindByContent) {
  const DetectCase& c = GetParam();
  const Bytes bytes = c.bytes();
  // The detector gets the head of the file together with the full size, as it would for a long
  // file. For the empty case the probe is 0 and data() may be null, so nothing may be read through
  // it.
  const std::size_t probe = std::min(bytes.size(), CONTAINER_PROBE_BYTES);
  const ContainerInfo info = DetectContainer(bytes.data(), probe, bytes.size());
  EXPECT_EQ(info.kind, c.kind);
  EXPECT_EQ(info.name, c.called);
  if (c.kind == ContainerKind::Transport) {
    EXPECT_EQ(info.packetSize, c.packetSize);
    EXPECT_EQ(info.syncOffset, c.syncOffset);
  }
  // A program stream or MXF file has no packet size to compare, but its start must be found even
  // behind other bytes.
  if (c.kind == ContainerKind::Program || c.kind == ContainerKind::Mxf) {
    EXPECT_EQ(info.syncOffset, c.syncOffset);
  }
  if (c.kind == ContainerKind::Refused) {
    // Without a text of its own a row expects its name followed by kOnly, so "a GXF file" gives "a
    // GXF file: only MPEG elementary, ...". The whole text is compared, so a change of wording in
    // the detector must be made here too.
    EXPECT_EQ(info.refusal,
              c.refusal != nullptr ? std::string(c.refusal) : std::string(c.called) + kOnly);
  } else {
    EXPECT_EQ(info.refusal, "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Detect, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DetectCase>& info) {
                           return std::string(info.param.name);
                         });

// A refused container is turned away when it is opened, before anything is read for the pass,
// even where its bytes hold what would otherwise be GOP headers to rewrite.
TEST(RefusedContainer, NeitherPassTouchesIt) {
  TempDir dir;
  const std::string path = dir.File("movie.mpg");
  // The .mpg name and the two elementary streams both suggest MPEG; the Matroska signature in
  // front has to outweigh them.
  const Bytes bytes =
      Concat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88}, Text("matroska"), Es(), Es()});
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  class Quiet : public CMpegStream {
   public:
    void OnProgress(double) override {}
  } stream;
  // One stream object goes through both passes, so the second also shows that a refusal leaves it
  // fit to be used again.
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read pass" : "rewrite pass");
    // A value no pass would be expected to give, so that the check below can tell an untouched
    // output from one that was set.
    std::uint32_t frame = 77;
    double rate = -7.5;
    EXPECT_EQ(stream.ProcessTimeCodes(path.c_str(), 900000, &frame, &rate, readOnly),
              STREAM_E_FAIL);
    EXPECT_EQ(stream.m_lastFailure, StreamFailure::Refused);
    EXPECT_EQ(stream.m_failureDetail, std::string("a Matroska file") + kOnly);
    EXPECT_EQ(stream.m_container, "a Matroska file");
    EXPECT_EQ(frame, 77u);
    // The refusal comes after the file was opened to look at its head, so the handle must be given
    // back on this path too.
    EXPECT_FALSE(stream.m_file.IsOpen());
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
}

}  // namespace
}  // namespace sabrel::test
