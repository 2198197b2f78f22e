// Program streams (MPEG-1 system streams, MPEG-2 program streams, DVD VOBs): pack headers,
// system headers and PES packets one after another; the video stream is the first of the
// streams 0xE0 to 0xEF that carries an MPEG-1/2 sequence header.
#include <algorithm>
#include <array>
#include <cstring>

#include "container/demux.h"
#include "container/mpeg_system.h"

namespace {

// Enough for any PES header: 9 bytes and 255 of header data.
constexpr std::uint32_t kPesHeaderPeek = 9 + 255;
// Video payload handed on by one step, at the least.
constexpr std::uint64_t kStepBytes = 16 * 1024;
// Multiplexers that write one pack a sector fill a pack shorter than its sector out with zero
// bytes: a Video CD's or Super Video CD's sectors of 2324 bytes, or 2048 as a DVD's (the pack
// size of ffmpeg's "vcd" format unless told otherwise). A Video CD's multiplexer also fills the
// time it has no data for with sectors that are zero from end to end (its standard pads so, not
// with padding packets), between packs of an MPEG-1 system stream.
constexpr std::uint64_t kSectorSizes[] = {2324, 2048};

std::string ProgramDamage(const std::string& what) {
  return "damaged program stream: " + what;
}

// Watches the payload of video stream ids for their first sequence header, which tells an
// MPEG-1/2 video stream.
class CSequenceHeaderSearch : public CPayloadSink {
 public:
  void Payload(std::uint32_t stream, const std::uint8_t* data, std::uint32_t count,
               std::uint64_t) override {
    if (!IsVideoStreamId(static_cast<std::uint8_t>(stream)) || Found(stream)) return;
    m_any = true;
    // The header may straddle two packets of the stream: the tail of the one before is
    // looked at together with this one.
    std::vector<std::uint8_t>& tail = m_tails[stream - 0xE0];
    tail.insert(tail.end(), data, data + count);
    for (std::size_t i = 0; i + SEQUENCE_HEADER_CHECK_BYTES <= tail.size(); ++i) {
      if (tail[i] == 0 && IsSequenceHeader(tail.data() + i)) {
        m_found |= 1u << (stream - 0xE0);
        if (m_first < 0) m_first = static_cast<int>(stream);
        tail.clear();
        return;
      }
    }
    const std::size_t keep = std::min<std::size_t>(tail.size(), SEQUENCE_HEADER_CHECK_BYTES - 1);
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(keep));
  }

  bool Found(std::uint32_t stream) const { return (m_found >> (stream - 0xE0) & 1u) != 0; }

  int m_first = -1;    // the first stream found
  bool m_any = false;  // any video payload at all

 private:
  std::uint32_t m_found = 0;  // bit k: stream 0xE0 + k
  std::vector<std::uint8_t> m_tails[16];
};

// Follows the video streams asked for: one stream id, or (while the video stream is looked
// for) every one from 0xE0 to 0xEF.
class CProgramDemuxer : public CDemuxer {
 public:
  CProgramDemuxer(CFileReader& reader, const ContainerInfo& info, int streamId, std::uint64_t from)
      : CDemuxer(reader), m_first(info.firstPack), m_next(from), m_streamId(streamId) {}

  std::uint64_t FilePosition() const override { return m_next; }

  // Packs, headers and packets one after another, until some video payload has been handed on.
  DemuxStep Step(CPayloadSink& sink) override {
    std::uint64_t delivered = 0;
    DemuxStep step = DemuxStep::More;
    while (step == DemuxStep::More && delivered < kStepBytes) step = Unit(sink, &delivered);
    return step;
  }

 private:
  DemuxStep Unit(CPayloadSink& sink, std::uint64_t* delivered) {
    const std::uint64_t length = m_reader.Length();
    const std::uint64_t offset = m_next;
    NoteUnit(offset);
    if (offset >= length) return DemuxStep::End;
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(offset, 6, &got);
    if (m_reader.Failed()) return ReadFailed(offset);
    if (got < 4 || !IsStartCodePrefix(p)) return LostSync(offset, got);
    const std::uint8_t code = p[3];
    if (code == MPEG_PACK_HEADER) {
      p = m_reader.Peek(offset, 14 + 7, &got);
      const int header = PackHeaderLength(p, got, false);
      if (header < 0) return Cut();
      if (header == 0) {
        return Fail(ViewFailure::Damaged, offset,
                    ProgramDamage("a pack header of no known kind " + AtByte(offset)));
      }
      m_mpeg1Packs = header == 12;
      m_next += static_cast<std::uint64_t>(header);
      return DemuxStep::More;
    }
    if (code == MPEG_END_CODE) {  // more packs may follow: files joined end to end
      m_next += 4;
      return DemuxStep::More;
    }
    if (code < MPEG_END_CODE) return LostSync(offset, got);
    if (got < 6) return Cut();
    const std::uint32_t packetLength = (std::uint32_t{p[4]} << 8) | p[5];
    const std::uint64_t total = 6 + std::uint64_t{packetLength};
    if (!Wanted(code)) {
      if (m_streamId >= 0 && IsVideoStreamId(code)) LookAtOtherVideo(sink, code, offset, total);
      m_next += total;
      return DemuxStep::More;
    }
    return VideoPacket(sink, code, offset, total, delivered);
  }

  bool Wanted(std::uint8_t code) const {
    return m_streamId < 0 ? IsVideoStreamId(code) : code == m_streamId;
  }

  // The file ends inside a header: the stream ends there.
  DemuxStep Cut() {
    if (m_reader.Failed()) return ReadFailed(m_next);
    m_next = m_reader.Length();
    return DemuxStep::End;
  }

  DemuxStep LostSync(std::uint64_t offset, std::uint32_t got) {
    // A start code cut off by the end of the file.
    if (got < 4 && offset + got == m_reader.Length()) return Cut();
    std::uint64_t pack = 0;
    if (SectorPadding(offset, &pack)) {
      m_next = pack;
      return DemuxStep::More;
    }
    const DemuxStep step =
        EndOrLostSync(offset, ProgramDamage("the pack sync is lost " + AtByte(offset)));
    return step == DemuxStep::End ? Cut() : step;
  }

  DemuxStep VideoPacket(CPayloadSink& sink, std::uint8_t code, std::uint64_t offset,
                        std::uint64_t total, std::uint64_t* delivered) {
    if (total == 6) {
      return Fail(ViewFailure::Damaged, offset,
                  ProgramDamage("a video PES packet has no length " + AtByte(offset)));
    }
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(
        offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kPesHeaderPeek)), &got);
    std::uint32_t header = 0;
    bool scrambled = false;
    switch (ParsePesHeader(p, got, &header, &scrambled)) {
      case PesHeader::Complete: break;
      case PesHeader::NeedMore:
        if (offset + got >= m_reader.Length()) return Cut();
        if (header > total) {
          return Fail(
              ViewFailure::Damaged, offset,
              ProgramDamage("a video PES header is longer than its packet " + AtByte(offset)));
        }
        [[fallthrough]];
      case PesHeader::Bad:
        return Fail(ViewFailure::Damaged, offset,
                    ProgramDamage("a video PES header is damaged " + AtByte(offset)));
    }
    if (header > total) {
      return Fail(ViewFailure::Damaged, offset,
                  ProgramDamage("a video PES header is longer than its packet " + AtByte(offset)));
    }
    if (offset + header > m_reader.Length()) return Cut();
    if (scrambled) {
      return Fail(ViewFailure::Damaged, offset,
                  "the video is scrambled (encrypted; PES packet " + AtByte(offset) + ")");
    }
    const std::uint64_t begin = offset + header;
    std::uint64_t end = offset + total;
    const bool cut = end > m_reader.Length();
    if (cut) {
      // The last packet of a file that was cut short: its bytes are video, unless what lies
      // beyond its start is plainly more packs (then its length is wrong).
      end = m_reader.Length();
      if (HoldsPackHeader(begin, end)) {
        return Fail(ViewFailure::Damaged, offset,
                    ProgramDamage("a video PES packet " + AtByte(offset) +
                                  " runs past the end of the file over a pack header"));
      }
    }
    if (!m_reader.ForEachPiece(begin, end - begin,
                               [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t at) {
                                 sink.Payload(code, data, n, at);
                               })) {
      return ReadFailed(begin);
    }
    *delivered += end - begin;
    m_next = end;
    return cut ? DemuxStep::End : DemuxStep::More;
  }

  // A packet of another video stream: its payload until a sequence header shows that the stream
  // is MPEG-1/2 video too. Damage in it is not looked for: nothing of it is written.
  void LookAtOtherVideo(CPayloadSink& sink, std::uint8_t code, std::uint64_t offset,
                        std::uint64_t total) {
    if (m_others.Found(code)) return;
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(
        offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kPesHeaderPeek)), &got);
    std::uint32_t header = 0;
    bool scrambled = false;
    if (ParsePesHeader(p, got, &header, &scrambled) != PesHeader::Complete || scrambled ||
        header > total) {
      return;
    }
    const std::uint64_t end = std::min(offset + total, m_reader.Length());
    if (offset + header >= end) return;
    m_reader.ForEachPiece(offset + header, end - offset - header,
                          [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t at) {
                            m_others.Payload(code, data, n, at);
                          });
    if (m_others.Found(code)) sink.OtherVideo(code);
  }

  // Zero bytes from offset up to a pack header (or the end code) that begins a sector, counted
  // from the first pack: *pack is where. They are padding where they fill the sector of the
  // pack before, and, in an MPEG-1 system stream, where whole sectors of them follow (a Video
  // CD's empty sectors). Zeros that end anywhere else, or before anything else, are no padding:
  // they stand where something was lost, and so do whole sectors of zeros among the packs of an
  // MPEG-2 program stream (a DVD's sector that could not be read).
  bool SectorPadding(std::uint64_t offset, std::uint64_t* pack) {
    if (offset < m_first) return false;  // among whole packets before the first pack
    std::uint64_t nonZero = 0;
    if (!FirstNonZero(offset, &nonZero) || nonZero < offset + 2) return false;
    const std::uint64_t at = nonZero - 2;  // the pack's own 00 00 are among the zeros
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(at, 4, &got);
    if (got < 4 || !IsStartCodePrefix(p) || (p[3] != MPEG_PACK_HEADER && p[3] != MPEG_END_CODE)) {
      return false;
    }
    for (const std::uint64_t sector : kSectorSizes) {
      if ((at - m_first) % sector != 0) continue;
      const std::uint64_t into = (offset - m_first) % sector;
      const bool fill = into != 0 && at == offset + (sector - into);
      if (fill || m_mpeg1Packs) {
        *pack = at;
        return true;
      }
    }
    return false;
  }

  // The first byte from offset on that is not zero; false when there is none, or the bytes
  // could not be read.
  bool FirstNonZero(std::uint64_t offset, std::uint64_t* found) {
    while (offset < m_reader.Length()) {
      const std::uint8_t* data = nullptr;
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      if (!m_reader.Piece(offset, &data, &start, &end)) return false;
      const std::uint8_t* from = data + (offset - start);
      const std::uint8_t* to = data + (end - start);
      const std::uint8_t* hit = std::find_if(from, to, [](std::uint8_t b) { return b != 0; });
      if (hit != to) {
        *found = start + static_cast<std::uint64_t>(hit - data);
        return true;
      }
      offset = end;
    }
    return false;
  }

  bool HoldsPackHeader(std::uint64_t begin, std::uint64_t end) {
    std::array<std::uint8_t, 3> carry = {0xFF, 0xFF, 0xFF};
    bool found = false;
    m_reader.ForEachPiece(
        begin, end - begin, [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t) {
          for (std::uint32_t i = 0; i < n && !found; ++i) {
            found = data[i] == MPEG_PACK_HEADER && carry[0] == 0 && carry[1] == 0 && carry[2] == 1;
            carry = {carry[1], carry[2], data[i]};
          }
        });
    return found;
  }

  std::uint64_t m_first;  // the first pack header
  std::uint64_t m_next;
  bool m_mpeg1Packs = false;       // the last pack header read is of MPEG-1's kind
  int m_streamId;                  // -1: every video stream id
  CSequenceHeaderSearch m_others;  // the video streams not followed
};

}  // namespace

bool FindProgramVideo(CFileReader& reader, const ContainerInfo& info, VideoStream* video,
                      ViewFailure* failure, std::string* reason) {
  CProgramDemuxer demuxer(reader, info, -1, info.syncOffset);
  CSequenceHeaderSearch search;
  DemuxStep step = DemuxStep::More;
  while (step == DemuxStep::More && search.m_first < 0 &&
         demuxer.FilePosition() < info.syncOffset + VIEW_SEARCH_BYTES) {
    step = demuxer.Step(search);
  }
  if (search.m_first < 0) {
    if (step == DemuxStep::Failed) {
      *failure = demuxer.m_failure;
      *reason = demuxer.m_reason;
    } else {
      *failure = ViewFailure::NoVideo;
      *reason = search.m_any
                    ? "no MPEG-1/2 video stream: the program stream's video has no MPEG-1/2 "
                      "sequence header (another kind of video, or cut out of a stream whose only "
                      "sequence header lies in the part cut away)"
                    : "no MPEG-1/2 video stream in the program stream";
    }
    return false;
  }
  video->id = static_cast<std::uint32_t>(search.m_first);
  video->description = DescribeVideo(ContainerKind::Program, video->id, {});
  return true;
}

std::unique_ptr<CDemuxer> MakeProgramDemuxer(CFileReader& reader, const ContainerInfo& info,
                                             std::uint32_t streamId, std::uint64_t from) {
  return std::make_unique<CProgramDemuxer>(reader, info, static_cast<int>(streamId), from);
}

bool FindProgramResume(CFileReader& reader, const ContainerInfo& info, std::uint64_t from,
                       std::uint64_t* resume) {
  // A pack header whose marker bits are right, with a start code of the system layer behind
  // it: a pack header in some payload (audio can hold anything) would rarely be followed so.
  const std::uint64_t length = reader.Length();
  std::uint64_t at = std::max<std::uint64_t>(from, info.syncOffset);
  while (at + 4 <= length) {
    const std::uint8_t* data = nullptr;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (!reader.Piece(at, &data, &start, &end)) return false;
    for (; at < end && at + 4 <= length; ++at) {
      if (data[at - start] != 0) continue;
      std::uint32_t got = 0;
      const std::uint8_t* p = reader.Peek(at, 14 + 7 + 4, &got);
      const int header = got >= 4 && IsStartCodePrefix(p) && p[3] == MPEG_PACK_HEADER
                             ? PackHeaderLength(p, got, true)
                             : 0;
      if (header > 0 && static_cast<std::uint32_t>(header) + 4 <= got &&
          IsStartCodePrefix(p + header) && p[header + 3] >= MPEG_END_CODE) {
        *resume = at;
        return true;
      }
      // Peek may have read another piece: the one in hand is looked up again.
      if (!reader.Piece(at, &data, &start, &end)) return false;
    }
  }
  return false;
}
