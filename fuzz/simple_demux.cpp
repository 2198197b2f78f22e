/*
 * Pulls the MPEG video bytes out of a container held in memory: a transport stream, a program
 * stream, a movie file made of boxes, or an MXF file. Each demuxer walks the file from front to
 * back, checks lengths before it reads, and copies payload together with the file offset of each
 * byte. Two of them also note where time code fields lie outside the video. A run ends either in a
 * result marked as damaged with a reason, or in one that counts as clean once it holds video. The
 * demuxers share small helpers but keep no state between calls.
 */
#include "fuzz/simple_demux.h"

#include <algorithm>
#include <initializer_list>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty rest counts as zeros too. The offset must not lie past the end of the file.
bool ZerosFrom(const Bytes& file, std::uint64_t at) {
  return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(),
                     [](std::uint8_t b) { return b == 0; });
}

// Works on a copy, so the result keeps the video, offsets and fields gathered before the damage; a
// caller must look at clean before using them.
SimpleDemux Damaged(SimpleDemux d, const char* why) {
  d.clean = false;
  d.why = why;
  return d;
}

// A reason set earlier, for a PES header that was left out, survives here when there is video:
// clean can be true while why is not empty.
SimpleDemux Finished(SimpleDemux d) {
  d.clean = !d.video.empty();
  if (!d.clean) d.why = "no video payload";
  return d;
}

// Copies the half-open range [from, to) and keeps the two vectors in step: offsets[i] is the file
// position of video[i]. The caller must have checked that the range ends inside the file.
void Take(SimpleDemux& d, const Bytes& file, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to; ++at) {
    d.video.push_back(file[at]);
    d.offsets.push_back(at);
  }
}

enum class Header { Known, More, Bad };

// Whether the header data of an MPEG-2 PES header (length bytes from the start code) is the
// fields its flags name, then stuffing bytes 0xFF and nothing else.
bool StuffedAsFlagged(const std::uint8_t* h, std::size_t length) {
  static const std::size_t kSizes[] = {6, 3, 1, 1, 2};  // ESCR, rate, trick mode, copy, CRC
  const std::uint8_t flags = h[7];
  // The two top bits tell of time stamps: 2 is a PTS alone, 3 a PTS and DTS. The value 1, a DTS
  // without a PTS, is forbidden.
  if (flags >> 6 == 1) return false;
  // Nine fixed bytes come first, then 5 or 10 bytes of time stamps. With flags 0x80 and a header
  // data length of 5, at becomes 14, which is also the length, so no stuffing is left to check.
  std::size_t at = 9 + (flags >> 6 == 2 ? 5 : flags >> 6 == 3 ? 10 : 0);
  for (int k = 0; k < 5; ++k) {
    if (flags & (0x20 >> k)) at += kSizes[k];
  }
  // The extension has a flag byte of its own. Two of its fields carry their own length byte, which
  // is why the bound is tested again before each of those reads.
  if (flags & 0x01) {
    if (at >= length) return false;
    const std::uint8_t more = h[at++];
    if (more & 0x80) at += 16;
    if (more & 0x40) {
      if (at >= length) return false;
      at += 1 + std::size_t{h[at]};
    }
    if (more & 0x20) at += 2;
    if (more & 0x10) at += 2;
    if (more & 0x01) {
      if (at >= length) return false;
      at += 1 + std::size_t{h[at] & 0x7Fu};
    }
  }
  // The bound comes first: with named fields that overrun the header, h + at would lie behind h +
  // length and the range would be reversed.
  return at <= length && std::all_of(h + at, h + length, [](std::uint8_t b) { return b == 0xFF; });
}

// How long the PES header in h (n bytes of it) is: the MPEG-2 form ('10', then header data
// length), or the MPEG-1 form (up to 16 stuffing bytes, STD buffer, time stamps). More: *length
// bytes are needed to tell.
Header PesHeaderLength(const std::uint8_t* h, std::size_t n, std::size_t* length, bool* scrambled) {
  *scrambled = false;
  if (n < 7) {
    *length = 7;
    return Header::More;
  }
  if (h[6] >> 6 == 2) {
    if (n < 9) {
      *length = 9;
      return Header::More;
    }
    *scrambled = ((h[6] >> 4) & 3) != 0;
    *length = 9 + std::size_t{h[8]};
    // The length is already set here, so a caller that gets More knows how many bytes to gather
    // before it asks again.
    if (n < *length) return Header::More;
    return StuffedAsFlagged(h, *length) ? Header::Known : Header::Bad;
  }
  std::size_t k = 6;
  for (int stuffing = 0; k < n && h[k] == 0xFF; ++k) {
    if (++stuffing > 16) return Header::Bad;
  }
  // The two STD buffer bytes may carry k past n; the next test then asks for one byte more than k,
  // the one that tells the time stamp form.
  if (k < n && h[k] >> 6 == 1) k += 2;
  if (k >= n) {
    *length = k + 1;
    return Header::More;
  }
  if (h[k] >> 4 == 2) {
    *length = k + 5;
  } else if (h[k] >> 4 == 3) {
    *length = k + 10;
  } else if (h[k] == 0x0F) {
    *length = k + 1;
  } else {
    return Header::Bad;
  }
  // For the MPEG-1 form the length is settled as soon as its deciding byte is seen, so it can be
  // greater than n. Callers must compare it with the bytes they have.
  return Header::Known;
}

// Whether one of the last n bytes of the video is a time code byte: 5 to 8 bytes from the start
// of a GOP start code.
bool TimeCodeAmongLast(const Bytes& video, std::size_t n) {
  // n must not exceed the size of the video, or the start index would wrap.
  for (std::size_t i = video.size() - n; i < video.size(); ++i) {
    // Looks back from each byte, so a start code that ended in an earlier packet is found as well.
    // The bound k <= i keeps the look back inside the video.
    for (std::size_t k = 4; k <= 7 && k <= i; ++k) {
      const std::uint8_t* c = video.data() + i - k;
      if (c[0] == 0 && c[1] == 0 && c[2] == 1 && c[3] == 0xB8) return true;
    }
  }
  return false;
}

// Needs at least four bytes. Stream ids 0xE0 to 0xEF are the video streams.
bool IsVideoPesStart(const Bytes& h) {
  return h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] >= 0xE0 && h[3] <= 0xEF;
}

}  // namespace

// Runs a small state machine over the packets of one PID: wait for the start of a PES packet,
// gather its header, then take payload. With followLosses, lost or broken packets are noted in
// losses and reading goes on; without it the first one ends the run. Lost sync, parity, scrambling
// and a repeated time code end it in both modes.
SimpleDemux DemuxTransport(const Bytes& file, std::uint32_t size, std::uint32_t first,
                           std::uint32_t pid, bool followLosses) {
  SimpleDemux d;
  enum { kWaiting, kHeader, kPayload } state = kWaiting;
  Bytes header;
  // Nine bytes reach up to the header data length of the MPEG-2 form; the need grows once the real
  // length is known.
  std::size_t headerNeed = 9;
  // True when the PES packet in hand gives its length; left then counts the payload bytes still to
  // come. A PES length of 0 means that the packet runs until the next one starts.
  bool bounded = false;
  bool pesSeen = false;
  std::uint64_t left = 0;
  // -1 means that there is no earlier packet to compare with, so neither a repeat nor a jump can
  // be found.
  int lastCounter = -1;
  std::uint64_t lastAt = 0;
  std::size_t lastStart = 0;
  std::size_t lastTaken = 0;  // video bytes of that packet
  // A loss, followed: noted where the video has got to. The payload of the PES packet in hand
  // runs on, unbounded, up to the next one; a header being gathered is lost.
  const auto lose = [&] {
    // Losses at the same place in the video are noted once, however many packets went missing
    // there.
    if (d.losses.empty() || d.losses.back() != d.video.size()) d.losses.push_back(d.video.size());
  };
  const auto afterLoss = [&] {
    if (state == kHeader) {
      state = kWaiting;
    } else if (pesSeen) {
      // The bytes lost can't be counted, so left no longer holds. This also wakes a PES packet
      // that had been complete, as the start of another one may be among the lost.
      state = kPayload;
      bounded = false;
    }
  };
  // A 204-byte packet ends in 16 bytes of parity, which must be there too.
  const std::size_t whole = size == 204 ? 204 : 188;
  // The stride is size, but only the first 188 or 204 bytes must be there: at a size of 192 the
  // last packet may lack its 4 trailing bytes. A shorter rest at the end is ignored.
  for (std::uint64_t at = first; at + whole <= file.size(); at += size) {
    const std::uint8_t* p = file.data() + at;
    if (p[0] != 0x47) {
      if (ZerosFrom(file, at)) break;
      return Damaged(d, "sync lost");
    }
    if (((p[1] & 0x1Fu) << 8 | p[2]) != pid) continue;
    if ((p[1] & 0x80) != 0) {
      if (!followLosses) return Damaged(d, "transport error");
      lose();
      // The counter in a packet with the error flag can't be relied on, so the next packet is
      // taken without a comparison.
      lastCounter = -1;
      afterLoss();
      continue;
    }
    if (whole == 204 && std::any_of(p + 188, p + 204, [](std::uint8_t b) { return b != 0; })) {
      return Damaged(d, "parity in a video packet");
    }
    if ((p[3] >> 6) != 0) return Damaged(d, "scrambled packet");
    const unsigned control = (p[3] >> 4) & 3;
    if (control == 0) continue;
    std::size_t start = 4;
    bool discontinuity = false;
    if ((control & 2) != 0) {
      const unsigned length = p[4];
      // With payload, the field may take 182 bytes at most: start is then 187 and one payload byte
      // is left. Without payload it must fill the packet, which takes exactly 183.
      if (control == 3 ? length > 182 : length != 183) {
        if (!followLosses) return Damaged(d, "adaptation field");
        lose();
        lastCounter = -1;
        afterLoss();
        continue;
      }
      discontinuity = length > 0 && (p[5] & 0x80) != 0;
      start = 5 + length;
    }
    // A packet without payload does not advance the counter, so it must leave before the
    // comparison and must not become the last packet.
    if (control == 2) continue;
    const int counter = p[3] & 0x0F;
    if (lastCounter >= 0) {
      // Compares payload only, because the adaptation field of a repeated packet may differ, for
      // example in its clock reference.
      const bool same =
          start == lastStart && std::equal(p + start, p + 188, file.data() + lastAt + start);
      if (counter == lastCounter && same) {
        // Its bytes are skipped: a time code in them would be written in the first copy only.
        if (lastTaken > 0 && TimeCodeAmongLast(d.video, lastTaken)) {
          return Damaged(d, "repeat that carries a time code");
        }
        continue;
      }
      // A discontinuity may start the counter afresh at the value it had.
      if (counter == lastCounter && !discontinuity) {
        if (!followLosses) return Damaged(d, "repeat that differs");
        lose();
        afterLoss();
        // The packet is dropped and the remembered one stays, so the next packet is still measured
        // against the last one that was accepted.
        continue;
      }
      // The counter has four bits, so 15 is followed by 0. After a followed jump the packet at
      // hand is itself good and goes on to be read below.
      if (counter != lastCounter && counter != ((lastCounter + 1) & 0x0F) && !discontinuity) {
        if (!followLosses) return Damaged(d, "counter jump");
        lose();
        afterLoss();
      }
    }
    lastCounter = counter;
    lastAt = at;
    lastStart = start;
    lastTaken = 0;
    std::size_t i = start;
    if ((p[1] & 0x40) != 0) {
      // A new PES packet starts while the header of the one before is still incomplete, so that
      // one never gave any payload.
      if (state == kHeader) {
        if (!followLosses) return Damaged(d, "PES header cut short");
        lose();
      }
      state = kHeader;
      header.clear();
      headerNeed = 9;
    } else if (state == kWaiting) {
      continue;
    }
    // A PES packet whose header makes no sense: left out up to the next one.
    const auto badHeader = [&](const char* why) {
      if (!followLosses) return false;
      lose();
      state = kWaiting;
      d.why = why;
      return true;
    };
    // A header can be spread over several packets and is measured more than once. If a packet has
    // only 4 payload bytes, the next gives the other 5; a header data length of 10 then raises the
    // need to 19, and the next round takes 10 more.
    while (state == kHeader && i < 188) {
      const std::size_t take = std::min(headerNeed - header.size(), 188 - i);
      header.insert(header.end(), p + i, p + i + take);
      i += take;
      if (header.size() < headerNeed) break;
      if (!IsVideoPesStart(header)) {
        if (badHeader("no video PES start")) break;
        return Damaged(d, "no video PES start");
      }
      std::size_t length = 0;
      bool scrambled = false;
      const Header known = PesHeaderLength(header.data(), header.size(), &length, &scrambled);
      if (known == Header::Bad) {
        if (badHeader("bad PES header")) break;
        return Damaged(d, "bad PES header");
      }
      if (known == Header::More || length > header.size()) {
        headerNeed = length;
        continue;
      }
      if (scrambled) return Damaged(d, "scrambled PES");
      const std::size_t pesLength = std::size_t{header[4]} << 8 | header[5];
      bounded = pesLength != 0;
      // The PES length counts from behind its own field, the sixth byte. With a PES length of 100
      // and a header of 14 bytes, 8 of the 100 belong to the header and left starts at 92.
      if (bounded && length - 6 > pesLength) {
        if (badHeader("PES header too long")) break;
        return Damaged(d, "PES header too long");
      }
      pesSeen = true;
      left = bounded ? pesLength - (length - 6) : 0;
      // A PES packet that holds only a header has nothing to take, so the wait for the next one
      // begins at once.
      state = bounded && left == 0 ? kWaiting : kPayload;
    }
    if (state != kPayload) continue;
    std::uint64_t n = 188 - i;
    if (bounded) {
      // Bytes behind the stated end of the PES packet are not video and are left out.
      n = std::min(n, left);
      left -= n;
      if (left == 0) state = kWaiting;
    }
    Take(d, file, at + i, at + i + n);
    // Remembered for the repeat check: it tells how many bytes at the end of the video came from
    // this packet.
    lastTaken = n;
  }
  return Finished(d);
}

// Goes from start code to start code, using the length in each header to find the next one. A file
// that stops in the middle of a header or packet just ends the run; a length that leads to
// something other than a start code is damage, unless zero padding explains it.
SimpleDemux DemuxProgram(const Bytes& file, std::uint32_t first, std::uint32_t firstPack,
                         std::uint32_t id) {
  SimpleDemux d;
  const std::uint64_t size = file.size();
  std::uint64_t at = first;
  bool mpeg1Packs = false;  // the last pack header is of MPEG-1's kind
  while (at < size) {
    const std::uint64_t have = size - at;
    const std::uint8_t* p = file.data() + at;
    if (have < 4) break;  // a start code cut off by the end
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
      if (ZerosFrom(file, at)) break;
      // Zeros that fill a sector of 2324 bytes (Video CD) or 2048 up to the pack (or end
      // code) that begins the next one; in an MPEG-1 system stream, also whole sectors of
      // zeros up to a pack on that grid.
      std::uint64_t padded = 0;
      // The first byte that is not zero must be the 01 of a start code, so the pack begins two
      // bytes before it.
      const auto nonZero = std::find_if(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(),
                                        [](std::uint8_t b) { return b != 0; });
      const auto pack = static_cast<std::uint64_t>(nonZero - file.begin()) - 2;
      const bool startsPack = pack >= at && pack + 4 <= size && file[pack + 2] == 1 &&
                              (file[pack + 3] == 0xBA || file[pack + 3] == 0xB9);
      for (const std::uint64_t sector : {std::uint64_t{2324}, std::uint64_t{2048}}) {
        if (at < firstPack) break;
        // Sectors are counted from the first pack. With firstPack 0 and sectors of 2048, zeros
        // from 2000 give into 2000 and next 2048, and only a pack at 2048 is accepted. After an
        // MPEG-1 pack header, one at 4096 would do as well.
        const std::uint64_t into = (at - firstPack) % sector;
        const std::uint64_t next = at + sector - into;
        if (padded == 0 && startsPack && (pack - firstPack) % sector == 0 &&
            ((into != 0 && pack == next) || mpeg1Packs)) {
          padded = pack;
        }
      }
      if (padded == 0) return Damaged(d, "pack sync lost");
      at = padded;
      continue;
    }
    const std::uint8_t code = p[3];
    if (code == 0xBA) {
      std::uint64_t length = 0;
      if (have >= 5 && p[4] >> 6 == 1) {
        if (have < 14) break;
        // The low three bits of the 14th byte count the stuffing bytes behind the MPEG-2 pack
        // header, so it is 14 to 21 bytes long.
        length = 14 + (p[13] & 7u);
        mpeg1Packs = false;
      } else if (have >= 5 && p[4] >> 4 == 2) {
        if (have < 12) break;
        length = 12;
        mpeg1Packs = true;
      } else if (have < 5) {
        break;
      } else {
        return Damaged(d, "unknown pack header");
      }
      at += length;
      continue;
    }
    if (code == 0xB9) {
      // The end code does not stop the run, so a further program stream behind it is read too.
      at += 4;
      continue;
    }
    // Codes below 0xB9 belong inside the video. Meeting one here means that the length of some
    // packet was too short.
    if (code < 0xB9) return Damaged(d, "video start code between packets");
    if (have < 6) break;
    const std::uint64_t total = 6 + (std::uint64_t{p[4]} << 8 | p[5]);
    if (code != id) {
      at += total;
      continue;
    }
    if (total == 6) return Damaged(d, "video packet without a length");
    // 264 is 9 + 255, the longest MPEG-2 form. The packet's own end and the end of the file limit
    // it further.
    const std::size_t seen = static_cast<std::size_t>(std::min<std::uint64_t>({total, 264, have}));
    std::size_t length = 0;
    bool scrambled = false;
    const Header known = PesHeaderLength(p, seen, &length, &scrambled);
    // More is harmless only when the file itself ran out. If the packet ended first, its header
    // can't be complete, and the next test calls it bad.
    if (known == Header::More && at + seen >= size) break;
    if (known != Header::Known) return Damaged(d, "bad PES header");
    if (length > total) return Damaged(d, "PES header longer than its packet");
    if (at + length > size) break;
    if (scrambled) return Damaged(d, "scrambled video");
    const std::uint64_t from = at + length;
    // The last packet may be cut off by the end of the file, and what is there is taken. A pack
    // header inside that rest shows instead that the stated length is wrong.
    if (at + total > size) {
      static const std::uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
      if (std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(),
                      std::begin(kPack), std::end(kPack)) != file.end()) {
        return Damaged(d, "last video packet over a pack header");
      }
      Take(d, file, from, size);
      break;
    }
    Take(d, file, from, at + total);
    at += total;
  }
  return Finished(d);
}

namespace {

// Reads n bytes as a big-endian number. n can be 8 at most, and the caller must have checked that
// the bytes lie inside the file.
std::uint64_t Be(const Bytes& b, std::uint64_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

// What the walk collects for one track; zero, -1 or an empty table means that the box was not met.
struct PlainTrack {
  std::uint32_t handler = 0;
  std::uint32_t entry = 0;    // the first sample description's type
  int objectType = -1;        // of an mp4v entry
  std::uint64_t flagsAt = 0;  // of a tmcd entry
  std::uint32_t fixedSize = 0;
  std::vector<std::uint32_t> sizes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> perChunk;  // first chunk, samples
  std::vector<std::uint64_t> chunks;
};

// The array type accepts exactly four characters and the terminator. Each goes through an unsigned
// byte first, so a negative char can't spread its sign over the upper bits.
constexpr std::uint32_t Fourcc(const char (&t)[5]) {
  return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
         std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

bool Mpeg(const PlainTrack& t) {
  const std::uint32_t e = t.entry;
  const std::uint32_t prefix = e & 0xFFFFFF00u;
  if (e == Fourcc("mp4v"))
    return (t.objectType >= 0x60 && t.objectType <= 0x65) || t.objectType == 0x6A;
  for (const std::uint32_t name :
       {Fourcc("m1v "), Fourcc("m1v1"), Fourcc("mp1v"), Fourcc("m2v1"), Fourcc("mp2v"),
        Fourcc("mpg2"), Fourcc("mpeg"), Fourcc("xdhd"), Fourcc("xdh2"), Fourcc("AVmp"),
        Fourcc("mmes"), Fourcc("MMES")}) {
    if (e == name) return true;
  }
  // Only the first three letters count for these families: xdv0 stands for xdv7 as well.
  for (const std::uint32_t name : {Fourcc("xdv0"), Fourcc("xd50"), Fourcc("hdv0"), Fourcc("mx30"),
                                   Fourcc("mx40"), Fourcc("mx50")}) {
    if (prefix == (name & 0xFFFFFF00u)) return true;
  }
  return false;
}

// Walks the boxes from begin to end; false when one runs past its parent.
bool Walk(const Bytes& b, std::uint64_t begin, std::uint64_t end, PlainTrack* track,
          std::vector<PlainTrack>* tracks,
          std::vector<std::pair<std::uint64_t, std::uint64_t>>* data, int depth) {
  // Bounds the recursion, since nested boxes could otherwise use up the stack.
  if (depth > 16) return false;
  for (std::uint64_t at = begin; at < end;) {
    if (end - at < 8) return false;
    std::uint64_t size = Be(b, at, 4);
    const auto type = static_cast<std::uint32_t>(Be(b, at + 4, 4));
    std::uint64_t body = at + 8;
    // A size of 1 means that the real size follows in 8 bytes; 0 means that the box runs to the
    // end of its parent.
    if (size == 1) {
      if (end - at < 16) return false;
      size = Be(b, at + 8, 8);
      body = at + 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A box must at least cover its own header, which also ensures that the loop moves on, and
    // must stay in its parent, so that the reads below are bounded by n.
    if (size < body - at || size > end - at) return false;
    const std::uint64_t stop = at + size, n = stop - body;
    if (depth == 0 && type == Fourcc("mdat")) data->push_back({body, stop});
    // Fragmented movies are refused: their samples are not all listed in the tables read here.
    if (type == Fourcc("moof") || type == Fourcc("mvex")) return false;
    if (type == Fourcc("trak")) {
      // Each track fills its own record, which is stored only once its box has been walked to the
      // end.
      PlainTrack t;
      if (!Walk(b, body, stop, &t, tracks, data, depth + 1)) return false;
      tracks->push_back(t);
    } else if (type == Fourcc("moov") || type == Fourcc("mdia") || type == Fourcc("minf") ||
               type == Fourcc("stbl")) {
      if (!Walk(b, body, stop, track, tracks, data, depth + 1)) return false;
    } else if (track != nullptr && type == Fourcc("hdlr") && track->handler == 0) {
      if (n < 12) return false;
      track->handler = static_cast<std::uint32_t>(Be(b, body + 8, 4));
    } else if (track != nullptr && type == Fourcc("stsd")) {
      if (n < 16) return false;
      track->entry = static_cast<std::uint32_t>(Be(b, body + 12, 4));
      const std::uint64_t entry = body + 8, entrySize = Be(b, body + 8, 4);
      if (entrySize > n - 8) return false;
      // The flags lie behind 8 bytes of size and type, 8 of reserved bytes and data reference, and
      // 4 more reserved ones. 33 bytes reach through the frame count byte.
      if (track->entry == Fourcc("tmcd") && entrySize >= 33) track->flagsAt = entry + 20;
      // mp4v: the object type is the byte behind the decoder config tag (04) and its length.
      for (std::uint64_t q = entry + 86;
           q + 8 <= entry + entrySize && track->entry == Fourcc("mp4v");) {
        const std::uint64_t inner = Be(b, q, 4);
        // A bad inner size only ends this search and leaves the object type at -1; it does not
        // fail the walk. A size under 8 could also keep q from advancing.
        if (inner < 8 || inner > entry + entrySize - q) break;
        if (Be(b, q + 4, 4) == Fourcc("esds")) {
          for (std::uint64_t k = q + 12; k + 1 < q + inner; ++k) {
            if (b[k] != 0x04) continue;
            // Length bytes with the top bit set have a successor. In 04 80 80 80 11 61, m stops at
            // 11 and the object type is 61.
            std::uint64_t m = k + 1;
            while (m < q + inner && (b[m] & 0x80) != 0) ++m;
            if (m + 1 < q + inner) track->objectType = b[m + 1];
            break;
          }
        }
        q += inner;
      }
    } else if (track != nullptr && type == Fourcc("stsz")) {
      if (n < 12) return false;
      track->fixedSize = static_cast<std::uint32_t>(Be(b, body + 4, 4));
      const std::uint64_t count = Be(b, body + 8, 4);
      if (track->fixedSize != 0) {
        // The count is not backed by bytes in the file here, so it is capped before memory is
        // taken. A movie that uses more than 1048576 such samples ends as damaged in DemuxMovie.
        track->sizes.assign(std::min<std::uint64_t>(count, 1u << 20), track->fixedSize);
      } else {
        // Dividing the room by the entry size, not multiplying the count, proves that the table
        // fits before it is read.
        if (count > (n - 12) / 4) return false;
        for (std::uint64_t k = 0; k < count; ++k) {
          track->sizes.push_back(static_cast<std::uint32_t>(Be(b, body + 12 + 4 * k, 4)));
        }
      }
    } else if (track != nullptr && (type == Fourcc("stco") || type == Fourcc("co64"))) {
      const int width = type == Fourcc("co64") ? 8 : 4;
      if (n < 8) return false;
      const std::uint64_t count = Be(b, body + 4, 4);
      if (count > (n - 8) / static_cast<std::uint64_t>(width)) return false;
      for (std::uint64_t k = 0; k < count; ++k)
        track->chunks.push_back(Be(b, body + 8 + width * k, width));
    } else if (track != nullptr && type == Fourcc("stsc")) {
      if (n < 8) return false;
      const std::uint64_t count = Be(b, body + 4, 4);
      if (count > (n - 8) / 12) return false;
      // Entries have 12 bytes; the last 4, the sample description index, are not kept.
      for (std::uint64_t k = 0; k < count; ++k) {
        track->perChunk.push_back({static_cast<std::uint32_t>(Be(b, body + 8 + 12 * k, 4)),
                                   static_cast<std::uint32_t>(Be(b, body + 12 + 12 * k, 4))});
      }
    }
    at = stop;
  }
  return true;
}

}  // namespace

// Walks the boxes first, then picks the one MPEG video track and follows its tables. Time code
// tracks contribute the start of their first chunk and the flags of their description as fields.
SimpleDemux DemuxMovie(const Bytes& file) {
  SimpleDemux d;
  std::vector<PlainTrack> tracks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> data;
  if (!Walk(file, 0, file.size(), nullptr, &tracks, &data, 0)) return Damaged(d, "boxes");
  const PlainTrack* video = nullptr;
  for (const PlainTrack& t : tracks) {
    if (t.handler == Fourcc("vide") && Mpeg(t)) {
      if (video != nullptr) return Damaged(d, "two MPEG video tracks");
      // The pointer stays valid because the vector no longer grows after the walk.
      video = &t;
    }
    if (t.handler == Fourcc("tmcd") && t.flagsAt != 0 && !t.chunks.empty()) {
      d.fields.push_back({t.chunks[0], 4, 0xFF, 0xFF});
      d.fields.push_back({t.flagsAt, 4, 0x00, 0x01});
    }
  }
  if (video == nullptr) return Damaged(d, "no MPEG video track");
  // Sample by sample, chunk by chunk.
  std::size_t sample = 0, entry = 0;
  for (std::size_t chunk = 0; chunk < video->chunks.size(); ++chunk) {
    // The table counts chunks from 1, the loop from 0. With entries (1, 10) and (5, 4), chunks 0
    // to 3 hold 10 samples each and chunk 4 onwards holds 4.
    while (entry + 1 < video->perChunk.size() && video->perChunk[entry + 1].first <= chunk + 1)
      ++entry;
    if (video->perChunk.empty() || video->perChunk[0].first != 1)
      return Damaged(d, "samples per chunk");
    std::uint64_t at = video->chunks[chunk];
    for (std::uint32_t s = 0; s < video->perChunk[entry].second; ++s, ++sample) {
      if (sample >= video->sizes.size()) return Damaged(d, "tables disagree");
      const std::uint64_t size = video->sizes[sample];
      // The first test keeps the subtraction in the second from wrapping.
      if (at > file.size() || size > file.size() - at) return Damaged(d, "sample past the end");
      Take(d, file, at, at + size);
      at += size;
    }
  }
  return Finished(d);
}

namespace {

// Compares without a bounds check, so the caller must ensure that the bytes exist. In DemuxMxf,
// the 17 bytes demanded of each packet cover a whole key.
bool KeyAt(const Bytes& b, std::uint64_t at, std::initializer_list<int> prefix) {
  std::uint64_t k = at;
  for (const int byte : prefix) {
    if (byte >= 0 && b[k] != byte) return false;
    ++k;
  }
  return true;
}

}  // namespace

// Works in passes: cut the file into packets, mark those that are header metadata, find the
// picture track number there, then collect fields and video. Each pass relies on the results of
// those before it.
SimpleDemux DemuxMxf(const Bytes& file, std::uint64_t first) {
  SimpleDemux d;
  // Keys by their first 14 or 16 bytes; -1 for a byte that may be anything.
  const auto isPartition = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, 2, 5, 1, 1, 13, 1, 2, 1, 1}) && file[k + 13] >= 2 &&
           file[k + 13] <= 4;
  };
  const auto isFill = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, 1, 1, 1, -1, 3, 1, 2, 16, 1});
  };
  const auto isPrimer = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, 2, 5, 1, 1, 13, 1, 2, 1, 1, 5, 1, 0});
  };
  const auto isSet = [&](std::uint64_t k, int kind) {
    return KeyAt(file, k, {6, 14, 43, 52, 2, 83, 1, 1, 13, 1, 1, 1, 1, 1, kind, 0});
  };
  const auto isSystem = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, 2, 5, 1, 1, 13, 1, 3, 1, 4, 1, 1, 0});
  };
  const auto isPicture = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, 1, 2, 1, -1, 13, 1, 3, 1}) &&
           (file[k + 12] == 0x05 || file[k + 12] == 0x15);
  };
  const auto isMpegPicture = [&](std::uint64_t k) {
    return isPicture(k) && ((file[k + 12] == 0x15 && file[k + 14] >= 5 && file[k + 14] <= 7) ||
                            (file[k + 12] == 0x05 && file[k + 14] == 1));
  };
  struct Packet {
    std::uint64_t at, value, length;
  };
  std::vector<Packet> packets;
  for (std::uint64_t at = first; at < file.size();) {
    if (file.size() - at < 4 || !KeyAt(file, at, {6, 14, 43, 52})) {
      if (ZerosFrom(file, at)) break;
      return Damaged(d, "KLV sync");
    }
    if (file.size() - at < 17) return Damaged(d, "key cut off");
    std::uint64_t length = file[at + 16], value = at + 17;
    // The top bit marks the long form, whose low bits count the length bytes. For 83 00 10 00, n
    // is 3, the length is 4096 and the value starts 20 bytes behind the key's start.
    if (length & 0x80) {
      const std::uint64_t n = length & 0x7F;
      if (n == 0 || n > 8 || file.size() - value < n) return Damaged(d, "length");
      length = Be(file, value, static_cast<int>(n));
      value += n;
    }
    // Compared with the room left, since adding a length of up to 64 bits could wrap.
    if (length > file.size() - value) return Damaged(d, "packet past the end");
    packets.push_back({at, value, length});
    at = value + length;
  }

  // Which packets are header metadata: from a primer pack right behind a partition pack (fill
  // between) that announces header bytes, for that many bytes. Each region's primer tells the
  // local tags.
  std::vector<bool> metadata(packets.size(), false);
  std::vector<int> region(packets.size(), -1);  // which primer's region a packet lies in
  std::vector<std::vector<std::pair<std::uint16_t, std::uint64_t>>> primers;  // tag, UL offset
  std::uint64_t headerBytes = 0, end = 0;
  bool await = false;
  // Anything of the generic container (essence, system items) and a partition pack belong
  // outside header metadata, a package, track or component inside it: a file where one stands
  // on the wrong side of a header byte count is not clean.
  const auto isContainerItem = [&](std::uint64_t k) {
    return KeyAt(file, k, {6, 14, 43, 52, -1, -1, -1, -1, 13, 1, 3, 1});
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (p.at < end) {
      if (isPartition(p.at) || isContainerItem(p.at)) return Damaged(d, "essence in metadata");
      metadata[i] = true;
      // The primer itself is marked as metadata below but keeps region -1, so later passes must
      // test the region before they look up tags.
      region[i] = static_cast<int>(primers.size()) - 1;
      continue;
    }
    if (KeyAt(file, p.at, {6, 14, 43, 52, 2, 83, 1, 1, 13, 1, 1, 1, 1, 1})) {
      return Damaged(d, "a structural set outside header metadata");
    }
    if (isPartition(p.at)) {
      // The header byte count lies 32 bytes into the partition pack; a pack too short to hold it
      // announces nothing.
      headerBytes = p.length >= 40 ? Be(file, p.value + 32, 8) : 0;
      await = headerBytes > 0;
      continue;
    }
    // Fill leaves await as it is; other packets clear it, so a primer further on opens no region.
    if (isFill(p.at)) continue;
    if (isPrimer(p.at) && await && p.length >= 8) {
      std::vector<std::pair<std::uint16_t, std::uint64_t>> tags;
      const std::uint64_t count = Be(file, p.value, 4);
      // Each item is a 2-byte tag and a 16-byte UL. With another item size the tags stay empty,
      // but the list is still stored, so region numbers keep matching.
      if (Be(file, p.value + 4, 4) == 18 && count <= (p.length - 8) / 18) {
        for (std::uint64_t k = 0; k < count; ++k) {
          const std::uint64_t item = p.value + 8 + 18 * k;
          tags.push_back({static_cast<std::uint16_t>(Be(file, item, 2)), item + 2});
        }
      }
      primers.push_back(tags);
      metadata[i] = true;
      // The announced bytes count from the start of the primer's key, so fill before it is not
      // included.
      end = p.at + headerBytes;
    }
    await = false;
  }
  // The UL of a local tag ends in `tail` (its bytes 8 to 13).
  const auto tagIs = [&](int r, std::uint16_t tag, std::initializer_list<int> tail) {
    for (const auto& [t, ul] : primers[static_cast<std::size_t>(r)]) {
      if (t == tag) return KeyAt(file, ul + 8, tail);
    }
    return false;
  };
  // The items of a local set: tag, value offset, length.
  const auto items = [&](const Packet& p, auto&& visit) {
    for (std::uint64_t at = p.value; p.value + p.length - at >= 4;) {
      const auto tag = static_cast<std::uint16_t>(Be(file, at, 2));
      const std::uint64_t n = Be(file, at + 2, 2);
      // An item that overruns its set ends the visit quietly; the items before it have been seen.
      if (n > p.value + p.length - at - 4) break;
      visit(tag, at + 4, n);
      at += 4 + n;
    }
  };

  // The picture track numbers the first header metadata gives its tracks.
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Only region 0 is read, so repeats of the metadata in later partitions play no part in the
    // choice.
    if (region[i] != 0 || !isSet(packets[i].at, 0x3B)) continue;
    items(packets[i], [&](std::uint16_t tag, std::uint64_t at, std::uint64_t n) {
      if (n != 4 || !tagIs(0, tag, {1, 4, 1, 3, 0, 0})) return;
      const auto number = static_cast<std::uint32_t>(Be(file, at, 4));
      const std::uint8_t type = static_cast<std::uint8_t>(number >> 24);
      if ((type == 0x05 || type == 0x15) &&
          std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
        numbers.push_back(number);
      }
    });
  }
  if (numbers.size() > 1) return Damaged(d, "two picture tracks");
  bool known = !numbers.empty();
  std::uint32_t track = known ? numbers[0] : 0;

  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (metadata[i]) {
      if (region[i] < 0 || !isSet(p.at, 0x14)) continue;
      items(p, [&](std::uint16_t tag, std::uint64_t at, std::uint64_t n) {
        // Taken from each region, so repeated metadata adds the places of its copies as well.
        if (n == 8 && tagIs(region[i], tag, {7, 2, 1, 3, 1, 5})) d.fields.push_back({at, 8});
        if (n == 1 && tagIs(region[i], tag, {4, 4, 1, 1, 5, 0})) d.fields.push_back({at, 1});
      });
      continue;
    }
    // 57 bytes cover both stamps: one of 17 bytes at 23 and one of 17 at 40. In each, the 4 bytes
    // behind the first are noted.
    if (isSystem(p.at) && p.length >= 57) {
      const std::uint8_t bitmap = file[p.value];
      if ((bitmap & 0x20) != 0 && file[p.value + 23] == 0x81)
        d.fields.push_back({p.value + 24, 4, 0x7F, 0x3F});
      if ((bitmap & 0x10) != 0 && file[p.value + 40] == 0x81)
        d.fields.push_back({p.value + 41, 4, 0x7F, 0x3F});
      continue;
    }
    if (!isPicture(p.at)) continue;
    // The last four bytes of an essence key are the track number that the metadata refers to.
    const auto number = static_cast<std::uint32_t>(Be(file, p.at + 12, 4));
    // Without a number from the metadata, the first picture packet with an MPEG key decides, and
    // packets of other numbers are passed over from then on.
    if (!known && isMpegPicture(p.at)) {
      known = true;
      track = number;
    }
    if (known && number == track) Take(d, file, p.value, p.value + p.length);
  }
  return Finished(d);
}
