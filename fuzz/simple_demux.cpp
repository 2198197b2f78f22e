#include "fuzz/simple_demux.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool ZerosFrom(const Bytes& file, std::uint64_t at) {
  return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(),
                     [](std::uint8_t b) { return b == 0; });
}

SimpleDemux Damaged(SimpleDemux d, const char* why) {
  d.clean = false;
  d.why = why;
  return d;
}

SimpleDemux Finished(SimpleDemux d) {
  d.clean = !d.video.empty();
  if (!d.clean) d.why = "no video payload";
  return d;
}

void Take(SimpleDemux& d, const Bytes& file, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to; ++at) {
    d.video.push_back(file[at]);
    d.offsets.push_back(at);
  }
}

enum class Header { Known, More, Bad };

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
    return Header::Known;
  }
  std::size_t k = 6;
  for (int stuffing = 0; k < n && h[k] == 0xFF; ++k) {
    if (++stuffing > 16) return Header::Bad;
  }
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
  return Header::Known;
}

// Whether one of the last n bytes of the video is a time code byte: 5 to 8 bytes from the start
// of a GOP start code.
bool TimeCodeAmongLast(const Bytes& video, std::size_t n) {
  for (std::size_t i = video.size() - n; i < video.size(); ++i) {
    for (std::size_t k = 4; k <= 7 && k <= i; ++k) {
      const std::uint8_t* c = video.data() + i - k;
      if (c[0] == 0 && c[1] == 0 && c[2] == 1 && c[3] == 0xB8) return true;
    }
  }
  return false;
}

bool IsVideoPesStart(const Bytes& h) {
  return h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] >= 0xE0 && h[3] <= 0xEF;
}

}  // namespace

SimpleDemux DemuxTransport(const Bytes& file, std::uint32_t size, std::uint32_t first,
                           std::uint32_t pid, bool followLosses) {
  SimpleDemux d;
  enum { kWaiting, kHeader, kPayload } state = kWaiting;
  Bytes header;
  std::size_t headerNeed = 9;
  bool bounded = false;
  bool pesSeen = false;
  std::uint64_t left = 0;
  int lastCounter = -1;
  std::uint64_t lastAt = 0;
  std::size_t lastStart = 0;
  std::size_t lastTaken = 0;  // video bytes of that packet
  // A loss, followed: noted where the video has got to. The payload of the PES packet in hand
  // runs on, unbounded, up to the next one; a header being gathered is lost.
  const auto lose = [&] {
    if (d.losses.empty() || d.losses.back() != d.video.size()) d.losses.push_back(d.video.size());
  };
  const auto afterLoss = [&] {
    if (state == kHeader) {
      state = kWaiting;
    } else if (pesSeen) {
      state = kPayload;
      bounded = false;
    }
  };
  // A 204-byte packet ends in 16 bytes of parity, which must be there too.
  const std::size_t whole = size == 204 ? 204 : 188;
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
    if (control == 2) continue;
    const int counter = p[3] & 0x0F;
    if (lastCounter >= 0) {
      if (counter == lastCounter) {
        if (start == lastStart && std::equal(p + start, p + 188, file.data() + lastAt + start)) {
          // Its bytes are skipped: a time code in them would be written in the first copy only.
          if (lastTaken > 0 && TimeCodeAmongLast(d.video, lastTaken)) {
            return Damaged(d, "repeat that carries a time code");
          }
          continue;
        }
        if (!followLosses) return Damaged(d, "repeat that differs");
        lose();
        afterLoss();
        continue;
      }
      if (counter != ((lastCounter + 1) & 0x0F) && !discontinuity) {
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
      if (bounded && length - 6 > pesLength) {
        if (badHeader("PES header too long")) break;
        return Damaged(d, "PES header too long");
      }
      pesSeen = true;
      left = bounded ? pesLength - (length - 6) : 0;
      state = bounded && left == 0 ? kWaiting : kPayload;
    }
    if (state != kPayload) continue;
    std::uint64_t n = 188 - i;
    if (bounded) {
      n = std::min(n, left);
      left -= n;
      if (left == 0) state = kWaiting;
    }
    Take(d, file, at + i, at + i + n);
    lastTaken = n;
  }
  return Finished(d);
}

SimpleDemux DemuxProgram(const Bytes& file, std::uint32_t first, std::uint32_t id) {
  SimpleDemux d;
  const std::uint64_t size = file.size();
  std::uint64_t at = first;
  while (at < size) {
    const std::uint64_t have = size - at;
    const std::uint8_t* p = file.data() + at;
    if (have < 4) break;  // a start code cut off by the end
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
      if (ZerosFrom(file, at)) break;
      // Zeros that fill a sector of 2324 bytes (Video CD) or 2048 up to the pack (or end
      // code) that begins the next one.
      std::uint64_t padded = 0;
      for (const std::uint64_t sector : {std::uint64_t{2324}, std::uint64_t{2048}}) {
        const std::uint64_t into = (at - first) % sector;
        const std::uint64_t next = at + sector - into;
        if (padded == 0 && into != 0 && next + 4 <= size &&
            std::all_of(p, file.data() + next, [](std::uint8_t b) { return b == 0; }) &&
            file[next] == 0 && file[next + 1] == 0 && file[next + 2] == 1 &&
            (file[next + 3] == 0xBA || file[next + 3] == 0xB9)) {
          padded = next;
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
        length = 14 + (p[13] & 7u);
      } else if (have >= 5 && p[4] >> 4 == 2) {
        if (have < 12) break;
        length = 12;
      } else if (have < 5) {
        break;
      } else {
        return Damaged(d, "unknown pack header");
      }
      at += length;
      continue;
    }
    if (code == 0xB9) {
      at += 4;
      continue;
    }
    if (code < 0xB9) return Damaged(d, "video start code between packets");
    if (have < 6) break;
    const std::uint64_t total = 6 + (std::uint64_t{p[4]} << 8 | p[5]);
    if (code != id) {
      at += total;
      continue;
    }
    if (total == 6) return Damaged(d, "video packet without a length");
    const std::size_t seen = static_cast<std::size_t>(std::min<std::uint64_t>({total, 264, have}));
    std::size_t length = 0;
    bool scrambled = false;
    const Header known = PesHeaderLength(p, seen, &length, &scrambled);
    if (known == Header::More && at + seen >= size) break;
    if (known != Header::Known) return Damaged(d, "bad PES header");
    if (length > total) return Damaged(d, "PES header longer than its packet");
    if (at + length > size) break;
    if (scrambled) return Damaged(d, "scrambled video");
    const std::uint64_t from = at + length;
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
