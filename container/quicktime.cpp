// QuickTime, MP4, M4V and 3GP files: boxes (atoms) of a 32-bit or 64-bit size and a type. The
// video is the samples of the one track whose sample descriptions are MPEG-1/2 video, found
// through its sample tables (sample sizes in stsz, chunk offsets in stco or co64, samples per
// chunk in stsc); a chunk's samples lie one after another, so the view walks it in one piece.
// Nothing outside those samples is looked at for start codes: the tables themselves can hold
// the bytes of one (a time scale of 11000 makes every frame 440 ticks long, 00 00 01 B8).
//
// The time code track (tmcd) holds one sample, a 32-bit frame count, which applies from the
// start of the movie; its sample description holds the flags (bit 0 drop-frame, bit 3 counter)
// and the frames a second. Both become fields that the rewrite sets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "container/container_layout.h"
#include "container/mpeg_system.h"

namespace {

// Boxes read whole to parse them; larger ones are refused as damage.
constexpr std::uint32_t kMaxSmallBox = 64 * 1024;
// Bytes of video handed on by one step.
constexpr std::uint64_t kStepBytes = 64 * 1024;
// Entries of a sample table read at once.
constexpr std::uint32_t kTableBytes = 64 * 1024;
// How deep boxes nest before the file counts as damaged.
constexpr int kMaxDepth = 16;

std::uint32_t Big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint64_t Big64(const std::uint8_t* p) {
  return (std::uint64_t{Big32(p)} << 32) | Big32(p + 4);
}

std::uint32_t Type(const char* text) {
  return Big32(reinterpret_cast<const std::uint8_t*>(text));
}

std::string TypeText(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((type >> shift) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

struct Box {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;  // of its header
  std::uint64_t body = 0;    // of its first byte after the header
  std::uint64_t end = 0;
};

struct Edit {
  std::uint64_t duration = 0;  // in the movie's time scale
  std::int64_t mediaTime = 0;  // -1: an empty edit
  std::uint32_t rate = 0x10000;
};

struct Track {
  std::uint32_t id = 0;
  std::uint32_t handler = 0;
  std::vector<std::uint32_t> entryTypes;  // of the sample descriptions
  bool mpegVideo = false;                 // every description is MPEG-1/2 video
  bool otherVideo = false;                // a description of some other video
  bool selfContained = true;              // the samples lie in this file
  bool hasEdits = false;
  std::uint64_t editCount = 0;
  std::vector<Edit> edits;  // the first few of them
  bool hasCompositionOffset = false;
  std::int64_t firstCompositionOffset = 0;
  std::uint32_t fixedSampleSize = 0;
  SampleTable sampleSizes, chunkOffsets, samplesPerChunk;
  bool chunkOffsets64 = false;
  bool compactSizes = false;
  // A time code track's sample description.
  bool timeCode = false;
  std::uint64_t timeCodeFlagsOffset = 0;
  std::uint8_t timeCodeFlags[4] = {};
  std::uint32_t timeCodeScale = 0, timeCodeDuration = 0, timeCodeFrames = 0;
  std::uint64_t descriptionOffset = 0;  // of the stsd box
};

// The sample entries that hold MPEG-1/2 video: QuickTime's own and those of XDCAM, HDV and IMX.
bool IsMpegVideoEntry(std::uint32_t type) {
  static const char* const kTypes[] = {
      "m1v ", "m1v1", "mp1v", "m2v1", "mp2v", "mpg2", "mpeg", "hdv1", "hdv2", "hdv3",
      "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva", "xdv1", "xdv2", "xdv3",
      "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvb", "xdvc", "xdvd",
      "xdve", "xdvf", "xd51", "xd52", "xd53", "xd54", "xd55", "xd56", "xd57", "xd58",
      "xd59", "xd5a", "xd5b", "xd5c", "xd5d", "xd5e", "xd5f", "xdhd", "xdh2", "mx3n",
      "mx3p", "mx4n", "mx4p", "mx5n", "mx5p", "AVmp", "mmes", "MMES"};
  for (const char* name : kTypes) {
    if (type == Type(name)) return true;
  }
  return false;
}

// The object type of an MPEG-4 'esds' elementary stream descriptor: 0x60 to 0x65 MPEG-2
// video, 0x6A MPEG-1 video. -1 when it cannot be read.
int ObjectType(const std::uint8_t* p, std::size_t n) {
  // Full box header, then the ES descriptor (tag 3) with its length in up to four bytes.
  std::size_t at = 4;
  const auto length = [&](std::size_t* size) {
    *size = 0;
    for (int k = 0; k < 4 && at < n; ++k) {
      const std::uint8_t b = p[at++];
      *size = (*size << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  std::size_t size = 0;
  if (at >= n || p[at++] != 0x03 || !length(&size) || at + 3 > n) return -1;
  const std::uint8_t flags = p[at + 2];
  at += 3;
  if ((flags & 0x80) != 0) at += 2;
  if ((flags & 0x40) != 0) {
    if (at >= n) return -1;
    at += 1 + p[at];
  }
  if ((flags & 0x20) != 0) at += 2;
  if (at >= n || p[at++] != 0x04 || !length(&size) || at >= n) return -1;
  return p[at];
}

bool IsMpegObjectType(int type) {
  return (type >= 0x60 && type <= 0x65) || type == 0x6A;
}

class CMovieReader {
 public:
  CMovieReader(CFileReader& reader, ViewFailure* failure, std::string* reason)
      : m_reader(reader), m_failure(failure), m_reason(reason) {}

  bool Damaged(const std::string& what) {
    *m_failure = ViewFailure::Damaged;
    *m_reason = "damaged " + m_name + ": " + what;
    return false;
  }
  bool Refused(const std::string& what) {
    *m_failure = ViewFailure::Refused;
    *m_reason = WithArticle(m_name) + " " + what;
    return false;
  }
  bool ReadFailed() {
    *m_failure = ViewFailure::ReadFailed;
    *m_reason = "the file could not be read to its end (shortened meanwhile, or a device error)";
    return false;
  }

  // The box whose header lies at offset, within a parent ending at end.
  bool ReadBox(std::uint64_t offset, std::uint64_t end, Box* box) {
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(offset, 16, &got);
    if (m_reader.Failed()) return ReadFailed();
    if (end - offset < 8 || got < 8) {
      return Damaged("a box header is cut off " + AtByte(offset));
    }
    std::uint64_t size = Big32(p);
    box->type = Big32(p + 4);
    box->offset = offset;
    box->body = offset + 8;
    if (size == 1) {
      if (end - offset < 16 || got < 16)
        return Damaged("a box header is cut off " + AtByte(offset));
      size = Big64(p + 8);
      box->body = offset + 16;
    } else if (size == 0) {
      size = end - offset;
    }
    if (size < box->body - offset || size > end - offset) {
      return Damaged("the box '" + TypeText(box->type) + "' " + AtByte(offset) +
                     " runs past the end of " +
                     (end == m_reader.Length() ? "the file" : "its parent"));
    }
    box->end = offset + size;
    return true;
  }

  // A box's body, read whole.
  bool Body(const Box& box, std::vector<std::uint8_t>* bytes, std::uint32_t atLeast = 0) {
    const std::uint64_t n = box.end - box.body;
    if (n > kMaxSmallBox) {
      return Damaged("the box '" + TypeText(box.type) + "' " + AtByte(box.offset) +
                     " is too large");
    }
    if (n < atLeast) {
      return Damaged("the box '" + TypeText(box.type) + "' " + AtByte(box.offset) +
                     " is too short");
    }
    bytes->clear();
    if (!m_reader.ForEachPiece(box.body, n,
                               [&](const std::uint8_t* data, std::uint32_t k, std::uint64_t) {
                                 bytes->insert(bytes->end(), data, data + k);
                               })) {
      return ReadFailed();
    }
    return true;
  }

  // Calls visit(box) for each box from begin to end; false when a box is damaged or visit is.
  template <class Visit>
  bool Children(std::uint64_t begin, std::uint64_t end, Visit&& visit) {
    for (std::uint64_t at = begin; at < end;) {
      Box box;
      if (!ReadBox(at, end, &box)) return false;
      if (!visit(box)) return false;
      at = box.end;
    }
    return true;
  }

  bool ReadFile(QuickTimeMovie* movie) {
    const std::uint64_t length = m_reader.Length();
    bool haveMovie = false;
    Box moov;
    if (!Children(0, length, [&](const Box& box) {
          if (box.type == Type("moov")) {
            if (haveMovie) return Damaged("it holds two movie boxes");
            haveMovie = true;
            moov = box;
          } else if (box.type == Type("mdat")) {
            movie->mediaData.push_back({box.body, box.end});
          } else if (box.type == Type("moof") || box.type == Type("sidx") ||
                     box.type == Type("styp")) {
            return Refused("in fragments (" + TypeText(box.type) +
                           " boxes): its samples are not all described by its sample tables");
          }
          return true;
        })) {
      return false;
    }
    if (!haveMovie) return Damaged("it holds no movie box (moov)");
    return Children(moov.body, moov.end, [&](const Box& box) {
      if (box.type == Type("mvex")) {
        return Refused(
            "in fragments (movie extends box): its samples are not all described by "
            "its sample tables");
      }
      if (box.type != Type("trak")) return true;
      Track track;
      if (!ReadTrack(box, &track, 0)) return false;
      m_tracks.push_back(track);
      return true;
    });
  }

  // The 32-bit field behind a full box's creation and modification times (4 bytes each, or 8
  // in version 1): a track header's track ID.
  bool FieldAfterTimes(const Box& box, const char* what, std::uint32_t* value) {
    std::vector<std::uint8_t> b;
    if (!Body(box, &b, 20)) return false;
    const bool v1 = b[0] == 1;
    if (v1 && b.size() < 24) return Damaged(std::string(what) + " is too short");
    *value = Big32(b.data() + (v1 ? 20 : 12));
    return true;
  }

  bool ReadTrack(const Box& trak, Track* track, int depth) {
    if (depth > kMaxDepth) return Damaged("its boxes nest too deep");
    return Children(trak.body, trak.end, [&](const Box& box) {
      const std::uint32_t t = box.type;
      if (t == Type("tkhd")) return FieldAfterTimes(box, "a track header", &track->id);
      if (t == Type("elst")) return EditList(box, track);
      if (t == Type("hdlr") && track->handler == 0) {
        // The media's handler (the first one met, in mdia); the one in minf names the data.
        std::vector<std::uint8_t> b;
        if (!Body(box, &b, 12)) return false;
        track->handler = Big32(b.data() + 8);
        return true;
      }
      if (t == Type("dref")) return DataReferences(box, track);
      if (t == Type("stsd")) return SampleDescriptions(box, track);
      if (t == Type("stsz") || t == Type("stz2")) return SampleSizes(box, track);
      if (t == Type("stco") || t == Type("co64")) {
        track->chunkOffsets64 = t == Type("co64");
        return TableAt(box, &track->chunkOffsets, "chunk offsets");
      }
      if (t == Type("stsc")) return TableAt(box, &track->samplesPerChunk, "samples per chunk");
      if (t == Type("ctts")) {
        std::uint32_t got = 0;
        const std::uint8_t* p = m_reader.Peek(box.body, 16, &got);
        if (got < 8 || box.end - box.body < 8)
          return Damaged("a composition offset table is cut off");
        if (Big32(p + 4) > 0) {
          if (got < 16 || box.end - box.body < 16)
            return Damaged("a composition offset table is cut off");
          track->hasCompositionOffset = true;
          const std::uint32_t raw = Big32(p + 12);
          track->firstCompositionOffset =
              p[0] == 0 ? std::int64_t{raw} : std::int64_t{static_cast<std::int32_t>(raw)};
        }
        return true;
      }
      if (t == Type("edts") || t == Type("mdia") || t == Type("minf") || t == Type("stbl") ||
          t == Type("dinf")) {
        return ReadTrack(box, track, depth + 1);
      }
      return true;
    });
  }

  bool EditList(const Box& box, Track* track) {
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(box.body, 8, &got);
    if (got < 8 || box.end - box.body < 8) return Damaged("an edit list is cut off");
    const bool v1 = p[0] == 1;
    const std::uint64_t count = Big32(p + 4);
    const std::uint32_t entry = v1 ? 20 : 12;
    if (count > (box.end - box.body - 8) / entry) return Damaged("an edit list is cut off");
    track->hasEdits = true;
    // More than a handful of edits is refused anyway; read no further than that.
    for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 8); ++k) {
      const std::uint8_t* e = m_reader.Peek(box.body + 8 + k * entry, entry, &got);
      if (got < entry) return ReadFailed();
      Edit edit;
      if (v1) {
        edit.duration = Big64(e);
        edit.mediaTime = static_cast<std::int64_t>(Big64(e + 8));
        edit.rate = Big32(e + 16);
      } else {
        edit.duration = Big32(e);
        edit.mediaTime = static_cast<std::int32_t>(Big32(e + 4));
        edit.rate = Big32(e + 8);
      }
      track->edits.push_back(edit);
    }
    track->editCount = count;
    return true;
  }

  bool DataReferences(const Box& box, Track* track) {
    if (box.end - box.body < 8) return Damaged("a data reference box is cut off");
    // Every entry must say "in this file" (flag 1); an alias or URL to elsewhere would put the
    // samples in another file, which a rewrite of this one cannot reach.
    return Children(box.body + 8, box.end, [&](const Box& entry) {
      std::uint32_t n = 0;
      const std::uint8_t* e = m_reader.Peek(entry.body, 4, &n);
      if (n < 4 || entry.end - entry.body < 4) return Damaged("a data reference is cut off");
      if ((e[3] & 1) == 0) track->selfContained = false;
      return true;
    });
  }

  bool SampleDescriptions(const Box& box, Track* track) {
    std::vector<std::uint8_t> b;
    if (!Body(box, &b, 8)) return false;
    track->descriptionOffset = box.offset;
    const std::uint64_t count = Big32(b.data() + 4);
    std::size_t at = 8;
    for (std::uint64_t k = 0; k < count; ++k) {
      if (b.size() - at < 8)
        return Damaged("a sample description is cut off " + AtByte(box.body + at));
      const std::uint32_t size = Big32(b.data() + at);
      const std::uint32_t type = Big32(b.data() + at + 4);
      if (size < 8 || size > b.size() - at) {
        return Damaged("a sample description is cut off " + AtByte(box.body + at));
      }
      track->entryTypes.push_back(type);
      const std::uint8_t* e = b.data() + at;
      if (type == Type("tmcd")) {
        // Behind the 16 bytes every description starts with: 4 reserved, the flags, the time
        // scale, the frame duration and the frames a second.
        if (size < 33)
          return Damaged("a time code description is too short " + AtByte(box.body + at));
        track->timeCode = true;
        track->timeCodeFlagsOffset = box.body + at + 20;
        std::memcpy(track->timeCodeFlags, e + 20, 4);
        track->timeCodeScale = Big32(e + 24);
        track->timeCodeDuration = Big32(e + 28);
        track->timeCodeFrames = e[32];
      } else if (type == Type("mp4v")) {
        // A visual sample entry is 86 bytes before its own boxes; MPEG-4 names its coding in
        // the object type of the elementary stream descriptor.
        int object = -1;
        for (std::size_t q = at + 86; q + 8 <= at + size;) {
          const std::uint32_t inner = Big32(b.data() + q);
          if (inner < 8 || inner > at + size - q) break;
          if (Big32(b.data() + q + 4) == Type("esds"))
            object = ObjectType(b.data() + q + 8, inner - 8);
          q += inner;
        }
        if (IsMpegObjectType(object)) {
          track->mpegVideo = true;
        } else {
          track->otherVideo = true;
        }
      } else if (IsMpegVideoEntry(type)) {
        track->mpegVideo = true;
      } else {
        track->otherVideo = true;
      }
      at += size;
    }
    if (track->otherVideo) track->mpegVideo = false;
    return true;
  }

  bool SampleSizes(const Box& box, Track* track) {
    if (box.type == Type("stz2")) {
      track->compactSizes = true;
      return true;
    }
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(box.body, 12, &got);
    if (got < 12 || box.end - box.body < 12) return Damaged("a sample size table is cut off");
    track->fixedSampleSize = Big32(p + 4);
    track->sampleSizes.count = Big32(p + 8);
    track->sampleSizes.offset = box.body + 12;
    track->sampleSizes.present = true;
    if (track->fixedSampleSize == 0 && track->sampleSizes.count > (box.end - box.body - 12) / 4) {
      return Damaged("a sample size table is cut off " + AtByte(box.offset));
    }
    return true;
  }

  // A table of chunk offsets or of samples per chunk: a full box header, a count, the entries.
  bool TableAt(const Box& box, SampleTable* table, const char* what) {
    constexpr std::uint32_t head = 8;
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(box.body, head, &got);
    if (got < head || box.end - box.body < head)
      return Damaged(std::string("a table of ") + what + " is cut off");
    table->count = Big32(p + 4);
    table->offset = box.body + head;
    table->present = true;
    const std::uint64_t entry = box.type == Type("co64") ? 8 : box.type == Type("stsc") ? 12 : 4;
    if (table->count > (box.end - box.body - head) / entry) {
      return Damaged(std::string("a table of ") + what + " is cut off " + AtByte(box.offset));
    }
    return true;
  }

  std::string m_name = "QuickTime file";
  std::vector<Track> m_tracks;

 private:
  CFileReader& m_reader;
  ViewFailure* m_failure;
  std::string* m_reason;
};

// Reads entries of a sample table front to back, a piece at a time, so that a table of millions
// of entries costs no more memory than a small one.
class CTableCursor {
 public:
  void Begin(const CStreamFile* file, const SampleTable& table, std::uint32_t entrySize) {
    m_file = file;
    m_table = table;
    m_entry = entrySize;
    m_first = 0;
    m_held = 0;
    m_bytes.resize(kTableBytes - kTableBytes % entrySize);
  }
  // The entry at index; nullptr when it cannot be read.
  const std::uint8_t* At(std::uint64_t index) {
    if (index >= m_table.count) return nullptr;
    if (index < m_first || index >= m_first + m_held) {
      const std::uint64_t fit = m_bytes.size() / m_entry;
      m_first = index;
      m_held = std::min<std::uint64_t>(fit, m_table.count - index);
      const std::uint64_t offset = m_table.offset + index * m_entry;
      const auto want = static_cast<std::uint32_t>(m_held * m_entry);
      if (m_file->ReadAt(offset, m_bytes.data(), want) != want) {
        m_held = 0;
        return nullptr;
      }
    }
    return m_bytes.data() + (index - m_first) * m_entry;
  }

 private:
  const CStreamFile* m_file = nullptr;
  SampleTable m_table;
  std::uint32_t m_entry = 4;
  std::uint64_t m_first = 0, m_held = 0;
  std::vector<std::uint8_t> m_bytes;
};

// Whether the chunk offsets never go back; false where the table cannot be read.
bool ChunksInOrder(const CStreamFile* file, const SampleTable& table, bool wide) {
  CTableCursor chunks;
  chunks.Begin(file, table, wide ? 8 : 4);
  std::uint64_t last = 0;
  for (std::uint64_t k = 0; k < table.count; ++k) {
    const std::uint8_t* c = chunks.At(k);
    if (c == nullptr) return false;
    const std::uint64_t offset = wide ? Big64(c) : Big32(c);
    if (offset < last) return false;
    last = offset;
  }
  return true;
}

class CQuickTimeDemuxer : public CDemuxer {
 public:
  CQuickTimeDemuxer(CFileReader& reader, const QuickTimeMovie& movie)
      : CDemuxer(reader), m_movie(movie) {
    m_sizes.Begin(reader.File(), movie.sampleSizes, 4);
    m_chunks.Begin(reader.File(), movie.chunkOffsets, movie.chunkOffsets64 ? 8 : 4);
    m_perChunk.Begin(reader.File(), movie.samplesPerChunk, 12);
  }
  // Begun at a chunk further on, the samples of the chunks before it counted: the time code
  // track's fields were handed on by the walk from the start.
  CQuickTimeDemuxer(CFileReader& reader, const QuickTimeMovie& movie, std::uint64_t chunk,
                    std::uint64_t samples)
      : CQuickTimeDemuxer(reader, movie) {
    m_fieldsGiven = true;
    m_chunk = chunk;
    m_sample = samples;
  }

  std::uint64_t FilePosition() const override { return m_position; }

  DemuxStep Step(CPayloadSink& sink) override {
    if (!m_fieldsGiven) {
      m_fieldsGiven = true;
      for (const ContainerField& field : m_movie.fields) sink.TimeCodeField(field);
    }
    if (m_left == 0) {
      const DemuxStep next = NextChunk();
      if (next != DemuxStep::More || m_left == 0) return next;
    }
    const std::uint64_t take = std::min(m_left, kStepBytes);
    if (!sink.PayloadRun(m_movie.trackId, m_reader, m_at, take)) return ReadFailed(m_at);
    m_at += take;
    m_left -= take;
    m_position = m_at;
    return DemuxStep::More;
  }

 private:
  DemuxStep Damage(const std::string& what) {
    return Fail(ViewFailure::Damaged, m_position, "damaged " + m_movie.name + ": " + what);
  }

  DemuxStep NextChunk() {
    const QuickTimeMovie& m = m_movie;
    if (m_chunk >= m.chunkOffsets.count) {
      if (m_sample != m.sampleCount) {
        return Damage("its sample tables disagree: the chunks hold " + std::to_string(m_sample) +
                      " of the video track's " + std::to_string(m.sampleCount) + " samples");
      }
      m_position = m_reader.Length();
      return DemuxStep::End;
    }
    // The samples-per-chunk entry in force: the last whose first chunk is not after this one
    // (chunks count from 1 there).
    while (m_nextEntry < m.samplesPerChunk.count) {
      const std::uint8_t* e = m_perChunk.At(m_nextEntry);
      if (e == nullptr) return ReadFailed(m_position);
      const std::uint64_t first = Big32(e);
      if (first > m_chunk + 1) break;
      if (first <= m_entryFirst && m_nextEntry > 0) {
        return Damage("its samples-per-chunk table is out of order");
      }
      m_entryFirst = first;
      m_perChunkNow = Big32(e + 4);
      ++m_nextEntry;
    }
    if (m_nextEntry == 0) return Damage("its samples-per-chunk table does not begin at chunk 1");
    const std::uint8_t* c = m_chunks.At(m_chunk);
    if (c == nullptr) return ReadFailed(m_position);
    const std::uint64_t offset = m.chunkOffsets64 ? Big64(c) : Big32(c);
    NoteUnit(offset);
    const std::uint64_t samples = m_perChunkNow;
    if (samples > m.sampleCount - m_sample) {
      return Damage("its sample tables disagree: chunk " + std::to_string(m_chunk + 1) +
                    " holds samples beyond the " + std::to_string(m.sampleCount) +
                    " the sizes give");
    }
    std::uint64_t size = 0;
    if (m.fixedSampleSize != 0) {
      size = samples * m.fixedSampleSize;
    } else {
      for (std::uint64_t k = 0; k < samples; ++k) {
        const std::uint8_t* s = m_sizes.At(m_sample + k);
        if (s == nullptr) return ReadFailed(m_position);
        size += Big32(s);
      }
    }
    ++m_chunk;
    m_sample += samples;
    if (size == 0) return DemuxStep::More;
    // Each chunk of the video behind the one before, whole inside one media data box, and apart
    // from the time code sample: then no byte of the file belongs to the video twice, and none
    // of it is anything but video.
    if (offset < m_end) {
      return Refuse("video chunks are not stored in order (chunk " + std::to_string(m_chunk) + " " +
                    AtByte(offset) + " lies before the end of the one before it)");
    }
    // The media data boxes lie in file order, and so do the chunks: the box that holds this
    // chunk is never one before the last chunk's (a file of many small boxes costs no more).
    while (m_box < m.mediaData.size() && m.mediaData[m_box].second < offset) ++m_box;
    const bool inside = m_box < m.mediaData.size() && offset >= m.mediaData[m_box].first &&
                        size <= m.mediaData[m_box].second - offset;
    if (!inside) {
      return Damage("video chunk " + std::to_string(m_chunk) + " " + AtByte(offset) +
                    " does not lie inside a media data box (the file may be cut short)");
    }
    if (m.timeCodeSampleSize > 0 && offset < m.timeCodeSample + m.timeCodeSampleSize &&
        m.timeCodeSample < offset + size) {
      return Damage("the time code sample " + AtByte(m.timeCodeSample) +
                    " lies inside the video samples");
    }
    m_at = offset;
    m_left = size;
    m_end = offset + size;
    return DemuxStep::More;
  }

  DemuxStep Refuse(const std::string& what) {
    return Fail(ViewFailure::Refused, m_position, WithArticle(m_movie.name) + " whose " + what);
  }

  const QuickTimeMovie& m_movie;
  CTableCursor m_sizes, m_chunks, m_perChunk;
  bool m_fieldsGiven = false;
  std::uint64_t m_chunk = 0;           // chunks walked
  std::uint64_t m_sample = 0;          // samples walked
  std::uint64_t m_nextEntry = 0;       // the next samples-per-chunk entry
  std::uint64_t m_entryFirst = 0;      // first chunk of the entry in force
  std::uint64_t m_perChunkNow = 0;     // its samples per chunk
  std::uint64_t m_at = 0, m_left = 0;  // the rest of the chunk in hand
  std::uint64_t m_end = 0;             // where the last chunk ended
  std::size_t m_box = 0;               // the first media data box that can hold the next chunk
  std::uint64_t m_position = 0;
};

class CQuickTimeLayout : public CContainerLayout {
 public:
  std::unique_ptr<CDemuxer> MakeDemuxer(CFileReader& reader) const override {
    return std::make_unique<CQuickTimeDemuxer>(reader, m_movie);
  }

  // A walk may begin at any chunk of the video track but the first: the chunk table gives where
  // it lies, and the samples-per-chunk table how many samples the chunks before it hold.
  bool Resumable() const override {
    return m_movie.chunkOffsets.count > 1 && m_movie.chunksInOrder;
  }

  // The samples before the chunk are counted where the view is made (MakeDemuxerAt), once.
  bool FindResume(CFileReader& reader, std::uint64_t from, std::uint64_t* resume) const override {
    std::uint64_t chunk = 0;
    return ChunkFrom(reader.File(), from, &chunk, resume);
  }

  std::unique_ptr<CDemuxer> MakeDemuxerAt(CFileReader& reader,
                                          std::uint64_t resume) const override {
    std::uint64_t chunk = 0, offset = 0, samples = 0;
    if (!ChunkFrom(reader.File(), resume, &chunk, &offset) ||
        !SamplesBefore(reader.File(), chunk, &samples)) {
      // A samples-per-chunk table that the walk from the start would not follow there (or a
      // file changed meanwhile): the view is not begun where it was asked to be, so its walk is
      // not joined to the others, and the file is walked again from the start.
      std::unique_ptr<CDemuxer> demuxer = MakeDemuxer(reader);
      demuxer->m_unsure = true;
      return demuxer;
    }
    return std::make_unique<CQuickTimeDemuxer>(reader, m_movie, chunk, samples);
  }

  QuickTimeMovie m_movie;

 private:
  // The first chunk (after the first) at or after `from`. The chunks lie in file order, so that
  // the search for the place a view begins and the one for where it was asked to begin find the
  // same chunk, and the walk before meets no chunk at that place before it.
  bool ChunkFrom(const CStreamFile* file, std::uint64_t from, std::uint64_t* chunk,
                 std::uint64_t* offset) const {
    CTableCursor chunks;
    chunks.Begin(file, m_movie.chunkOffsets, m_movie.chunkOffsets64 ? 8 : 4);
    const auto offsetOf = [&](std::uint64_t index, std::uint64_t* at) {
      const std::uint8_t* c = chunks.At(index);
      if (c == nullptr) return false;
      *at = m_movie.chunkOffsets64 ? Big64(c) : Big32(c);
      return true;
    };
    std::uint64_t low = 1, high = m_movie.chunkOffsets.count;
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      std::uint64_t at = 0;
      if (!offsetOf(middle, &at)) return false;
      if (at < from) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low >= m_movie.chunkOffsets.count || !offsetOf(low, offset)) return false;
    *chunk = low;
    return true;
  }

  // The samples of the chunks before `chunk`; false where the table is not one the walk from
  // the start would follow there (it then fails, and the one begun here must not differ).
  bool SamplesBefore(const CStreamFile* file, std::uint64_t chunk, std::uint64_t* samples) const {
    CTableCursor entries;
    entries.Begin(file, m_movie.samplesPerChunk, 12);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < m_movie.samplesPerChunk.count; ++i) {
      const std::uint8_t* e = entries.At(i);
      if (e == nullptr) return false;
      const std::uint64_t first = Big32(e);  // chunks count from 1 here
      const std::uint64_t perChunk = Big32(e + 4);
      if (i == 0 && first != 1) return false;
      if (first > chunk) break;
      std::uint64_t next = chunk + 1;
      if (i + 1 < m_movie.samplesPerChunk.count) {
        const std::uint8_t* f = entries.At(i + 1);
        if (f == nullptr) return false;
        if (Big32(f) <= first) return false;
        next = std::min<std::uint64_t>(next, Big32(f));
      }
      total += (next - first) * perChunk;
      if (total > m_movie.sampleCount) return false;
    }
    *samples = total;
    return true;
  }
};

// The edits of a track as the rule for time codes reads them: at most one leading empty edit
// and then one edit at the normal rate. False when there are more.
bool SimpleEdits(const Track& track, std::uint64_t* empty, std::int64_t* mediaTime) {
  *empty = 0;
  *mediaTime = 0;
  std::size_t k = 0;
  if (k < track.edits.size() && track.edits[k].mediaTime == -1) *empty = track.edits[k++].duration;
  if (k < track.edits.size()) {
    if (track.edits[k].rate != 0x10000 || track.edits[k].mediaTime < 0) return false;
    *mediaTime = track.edits[k++].mediaTime;
  }
  return k == track.editCount;
}

}  // namespace

std::unique_ptr<CContainerLayout> ReadQuickTimeLayout(CFileReader& reader,
                                                      const ContainerInfo& info,
                                                      ViewFailure* failure, std::string* reason) {
  auto layout = std::make_unique<CQuickTimeLayout>();
  QuickTimeMovie& movie = layout->m_movie;
  CMovieReader parse(reader, failure, reason);
  parse.m_name = info.name;
  movie.name = info.name;
  if (!parse.ReadFile(&movie)) return nullptr;

  const Track* video = nullptr;
  const Track* timeCode = nullptr;
  int mpegTracks = 0, timeCodeTracks = 0;
  bool otherVideo = false;
  for (const Track& track : parse.m_tracks) {
    if (track.handler == Type("vide") && track.mpegVideo) {
      ++mpegTracks;
      if (video == nullptr) video = &track;
    } else if (track.handler == Type("vide")) {
      otherVideo = true;
    } else if (track.handler == Type("tmcd") || track.timeCode) {
      ++timeCodeTracks;
      if (timeCode == nullptr) timeCode = &track;
    }
  }
  if (video == nullptr) {
    *failure = ViewFailure::NoVideo;
    *reason = WithArticle(info.name) +
              (otherVideo ? " whose video is not MPEG-1/2 video" : " without a video track");
    return nullptr;
  }
  if (mpegTracks > 1) {
    parse.Refused("with " + std::to_string(mpegTracks) +
                  " MPEG-1/2 video tracks: which one its "
                  "time code belongs to is not said");
    return nullptr;
  }
  if (timeCodeTracks > 1) {
    parse.Refused("with " + std::to_string(timeCodeTracks) + " time code tracks");
    return nullptr;
  }
  if (!video->selfContained || (timeCode != nullptr && !timeCode->selfContained)) {
    parse.Refused("whose samples lie in another file (a reference movie)");
    return nullptr;
  }
  if (video->compactSizes) {
    parse.Refused("whose video sample sizes are in a compact table (stz2)");
    return nullptr;
  }
  if (!video->sampleSizes.present || !video->chunkOffsets.present ||
      !video->samplesPerChunk.present) {
    parse.Damaged("the video track's sample tables are missing");
    return nullptr;
  }
  movie.trackId = video->id;
  movie.sampleCount = video->sampleSizes.count;
  movie.fixedSampleSize = video->fixedSampleSize;
  movie.sampleSizes = {video->sampleSizes.offset, video->sampleSizes.count, true};
  movie.chunkOffsets = {video->chunkOffsets.offset, video->chunkOffsets.count, true};
  movie.chunkOffsets64 = video->chunkOffsets64;
  movie.chunksInOrder = ChunksInOrder(reader.File(), movie.chunkOffsets, movie.chunkOffsets64);
  movie.samplesPerChunk = {video->samplesPerChunk.offset, video->samplesPerChunk.count, true};
  layout->description = info.name + ", video track " + std::to_string(video->id);
  layout->timeCodes.holds = true;

  if (timeCode != nullptr) {
    const Track& tc = *timeCode;
    if (!tc.timeCode) {
      parse.Damaged("its time code track has no time code description");
      return nullptr;
    }
    if (tc.entryTypes.size() != 1) {
      parse.Refused("whose time code track has " + std::to_string(tc.entryTypes.size()) +
                    " sample descriptions");
      return nullptr;
    }
    const std::uint32_t flags = Big32(tc.timeCodeFlags);
    if ((flags & 0x8) != 0) {
      parse.Refused("whose time code track is a counter, not a time code");
      return nullptr;
    }
    if (!tc.sampleSizes.present || !tc.chunkOffsets.present || !tc.samplesPerChunk.present ||
        tc.chunkOffsets.count == 0 || tc.samplesPerChunk.count == 0) {
      parse.Damaged("the time code track's sample tables are missing");
      return nullptr;
    }
    if (tc.sampleSizes.count != 1) {
      parse.Refused("whose time code track holds " + std::to_string(tc.sampleSizes.count) +
                    " samples (time codes that jump)");
      return nullptr;
    }
    std::uint32_t size = tc.fixedSampleSize;
    std::uint32_t got = 0;
    if (size == 0) {
      const std::uint8_t* s = reader.Peek(tc.sampleSizes.offset, 4, &got);
      if (got < 4) {
        parse.ReadFailed();
        return nullptr;
      }
      size = Big32(s);
    }
    if (size != 4) {
      parse.Refused("whose time code sample is " + std::to_string(size) +
                    " bytes long, not a 4-byte frame count");
      return nullptr;
    }
    const std::uint8_t* e = reader.Peek(tc.samplesPerChunk.offset, 12, &got);
    if (got < 12 || Big32(e) != 1 || Big32(e + 4) == 0) {
      parse.Damaged("the time code track's samples-per-chunk table does not begin at chunk 1");
      return nullptr;
    }
    const std::uint8_t* c = reader.Peek(tc.chunkOffsets.offset, tc.chunkOffsets64 ? 8 : 4, &got);
    if (got < (tc.chunkOffsets64 ? 8u : 4u)) {
      parse.ReadFailed();
      return nullptr;
    }
    const std::uint64_t at = tc.chunkOffsets64 ? Big64(c) : Big32(c);
    bool inside = false;
    for (const auto& range : movie.mediaData) {
      inside = inside || (at >= range.first && at <= range.second && range.second - at >= 4);
    }
    if (!inside) {
      parse.Damaged("its time code sample " + AtByte(at) + " does not lie inside a media data box");
      return nullptr;
    }
    const std::uint8_t* sample = reader.Peek(at, 4, &got);
    if (got < 4) {
      parse.ReadFailed();
      return nullptr;
    }
    // The time code applies from the start of the movie, as the video does: an edit list that
    // starts one of them later, or skips into either, would move them apart.
    std::uint64_t videoEmpty = 0, codeEmpty = 0;
    std::int64_t videoTime = 0, codeTime = 0;
    const bool simple =
        SimpleEdits(*video, &videoEmpty, &videoTime) && SimpleEdits(tc, &codeEmpty, &codeTime);
    const std::int64_t firstShown = video->hasCompositionOffset ? video->firstCompositionOffset : 0;
    const char* how = nullptr;
    if (!simple) {
      how = "more edits than one, or one at another rate";
    } else if (videoEmpty != codeEmpty) {
      how = videoEmpty > codeEmpty ? "the video starts later than its time code"
                                   : "the time code starts later than the video";
    } else if (codeTime != 0) {
      how = "the time code track's edit skips into its sample";
    } else if (video->hasEdits && videoTime != firstShown) {
      how = "the video track's edit skips pictures or shows one twice";
    }
    if (how != nullptr) {
      parse.Refused(std::string("whose edit lists move the time code track against the video (") +
                    how + ")");
      return nullptr;
    }
    movie.timeCodeSample = at;
    movie.timeCodeSampleSize = 4;

    ContainerField count;
    count.kind = ContainerFieldKind::FrameCount32;
    count.source = ContainerSource::TimeCodeTrack;
    count.offset = at;
    std::memcpy(count.bytes, sample, 4);
    count.base = tc.timeCodeFrames;
    ContainerField flag = count;
    flag.kind = ContainerFieldKind::DropFlag32;
    flag.offset = tc.timeCodeFlagsOffset;
    std::memcpy(flag.bytes, tc.timeCodeFlags, 4);
    movie.fields = {count, flag};

    ContainerTimeCode found;
    found.source = ContainerSource::TimeCodeTrack;
    found.frame = Big32(sample);
    found.base = tc.timeCodeFrames;
    found.dropFrame = (flags & 1) != 0;
    layout->timeCodes.set.push_back(found);
    layout->description += ", time code track " + std::to_string(tc.id);
  }

  // The first sample must begin as MPEG-1/2 video does; MPEG-4 video in an entry of another
  // name would hold start codes of its own that mean something else.
  if (movie.sampleCount > 0) {
    CQuickTimeDemuxer first(reader, movie);
    class CHead : public CPayloadSink {
     public:
      void Payload(std::uint32_t, const std::uint8_t* data, std::uint32_t n,
                   std::uint64_t) override {
        const std::size_t room = SEQUENCE_HEADER_CHECK_BYTES -
                                 std::min(bytes.size(), std::size_t{SEQUENCE_HEADER_CHECK_BYTES});
        bytes.insert(bytes.end(), data, data + std::min<std::size_t>(n, room));
      }
      std::vector<std::uint8_t> bytes;
    } head;
    DemuxStep step = DemuxStep::More;
    while (step == DemuxStep::More && head.bytes.size() < SEQUENCE_HEADER_CHECK_BYTES) {
      step = first.Step(head);
    }
    if (step == DemuxStep::Failed) {
      *failure = first.m_failure;
      *reason = first.m_reason;
      return nullptr;
    }
    // A sequence header, or (in a stream cut without one) a GOP header, which MPEG-4 video
    // never begins with.
    const std::vector<std::uint8_t>& b = head.bytes;
    const bool sequence = b.size() >= SEQUENCE_HEADER_CHECK_BYTES && IsSequenceHeader(b.data());
    const bool gop = b.size() >= 4 && IsStartCodePrefix(b.data()) && b[3] == MPEG_GOP_HEADER;
    if (!sequence && !gop) {
      *failure = ViewFailure::NoVideo;
      *reason = WithArticle(info.name) +
                " whose video track does not begin with an MPEG-1/2 sequence header";
      return nullptr;
    }
  }
  return layout;
}
