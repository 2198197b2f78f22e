// Transport streams: the video PID from the program map (stream types 1 and 2), or, in a stream
// without one, the first PID whose PES packets carry an MPEG-1/2 sequence header; then the
// payload of that PID's PES packets, packet by packet.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "container/demux.h"
#include "container/mpeg_system.h"

namespace {

constexpr std::uint32_t kTsPacket = 188;
constexpr std::uint32_t kTsPayload = 184;  // of a packet without an adaptation field
constexpr std::uint32_t kPatPid = 0;
constexpr std::uint32_t kNullPid = 0x1FFF;
constexpr std::uint32_t kMaxSection = 1024;
// The largest PES header: 9 bytes and 255 of header data.
constexpr std::uint32_t kMaxPesHeader = 9 + 255;
// Video payload handed on by one step, at the least.
constexpr std::uint32_t kStepBytes = 16 * 1024;

struct TsHeader {
  bool error = false;
  bool unitStart = false;
  bool discontinuity = false;
  bool adaptation = false;
  bool payload = false;
  bool adaptationValid = true;
  std::uint32_t pid = 0;
  std::uint32_t scrambling = 0;
  std::uint32_t counter = 0;
  std::uint32_t payloadStart = 4;  // from the sync byte
};

inline TsHeader ParseTsHeader(const std::uint8_t* p) {
  TsHeader h;
  h.error = (p[1] & 0x80) != 0;
  h.unitStart = (p[1] & 0x40) != 0;
  h.pid = ((p[1] & 0x1Fu) << 8) | p[2];
  h.scrambling = p[3] >> 6;
  h.adaptation = (p[3] & 0x20) != 0;
  h.payload = (p[3] & 0x10) != 0;
  h.counter = p[3] & 0x0Fu;
  if (h.adaptation) {
    const std::uint32_t length = p[4];
    // With a payload the field leaves at least one byte for it; without, it fills the packet.
    h.adaptationValid = h.payload ? length <= 182 : length == 183;
    h.discontinuity = length > 0 && (p[5] & 0x80) != 0;
    h.payloadStart = std::min<std::uint32_t>(5 + length, kTsPacket);
  }
  return h;
}

std::string TransportDamage(const std::string& what) {
  return "damaged transport stream: " + what;
}

// The first valid sequence header in the bytes (all of them within one packet).
bool HoldsSequenceHeader(const std::uint8_t* data, std::uint32_t n) {
  for (std::uint32_t i = 0; i + SEQUENCE_HEADER_CHECK_BYTES <= n; ++i) {
    if (data[i] == 0 && IsSequenceHeader(data + i)) return true;
  }
  return false;
}

// The payload of a packet that begins a PES packet (n bytes of it): true when that is a video
// PES packet whose first bytes hold an MPEG-1/2 sequence header.
bool StartsMpegVideo(const std::uint8_t* payload, std::uint32_t n) {
  if (n < 9 || !IsStartCodePrefix(payload) || !IsVideoStreamId(payload[3])) return false;
  std::uint32_t length = 0;
  bool scrambled = false;
  return ParsePesHeader(payload, n, &length, &scrambled) == PesHeader::Complete && !scrambled &&
         length < n && HoldsSequenceHeader(payload + length, n - length);
}

const char* VideoTypeName(std::uint32_t type) {
  switch (type) {
    case 0x10: return "MPEG-4 Part 2";
    case 0x1B: return "H.264";
    case 0x20: return "H.264 (MVC)";
    case 0x24: return "HEVC";
    case 0x33: return "H.266";
    case 0x42: return "AVS";
    case 0xD1: return "Dirac";
    case 0xEA: return "VC-1";
    default: return nullptr;
  }
}

// Collects the program association and program map sections and decides from them which PID
// carries the video: the first MPEG-1/2 video stream of the first program in the association
// table that has one.
class CProgramTables {
 public:
  bool IsTablePid(std::uint32_t pid) const { return pid == kPatPid || m_programs.count(pid) > 0; }

  void Feed(std::uint32_t pid, bool unitStart, const std::uint8_t* data, std::uint32_t n) {
    Section& section = m_sections[pid];
    if (unitStart) {
      if (n == 0) return;
      const std::uint32_t pointer = data[0];
      if (1 + pointer > n) {
        section = Section{};
        return;
      }
      // The bytes before the pointer end the section begun in an earlier packet.
      if (section.open) Collect(pid, section, data + 1, pointer);
      section = Section{};
      section.open = true;
      Collect(pid, section, data + 1 + pointer, n - 1 - pointer);
    } else if (section.open) {
      Collect(pid, section, data, n);
    }
  }

  // True once the tables settle it; *pid is then the video PID, or 0 with *reason when the
  // programs hold no MPEG-1/2 video.
  bool Decided(std::uint32_t* pid, std::string* reason) const {
    if (!PatComplete()) return false;
    for (const std::uint32_t pmt : m_order) {
      const auto found = m_programs.find(pmt);
      if (found == m_programs.end() || !found->second.seen) return false;
      if (found->second.video != 0) {
        *pid = found->second.video;
        return true;
      }
    }
    *pid = 0;
    *reason = NoVideoReason();
    return true;
  }

  // At the end of the search: the best that the tables seen can say.
  bool AnyProgramMap() const {
    return std::any_of(m_programs.begin(), m_programs.end(),
                       [](const auto& program) { return program.second.seen; });
  }
  std::uint32_t FirstVideoSeen() const {
    for (const std::uint32_t pmt : m_order) {
      const auto found = m_programs.find(pmt);
      if (found != m_programs.end() && found->second.video != 0) return found->second.video;
    }
    return 0;
  }
  std::string NoVideoReason() const {
    for (const std::uint32_t pmt : m_order) {
      const auto found = m_programs.find(pmt);
      if (found == m_programs.end()) continue;
      if (const char* name = VideoTypeName(found->second.otherVideo)) {
        return std::string("no MPEG-1/2 video stream: the transport stream's video is ") + name;
      }
    }
    return "no MPEG-1/2 video stream in the transport stream";
  }

 private:
  struct Program {
    bool seen = false;
    std::uint32_t video = 0;       // PID of the first stream of type 1 or 2
    std::uint32_t otherVideo = 0;  // stream type of the first other video stream
  };

  bool PatComplete() const {
    if (m_lastSection < 0) return false;
    for (int k = 0; k <= m_lastSection; ++k) {
      if (!m_patSections[static_cast<std::size_t>(k)]) return false;
    }
    return true;
  }

  struct Section {
    bool open = false;
    std::vector<std::uint8_t> bytes;
  };

  void Collect(std::uint32_t pid, Section& section, const std::uint8_t* data, std::uint32_t n) {
    std::vector<std::uint8_t>& bytes = section.bytes;
    bytes.insert(bytes.end(), data, data + n);
    while (!bytes.empty()) {
      const bool stuffing = bytes[0] == 0xFF;  // no further section in this unit
      const std::uint32_t length =
          bytes.size() < 3 ? 0 : 3 + (((bytes[1] & 0x0Fu) << 8) | bytes[2]);
      if (stuffing || (length != 0 && (length > kMaxSection || length < 12))) {
        section = Section{};
        return;
      }
      if (length == 0 || bytes.size() < length) return;
      Handle(pid, bytes.data(), length);
      bytes.erase(bytes.begin(), bytes.begin() + length);
    }
  }

  void Handle(std::uint32_t pid, const std::uint8_t* b, std::uint32_t length) {
    // Only whole, current sections whose CRC is right: a damaged table would name the wrong PID.
    if ((b[1] & 0x80) == 0 || (b[5] & 0x01) == 0 || MpegCrc32(b, length) != 0) return;
    const std::uint32_t end = length - 4;
    if (pid == kPatPid && b[0] == 0x00) {
      const int last = b[7];
      if (m_lastSection != last) {
        m_lastSection = last;
        std::fill(std::begin(m_patSections), std::end(m_patSections), false);
      }
      m_patSections[b[6]] = true;
      for (std::uint32_t i = 8; i + 4 <= end; i += 4) {
        const std::uint32_t number = (std::uint32_t{b[i]} << 8) | b[i + 1];
        const std::uint32_t pmt = ((b[i + 2] & 0x1Fu) << 8) | b[i + 3];
        if (number == 0 || pmt == kPatPid || pmt == kNullPid || m_programs.count(pmt) > 0) {
          continue;
        }
        m_programs[pmt] = Program{};
        m_order.push_back(pmt);
      }
      return;
    }
    const auto found = m_programs.find(pid);
    if (found == m_programs.end() || b[0] != 0x02 || found->second.seen) return;
    Program& program = found->second;
    program.seen = true;
    std::uint32_t i = 12 + (((b[10] & 0x0Fu) << 8) | b[11]);
    while (i + 5 <= end) {
      const std::uint32_t type = b[i];
      const std::uint32_t es = ((b[i + 1] & 0x1Fu) << 8) | b[i + 2];
      if ((type == 0x01 || type == 0x02) && program.video == 0 && es != kPatPid) {
        program.video = es;
      } else if (VideoTypeName(type) != nullptr && program.otherVideo == 0) {
        program.otherVideo = type;
      }
      i += 5 + (((b[i + 3] & 0x0Fu) << 8) | b[i + 4]);
    }
  }

  std::map<std::uint32_t, Section> m_sections;
  std::map<std::uint32_t, Program> m_programs;  // by PMT PID
  std::vector<std::uint32_t> m_order;           // PMT PIDs in the order of the association
  int m_lastSection = -1;
  bool m_patSections[256] = {};
};

class CTransportDemuxer : public CDemuxer {
 public:
  CTransportDemuxer(CFileReader& reader, const ContainerInfo& info, std::uint32_t pid,
                    std::uint64_t from)
      : CDemuxer(reader),
        m_size(info.packetSize),
        m_packetBytes(info.packetSize == MPEG_TS_PARITY_PACKET ? MPEG_TS_PARITY_PACKET : kTsPacket),
        m_next(from),
        m_pid(pid) {}

  // The next sync byte; past the end of the file after the last 192-byte packet.
  std::uint64_t FilePosition() const override { return std::min(m_next, m_reader.Length()); }

  // Packets one after another, looked at where the reader holds them, until some video payload
  // has been handed on.
  DemuxStep Step(CPayloadSink& sink) override {
    std::uint32_t delivered = 0;
    while (delivered < kStepBytes) {
      // A packet cut off by the end of the file ends the stream: it cannot be decoded either.
      if (m_next + m_packetBytes > m_reader.Length()) return DemuxStep::End;
      const std::uint8_t* base = nullptr;
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      if (m_reader.Piece(m_next, &base, &start, &end) && m_next + m_packetBytes <= end) {
        const DemuxStep step = PacketsInPiece(sink, base, start, end, &delivered);
        if (step != DemuxStep::More) return step;
        continue;
      }
      // A packet across two pieces.
      const std::uint64_t offset = m_next;
      std::uint32_t got = 0;
      const std::uint8_t* p = m_reader.Peek(offset, m_packetBytes, &got);
      if (got < m_packetBytes) return ReadFailed(offset);
      if (p[0] != MPEG_TS_SYNC) return LostSync(offset);
      m_next += m_size;
      if ((((p[1] & 0x1Fu) << 8) | p[2]) != m_pid) {
        OtherPacket(sink, p);
        continue;
      }
      const DemuxStep step = VideoPacket(sink, p, offset, &delivered);
      if (step != DemuxStep::More) return step;
    }
    return DemuxStep::More;
  }

 private:
  enum class State { Waiting, Header, Payload };

  // The packets that lie wholly in one piece of the file, base pointing at its byte start.
  DemuxStep PacketsInPiece(CPayloadSink& sink, const std::uint8_t* base, std::uint64_t start,
                           std::uint64_t end, std::uint32_t* delivered) {
    const std::uint32_t pid = m_pid;
    const std::uint32_t size = m_size;
    std::uint64_t next = m_next;
    // Common video packets that follow each other in the file go to the sink together.
    const std::uint8_t* batch = nullptr;
    std::uint32_t batched = 0;
    std::uint64_t batchOffset = 0;
    const auto flush = [&] {
      if (batched > 0) sink.Packets(pid, batch, batched, size, batchOffset);
      batched = 0;
    };
    // The state that the common packets change, in locals while they run.
    std::uint32_t counter = static_cast<std::uint32_t>(m_lastCounter);
    const bool inPayload = m_state == State::Payload && m_lastCounter >= 0;
    std::uint64_t remaining = m_bounded ? m_remaining : ~std::uint64_t{0};
    const auto settle = [&] {
      if (batched == 0) return;
      m_lastCounter = static_cast<int>(counter);
      m_lastOffset = batchOffset + std::uint64_t{batched - 1} * size;
      m_lastPayloadStart = 4;
      m_lastDelivered = kTsPayload;
      if (m_bounded) {
        m_remaining = remaining;
        if (m_remaining == 0) m_state = State::Waiting;
      }
      flush();
    };
    std::uint32_t payload = *delivered;
    const std::uint32_t packetBytes = m_packetBytes;
    while (next + packetBytes <= end && payload < kStepBytes) {
      const std::uint8_t* p = base + (next - start);
      const std::uint64_t offset = next;
      if (p[0] != MPEG_TS_SYNC) {
        settle();
        *delivered = payload;
        m_next = next;
        return LostSync(offset);
      }
      next += size;
      if ((((p[1] & 0x1Fu) << 8) | p[2]) != pid) {
        OtherPacket(sink, p);
        continue;
      }
      // Most video packets: no error, no unit start, not scrambled, payload only, the next
      // counter, and all of it inside the PES packet in hand.
      const std::uint32_t following = (counter + 1) & 0x0F;
      if (inPayload && (p[1] & 0xC0) == 0 && p[3] == (0x10 | following) &&
          remaining >= kTsPayload && !ParityInUse(p)) {
        counter = following;
        remaining -= kTsPayload;
        if (batched > 0 && offset != batchOffset + std::uint64_t{batched} * size) flush();
        if (batched == 0) {
          batch = p;
          batchOffset = offset;
        }
        ++batched;
        payload += kTsPayload;
        if (remaining == 0) break;  // the PES packet is whole: wait for the next one
        continue;
      }
      // Any other packet may read elsewhere in the file: the piece is looked up again after it.
      settle();
      *delivered = payload;
      m_next = next;
      return VideoPacket(sink, p, offset, delivered);
    }
    settle();
    *delivered = payload;
    m_next = next;
    return DemuxStep::More;
  }

  DemuxStep VideoPacket(CPayloadSink& sink, const std::uint8_t* p, std::uint64_t offset,
                        std::uint32_t* delivered) {
    const TsHeader h = ParseTsHeader(p);
    if (h.error) {
      return LosePacket(sink, offset,
                        TransportDamage("a video packet has a transport error " + AtByte(offset)),
                        "a video packet has a transport error (left out)");
    }
    // The detection found none in the packets at the start; a video packet further on that has
    // some would be left with parity that no longer matches.
    if (ParityInUse(p)) return Fail(ViewFailure::Damaged, offset, TRANSPORT_PARITY_REFUSAL);
    if (h.scrambling != 0) {
      return Fail(ViewFailure::Damaged, offset,
                  TransportDamage("the video packets are scrambled (from byte " +
                                  std::to_string(offset) + ")"));
    }
    if (!h.adaptation && !h.payload) return DemuxStep::More;  // reserved: discarded
    if (!h.adaptationValid) {
      return LosePacket(
          sink, offset,
          TransportDamage("a video packet has a bad adaptation field " + AtByte(offset)),
          "a video packet has a bad adaptation field (left out)");
    }
    if (!h.payload) return DemuxStep::More;
    bool lost = false;
    if (m_lastCounter >= 0) {
      const auto last = static_cast<std::uint32_t>(m_lastCounter);
      if (h.counter == last) return Repeated(sink, p, h, offset, delivered);
      if (h.counter != ((last + 1) & 0x0F)) {
        // A signalled discontinuity (a new time base, a splice) loses no packet: the counter
        // starts afresh and the payload runs on, inside a PES packet as at its start.
        if (!h.discontinuity) {
          const std::string jump = "continuity counter jumps from " + std::to_string(last) +
                                   " to " + std::to_string(h.counter);
          const DemuxStep step = Lose(
              sink, offset,
              TransportDamage("a video packet is missing (" + jump + " " + AtByte(offset) + ")"),
              "a video packet is missing (" + jump + ")");
          if (step != DemuxStep::More) return step;
          lost = true;
        }
      }
    }
    if (lost) AfterLoss();
    return Take(sink, p, h, offset, delivered);
  }

  // The packet goes on the stream: its payload handed on, and the one the next is judged by.
  DemuxStep Take(CPayloadSink& sink, const std::uint8_t* p, const TsHeader& h, std::uint64_t offset,
                 std::uint32_t* delivered) {
    m_lastCounter = static_cast<int>(h.counter);
    m_lastOffset = offset;
    m_lastPayloadStart = h.payloadStart;
    m_lastDelivered = 0;
    return Payload(sink, p, h, offset, delivered);
  }

  // A packet of another PID that begins a PES packet may show another MPEG-1/2 video stream,
  // which the description names. Each PID is looked at until it is known either way.
  void OtherPacket(CPayloadSink& sink, const std::uint8_t* p) {
    if ((p[1] & 0x40) == 0) return;
    const std::uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
    if (m_otherPids[pid] != Other::Unknown) return;
    const TsHeader h = ParseTsHeader(p);
    if (h.error || h.scrambling != 0 || !h.payload || !h.adaptationValid) return;
    const std::uint8_t* payload = p + h.payloadStart;
    const std::uint32_t n = kTsPacket - h.payloadStart;
    if (n >= 4 && (!IsStartCodePrefix(payload) || !IsVideoStreamId(payload[3]))) {
      m_otherPids[pid] = Other::NotVideo;  // tables, audio, data
    } else if (StartsMpegVideo(payload, n)) {
      m_otherPids[pid] = Other::Video;
      sink.OtherVideo(pid);
    }
  }

  // A 204-byte packet whose last 16 bytes are not all zero: Reed-Solomon parity over the rest.
  bool ParityInUse(const std::uint8_t* p) const {
    return m_packetBytes == MPEG_TS_PARITY_PACKET && HoldsParity(p);
  }

  DemuxStep LostSync(std::uint64_t offset) {
    return EndOrLostSync(offset, TransportDamage("the packet sync is lost " + AtByte(offset)));
  }

  // A packet with the counter of the one before is a repeat, which must be the same packet. Its
  // payload is not handed on again, so a time code written there would land in the first copy
  // only, and the two would differ: such a repeat is refused. After a signalled discontinuity
  // the counter may start afresh at any value, the one before's too: a packet with other bytes
  // is then the stream going on.
  DemuxStep Repeated(CPayloadSink& sink, const std::uint8_t* p, const TsHeader& h,
                     std::uint64_t offset, std::uint32_t* delivered) {
    std::uint8_t packet[kTsPacket];
    std::memcpy(packet, p, kTsPacket);
    std::uint32_t got = 0;
    const std::uint8_t* before = m_reader.Peek(m_lastOffset, kTsPacket, &got);
    if (got < kTsPacket) return ReadFailed(m_lastOffset);
    if (h.payloadStart == m_lastPayloadStart &&
        std::memcmp(before + h.payloadStart, packet + h.payloadStart, kTsPacket - h.payloadStart) ==
            0) {
      if (m_lastDelivered == 0 || !sink.HoldsTimeCode(m_lastDelivered)) return DemuxStep::More;
      return Fail(
          ViewFailure::Damaged, offset,
          "a video packet is repeated " + AtByte(offset) + ": both copies would need the change");
    }
    if (h.discontinuity) return Take(sink, packet, h, offset, delivered);
    const std::string what =
        "a video packet repeats the continuity counter of the one before with other bytes";
    return LosePacket(sink, offset, TransportDamage(what + " " + AtByte(offset)),
                      what + " (left out)", false);
  }

  // A packet whose bytes cannot be trusted is left out whole, and its counter with it (unless
  // the one before stands), so that the next packet is not taken for a further loss.
  DemuxStep LosePacket(CPayloadSink& sink, std::uint64_t offset, std::string refusal,
                       const std::string& what, bool counter = true) {
    const DemuxStep step = Lose(sink, offset, std::move(refusal), what);
    if (step != DemuxStep::More) return step;
    if (counter) m_lastCounter = -1;
    AfterLoss();
    return DemuxStep::More;
  }

  // Where the stream goes on after video was lost. The payload of the PES packet in hand runs
  // on as video, however long its header said it was (the bytes lost counted in that), up to
  // the next PES packet; so does that of one whose first packet was lost. A PES header being
  // gathered is lost with its packet, and its payload up to the next PES packet. Before the
  // first PES packet nothing is video yet.
  void AfterLoss() {
    if (m_state == State::Header) {
      m_state = State::Waiting;
    } else if (m_pesSeen) {
      m_state = State::Payload;
      m_bounded = false;
    }
  }

  DemuxStep Payload(CPayloadSink& sink, const std::uint8_t* p, const TsHeader& h,
                    std::uint64_t offset, std::uint32_t* delivered) {
    std::uint32_t i = h.payloadStart;
    if (h.unitStart) {
      if (m_state == State::Header) {
        const DemuxStep step =
            Lose(sink, m_pesOffset,
                 TransportDamage("a video PES header is cut short " + AtByte(m_pesOffset)),
                 "a video PES header is cut short (its PES packet left out)");
        if (step != DemuxStep::More) return step;
      }
      m_state = State::Header;
      m_headerHave = 0;
      m_headerNeed = 9;
      m_pesOffset = offset + i;
    } else if (m_state == State::Waiting) {
      return DemuxStep::More;
    }
    while (m_state == State::Header && i < kTsPacket) {
      const std::uint32_t take = std::min(m_headerNeed - m_headerHave, kTsPacket - i);
      std::memcpy(m_header + m_headerHave, p + i, take);
      m_headerHave += take;
      i += take;
      if (m_headerHave < m_headerNeed) break;
      const DemuxStep header = HeaderStep(sink);
      if (header != DemuxStep::More) return header;
    }
    if (m_state != State::Payload || i >= kTsPacket) return DemuxStep::More;
    std::uint32_t n = kTsPacket - i;
    if (m_bounded) {
      // Bytes beyond the PES packet's length belong to no packet: not video.
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, m_remaining));
      m_remaining -= n;
      if (m_remaining == 0) m_state = State::Waiting;
    }
    if (n > 0) sink.Payload(m_pid, p + i, n, offset + i);
    *delivered += n;
    m_lastDelivered = n;
    return DemuxStep::More;
  }

  // The header bytes asked for are in: says whether the header is whole, or how much more.
  DemuxStep HeaderStep(CPayloadSink& sink) {
    if (!IsStartCodePrefix(m_header) || !IsVideoStreamId(m_header[3])) {
      return LosePes(sink, "a video packet starts no video PES packet");
    }
    std::uint32_t length = 0;
    bool scrambled = false;
    switch (ParsePesHeader(m_header, m_headerHave, &length, &scrambled)) {
      case PesHeader::Bad: return LosePes(sink, "a video PES header is damaged");
      case PesHeader::NeedMore: m_headerNeed = length; return DemuxStep::More;
      case PesHeader::Complete: break;
    }
    if (length > m_headerHave) {
      m_headerNeed = length;
      return DemuxStep::More;
    }
    if (scrambled) {
      return Fail(
          ViewFailure::Damaged, m_pesOffset,
          TransportDamage("the video is scrambled (PES packet " + AtByte(m_pesOffset) + ")"));
    }
    const std::uint32_t pesLength = (std::uint32_t{m_header[4]} << 8) | m_header[5];
    m_bounded = pesLength != 0;
    if (m_bounded && length - 6 > pesLength) {
      return LosePes(sink, "a video PES header is longer than its packet");
    }
    m_pesSeen = true;
    m_remaining = m_bounded ? pesLength - (length - 6) : 0;
    m_state = m_bounded && m_remaining == 0 ? State::Waiting : State::Payload;
    return DemuxStep::More;
  }

  // A PES packet whose header makes no sense is left out up to the next one.
  DemuxStep LosePes(CPayloadSink& sink, const std::string& what) {
    const DemuxStep step =
        Lose(sink, m_pesOffset, TransportDamage(what + " " + AtByte(m_pesOffset)),
             what + " (its PES packet left out)");
    if (step == DemuxStep::More) m_state = State::Waiting;
    return step;
  }

  std::uint32_t m_size;
  std::uint32_t m_packetBytes;  // from the sync byte to the end of the packet
  std::uint64_t m_next;         // sync byte of the next packet
  std::uint32_t m_pid;
  // What the packets of each other PID that begin a PES packet have shown so far.
  enum class Other : std::uint8_t { Unknown, NotVideo, Video };
  std::array<Other, 0x2000> m_otherPids{};

  int m_lastCounter = -1;
  std::uint64_t m_lastOffset = 0;
  std::uint32_t m_lastPayloadStart = 0;
  std::uint32_t m_lastDelivered = 0;  // video bytes that packet handed on

  State m_state = State::Waiting;
  bool m_pesSeen = false;  // a PES header has been read whole
  std::uint8_t m_header[kMaxPesHeader] = {};
  std::uint32_t m_headerHave = 0;
  std::uint32_t m_headerNeed = 0;
  std::uint64_t m_pesOffset = 0;
  bool m_bounded = false;
  std::uint64_t m_remaining = 0;
};

}  // namespace

bool FindTransportVideo(CFileReader& reader, const ContainerInfo& info, VideoStream* video,
                        ViewFailure* failure, std::string* reason) {
  CProgramTables tables;
  std::uint32_t fallback = 0;  // the first PID whose PES packets carry a sequence header
  const std::uint64_t limit = info.syncOffset + VIEW_SEARCH_BYTES;
  std::uint32_t pid = 0;
  bool decided = false;
  std::uint64_t lostSync = 0;
  bool lost = false;  // at lostSync, which may be the first byte
  for (std::uint64_t offset = info.syncOffset;
       offset + kTsPacket <= reader.Length() && offset < limit && !decided;
       offset += info.packetSize) {
    std::uint32_t got = 0;
    const std::uint8_t* p = reader.Peek(offset, kTsPacket, &got);
    if (got < kTsPacket) {
      *failure = ViewFailure::ReadFailed;
      *reason = "the file could not be read";
      return false;
    }
    if (p[0] != MPEG_TS_SYNC) {
      bool read = false;
      lost = !OnlyZerosFrom(reader, offset, &read) && read;
      lostSync = offset;
      break;
    }
    const TsHeader h = ParseTsHeader(p);
    if (h.error || h.scrambling != 0 || !h.payload || !h.adaptationValid) continue;
    const std::uint8_t* payload = p + h.payloadStart;
    const std::uint32_t n = kTsPacket - h.payloadStart;
    if (tables.IsTablePid(h.pid)) {
      tables.Feed(h.pid, h.unitStart, payload, n);
      std::string none;
      if (tables.Decided(&pid, &none)) {
        if (pid == 0) {
          *failure = ViewFailure::NoVideo;
          *reason = none;
          return false;
        }
        decided = true;
      }
    } else if (fallback == 0 && h.unitStart && StartsMpegVideo(payload, n)) {
      fallback = h.pid;
    }
  }
  if (!decided) {
    // Tables cut short or missing: what they say so far, else the PES packets.
    pid = tables.FirstVideoSeen();
    if (pid == 0 && !tables.AnyProgramMap()) pid = fallback;
    if (pid == 0 && lost) {
      *failure = ViewFailure::Damaged;
      *reason = TransportDamage("the packet sync is lost " + AtByte(lostSync));
      return false;
    }
    if (pid == 0) {
      *failure = ViewFailure::NoVideo;
      *reason = tables.AnyProgramMap() ? tables.NoVideoReason()
                                       : "no MPEG-1/2 video stream in the transport stream";
      return false;
    }
  }
  video->id = pid;
  video->description = DescribeVideo(ContainerKind::Transport, pid, {});
  return true;
}

std::unique_ptr<CDemuxer> MakeTransportDemuxer(CFileReader& reader, const ContainerInfo& info,
                                               std::uint32_t pid, std::uint64_t from) {
  return std::make_unique<CTransportDemuxer>(reader, info, pid, from);
}

bool FindTransportResume(CFileReader& reader, const ContainerInfo& info, std::uint32_t pid,
                         std::uint64_t from, std::uint64_t* resume) {
  // Packets lie on the grid of the first one.
  std::uint64_t at = info.syncOffset;
  if (from > at) at += (from - at + info.packetSize - 1) / info.packetSize * info.packetSize;
  for (; at + kTsPacket <= reader.Length(); at += info.packetSize) {
    std::uint32_t got = 0;
    const std::uint8_t* p = reader.Peek(at, 4, &got);
    if (got < 4 || p[0] != MPEG_TS_SYNC) return false;  // lost sync: the walk before meets it
    if ((p[1] & 0x40) != 0 && (((p[1] & 0x1Fu) << 8) | p[2]) == pid) {
      *resume = at;
      return true;
    }
  }
  return false;
}
