/*
 * Builds a whole movie in memory, box by box, around a given elementary stream. Small helpers put
 * big-endian numbers and nest boxes, and Movie turns a Layout of chunks into the moov box.
 * WrapMovie drives it: it cuts the stream into samples, lays out the media data while noting
 * positions within that data, builds the movie once to learn its size, turns the positions into
 * file offsets and builds the movie again with them. Both builds must come out equally long, or
 * the stored offsets would miss their chunks.
 */
#include "tests/support/movie_writer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, and just the low 32 bits of v are written, so a size or offset past 4 GiB would lose
// its top half.
void Put32(Bytes& b, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Put64(Bytes& b, std::uint64_t v) {
  Put32(b, v >> 32);
  Put32(b, v & 0xFFFFFFFFu);
}
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void PutText(Bytes& b, const char* text) {
  b.insert(b.end(), text, text + std::strlen(text));
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// The size field counts its own eight header bytes: a 4-byte body gives a box of 12.
Bytes Box(const char* type, const Bytes& body) {
  Bytes b;
  Put32(b, body.size() + 8);
  PutText(b, type);
  Append(b, body);
  return b;
}

// The version is the top byte of versionFlags and the flags are the low 24 bits, so 3 means
// version 0 with flags 3.
Bytes FullBox(const char* type, std::uint32_t versionFlags, const Bytes& body) {
  Bytes b;
  Put32(b, versionFlags);
  Append(b, body);
  return Box(type, b);
}

Bytes Boxes(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& part : parts) Append(b, part);
  return b;
}

// One track's samples: where each lies and how long it is, in chunks.
struct Chunk {
  std::uint64_t offset = 0;
  std::vector<std::uint32_t> sizes;
};

// All tables come from the same chunks, so their sample counts agree. The description is a
// finished sample entry box and becomes the single entry of stsd.
Bytes SampleTables(const std::vector<Chunk>& chunks, bool co64, std::uint32_t duration,
                   std::uint32_t compositionOffset, const Bytes& description) {
  std::uint32_t samples = 0;
  for (const Chunk& c : chunks) samples += static_cast<std::uint32_t>(c.sizes.size());
  Bytes stts;
  Put32(stts, 1);
  Put32(stts, samples);
  Put32(stts, duration);
  // Samples per chunk, each run of chunks with the same count one entry.
  Bytes stsc;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const auto n = static_cast<std::uint32_t>(chunks[k].sizes.size());
    // A run starts only where the count changes, with chunks numbered from 1: counts 2, 1, 3, 3
    // give (1,2), (2,1), (3,3), and the last run also covers chunk 4.
    if (runs.empty() || runs.back().second != n) {
      runs.push_back({static_cast<std::uint32_t>(k + 1), n});
    }
  }
  Put32(stsc, runs.size());
  for (const auto& run : runs) {
    Put32(stsc, run.first);
    Put32(stsc, run.second);
    Put32(stsc, 1);
  }
  Bytes stsz;
  // A common size of 0 says that each sample's own size follows in the list.
  Put32(stsz, 0);
  Put32(stsz, samples);
  for (const Chunk& c : chunks) {
    for (const std::uint32_t size : c.sizes) Put32(stsz, size);
  }
  Bytes stco;
  Put32(stco, chunks.size());
  for (const Chunk& c : chunks) {
    if (co64) {
      Put64(stco, c.offset);
    } else {
      Put32(stco, c.offset);
    }
  }
  Bytes stsd;
  Put32(stsd, 1);
  Append(stsd, description);
  Bytes tables = Boxes({FullBox("stsd", 0, stsd), FullBox("stts", 0, stts)});
  if (compositionOffset != 0) {
    Bytes ctts;
    Put32(ctts, 1);
    Put32(ctts, samples);
    Put32(ctts, compositionOffset);
    Append(tables, FullBox("ctts", 0, ctts));
  }
  Append(tables, Boxes({FullBox("stsc", 0, stsc), FullBox("stsz", 0, stsz),
                        FullBox(co64 ? "co64" : "stco", 0, stco)}));
  return Box("stbl", tables);
}

Bytes TrackHeader(std::uint32_t id) {
  Bytes b;
  Put32(b, 0);  // created
  Put32(b, 0);  // modified
  Put32(b, id);
  b.resize(b.size() + 72, 0);
  return FullBox("tkhd", 3, b);
}

Bytes MediaHeader(std::uint32_t timeScale, std::uint32_t duration) {
  Bytes b;
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, timeScale);
  Put32(b, duration);
  Put32(b, 0);
  return FullBox("mdhd", 0, b);
}

Bytes Handler(const char* type) {
  Bytes b;
  PutText(b, "mhlr");
  PutText(b, type);
  b.resize(b.size() + 12, 0);
  // One zero byte reads as an empty name both as a counted string and as a terminated one.
  b.push_back(0);
  return FullBox("hdlr", 0, b);
}

Bytes DataInformation(bool here) {
  Bytes dref;
  Put32(dref, 1);
  if (here) {
    // Flag 1 says that the media lies in this same file, so no address follows; without the flag
    // the body is a zero-terminated URL.
    Append(dref, FullBox("url ", 1, {}));
  } else {
    Bytes url;
    PutText(url, "file:///elsewhere.mov");
    url.push_back(0);
    Append(dref, FullBox("url ", 0, url));
  }
  return Box("dinf", FullBox("dref", 0, dref));
}

Bytes EditList(const std::vector<MovieEdit>& edits) {
  // An empty result adds nothing when the track's parts are joined, so the track has no edts box
  // at all.
  if (edits.empty()) return {};
  Bytes b;
  Put32(b, edits.size());
  for (const MovieEdit& e : edits) {
    Put32(b, e.duration);
    Put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(e.mediaTime)));
    Put32(b, e.rate);
  }
  return Box("edts", FullBox("elst", 0, b));
}

Bytes VideoDescription(const MovieOptions& o) {
  Bytes entry;
  entry.resize(6, 0);
  Put16(entry, 1);  // data reference
  entry.resize(entry.size() + 16, 0);
  Put16(entry, 720);
  Put16(entry, 576);
  Put32(entry, 0x00480000);
  Put32(entry, 0x00480000);
  Put32(entry, 0);
  Put16(entry, 1);
  entry.resize(entry.size() + 32, 0);
  Put16(entry, 24);
  Put16(entry, 0xFFFF);
  // An Mp4 brand gets an mp4v entry with an esds box behind the 78 bytes of fixed fields;
  // QuickTime gets a bare m2v1 entry, where mpeg4Visual has no effect.
  const bool mp4v = o.brand == MovieBrand::Mp4;
  if (mp4v) {
    // An elementary stream descriptor whose object type says MPEG-2 main (0x61) or MPEG-4
    // visual (0x20).
    Bytes esds = {0x03, 0x19, 0x00, 0x01,
                  0x00, 0x04, 0x11, o.mpeg4Visual ? std::uint8_t{0x20} : std::uint8_t{0x61},
                  0x11, 0x00, 0x00, 0x00,
                  0x00, 0x1E, 0x84, 0x80,
                  0x00, 0x07, 0x81, 0xC4,
                  0x06, 0x01, 0x02};
    Append(entry, FullBox("esds", 0, esds));
  }
  return Box(mp4v ? "mp4v" : "m2v1", entry);
}

// flagsAt becomes 20: the 8-byte box header and the 12 bytes put before the flags. Movie adds the
// entry's own position to it.
Bytes TimeCodeDescription(const MovieOptions& o, std::size_t* flagsAt) {
  Bytes entry;
  entry.resize(6, 0);
  Put16(entry, 1);
  Put32(entry, 0);
  *flagsAt = 8 + entry.size();  // within the box
  Put32(entry, o.timeCodeFlags);
  Put32(entry, 12800);
  Put32(entry, 512);
  entry.push_back(o.timeCodeFps);
  entry.resize(entry.size() + 3, 0);
  return Box("tmcd", entry);
}

Bytes SoundDescription() {
  Bytes entry;
  entry.resize(6, 0);
  Put16(entry, 1);
  entry.resize(entry.size() + 8, 0);
  Put16(entry, 2);
  Put16(entry, 16);
  Put32(entry, 0);
  // The rate is 16.16 fixed point. The unsigned literal matters: 48000 shifted by 16 does not fit
  // a signed 32-bit int.
  Put32(entry, 48000u << 16);
  return Box("sowt", entry);
}

struct Layout {
  // Chunk offsets count from the start of the media data until WrapMovie turns them into file
  // offsets.
  std::vector<Chunk> video, sound, timeCode;
};

// The movie box for the chunks where they lie; flagsAt: where the time code flags lie in it.
Bytes Movie(const MovieOptions& o, const Layout& layout, std::size_t* flagsAt) {
  Bytes mvhd;
  Put32(mvhd, 0);
  Put32(mvhd, 0);
  Put32(mvhd, 1000);
  Put32(mvhd, 1000);
  mvhd.resize(mvhd.size() + 80, 0);
  Bytes movie = FullBox("mvhd", 0, mvhd);
  // 440 is 0x01B8, which puts the bytes of a start code into the stts box. Both choices make 25
  // samples a second: 11000 / 440 and 12800 / 512.
  const std::uint32_t duration = o.timeScale == 11000 ? 440 : 512;
  // The order knobs change a copy of the chunk table; the media data stays where it was laid. They
  // alter offsets but never counts, so the box keeps its size.
  std::vector<Chunk> video = layout.video;
  if (o.lastChunkBack && video.size() > 1) video.back().offset = video.front().offset;
  if (o.chunkIntoPrevious > 0 && o.chunkIntoPrevious < video.size()) {
    video[o.chunkIntoPrevious].offset = video[o.chunkIntoPrevious - 1].offset + 1;
  }
  // Needs a chunk behind the chosen one: with 4 chunks, 1 and 2 swap something, while 0 and 3
  // leave the table alone.
  if (o.swapChunk > 0 && o.swapChunk + 1 < video.size()) {
    std::swap(video[o.swapChunk].offset, video[o.swapChunk + 1].offset);
  }
  for (int k = 0; k < o.mpegVideoTracks; ++k) {
    // The 3 is the ID that the time code track gets below.
    const Bytes tref =
        o.timeCode && o.timeCodeReference ? Box("tref", Box("tmcd", {0, 0, 0, 3})) : Bytes{};
    Bytes minf =
        Boxes({FullBox("vmhd", 1, Bytes(8, 0)), DataInformation(!o.otherFile),
               SampleTables(video, o.co64, duration, o.compositionOffset, VideoDescription(o))});
    Bytes mdia = Boxes({MediaHeader(o.timeScale, 0), Handler("vide"), Box("minf", minf)});
    // Track IDs run 1, 11, 12 and so on, which keeps them clear of 2 for sound and 3 for time
    // code.
    Append(movie, Box("trak", Boxes({TrackHeader(k == 0 ? 1 : 10 + static_cast<std::uint32_t>(k)),
                                     EditList(o.videoEdits), tref, Box("mdia", mdia)})));
  }
  if (!layout.sound.empty()) {
    Bytes minf = Boxes({FullBox("smhd", 0, Bytes(4, 0)), DataInformation(true),
                        SampleTables(layout.sound, o.co64, 1, 0, SoundDescription())});
    Bytes mdia = Boxes({MediaHeader(48000, 0), Handler("soun"), Box("minf", minf)});
    Append(movie, Box("trak", Boxes({TrackHeader(2), Box("mdia", mdia)})));
  }
  if (o.timeCode) {
    std::size_t inEntry = 0;
    const Bytes description = TimeCodeDescription(o, &inEntry);
    // Each time code sample lasts 512000 ticks, which is 1000 frames of 512.
    Bytes minf = Boxes(
        {DataInformation(true), SampleTables(layout.timeCode, o.co64, 512 * 1000, 0, description)});
    Bytes mdia = Boxes({MediaHeader(12800, 0), Handler("tmcd"), Box("minf", minf)});
    const Bytes trak =
        Box("trak", Boxes({TrackHeader(3), EditList(o.timeCodeEdits), Box("mdia", mdia)}));
    // The description lies in the stsd box: find its bytes in the track.
    const auto at = std::search(trak.begin(), trak.end(), description.begin(), description.end());
    *flagsAt = 8 + movie.size() + static_cast<std::size_t>(at - trak.begin()) + inEntry;
    // The track may join the movie only after flagsAt is worked out, because that sum takes
    // movie.size() as the track's start; its 8 stands for the moov header.
    Append(movie, trak);
  }
  return Box("moov", movie);
}

}  // namespace

std::vector<std::uint8_t> FakeStartCodes(std::size_t count) {
  static const std::uint8_t kPattern[] = {0x00, 0x00, 0x01, 0xB8, 0x08, 0x00, 0x00, 0x40,
                                          0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,
                                          0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23};
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = kPattern[i % sizeof kPattern];
  return b;
}

// Needs sampleSizes and samplesPerChunk to be non-empty and not all zero, since the loops below
// take them in turn until the stream is used up.
MovieFile WrapMovie(const std::vector<std::uint8_t>& es, const MovieOptions& o) {
  // Where each sample ends in the elementary stream.
  std::set<std::uint64_t> ends(o.cuts.begin(), o.cuts.end());
  // A stream of 3000 bytes with sizes 900, 1500, 333 ends its samples at 900, 2400, 2733 and 3000.
  // The set merges these with the cuts, sorted and without duplicates.
  for (std::uint64_t at = 0, k = 0; at < es.size(); ++k) {
    at += o.sampleSizes[k % o.sampleSizes.size()];
    ends.insert(std::min<std::uint64_t>(at, es.size()));
  }
  // A cut at 0 would make an empty first sample; cuts past the stream's end are dropped by the
  // loop below.
  ends.erase(0);
  std::vector<std::uint32_t> sizes;
  std::uint64_t from = 0;
  for (const std::uint64_t end : ends) {
    if (end > es.size()) break;
    sizes.push_back(static_cast<std::uint32_t>(end - from));
    from = end;
  }

  // The media data: the time code sample(s), then each video chunk with a sound chunk behind it.
  Layout layout;
  Bytes data;
  // The time code goes in first, so its chunk keeps offset 0 and lands on the first byte of the
  // media data.
  if (o.timeCode) {
    Chunk chunk;
    for (std::uint32_t k = 0; k < o.timeCodeSamples; ++k) {
      Bytes sample;
      Put32(sample, o.timeCodeFrame + k * 100);
      // Cuts or pads the four bytes to the wanted size: at size 2 just the upper half of the frame
      // number is left.
      sample.resize(o.timeCodeSampleSize, 0);
      chunk.sizes.push_back(o.timeCodeSampleSize);
      Append(data, sample);
    }
    layout.timeCode.push_back(chunk);
  }
  std::vector<std::uint64_t> videoAt(es.size());
  std::size_t sample = 0;
  std::uint64_t esAt = 0;
  for (std::size_t k = 0; sample < sizes.size(); ++k) {
    const std::uint32_t n = o.samplesPerChunk[k % o.samplesPerChunk.size()];
    Chunk chunk;
    chunk.offset = data.size();  // within the data for now
    for (std::uint32_t s = 0; s < n && sample < sizes.size(); ++s, ++sample) {
      // Must run before the insert, while data.size() is still the place where this sample begins.
      for (std::uint32_t i = 0; i < sizes[sample]; ++i) videoAt[esAt + i] = data.size() + i;
      data.insert(data.end(), es.begin() + static_cast<std::ptrdiff_t>(esAt),
                  es.begin() + static_cast<std::ptrdiff_t>(esAt + sizes[sample]));
      esAt += sizes[sample];
      chunk.sizes.push_back(sizes[sample]);
    }
    layout.video.push_back(chunk);
    if (o.audio) {
      Chunk sound;
      sound.offset = data.size();
      // Sound chunks of 200, 240 and 280 bytes in turn keep the gaps between video chunks uneven.
      sound.sizes.push_back(200 + static_cast<std::uint32_t>(k % 3) * 40);
      Append(data, FakeStartCodes(sound.sizes.back()));
      layout.sound.push_back(sound);
    }
  }

  Bytes ftyp;
  if (o.brand == MovieBrand::QuickTime) {
    PutText(ftyp, "qt  ");
    Put32(ftyp, 0x200);
    PutText(ftyp, "qt  ");
  } else {
    PutText(ftyp, "isom");
    Put32(ftyp, 0x200);
    PutText(ftyp, "isomiso2mp41");
  }
  const Bytes head = Box("ftyp", ftyp);
  // The movie box's size does not depend on the offsets in it: made once to learn it.
  std::size_t flagsAt = 0;
  const std::size_t movieSize = Movie(o, layout, &flagsAt).size();
  const std::uint64_t dataHeader = 8;
  // The first media byte in the file: a QuickTime ftyp box of 20 bytes, the movie if it comes
  // first, and one mdat header, so 28 without the movie.
  const std::uint64_t dataStart = head.size() + (o.movieFirst ? movieSize : 0) + dataHeader;
  // Where each further media data box begins, within the data: at a video chunk.
  std::vector<std::uint64_t> splits;
  // Ten chunks in 3 boxes split before chunks 3 and 6, and the last box takes four. With more
  // boxes than chunks this is 0 and nothing is split.
  const std::size_t every = layout.video.size() / std::max<std::uint32_t>(o.mediaDataBoxes, 1);
  for (std::uint32_t b = 1; b < o.mediaDataBoxes && every > 0; ++b) {
    splits.push_back(layout.video[b * every].offset);
  }
  const auto place = [&](std::uint64_t at) {
    // Counts the splits at or before this position, since each puts one more header in front of
    // it. With dataStart 28 and a split at 5000, 4999 goes to 5027 and 5000 to 5036.
    const auto before = std::upper_bound(splits.begin(), splits.end(), at) - splits.begin();
    return at + dataStart + dataHeader * static_cast<std::uint64_t>(before);
  };
  for (auto* chunks : {&layout.video, &layout.sound, &layout.timeCode}) {
    for (Chunk& c : *chunks) c.offset = place(c.offset);
  }
  MovieFile file;
  file.videoOffsets = videoAt;
  for (std::uint64_t& at : file.videoOffsets) at = place(at);
  file.timeCodeSample = dataStart;  // the first bytes of the media data
  const Bytes movie = Movie(o, layout, &flagsAt);
  Bytes mdat;
  std::uint64_t boxFrom = 0;
  // The end of the data closes the last box, so the loop needs no special case for it.
  splits.push_back(data.size());
  for (const std::uint64_t to : splits) {
    Put32(mdat, to - boxFrom + dataHeader);
    PutText(mdat, "mdat");
    mdat.insert(mdat.end(), data.begin() + static_cast<std::ptrdiff_t>(boxFrom),
                data.begin() + static_cast<std::ptrdiff_t>(to));
    boxFrom = to;
  }

  file.bytes = head;
  if (o.movieFirst) {
    // flagsAt counts from the moov box's first byte, so the file's size has to be read before the
    // movie is appended.
    file.timeCodeFlags = file.bytes.size() + flagsAt;
    Append(file.bytes, movie);
    Append(file.bytes, mdat);
  } else {
    Append(file.bytes, mdat);
    file.timeCodeFlags = file.bytes.size() + flagsAt;
    Append(file.bytes, movie);
  }
  if (o.fragmented) {
    Append(file.bytes, Box("moof", FullBox("mfhd", 0, {0, 0, 0, 1})));
  }
  return file;
}

}  // namespace sabrel::test
