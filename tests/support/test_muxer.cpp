#include "tests/support/test_muxer.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace sabrel::test {

namespace {

constexpr std::uint32_t kVideoPid = 0x100;
constexpr std::uint32_t kAudioPid = 0x101;
constexpr std::uint32_t kPmtPid = 0x1000;
constexpr std::uint32_t kNullPid = 0x1FFF;

using Bytes = std::vector<std::uint8_t>;

// Payload of the second stream, of padding and of null packets: start codes that the view must
// never take for video, among bytes of a sequence header and a GOP header.
Bytes FakeCodes(std::size_t count, std::size_t phase) {
  static const std::uint8_t kPattern[] = {0x00, 0x00, 0x01, 0xB8, 0x08, 0x00, 0x00, 0x40,
                                          0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB3,
                                          0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE1, 0xC0};
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = kPattern[(i + phase) % std::size(kPattern)];
  return out;
}

void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A 33-bit time stamp in the five bytes of a PES header, with its marker bits; `prefix` is the
// four bits before it ('0010' PTS alone, '0011' PTS before DTS, '0001' DTS).
void TimeStamp(Bytes& out, std::uint8_t prefix, std::uint64_t value) {
  out.push_back(static_cast<std::uint8_t>((prefix << 4) | ((value >> 29) & 0x0E) | 1));
  out.push_back(static_cast<std::uint8_t>(value >> 22));
  out.push_back(static_cast<std::uint8_t>(((value >> 14) & 0xFE) | 1));
  out.push_back(static_cast<std::uint8_t>(value >> 7));
  out.push_back(static_cast<std::uint8_t>(((value << 1) & 0xFE) | 1));
}

void Length16(Bytes& out, std::size_t at, std::size_t length) {
  if (length > 0xFFFF) throw std::logic_error("test muxer: a PES packet longer than 65535");
  out[at] = static_cast<std::uint8_t>(length >> 8);
  out[at + 1] = static_cast<std::uint8_t>(length);
}

// Where the video is cut: the cuts asked for, every `chunk` bytes, and the end.
std::vector<std::uint64_t> Boundaries(std::uint64_t size, const MuxOptions& options) {
  std::vector<std::uint64_t> ends;
  for (const std::uint64_t cut : options.cuts) {
    if (cut > 0 && cut < size) ends.push_back(cut);
  }
  for (std::uint64_t at = options.chunk; at < size; at += options.chunk) ends.push_back(at);
  ends.push_back(size);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

// The PES header of a video packet in the MPEG-2 form, varied with the packet's index: a PTS,
// or a PTS and a DTS, and some stuffing in the header data.
Bytes Mpeg2PesHeader(std::uint8_t streamId, std::size_t index) {
  Bytes h = {0x00, 0x00, 0x01, streamId, 0, 0, 0x81, 0x00, 0x00};
  const bool dts = index % 3 == 1;
  h[7] = dts ? 0xC0 : 0x80;
  TimeStamp(h, dts ? 0x3 : 0x2, 3600 * index + 90000);
  if (dts) TimeStamp(h, 0x1, 3600 * index + 86400);
  h.insert(h.end(), index % 4, 0xFF);
  h[8] = static_cast<std::uint8_t>(h.size() - 9);
  return h;
}

// The MPEG-1 form: stuffing, sometimes the STD buffer field, then a PTS, a PTS and a DTS, or
// no time stamp (0x0F).
Bytes Mpeg1PesHeader(std::uint8_t streamId, std::size_t index) {
  Bytes h = {0x00, 0x00, 0x01, streamId, 0, 0};
  h.insert(h.end(), index % 5, 0xFF);
  if (index % 2 == 0) Append(h, {0x60, 0xE8});  // STD buffer: scale 1, size 232
  switch (index % 3) {
    case 0: TimeStamp(h, 0x2, 3600 * index + 90000); break;
    case 1:
      TimeStamp(h, 0x3, 3600 * index + 90000);
      TimeStamp(h, 0x1, 3600 * index + 86400);
      break;
    default: h.push_back(0x0F); break;
  }
  return h;
}

class ProgramMuxer {
 public:
  ProgramMuxer(const Bytes& es, const MuxOptions& options, MuxedFile& out)
      : m_es(es), m_options(options), m_mpeg1(options.kind == MuxKind::ProgramMpeg1), m_out(out) {}

  void Run() {
    std::uint64_t from = 0;
    std::size_t index = 0;
    for (const std::uint64_t to : Boundaries(m_es.size(), m_options)) {
      PackHeader(index);
      if (index == 0) SystemHeader();
      if (!m_mpeg1 && index % 4 == 0) NavPack(index);
      VideoPacket(from, to, index);
      if (m_options.secondStream) SecondStream(index);
      if (index % 3 == 2) Padding(index);
      if (m_options.sector != 0) SectorPadding();
      from = to;
      ++index;
    }
    Append(m_out.bytes, {0x00, 0x00, 0x01, 0xB9});
  }

  // Zeros up to the end of the pack's sector.
  void SectorPadding() {
    Bytes& b = m_out.bytes;
    const std::size_t end = ++m_packs * m_options.sector;
    if (b.size() > end) throw std::logic_error("test muxer: a pack longer than a sector");
    b.resize(end, 0x00);
  }

 private:
  void PackHeader(std::size_t index) {
    Bytes& b = m_out.bytes;
    const std::uint64_t scr = 1000 * index;
    Append(b, {0x00, 0x00, 0x01, 0xBA});
    if (m_mpeg1) {
      b.push_back(static_cast<std::uint8_t>(0x21 | ((scr >> 29) & 0x0E)));
      b.push_back(static_cast<std::uint8_t>(scr >> 22));
      b.push_back(static_cast<std::uint8_t>(((scr >> 14) & 0xFE) | 1));
      b.push_back(static_cast<std::uint8_t>(scr >> 7));
      b.push_back(static_cast<std::uint8_t>(((scr << 1) & 0xFE) | 1));
      Append(b, {0x80, 0x1B, 0x83});  // mux rate with its markers
      return;
    }
    b.push_back(static_cast<std::uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)));
    b.push_back(static_cast<std::uint8_t>(scr >> 20));
    b.push_back(static_cast<std::uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03)));
    b.push_back(static_cast<std::uint8_t>(scr >> 5));
    b.push_back(static_cast<std::uint8_t>(0x04 | ((scr << 3) & 0xF8)));
    b.push_back(0x01);
    Append(b, {0x01, 0x89, 0xC3});  // mux rate, '11'
    const auto stuffing = static_cast<std::uint8_t>(index % 8);
    b.push_back(static_cast<std::uint8_t>(0xF8 | stuffing));
    b.insert(b.end(), stuffing, 0xFF);
  }

  void SystemHeader() {
    Bytes& b = m_out.bytes;
    const std::size_t start = b.size();
    Append(b, {0x00, 0x00, 0x01, 0xBB, 0, 0, 0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF});
    Append(b, {0xE0, 0xE0, 0xE8, m_mpeg1 ? std::uint8_t{0xC0} : std::uint8_t{0xBD}, 0xC0, 0x20});
    Length16(b, start + 4, b.size() - start - 6);
  }

  // A DVD navigation pack's private stream 2, its bytes full of fake start codes.
  void NavPack(std::size_t index) {
    Bytes& b = m_out.bytes;
    Append(b, {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00});
    Append(b, FakeCodes(0x3D4 - 1, index));
  }

  void VideoPacket(std::uint64_t from, std::uint64_t to, std::size_t index) {
    Bytes& b = m_out.bytes;
    const std::size_t start = b.size();
    Append(b, m_mpeg1 ? Mpeg1PesHeader(0xE0, index) : Mpeg2PesHeader(0xE0, index));
    for (std::uint64_t i = from; i < to; ++i) {
      m_out.videoOffsets[i] = b.size();
      b.push_back(m_es[i]);
    }
    Length16(b, start + 4, b.size() - start - 6);
  }

  // MPEG-1: an audio stream; MPEG-2: LPCM in private stream 1, as DVDs carry it.
  void SecondStream(std::size_t index) {
    Bytes& b = m_out.bytes;
    const std::size_t start = b.size();
    if (m_mpeg1) {
      Append(b, Mpeg1PesHeader(0xC0, index + 1));
    } else {
      Append(b, Mpeg2PesHeader(0xBD, index + 2));
      Append(b, {0xA0, 0x01, 0x00, 0x04, 0x00, 0x01, 0x80});  // substream, LPCM header
    }
    Append(b, FakeCodes(100 + 37 * (index % 7), index));
    Length16(b, start + 4, b.size() - start - 6);
  }

  void Padding(std::size_t index) {
    Bytes& b = m_out.bytes;
    const std::size_t count = 20 + index % 13;
    Append(b, {0x00, 0x00, 0x01, 0xBE, 0x00, static_cast<std::uint8_t>(count)});
    Append(b, FakeCodes(count, index + 5));
  }

  const Bytes& m_es;
  const MuxOptions& m_options;
  bool m_mpeg1;
  MuxedFile& m_out;
  std::size_t m_packs = 0;
};

class TransportMuxer {
 public:
  TransportMuxer(const Bytes& es, const MuxOptions& options, MuxedFile& out)
      : m_es(es), m_options(options), m_m2ts(options.kind == MuxKind::Transport192), m_out(out) {}

  void Run() {
    Tables();
    std::uint64_t from = 0;
    std::size_t index = 0;
    for (const std::uint64_t to : Boundaries(m_es.size(), m_options)) {
      VideoPes(from, to, index);
      if (m_options.secondStream) AudioPes(index);
      if (index % 4 == 3) NullPacket(index);
      if (index % 5 == 4) PcrOnlyPacket(index);
      from = to;
      ++index;
    }
  }

 private:
  // A packet of the given PID with a payload; `adaptation` is the whole adaptation field
  // (length byte included), empty for none. Gives back the offset of the payload's first byte.
  std::size_t Packet(std::uint32_t pid, bool unitStart, const Bytes& adaptation,
                     const std::uint8_t* payload, std::size_t n) {
    if (adaptation.size() + n != 184) throw std::logic_error("test muxer: a packet not 188");
    Bytes& b = m_out.bytes;
    if (m_m2ts) {
      // The prefix of a 192-byte packet is an arrival time stamp: any bytes, here even a start
      // code now and then.
      if (m_packets % 6 == 5) {
        Append(b, {0x00, 0x00, 0x01, 0xB8});
      } else {
        const std::size_t t = m_packets * 1234;
        Append(b, {static_cast<std::uint8_t>(t >> 24 & 0x3F), static_cast<std::uint8_t>(t >> 16),
                   static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)});
      }
    }
    ++m_packets;
    std::uint8_t& counter = m_counters[pid];
    const bool hasPayload = n > 0;
    const std::uint8_t control = static_cast<std::uint8_t>(
        (adaptation.empty() ? 0x10 : (hasPayload ? 0x30 : 0x20)) | (counter & 0x0F));
    if (hasPayload) ++counter;
    Append(b, {0x47, static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | (pid >> 8)),
               static_cast<std::uint8_t>(pid), control});
    Append(b, adaptation);
    const std::size_t at = b.size();
    b.insert(b.end(), payload, payload + n);
    return at;
  }

  // An adaptation field of `total` bytes (1 to 184): with a PCR when asked and there is room,
  // the discontinuity indicator when asked, the rest stuffing.
  static Bytes Adaptation(std::size_t total, bool pcr, std::size_t index,
                          bool discontinuity = false) {
    Bytes a;
    if (total == 0) return a;
    a.push_back(static_cast<std::uint8_t>(total - 1));
    if (total == 1) return a;
    const bool withPcr = pcr && total >= 8;
    a.push_back(static_cast<std::uint8_t>((withPcr ? 0x10 : 0x00) | (discontinuity ? 0x80 : 0)));
    if (withPcr) {
      const std::uint64_t base = 300 * index;
      Append(a, {static_cast<std::uint8_t>(base >> 25), static_cast<std::uint8_t>(base >> 17),
                 static_cast<std::uint8_t>(base >> 9), static_cast<std::uint8_t>(base >> 1),
                 static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E), 0x00});
    }
    a.resize(total, 0xFF);
    return a;
  }

  // One PES packet cut into packets: 184 bytes each, some with a PCR, the last filled out with
  // an adaptation field.
  void Pes(std::uint32_t pid, const Bytes& pes, const std::vector<std::int64_t>& esIndex,
           std::size_t index) {
    std::size_t done = 0;
    std::size_t packet = 0;
    while (done < pes.size()) {
      const bool pcr = pid == kVideoPid && packet == 0 && index % 3 == 0;
      const bool discontinuity = m_options.discontinuities && pid == kVideoPid && packet > 0 &&
                                 ++m_videoFollowing % 5 == 0;
      const std::size_t left = pes.size() - done;
      std::size_t adaptation = pcr ? 8 : discontinuity ? 2 : 0;
      if (left < 184 - adaptation) adaptation = 184 - left;
      const std::size_t n = 184 - adaptation;
      if (discontinuity) m_counters[pid] += 3;
      const std::size_t at =
          Packet(pid, packet == 0, Adaptation(adaptation, pcr, index, discontinuity),
                 pes.data() + done, n);
      for (std::size_t k = 0; k < n; ++k) {
        if (esIndex[done + k] >= 0) {
          m_out.videoOffsets[static_cast<std::size_t>(esIndex[done + k])] = at + k;
        }
      }
      done += n;
      ++packet;
    }
  }

  void VideoPes(std::uint64_t from, std::uint64_t to, std::size_t index) {
    Bytes pes = Mpeg2PesHeader(0xE0, index);
    std::vector<std::int64_t> esIndex(pes.size(), -1);
    for (std::uint64_t i = from; i < to; ++i) {
      pes.push_back(m_es[i]);
      esIndex.push_back(static_cast<std::int64_t>(i));
    }
    // Video PES packets may leave their length open; every other one here does.
    if (index % 2 == 0) Length16(pes, 4, pes.size() - 6);
    Pes(kVideoPid, pes, esIndex, index);
  }

  void AudioPes(std::size_t index) {
    Bytes pes = Mpeg2PesHeader(0xC0, index + 1);
    Append(pes, FakeCodes(150 + 61 * (index % 5), index));
    Length16(pes, 4, pes.size() - 6);
    Pes(kAudioPid, pes, std::vector<std::int64_t>(pes.size(), -1), index);
  }

  void NullPacket(std::size_t index) {
    const Bytes fake = FakeCodes(184, index);
    Packet(kNullPid, false, {}, fake.data(), fake.size());
  }

  // The video PID with an adaptation field and no payload: its counter does not move.
  void PcrOnlyPacket(std::size_t index) {
    Packet(kVideoPid, false, Adaptation(184, true, index), nullptr, 0);
  }

  static void Section(Bytes& section) {
    Length16(section, 1, section.size() + 4 - 3);
    section[1] |= 0xB0;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : section) {
      crc ^= std::uint32_t{byte} << 24;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    Append(section, {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                     static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  }

  void TablePacket(std::uint32_t pid, Bytes section) {
    Section(section);
    Bytes payload = {0x00};  // pointer field
    Append(payload, section);
    payload.resize(184, 0xFF);
    Packet(pid, true, {}, payload.data(), payload.size());
  }

  void Tables() {
    TablePacket(
        0, {0x00, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
            static_cast<std::uint8_t>(0xE0 | (kPmtPid >> 8)), static_cast<std::uint8_t>(kPmtPid)});
    TablePacket(kPmtPid, {0x02, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00,
                          static_cast<std::uint8_t>(0xE0 | (kVideoPid >> 8)),
                          static_cast<std::uint8_t>(kVideoPid), 0xF0, 0x00,
                          // video (type 2) and MPEG-1 audio (type 3)
                          0x02, static_cast<std::uint8_t>(0xE0 | (kVideoPid >> 8)),
                          static_cast<std::uint8_t>(kVideoPid), 0xF0, 0x00, 0x03,
                          static_cast<std::uint8_t>(0xE0 | (kAudioPid >> 8)),
                          static_cast<std::uint8_t>(kAudioPid), 0xF0, 0x00});
  }

  const Bytes& m_es;
  const MuxOptions& m_options;
  bool m_m2ts;
  MuxedFile& m_out;
  std::size_t m_packets = 0;
  std::size_t m_videoFollowing = 0;  // video packets that do not begin a PES packet
  std::uint8_t m_counters[0x2000] = {};
};

}  // namespace

const char* MuxKindName(MuxKind kind) {
  switch (kind) {
    case MuxKind::ProgramMpeg1: return "MPEG-1 system stream";
    case MuxKind::ProgramMpeg2: return "MPEG-2 program stream";
    case MuxKind::Transport188: return "transport stream";
    case MuxKind::Transport192: return "192-byte transport stream";
  }
  return "?";
}

MuxedFile Mux(const std::vector<std::uint8_t>& es, const MuxOptions& options) {
  MuxedFile out;
  out.videoOffsets.assign(es.size(), 0);
  switch (options.kind) {
    case MuxKind::ProgramMpeg1:
    case MuxKind::ProgramMpeg2: ProgramMuxer(es, options, out).Run(); break;
    case MuxKind::Transport188:
    case MuxKind::Transport192: TransportMuxer(es, options, out).Run(); break;
  }
  return out;
}

std::vector<std::uint64_t> GopHeaderCuts(const std::vector<std::uint8_t>& es) {
  std::vector<std::uint64_t> cuts;
  for (std::size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8) {
      for (std::size_t k = 1; k < 8; ++k) cuts.push_back(i + k);
    }
  }
  return cuts;
}

}  // namespace sabrel::test
