// Damaged and odd containers: where a rewrite would be unsafe the pass fails with a reason that
// names what and where, and nothing at all is written; where the damage is harmless (padding,
// a file cut at its end, a repeated packet, a signalled discontinuity) the rewrite goes ahead.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "container/mpeg_system.h"
#include "engine/mpeg_stream.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"
#include "tests/support/walk_plan.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kVideoPid = 0x100;

class QuietStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

Bytes Video(bool sequenceHeaders = true) {
  StreamBuilder b;
  if (sequenceHeaders) b.SequenceHeader(3);
  for (int g = 0; g < 8; ++g) {
    b.Gop(TimeCode(1, 0, g));
    for (int p = 0; p < 5; ++p) b.Picture(4, 150);
  }
  return b.Data();
}

Bytes Muxed(MuxKind kind, const Bytes& es = Video()) {
  MuxOptions options;
  options.kind = kind;
  options.chunk = 1500;
  options.cuts = GopHeaderCuts(es);
  return Mux(es, options).bytes;
}

std::uint32_t Pid(const Bytes& b, std::size_t at) {
  return ((b[at + 1] & 0x1Fu) << 8) | b[at + 2];
}

bool HasPayload(const Bytes& b, std::size_t at) {
  return (b[at + 3] & 0x10) != 0;
}

std::size_t PayloadStart(const Bytes& b, std::size_t at) {
  return (b[at + 3] & 0x20) != 0 ? 5 + b[at + 4] : 4;
}

// Sync byte offsets of the packets of a PID that carry a payload; with unitStart only those
// that begin a PES packet.
std::vector<std::size_t> Packets(const Bytes& b, std::uint32_t pid, bool unitStart = false) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at + 188 <= b.size(); at += 188) {
    if (Pid(b, at) == pid && HasPayload(b, at) && (!unitStart || (b[at + 1] & 0x40) != 0)) {
      found.push_back(at);
    }
  }
  return found;
}

// Puts a copy of the packet at p right behind it.
void Repeat(Bytes& b, std::size_t p) {
  const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(p),
                   b.begin() + static_cast<std::ptrdiff_t>(p + 188));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(p + 188), copy.begin(), copy.end());
}

// The video packet that carries the first time code byte of the first GOP header, in a stream
// muxed with cuts at every byte of the GOP headers: the four packets before it end in the bytes
// of its start code.
std::size_t FirstTimeCodePacket(const Bytes& b) {
  const std::vector<std::size_t> video = Packets(b, kVideoPid);
  for (std::size_t k = 4; k < video.size(); ++k) {
    if (b[video[k - 4] + 187] == 0x00 && b[video[k - 3] + 187] == 0x00 &&
        b[video[k - 2] + 187] == 0x01 && b[video[k - 1] + 187] == 0xB8) {
      return video[k];
    }
  }
  throw std::logic_error("no GOP header cut at every byte");
}

// The 188-byte packets from `first` on as 204-byte packets, each followed by 16 bytes of `fill`
// (what a modulator's error correction adds; zero where none is in use).
Bytes To204(const Bytes& b, std::uint8_t fill, std::size_t first = 0) {
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(first));
  for (std::size_t at = first; at + 188 <= b.size(); at += 188) {
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + 188));
    out.insert(out.end(), 16, fill);
  }
  return out;
}

constexpr const char* kParityRefusal =
    "a transport stream with 204-byte packets: their error-correction bytes would no longer "
    "match";

// Units of a program stream: (offset, start code byte).
std::vector<std::pair<std::size_t, std::uint8_t>> Units(const Bytes& b) {
  std::vector<std::pair<std::size_t, std::uint8_t>> units;
  std::size_t at = 0;
  while (at + 6 <= b.size()) {
    const std::uint8_t code = b[at + 3];
    units.emplace_back(at, code);
    if (code == 0xBA) {
      at += (b[at + 4] & 0xC0) == 0x40 ? 14 + (b[at + 13] & 7u) : 12;
    } else if (code == 0xB9) {
      at += 4;
    } else {
      at += 6 + ((std::size_t{b[at + 4]} << 8) | b[at + 5]);
    }
  }
  return units;
}

std::size_t NthUnit(const Bytes& b, std::uint8_t code, std::size_t n) {
  std::size_t seen = 0;
  for (const auto& [at, c] : Units(b)) {
    if (c == code && seen++ == n) return at;
  }
  throw std::logic_error("no such unit");
}

std::string At(std::size_t offset) {
  return "at byte " + std::to_string(offset);
}

struct Outcome {
  STREAMRESULT result;
  StreamFailure failure;
  std::string reason;
  std::uint64_t rewritten;
  Bytes bytes;
  bool lossRefused = false;
  std::vector<VideoLoss> losses;
  std::vector<std::uint64_t> gopsCutByLoss;
};

Outcome Rewrite(const Bytes& file, bool acceptDamage = false) {
  TempDir dir;
  const std::string path = dir.File("damaged");
  EXPECT_TRUE(WriteFileBytes(path, file));
  QuietStream stream;
  stream.m_acceptDamage = acceptDamage;
  std::uint32_t frame = 0;
  double rate = 0;
  Outcome out;
  out.result = stream.ProcessTimeCodes(path.c_str(), 900000, &frame, &rate, false);
  out.failure = stream.m_lastFailure;
  out.reason = stream.m_failureDetail;
  out.rewritten = stream.m_gopsRewritten;
  out.bytes = ReadFileBytes(path);
  out.lossRefused = stream.m_lossRefused;
  out.losses = stream.m_losses;
  out.gopsCutByLoss = stream.m_gopsCutByLoss;
  return out;
}

// The CRC of the section in a table packet that begins its section right after the pointer.
void FixSectionCrc(Bytes& b, std::size_t packet) {
  const std::size_t section = packet + 5;
  const std::size_t length = 3 + (((b[section + 1] & 0x0Fu) << 8) | b[section + 2]);
  const std::uint32_t crc = MpegCrc32(b.data() + section, static_cast<std::uint32_t>(length - 4));
  for (int k = 0; k < 4; ++k) {
    b[section + length - 4 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  }
}

struct DamageCase {
  const char* name;
  MuxKind kind;
  // Damages the file and gives back the reason the pass must give ("" for a file that must be
  // rewritten as if undamaged).
  std::function<std::string(Bytes&)> damage;
  StreamFailure failure;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.name;
}

const DamageCase kCases[] = {
    {"transport_error", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid)[7];
       b[p + 1] |= 0x80;
       return "damaged transport stream: a video packet has a transport error " + At(p);
     },
     StreamFailure::Damaged},
    {"continuity_counter_jump", MuxKind::Transport188,
     [](Bytes& b) {
       const std::vector<std::size_t> video = Packets(b, kVideoPid);
       const std::size_t p = video[7];
       const unsigned before = b[video[6] + 3] & 0x0Fu;
       b[p + 3] = static_cast<std::uint8_t>((b[p + 3] & 0xF0) | ((before + 2) & 0x0F));
       return "damaged transport stream: a video packet is missing (continuity counter jumps "
              "from " +
              std::to_string(before) + " to " + std::to_string((before + 2) & 0x0F) + " " + At(p) +
              ")";
     },
     StreamFailure::Damaged},
    {"signalled_discontinuity", MuxKind::Transport188,
     [](Bytes& b) {
       // From a packet with an adaptation field on, every video counter moves on by 5.
       const std::vector<std::size_t> video = Packets(b, kVideoPid);
       std::size_t k = 3;
       while ((b[video[k] + 3] & 0x20) == 0 || b[video[k] + 4] == 0) ++k;
       b[video[k] + 5] |= 0x80;
       for (; k < video.size(); ++k) {
         const std::size_t p = video[k];
         b[p + 3] = static_cast<std::uint8_t>((b[p + 3] & 0xF0) | ((b[p + 3] + 5) & 0x0F));
       }
       return std::string();
     },
     StreamFailure::None},
    // The counter starts afresh at the value it had: not a repeat, the stream going on.
    {"signalled_discontinuity_to_the_same_counter", MuxKind::Transport188,
     [](Bytes& b) {
       const std::vector<std::size_t> video = Packets(b, kVideoPid);
       std::size_t k = 3;
       while ((b[video[k] + 3] & 0x20) == 0 || b[video[k] + 4] == 0) ++k;
       b[video[k] + 5] |= 0x80;
       const unsigned shift = (b[video[k - 1] + 3] - b[video[k] + 3]) & 0x0Fu;
       for (; k < video.size(); ++k) {
         const std::size_t p = video[k];
         b[p + 3] = static_cast<std::uint8_t>((b[p + 3] & 0xF0) | ((b[p + 3] + shift) & 0x0F));
       }
       return std::string();
     },
     StreamFailure::None},
    {"repeated_packet", MuxKind::Transport188,
     [](Bytes& b) {
       Repeat(b, Packets(b, kVideoPid)[10]);
       return std::string();
     },
     StreamFailure::None},
    // Were it rewritten, its first copy would get the new time code and the repeat keep the old.
    {"repeated_packet_with_a_time_code", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = FirstTimeCodePacket(b);
       Repeat(b, p);
       return "a video packet is repeated " + At(p + 188) + ": both copies would need the change";
     },
     StreamFailure::Damaged},
    {"repeated_counter_other_bytes", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid)[7];
       Repeat(b, p);
       b[p + 188 + 187] ^= 0xFF;
       return "damaged transport stream: a video packet repeats the continuity counter of the "
              "one before with other bytes " +
              At(p + 188);
     },
     StreamFailure::Damaged},
    {"scrambled_packet", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid)[7];
       b[p + 3] |= 0x80;
       return "damaged transport stream: the video packets are scrambled (from byte " +
              std::to_string(p) + ")";
     },
     StreamFailure::Damaged},
    {"scrambled_pes", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid, true)[2];
       const std::size_t pes = p + PayloadStart(b, p);
       b[pes + 6] |= 0x10;
       return "damaged transport stream: the video is scrambled (PES packet " + At(pes) + ")";
     },
     StreamFailure::Damaged},
    {"damaged_pes_header", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid, true)[2];
       const std::size_t pes = p + PayloadStart(b, p);
       b[pes + 6] = 0x00;
       return "damaged transport stream: a video PES header is damaged " + At(pes);
     },
     StreamFailure::Damaged},
    // The header data length damaged to two more than the header holds: read as it stands,
    // the header would hide the first bytes of the payload (a picture start code, as often as
    // not).
    {"damaged_pes_header_length", MuxKind::Transport188,
     [](Bytes& b) {
       // One whose packet holds payload beyond its header.
       std::size_t pes = 0;
       for (const std::size_t p : Packets(b, kVideoPid, true)) {
         pes = p + PayloadStart(b, p);
         if (pes + 9 + b[pes + 8] + 8 < p + 188) break;
       }
       b[pes + 8] = static_cast<std::uint8_t>(b[pes + 8] + 2);
       return "damaged transport stream: a video PES header is damaged " + At(pes);
     },
     StreamFailure::Damaged},
    // A bit flipped in the flags: time stamps that the header data has no room for, or bytes of
    // a time stamp read as stuffing.
    {"damaged_pes_header_flags", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xE0, 3);
       b[p + 7] ^= 0x40;
       return "damaged program stream: a video PES header is damaged " + At(p);
     },
     StreamFailure::Damaged},
    {"audio_on_the_video_pid", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid, true)[2];
       const std::size_t pes = p + PayloadStart(b, p);
       b[pes + 3] = 0xC0;
       return "damaged transport stream: a video packet starts no video PES packet " + At(pes);
     },
     StreamFailure::Damaged},
    {"lost_packet_sync", MuxKind::Transport188,
     [](Bytes& b) {
       const std::size_t p = Packets(b, kVideoPid)[7];
       b[p] = 0x46;
       return "damaged transport stream: the packet sync is lost " + At(p);
     },
     StreamFailure::Damaged},
    {"lost_sync_of_the_first_packet", MuxKind::Transport188,
     [](Bytes& b) {
       b[0] = 0x46;
       return "damaged transport stream: the packet sync is lost " + At(0);
     },
     StreamFailure::Damaged},
    {"lost_sync_among_the_first_packets", MuxKind::Transport188,
     [](Bytes& b) {
       b[3 * 188] = 0x46;
       return "damaged transport stream: the packet sync is lost " + At(3 * 188);
     },
     StreamFailure::Damaged},
    {"leading_header", MuxKind::Transport192,
     [](Bytes& b) {
       // A recorder's header of its own, longer than a packet, before the first packet.
       Bytes header(1000, 0x00);
       for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 7);
       b.insert(b.begin(), header.begin(), header.end());
       return std::string();
     },
     StreamFailure::None},
    {"lost_sync_in_a_192_byte_stream", MuxKind::Transport192,
     [](Bytes& b) {
       const std::size_t p = 4 + 192 * 30;
       b[p] = 0x00;
       return "damaged transport stream: the packet sync is lost " + At(p);
     },
     StreamFailure::Damaged},
    {"zero_padding_after_the_last_packet", MuxKind::Transport188,
     [](Bytes& b) {
       b.resize(b.size() + 3000, 0x00);
       return std::string();
     },
     StreamFailure::None},
    {"last_packet_cut_short", MuxKind::Transport192,
     [](Bytes& b) {
       b.insert(b.end(), {0x00, 0x00, 0x01, 0xB8, 0x47, 0x01, 0x00, 0x10});
       return std::string();
     },
     StreamFailure::None},
    {"packets_of_204_bytes_without_parity", MuxKind::Transport188,
     [](Bytes& b) {
       b = To204(b, 0x00);
       return std::string();
     },
     StreamFailure::None},
    {"packets_of_204_bytes_with_parity", MuxKind::Transport188,
     [](Bytes& b) {
       b = To204(b, 0x5C);
       return std::string(kParityRefusal);
     },
     StreamFailure::Refused},
    {"h264_in_the_program_map", MuxKind::Transport188,
     [](Bytes& b) {
       // The program map lies in the second packet; its first stream is the video.
       b[188 + 5 + 12] = 0x1B;
       FixSectionCrc(b, 188);
       return std::string("no MPEG-1/2 video stream: the transport stream's video is H.264");
     },
     StreamFailure::NoVideo},
    {"no_tables_at_all", MuxKind::Transport188,
     [](Bytes& b) {
       // Found by its PES packets, which carry sequence headers.
       for (const std::size_t p : {std::size_t{0}, std::size_t{188}}) {
         b[p + 1] = 0x1F;
         b[p + 2] = 0xFF;
       }
       return std::string();
     },
     StreamFailure::None},
    {"lost_pack_sync", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xBA, 5);
       b[p + 2] = 0x02;
       return "damaged program stream: the pack sync is lost " + At(p);
     },
     StreamFailure::Damaged},
    {"pack_header_of_no_known_kind", MuxKind::ProgramMpeg1,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xBA, 5);
       b[p + 4] = 0xC4;
       return "damaged program stream: a pack header of no known kind " + At(p);
     },
     StreamFailure::Damaged},
    {"encrypted_video", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xE0, 3);
       b[p + 6] |= 0x10;
       return "the video is scrambled (encrypted; PES packet " + At(p) + ")";
     },
     StreamFailure::Damaged},
    {"video_packet_without_a_length", MuxKind::ProgramMpeg1,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xE0, 3);
       b[p + 4] = 0;
       b[p + 5] = 0;
       return "damaged program stream: a video PES packet has no length " + At(p);
     },
     StreamFailure::Damaged},
    {"video_packet_over_the_end_and_later_packs", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       const std::size_t p = NthUnit(b, 0xE0, 3);
       b.resize(p + 30000);
       b[p + 4] = 0xFF;
       b[p + 5] = 0xFF;
       return "damaged program stream: a video PES packet " + At(p) +
              " runs past the end of the file over a pack header";
     },
     StreamFailure::Damaged},
    // Bytes cut out of a video packet: its length runs over the packet of audio after it.
    {"video_packet_length_over_the_next_packet", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       const auto length = [&](std::size_t at) { return std::size_t{b[at + 4]} << 8 | b[at + 5]; };
       std::size_t p = 0;
       for (const auto& [at, code] : Units(b)) {
         if (code == 0xE0 && length(at) >= 400) {
           p = at;
           break;
         }
       }
       const std::size_t next = p + 6 + length(p);
       const std::uint8_t code = b[next + 3];
       b.erase(b.begin() + static_cast<std::ptrdiff_t>(p + 60),
               b.begin() + static_cast<std::ptrdiff_t>(p + 160));
       char text[16];
       std::snprintf(text, sizeof text, "%02X", code);
       return "damaged program stream: the system start code 00 00 01 " + std::string(text) + " " +
              At(next - 100) +
              " lies in the video payload (the length of a video packet before it runs over "
              "into what follows)";
     },
     StreamFailure::Damaged},
    {"file_cut_inside_the_last_video_packet", MuxKind::ProgramMpeg2,
     [](Bytes& b) {
       b.resize(NthUnit(b, 0xE0, 9) + 700);
       return std::string();
     },
     StreamFailure::None},
    {"zero_padding_after_the_end_code", MuxKind::ProgramMpeg1,
     [](Bytes& b) {
       b.resize(b.size() + 2048, 0x00);
       return std::string();
     },
     StreamFailure::None},
};

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, UnsafeDamageWritesNothingAndSaysWhatAndWhere) {
  const DamageCase& c = GetParam();
  const Bytes intact = Muxed(c.kind);
  Bytes damaged = intact;
  const std::string reason = c.damage(damaged);
  const Outcome out = Rewrite(damaged);
  if (c.failure == StreamFailure::None) {
    EXPECT_EQ(out.result, STREAM_OK) << out.reason;
    EXPECT_GT(out.rewritten, 0u);
    EXPECT_NE(out.bytes, damaged);
    // What the rewrite left is as sound as what it was given: the same rewrite again finds
    // nothing wrong and nothing to change.
    const Outcome again = Rewrite(out.bytes);
    EXPECT_EQ(again.result, STREAM_OK) << again.reason;
    EXPECT_EQ(again.bytes, out.bytes);
    return;
  }
  EXPECT_EQ(out.result, STREAM_E_FAIL);
  EXPECT_EQ(out.failure, c.failure);
  EXPECT_EQ(out.reason, reason);
  EXPECT_EQ(out.rewritten, 0u);
  EXPECT_EQ(out.bytes, damaged) << "a damaged container was written";
}

// Walked on several threads with a join close before, at or just after the damage (and joins
// all over the file), the file gets the refusal, or the rewrite, that the one-thread walk gives
// it: the same reason, nothing written where that writes nothing.
TEST_P(Damage, AWalkJoinedNearTheDamageComesToTheSameOutcome) {
  const DamageCase& c = GetParam();
  Bytes damaged = Muxed(c.kind);
  const std::string reason = c.damage(damaged);
  const PassPlan expected = RewriteAndRecord(damaged, WalkSetup{});
  // Where the damage lies, as the reason names it.
  std::uint64_t at = damaged.size() / 2;
  for (std::size_t byte = reason.find("byte "); byte != std::string::npos;
       byte = reason.find("byte ", byte + 1)) {
    if (byte + 5 < reason.size() && std::isdigit(static_cast<unsigned char>(reason[byte + 5]))) {
      at = std::stoull(reason.substr(byte + 5));
      break;
    }
  }
  for (const std::int64_t before : {400, 188, 20, 4, 1, 0, -1, -3, -150}) {
    const std::int64_t join = static_cast<std::int64_t>(at) - before;
    if (join < 64) continue;
    SCOPED_TRACE(testing::Message() << "a join at byte " << join);
    WalkSetup split;
    split.threads = 3;
    split.segmentBytes = static_cast<std::uint64_t>(join);
    EXPECT_EQ(PlanDifference(expected, RewriteAndRecord(damaged, split)), "");
  }
  for (const std::uint64_t segment : {97u, 1000u}) {
    SCOPED_TRACE(testing::Message() << "segments of " << segment);
    WalkSetup split;
    split.threads = 3;
    split.segmentBytes = segment;
    EXPECT_EQ(PlanDifference(expected, RewriteAndRecord(damaged, split)), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, Damage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

// A signalled discontinuity or a repeated packet changes nothing of what is rewritten: the same
// GOP headers get the same bytes as in the intact file.
TEST(Damage, HarmlessOddsRewriteAsTheIntactFile) {
  const Bytes intact = Muxed(MuxKind::Transport188);
  const Outcome reference = Rewrite(intact);
  ASSERT_EQ(reference.result, STREAM_OK);
  for (const char* name :
       {"signalled_discontinuity", "signalled_discontinuity_to_the_same_counter",
        "no_tables_at_all", "leading_header", "packets_of_204_bytes_without_parity"}) {
    SCOPED_TRACE(name);
    const DamageCase& c =
        *std::find_if(std::begin(kCases), std::end(kCases),
                      [&](const DamageCase& d) { return std::string(d.name) == name; });
    Bytes damaged = intact;
    c.damage(damaged);
    Bytes expected = reference.bytes;
    c.damage(expected);
    const Outcome out = Rewrite(damaged);
    EXPECT_EQ(out.result, STREAM_OK);
    EXPECT_EQ(out.rewritten, reference.rewritten);
    EXPECT_EQ(out.bytes, expected);
  }
}

// A Video CD fills every pack out with zero bytes to its sector of 2324 bytes, and such files
// are rewritten (the mux property test covers them). Zeros are that padding only up to the next
// sector and before a pack header there (in an MPEG-1 system stream, whole sectors of them too:
// below); anywhere else they stand where something was lost.
TEST(Damage, ZerosBetweenPacksAreSectorPaddingOnly) {
  constexpr std::size_t kSector = 2324;
  // Where the zero bytes before the pack of `sector` begin.
  const auto padding = [](const Bytes& b, std::size_t sector) {
    std::size_t at = sector * kSector;
    while (b[at - 1] == 0) --at;
    return at;
  };
  const struct {
    const char* name;
    std::function<std::size_t(Bytes&)> damage;  // gives back where the padding begins
    bool mpeg1Too;                              // damage in an MPEG-1 system stream as well
  } cases[] = {
      {"padding that ends one byte before the sector",
       [&](Bytes& b) {
         const std::size_t at = padding(b, 3);
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
         return at;
       },
       true},
      // A DVD's sector that could not be read; in a Video CD such a sector is the padding its
      // multiplexer writes (below), and nothing tells the two apart.
      {"a whole sector of zeros where a pack was",
       [&](Bytes& b) {
         std::fill(b.begin() + 3 * kSector, b.begin() + 4 * kSector, 0x00);
         return padding(b, 3);
       },
       false},
      {"padding up to a sector that begins with no pack header",
       [&](Bytes& b) {
         b[3 * kSector + 3] = 0xE0;
         return padding(b, 3);
       },
       true},
      {"whole sectors of zeros up to a sector that begins with no pack header",
       [&](Bytes& b) {
         b.insert(b.begin() + 3 * kSector, 2 * kSector, 0x00);
         b[5 * kSector + 3] = 0xE0;
         return padding(b, 3);
       },
       true},
  };
  for (const MuxKind kind : {MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2}) {
    MuxOptions options;
    options.kind = kind;
    options.chunk = 700;
    options.sector = kSector;
    const Bytes intact = Mux(Video(), options).bytes;
    ASSERT_EQ(Rewrite(intact).result, STREAM_OK);
    for (const auto& c : cases) {
      if (kind == MuxKind::ProgramMpeg1 && !c.mpeg1Too) continue;
      SCOPED_TRACE(std::string(MuxKindName(kind)) + ": " + c.name);
      Bytes damaged = intact;
      const std::size_t at = c.damage(damaged);
      const Outcome out = Rewrite(damaged);
      EXPECT_EQ(out.result, STREAM_E_FAIL);
      EXPECT_EQ(out.reason, "damaged program stream: the pack sync is lost " + At(at));
      EXPECT_EQ(out.bytes, damaged);
    }
  }
}

// A Video CD's multiplexer fills the time it has no data for with sectors that are zero from
// end to end (ffmpeg's, as its standard asks, not padding packets): between the packs of an
// MPEG-1 system stream, of 2324 bytes or of 2048, they are passed over and the file is
// rewritten as it would be without them. Among the packs of an MPEG-2 program stream they stay
// lost sync at the first zero.
TEST(Damage, EmptySectorsOfAVideoCdArePadding) {
  for (const std::size_t sector : {std::size_t{2324}, std::size_t{2048}}) {
    for (const MuxKind kind : {MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2}) {
      MuxOptions options;
      options.kind = kind;
      options.chunk = 300;
      options.sector = static_cast<std::uint32_t>(sector);
      const Bytes intact = Mux(Video(), options).bytes;
      const Outcome reference = Rewrite(intact);
      ASSERT_EQ(reference.result, STREAM_OK);
      // Empty sectors after the first pack, in the middle (one and three) and before the last.
      const std::size_t sectors = intact.size() / sector;
      const std::vector<std::pair<std::size_t, std::size_t>> empties = {
          {1, 1}, {sectors / 2, 3}, {sectors - 1, 1}};
      const auto insertEmpty = [&](Bytes b) {
        for (auto e = empties.rbegin(); e != empties.rend(); ++e) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(e->first * sector), e->second * sector,
                   0x00);
        }
        return b;
      };
      SCOPED_TRACE(std::string(MuxKindName(kind)) + ", sectors of " + std::to_string(sector));
      const Bytes padded = insertEmpty(intact);
      const Outcome out = Rewrite(padded);
      if (kind == MuxKind::ProgramMpeg1) {
        EXPECT_EQ(out.result, STREAM_OK) << out.reason;
        EXPECT_EQ(out.rewritten, reference.rewritten);
        EXPECT_EQ(out.bytes, insertEmpty(reference.bytes));
      } else {
        // At the first zero: the first pack's own padding, if it has any.
        std::size_t lost = sector;
        while (intact[lost - 1] == 0) --lost;
        EXPECT_EQ(out.result, STREAM_E_FAIL);
        EXPECT_EQ(out.reason, "damaged program stream: the pack sync is lost " + At(lost));
        EXPECT_EQ(out.bytes, padded);
      }
    }
  }
}

// Video lost in a transport stream, followed with --accept-damage. The stream of Video() has 8
// GOPs of 5 pictures, muxed with every byte of every GOP header in a packet of its own; the
// rewrite sets 10:00:00:00. Each case damages the packets that hold chosen bytes of the
// elementary stream and says what each GOP header must then hold: the start plus the pictures
// found before it, or its own bytes where a loss cuts through it or it is lost.
constexpr std::size_t kGops = 8;
constexpr std::size_t kPicturesPerGop = 5;

// The elementary stream offsets of the start codes with one code byte.
std::vector<std::size_t> StartCodes(const Bytes& es, std::uint8_t code) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) found.push_back(i);
  }
  return found;
}

// A muxed file being damaged by packets: those taken out are taken out at the end, so that the
// packets are found by where the bytes of the elementary stream lie in the intact file.
struct Damaging {
  Bytes& file;
  const Bytes& es;
  const std::vector<std::uint64_t>& offsets;
  std::vector<std::size_t> removed;

  std::size_t Picture(std::size_t gop, std::size_t picture) const {
    return StartCodes(es, 0x00)[gop * kPicturesPerGop + picture];
  }
  std::size_t Gop(std::size_t gop) const { return StartCodes(es, 0xB8)[gop]; }
  std::size_t Packet(std::size_t esByte) const {
    return static_cast<std::size_t>(offsets[esByte] / 188 * 188);
  }
  void Remove(std::size_t esByte) { removed.push_back(Packet(esByte)); }
  void Apply() {
    std::sort(removed.rbegin(), removed.rend());
    for (const std::size_t packet : removed) {
      file.erase(file.begin() + static_cast<std::ptrdiff_t>(packet),
                 file.begin() + static_cast<std::ptrdiff_t>(packet + 188));
    }
  }
  // Where a byte of the elementary stream lies in the damaged file.
  std::uint64_t Where(std::size_t esByte) const {
    const std::uint64_t at = offsets[esByte];
    return at - 188 * static_cast<std::uint64_t>(std::count_if(
                          removed.begin(), removed.end(), [&](std::size_t p) { return p < at; }));
  }
};

struct LossCase {
  const char* name;
  // Damages the file; gives back, for each GOP, the pictures lost before it, or -1 for a GOP
  // header that must keep its bytes (a loss cuts through it, or it is lost).
  std::function<std::vector<int>(Damaging&)> damage;
  std::size_t losses;  // reported
  std::size_t cut;     // GOP headers left as they are because a loss cuts through them
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.name;
}

// Each GOP from `from` on has `pictures` fewer before it.
std::vector<int> Fewer(std::size_t from, int pictures) {
  std::vector<int> lost(kGops, 0);
  for (std::size_t g = from; g < kGops; ++g) lost[g] = pictures;
  return lost;
}

std::vector<int> Keeping(std::vector<int> lost, std::size_t gop) {
  lost[gop] = -1;
  return lost;
}

// Video() with GOP 4 at 14:00:00;00: its first time code byte is B8, so that a loss of the GOP
// start code's last byte leaves 00 00 01 B8 in the bytes that meet across it.
Bytes LossVideo() {
  StreamBuilder b;
  b.SequenceHeader(3);
  for (int g = 0; g < static_cast<int>(kGops); ++g) {
    GopFields fields = g == 4 ? TimeCode(14) : TimeCode(1, 0, g);
    fields.dropFrame = g == 4;
    b.Gop(fields);
    for (std::size_t p = 0; p < kPicturesPerGop; ++p) b.Picture(4, 150);
  }
  return b.Data();
}

const LossCase kLossCases[] = {
    {"a packet of slice data missing",
     [](Damaging& d) {
       d.Remove(d.Picture(3, 1) + 300);
       return Fewer(0, 0);
     },
     1, 0},
    {"the packet of a picture start code missing",
     [](Damaging& d) {
       EXPECT_EQ(d.Packet(d.Picture(2, 2)), d.Packet(d.Picture(2, 2) + 3));
       d.Remove(d.Picture(2, 2));
       return Fewer(3, 1);
     },
     1, 0},
    {"the same packet with a transport error",
     [](Damaging& d) {
       d.file[d.Packet(d.Picture(2, 2)) + 1] |= 0x80;
       return Fewer(3, 1);
     },
     1, 0},
    {"a packet inside a GOP header: one of its time code bytes",
     [](Damaging& d) {
       d.Remove(d.Gop(4) + 6);
       return Keeping(Fewer(0, 0), 4);
     },
     1, 1},
    // The packet of its last time code byte holds the first picture start code of the GOP too.
    {"a packet inside a GOP header: all its time code bytes, and the picture behind them",
     [](Damaging& d) {
       for (std::size_t k = 4; k < 8; ++k) d.Remove(d.Gop(4) + k);
       EXPECT_EQ(d.Packet(d.Gop(4) + 7), d.Packet(d.Picture(4, 0)));
       return Keeping(Fewer(5, 1), 4);
     },
     1, 1},
    {"a packet inside a GOP header: a byte of its start code",
     [](Damaging& d) {
       d.Remove(d.Gop(5) + 2);
       return Keeping(Fewer(0, 0), 5);
     },
     1, 0},
    {"a start code that the bytes on either side of a loss make up",
     [](Damaging& d) {
       EXPECT_EQ(d.es[d.Gop(4) + 4], 0xB8);
       d.Remove(d.Gop(4) + 3);
       return Keeping(Fewer(0, 0), 4);
     },
     1, 0},
    {"a damaged PES header: its PES packet is left out",
     [](Damaging& d) {
       // The PES packet that holds the third picture of GOP 6: it begins and ends in slice
       // data of GOP 6 (the stream is cut every 1500 bytes), and its pictures are lost.
       std::size_t packet = d.Packet(d.Picture(6, 2));
       while ((d.file[packet + 1] & 0x40) == 0) packet -= 188;
       d.file[packet + PayloadStart(d.file, packet) + 6] = 0x00;
       std::size_t next = packet + 188;
       while (Pid(d.file, next) != kVideoPid || (d.file[next + 1] & 0x40) == 0) next += 188;
       int pictures = 0;
       for (std::size_t p = 0; p < kPicturesPerGop; ++p) {
         const std::uint64_t at = d.offsets[d.Picture(6, p)];
         pictures += at >= packet && at < next;
       }
       EXPECT_LT(d.offsets[d.Gop(6) + 7], packet);
       EXPECT_GE(d.offsets[d.Gop(7)], next);
       EXPECT_GT(pictures, 0);
       return Fewer(7, pictures);
     },
     1, 0},
    {"packets missing in many places",
     [](Damaging& d) {
       d.Remove(d.Picture(1, 1));
       d.Remove(d.Picture(3, 2) + 200);
       d.Remove(d.Picture(5, 1));
       d.Remove(d.Picture(7, 3));
       return std::vector<int>{0, 0, 1, 1, 1, 1, 2, 2};
     },
     4, 0},
};

class Losses : public testing::TestWithParam<LossCase> {};

TEST_P(Losses, AreFollowedWithAcceptDamageAndRefusedWithout) {
  const LossCase& c = GetParam();
  const Bytes es = LossVideo();
  MuxOptions options;
  options.kind = MuxKind::Transport188;
  options.chunk = 1500;
  options.cuts = GopHeaderCuts(es);
  const MuxedFile muxed = Mux(es, options);
  Bytes damaged = muxed.bytes;
  Damaging d{damaged, es, muxed.videoOffsets, {}};
  const std::vector<int> lost = c.damage(d);
  d.Apply();

  // Without the option: refused as before, nothing written, and the failure is the loss.
  const Outcome refused = Rewrite(damaged);
  EXPECT_EQ(refused.result, STREAM_E_FAIL);
  EXPECT_EQ(refused.failure, StreamFailure::Damaged);
  EXPECT_TRUE(refused.lossRefused);
  EXPECT_EQ(refused.bytes, damaged);

  // The damaged file but for the time code bytes of every GOP header read whole: the start
  // plus the pictures found before it.
  Bytes expected = damaged;
  std::size_t written = 0;
  for (std::size_t g = 0; g < kGops; ++g) {
    if (lost[g] < 0) continue;
    ++written;
    CGopTimeCode timeCode;
    std::copy_n(es.begin() + static_cast<std::ptrdiff_t>(d.Gop(g) + 4), 4, timeCode.m_data);
    timeCode.SetFromFrame(900000 + static_cast<std::uint32_t>(g * kPicturesPerGop - lost[g]), 25.0);
    for (std::size_t k = 0; k < 4; ++k) expected[d.Where(d.Gop(g) + 4 + k)] = timeCode.m_data[k];
  }
  const Outcome out = Rewrite(damaged, true);
  ASSERT_EQ(out.result, STREAM_OK) << out.reason;
  EXPECT_EQ(out.rewritten, written);
  EXPECT_EQ(out.losses.size(), c.losses);
  EXPECT_EQ(out.gopsCutByLoss.size(), c.cut);
  for (std::size_t g = 0; g < kGops; ++g) {
    std::string got, want;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto at = d.Where(d.Gop(g) + 4 + k);
      got += std::to_string(out.bytes[at]) + " ";
      want += std::to_string(expected[at]) + " ";
    }
    EXPECT_EQ(got, want) << "time code bytes of GOP " << g;
  }
  EXPECT_TRUE(out.bytes == expected) << "a byte outside the time codes changed";
  // A header left as it is is named where its start code lies.
  for (const std::uint64_t offset : out.gopsCutByLoss) {
    std::size_t g = 0;
    while (g < kGops && !(lost[g] < 0 && d.Where(d.Gop(g)) == offset)) ++g;
    EXPECT_LT(g, kGops) << "no GOP header left as it is at byte " << offset;
  }
  // What it left is sound: the same rewrite again finds only the losses.
  const Outcome again = Rewrite(out.bytes, true);
  EXPECT_EQ(again.result, STREAM_OK);
  EXPECT_EQ(again.bytes, out.bytes);
}

INSTANTIATE_TEST_SUITE_P(TransportStreams, Losses, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Damage that leaves the video unreadable is refused with --accept-damage too, and its failure
// is no loss that the option would follow.
TEST(Losses, LostSyncAndScrambledVideoStayRefused) {
  for (const char* name : {"lost_packet_sync", "scrambled_packet", "scrambled_pes"}) {
    SCOPED_TRACE(name);
    const DamageCase& c =
        *std::find_if(std::begin(kCases), std::end(kCases),
                      [&](const DamageCase& k) { return std::string(k.name) == name; });
    Bytes damaged = Muxed(c.kind);
    const std::string reason = c.damage(damaged);
    const Outcome out = Rewrite(damaged, true);
    EXPECT_EQ(out.result, STREAM_E_FAIL);
    EXPECT_EQ(out.reason, reason);
    EXPECT_FALSE(out.lossRefused);
    EXPECT_EQ(out.bytes, damaged);
  }
}

// Parity where the detection does not look, in a video packet far into the file, is found by the
// demultiplexer before anything is written.
TEST(Damage, ParityInAVideoPacketBeyondTheHeadWritesNothing) {
  StreamBuilder b;
  b.SequenceHeader(3);
  for (int g = 0; g < 40; ++g) {
    b.Gop(TimeCode(1, 0, g));
    for (int p = 0; p < 5; ++p) b.Picture(4, 150);
  }
  Bytes file = To204(Muxed(MuxKind::Transport188, b.Data()), 0x00);
  ASSERT_GT(file.size(), 2 * CONTAINER_PROBE_BYTES);
  std::size_t last = 0;
  for (std::size_t at = 0; at + 204 <= file.size(); at += 204) {
    if (Pid(file, at) == kVideoPid) last = at;
  }
  file[last + 203] = 0x01;
  const Outcome out = Rewrite(file);
  EXPECT_EQ(out.result, STREAM_E_FAIL);
  EXPECT_EQ(out.failure, StreamFailure::Damaged);
  EXPECT_EQ(out.reason, kParityRefusal);
  EXPECT_EQ(out.bytes, file);
}

// A program stream whose video streams carry no sequence header has no MPEG-1/2 video that can
// be numbered, and the reason says so rather than calling it another kind: a stream cut out of
// one with a single sequence header at its start (GStreamer's mpeg2enc writes one) is MPEG-2.
TEST(Damage, VideoWithoutSequenceHeadersIsNoVideo) {
  for (const MuxKind kind : {MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2}) {
    SCOPED_TRACE(MuxKindName(kind));
    const Bytes file = Muxed(kind, Video(false));
    const Outcome out = Rewrite(file);
    EXPECT_EQ(out.result, STREAM_E_FAIL);
    EXPECT_EQ(out.failure, StreamFailure::NoVideo);
    EXPECT_EQ(out.reason,
              "no MPEG-1/2 video stream: the program stream's video has no MPEG-1/2 sequence "
              "header (another kind of video, or cut out of a stream whose only sequence header "
              "lies in the part cut away)");
    EXPECT_EQ(out.bytes, file);
  }
}

}  // namespace
}  // namespace sabrel::test
