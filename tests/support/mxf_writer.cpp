/*
 * Builds an MXF file in memory around a given elementary stream and notes where the stream's bytes
 * and the time code fields land. WrapMxf appends to one growing buffer in file order: the header
 * partition with its metadata and an index segment, the body partition, the essence frame by
 * frame, and the footer partition. HeaderMetadata fills a CMetadata with sets that refer to each
 * other through the numbers given to Uid and Umid. CMetadata reports field offsets from its own
 * first byte, and WrapMxf adds the buffer's size to them, so metadata must be appended right after
 * it is made.
 */
#include "tests/support/mxf_writer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/movie_writer.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two hex digits a byte. A single digit left at the end is dropped, and std::stoi throws for
// a pair that is no hex number.
Bytes Hex(const char* text) {
  Bytes b;
  for (const char* p = text; p[0] != '\0' && p[1] != '\0'; p += 2) {
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return b;
}

// Writes the low n bytes of v, highest first; anything above them is lost without notice.
void PutBig(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// A KLV packet: the key, the length (the short form below 128, else four bytes, or eight for
// what needs them), the value.
Bytes Klv(const Bytes& key, const Bytes& value, bool longLength = false) {
  Bytes b = key;
  if (longLength) {
    // 0x88 announces eight length bytes and 0x83 below announces three, enough for 16777215. With
    // the 16-byte key, a value starts 17 bytes in after a short length, 20 after 0x83 and 25 after
    // 0x88. A value of 128 bytes gets the length 83 00 00 80.
    b.push_back(0x88);
    PutBig(b, value.size(), 8);
  } else if (value.size() < 128) {
    b.push_back(static_cast<std::uint8_t>(value.size()));
  } else {
    b.push_back(0x83);
    PutBig(b, value.size(), 3);
  }
  Append(b, value);
  return b;
}

const char* kFillKey = "060e2b34010101020301021001000000";

// Fill up to the next multiple of kag from `at`: a key, a 4-byte length, zeros.
Bytes FillTo(std::uint64_t at, std::uint32_t kag) {
  if (kag <= 1 || at % kag == 0) return {};
  // The smallest fill packet is 20 bytes, key and length, so a narrower gap grows by whole KAG
  // steps. With kag 512, position 1000 gets 24 bytes, while position 1010 has a gap of 14 and gets
  // 526.
  std::uint64_t gap = kag - at % kag;
  while (gap < 20) gap += kag;
  Bytes b = Hex(kFillKey);
  b.push_back(0x83);
  PutBig(b, gap - 20, 3);
  b.resize(gap, 0);
  return b;
}

// The properties the sets use, with their ULs and static local tags.
enum Prop {
  // The order here is the order of kProps, which is indexed by these values: a new property needs
  // its row at the same place in the table.
  P_INSTANCE,
  P_PACKAGE_UID,
  P_TRACKS,
  P_DESCRIPTOR,
  P_TRACK_ID,
  P_TRACK_NUMBER,
  P_EDIT_RATE,
  P_ORIGIN,
  P_SEQUENCE,
  P_DATA_DEF,
  P_DURATION,
  P_COMPONENTS,
  P_START_TIMECODE,
  P_BASE,
  P_DROP_FRAME,
  P_START_POSITION,
  P_SOURCE_PACKAGE,
  P_SOURCE_TRACK,
  P_SUB_DESCRIPTORS,
  P_LINKED_TRACK,
  P_ESSENCE_CONTAINER,
  P_CODING,
  P_LINKED_PACKAGE,
  P_BODY_SID,
  P_CONTENT_STORAGE,
  P_PACKAGES,
  P_CONTAINER_DATA,
  P_PATTERN,
  P_CONTAINERS,
  P_SAMPLE_RATE,
  // Sizes kProps and gives the primer its entry count, so it has to stay last.
  P_COUNT,
};

struct PropInfo {
  std::uint16_t tag;
  const char* ul;
};

const PropInfo kProps[P_COUNT] = {
    {0x3C0A, "060e2b34010101010101150200000000"}, {0x4401, "060e2b34010101010101151000000000"},
    {0x4403, "060e2b34010101020601010406050000"}, {0x4701, "060e2b34010101020601010402030000"},
    {0x4801, "060e2b34010101020107010100000000"}, {0x4804, "060e2b34010101020104010300000000"},
    {0x4B01, "060e2b34010101020530040500000000"}, {0x4B02, "060e2b34010101020702010301030000"},
    {0x4803, "060e2b34010101020601010402040000"}, {0x0201, "060e2b34010101020407010000000000"},
    {0x0202, "060e2b34010101020702020101030000"}, {0x1001, "060e2b34010101020601010406090000"},
    {0x1501, "060e2b34010101020702010301050000"}, {0x1502, "060e2b34010101020404010102060000"},
    {0x1503, "060e2b34010101010404010105000000"}, {0x1201, "060e2b34010101020702010301040000"},
    {0x1101, "060e2b34010101020601010301000000"}, {0x1102, "060e2b34010101020601010302000000"},
    {0x3F01, "060e2b340101010406010104060b0000"}, {0x3006, "060e2b34010101050601010305000000"},
    {0x3004, "060e2b34010101020601010401020000"}, {0x3201, "060e2b34010101020401060100000000"},
    {0x2701, "060e2b34010101020601010601000000"}, {0x3F07, "060e2b34010101040103040400000000"},
    {0x3B03, "060e2b34010101020601010402010000"}, {0x1901, "060e2b34010101020601010405010000"},
    {0x1902, "060e2b34010101020601010405020000"}, {0x3B09, "060e2b34010101050102020300000000"},
    {0x3B0A, "060e2b34010101050102021002010000"}, {0x3001, "060e2b34010101010406010100000000"},
};

// Under otherTagOrder these go under dynamic tags, which only the primer gives.
bool Dynamic(Prop p) {
  return p == P_START_TIMECODE || p == P_DROP_FRAME || p == P_BASE || p == P_TRACK_NUMBER;
}

struct Options {
  const MxfOptions& o;
  // The sets and the primer both ask here for a tag, which keeps them in agreement. Under
  // otherTagOrder P_START_TIMECODE, number 12, has the tag 0x800C in place of 0x1501.
  std::uint16_t Tag(Prop p) const {
    return o.otherTagOrder && Dynamic(p) ? static_cast<std::uint16_t>(0x8000 + p) : kProps[p].tag;
  }
};

// Identifiers differ in their last byte alone, so each set needs a number of its own. Packages
// take 1 to 3, tracks 10 to 15, sequences 20 to 25, time code components 30 to 36, clips from 40,
// descriptors from 50. The plan leaves room for three material time code components (30 to 32) and
// two picture tracks.
Bytes Uid(int n) {
  Bytes b = Hex("a0b1c2d3e4f5061728394a5b6c7d8e00");
  b[15] = static_cast<std::uint8_t>(n);
  return b;
}

// A 32-byte package identifier. Source clips and the container data name a package by this value,
// while the content storage lists it by its Uid.
Bytes Umid(int n) {
  Bytes b = Hex("060a2b340101010501010d2013000000");
  Bytes rest = Hex("112233445566778899aabbccddeeff00");
  rest[15] = static_cast<std::uint8_t>(n);
  Append(b, rest);
  return b;
}

// An item count, the item length and the items. The length is fixed at 16, so it suits identifiers
// and ULs but not the 32-byte values of Umid. Two items make 40 bytes.
Bytes Batch(const std::vector<Bytes>& refs) {
  Bytes b;
  PutBig(b, refs.size(), 4);
  PutBig(b, 16, 4);
  for (const Bytes& r : refs) Append(b, r);
  return b;
}

Bytes Number(std::uint64_t v, int n) {
  Bytes b;
  PutBig(b, v, n);
  return b;
}

struct SetItem {
  Prop prop;
  Bytes value;
};

// The metadata being written, with where each set's items land.
class CMetadata {
 public:
  // Keeps a reference to the options, which must outlive this object.
  explicit CMetadata(const MxfOptions& o) : m_o(o) {}

  // A local set of the kind; items in the order given, or the other way round.
  void Set(std::uint8_t kind, std::vector<SetItem> items) {
    // Reversing puts P_INSTANCE last, so a reader cannot count on the items' order.
    if (m_o.otherTagOrder) std::reverse(items.begin(), items.end());
    Bytes value;
    std::vector<std::pair<Prop, std::size_t>> at;
    for (const SetItem& item : items) {
      PutBig(value, Options{m_o}.Tag(item.prop), 2);
      PutBig(value, item.value.size(), 2);
      // Noted after the tag and length are written, so it points at the first byte of the item's
      // value.
      at.push_back({item.prop, value.size()});
      Append(value, item.value);
    }
    Bytes key = Hex("060e2b34025301010d01010101010000");
    // The set keys are alike but for this byte, which tells the kind of set.
    key[14] = kind;
    const Bytes klv = Klv(key, value);
    // Taken before the set is appended, while m_sets.size() is still its start. The difference of
    // the sizes is the key and length, 17 or 20 bytes.
    const std::size_t valueAt = m_sets.size() + (klv.size() - value.size());
    for (const auto& [prop, offset] : at) {
      if (prop == P_START_TIMECODE && kind == 0x14 && m_markFields)
        m_starts.push_back(valueAt + offset);
      if (prop == P_DROP_FRAME && kind == 0x14 && m_markFields) m_drops.push_back(valueAt + offset);
    }
    Append(m_sets, klv);
  }
  // Switched off while the tape package is written, so its time code does not appear among the
  // reported fields.
  void MarkFields(bool mark) { m_markFields = mark; }

  // The primer pack and the sets, with the fields' offsets from the primer's first byte.
  Bytes Bytes_(std::vector<std::uint64_t>* starts, std::vector<std::uint64_t>* drops) const {
    Bytes primer;
    PutBig(primer, P_COUNT, 4);
    // Each entry is 18 bytes, a 2-byte tag and a 16-byte UL. All 30 properties are listed, whether
    // a set uses them or not.
    PutBig(primer, 18, 4);
    for (int p = 0; p < P_COUNT; ++p) {
      PutBig(primer, Options{m_o}.Tag(static_cast<Prop>(p)), 2);
      Append(primer, Hex(kProps[p].ul));
    }
    Bytes out = Klv(Hex("060e2b34020501010d01020101050100"), primer);
    // The sets follow the primer, so their offsets move by its length: 20 + 8 + 30 * 18 = 568
    // bytes. The vectors are added to, not cleared.
    for (const std::size_t s : m_starts) starts->push_back(out.size() + s);
    for (const std::size_t d : m_drops) drops->push_back(out.size() + d);
    Append(out, m_sets);
    return out;
  }

 private:
  const MxfOptions& m_o;
  Bytes m_sets;
  bool m_markFields = true;
  std::vector<std::size_t> m_starts, m_drops;
};

const char* kTimecodeDef = "060e2b34040101010103020101000000";
const char* kPictureDef = "060e2b34040101010103020201000000";

// A time code track with its sequence and component(s).
void TimecodeTrack(CMetadata& m, int track, int sequence, int firstComponent, int components,
                   std::uint64_t frame, bool dropFrame, const MxfOptions& o,
                   std::uint32_t trackId) {
  std::vector<Bytes> refs;
  for (int k = 0; k < components; ++k) refs.push_back(Uid(firstComponent + k));
  // The track names its sequence, and the sequence names its components, by Uid. The edit rate is
  // two 32-bit numbers in one: base 25 gives 25 over 1.
  m.Set(0x3B, {{P_INSTANCE, Uid(track)},
               {P_TRACK_ID, Number(trackId, 4)},
               {P_TRACK_NUMBER, Number(0, 4)},
               {P_EDIT_RATE, Number((std::uint64_t{o.base} << 32) | 1, 8)},
               {P_ORIGIN, Number(0, 8)},
               {P_SEQUENCE, Uid(sequence)}});
  m.Set(0x0F, {{P_INSTANCE, Uid(sequence)},
               {P_DATA_DEF, Hex(kTimecodeDef)},
               {P_DURATION, Number(100, 8)},
               {P_COMPONENTS, Batch(refs)}});
  for (int k = 0; k < components; ++k) {
    // Component k starts 1000 * k frames after the first, so several components in one track have
    // clearly different start time codes.
    m.Set(0x14, {{P_INSTANCE, Uid(firstComponent + k)},
                 {P_DATA_DEF, Hex(kTimecodeDef)},
                 {P_DURATION, Number(100, 8)},
                 {P_START_TIMECODE, Number(frame + 1000 * static_cast<std::uint64_t>(k), 8)},
                 {P_BASE, Number(o.base, 2)},
                 {P_DROP_FRAME, Number(dropFrame ? 1 : 0, 1)}});
  }
}

// These four bytes are also the end of the picture element's key; WrapMxf copies them there, which
// ties the essence to its track.
std::uint32_t PictureTrackNumber(const MxfOptions& o, int k) {
  if (o.pattern == MxfPattern::D10) return 0x05010101;
  return k == 0 ? (o.pattern == MxfPattern::OpAtom ? 0x15010601u : 0x15010501u) : 0x15020502u;
}

Bytes HeaderMetadata(const MxfOptions& o, std::vector<std::uint64_t>* starts,
                     std::vector<std::uint64_t>* drops) {
  CMetadata m(o);
  const Bytes container =
      Hex(o.pattern == MxfPattern::D10      ? "060e2b34040101010d01030102010501"
          : o.pattern == MxfPattern::OpAtom ? "060e2b34040101020d01030102046002"
                                            : "060e2b34040101020d01030102046001");
  // The preface and the content storage, which list the packages.
  std::vector<Bytes> packages = {Uid(1), Uid(2)};
  // The package is listed here and its sets are written near the end under the same condition; the
  // two must stay together.
  if (o.tapePackage) packages.push_back(Uid(3));
  m.Set(0x2F,
        {{P_INSTANCE, Uid(80)},
         {P_CONTENT_STORAGE, Uid(81)},
         {P_PATTERN, Hex(o.pattern == MxfPattern::OpAtom ? "060e2b34040101020d01020110030000"
                                                         : "060e2b34040101010d01020101010900")},
         {P_CONTAINERS, Batch({container})}});
  m.Set(
      0x18,
      {{P_INSTANCE, Uid(81)}, {P_PACKAGES, Batch(packages)}, {P_CONTAINER_DATA, Batch({Uid(70)})}});
  // Material package: a time code track and a picture track from the file package.
  std::vector<Bytes> materialTracks = {Uid(10), Uid(11)};
  m.Set(0x36, {{P_INSTANCE, Uid(1)}, {P_PACKAGE_UID, Umid(1)}, {P_TRACKS, Batch(materialTracks)}});
  // The material package comes first, so the reported start time codes begin with its components,
  // and the file package's single one follows.
  TimecodeTrack(m, 10, 20, 30, o.timecodeComponents, o.timeCodeFrame, o.dropFrame, o, 1);
  m.Set(0x3B, {{P_INSTANCE, Uid(11)},
               {P_TRACK_ID, Number(2, 4)},
               {P_TRACK_NUMBER, Number(0, 4)},
               {P_EDIT_RATE, Number((std::uint64_t{o.base} << 32) | 1, 8)},
               {P_ORIGIN, Number(0, 8)},
               {P_SEQUENCE, Uid(21)}});
  m.Set(0x0F, {{P_INSTANCE, Uid(21)},
               {P_DATA_DEF, Hex(kPictureDef)},
               {P_DURATION, Number(100, 8)},
               {P_COMPONENTS, Batch({Uid(40)})}});
  // The clip leads to track 2 of the file package, its first picture track. With
  // materialStartsLater the material begins at frame 5 of that track, though its time code still
  // starts at timeCodeFrame.
  m.Set(0x11, {{P_INSTANCE, Uid(40)},
               {P_DATA_DEF, Hex(kPictureDef)},
               {P_DURATION, Number(100, 8)},
               {P_START_POSITION, Number(o.materialStartsLater ? 5 : 0, 8)},
               {P_SOURCE_PACKAGE, Umid(2)},
               {P_SOURCE_TRACK, Number(2, 4)}});
  // File source package: a time code track, the picture track(s), the descriptor.
  std::vector<Bytes> fileTracks = {Uid(12), Uid(13)};
  if (o.mpegPictureTracks > 1) fileTracks.push_back(Uid(14));
  m.Set(0x37, {{P_INSTANCE, Uid(2)},
               {P_PACKAGE_UID, Umid(2)},
               {P_TRACKS, Batch(fileTracks)},
               {P_DESCRIPTOR, Uid(50)}});
  // Same start as the material package; component number 33 stays clear of the material's 30 to
  // 32.
  TimecodeTrack(m, 12, 22, 33, 1, o.timeCodeFrame, o.dropFrame, o, 1);
  std::vector<Bytes> subs;
  for (int k = 0; k < o.mpegPictureTracks; ++k) {
    m.Set(0x3B, {{P_INSTANCE, Uid(13 + k)},
                 {P_TRACK_ID, Number(2 + static_cast<std::uint32_t>(k), 4)},
                 {P_TRACK_NUMBER, Number(PictureTrackNumber(o, k), 4)},
                 {P_EDIT_RATE, Number((std::uint64_t{o.base} << 32) | 1, 8)},
                 {P_ORIGIN, Number(0, 8)},
                 {P_SEQUENCE, Uid(23 + k)}});
    m.Set(0x0F, {{P_INSTANCE, Uid(23 + k)},
                 {P_DATA_DEF, Hex(kPictureDef)},
                 {P_DURATION, Number(100, 8)},
                 {P_COMPONENTS, Batch({Uid(41 + k)})}});
    // The clip names track 1 of package 3, the tape's time code track, whether or not tapePackage
    // writes that package.
    m.Set(0x11, {{P_INSTANCE, Uid(41 + k)},
                 {P_DATA_DEF, Hex(kPictureDef)},
                 {P_DURATION, Number(100, 8)},
                 {P_START_POSITION, Number(0, 8)},
                 {P_SOURCE_PACKAGE, Umid(3)},
                 {P_SOURCE_TRACK, Number(1, 4)}});
    subs.push_back(Uid(51 + k));
  }
  // A multiple descriptor even for a single picture track; each sub-descriptor names its track
  // through P_LINKED_TRACK, which repeats the P_TRACK_ID 2 + k from above.
  m.Set(0x44, {{P_INSTANCE, Uid(50)},
               {P_SAMPLE_RATE, Number((std::uint64_t{o.base} << 32) | 1, 8)},
               {P_ESSENCE_CONTAINER, Hex("060e2b34040101030d010301027f0100")},
               {P_SUB_DESCRIPTORS, Batch(subs)}});
  for (int k = 0; k < o.mpegPictureTracks; ++k) {
    m.Set(0x51, {{P_INSTANCE, Uid(51 + k)},
                 {P_LINKED_TRACK, Number(2 + static_cast<std::uint32_t>(k), 4)},
                 {P_SAMPLE_RATE, Number((std::uint64_t{o.base} << 32) | 1, 8)},
                 {P_ESSENCE_CONTAINER, container},
                 {P_CODING, Hex("060e2b34040101030401020201011100")}});
  }
  if (o.tapePackage) {
    m.MarkFields(false);
    m.Set(0x37, {{P_INSTANCE, Uid(3)},
                 {P_PACKAGE_UID, Umid(3)},
                 {P_TRACKS, Batch({Uid(15)})},
                 {P_DESCRIPTOR, Uid(60)}});
    // The tape has its own start frame and never drop-frame, so a reader that took this track by
    // mistake would get a different time code.
    TimecodeTrack(m, 15, 25, 36, 1, o.tapeFrame, false, o, 1);
    m.Set(0x2E, {{P_INSTANCE, Uid(60)}});
    m.MarkFields(true);
  }
  // Ties the file package to body SID 1, the one that the body partition's pack carries.
  m.Set(0x23, {{P_INSTANCE, Uid(70)}, {P_LINKED_PACKAGE, Umid(2)}, {P_BODY_SID, Number(1, 4)}});
  return m.Bytes_(starts, drops);
}

// The pack is always 121 bytes, whatever the numbers in it: a 104-byte value behind 17 bytes of
// key and length. So it can be written again in place once the header byte count is known.
Bytes PartitionPack(std::uint8_t kind, const MxfOptions& o, std::uint64_t self,
                    std::uint64_t headerBytes) {
  Bytes v;
  PutBig(v, 1, 2);
  PutBig(v, 3, 2);
  PutBig(v, o.kag, 4);
  PutBig(v, self, 8);
  PutBig(v, 0, 8);  // previous
  PutBig(v, 0, 8);  // footer
  PutBig(v, headerBytes, 8);
  PutBig(v, 0, 8);  // index bytes
  PutBig(v, 0, 4);
  PutBig(v, 0, 8);
  PutBig(v, kind == 0x03 ? 1 : 0, 4);
  Append(v, Hex(o.pattern == MxfPattern::OpAtom ? "060e2b34040101020d01020110030000"
                                                : "060e2b34040101010d01020101010900"));
  PutBig(v, 1, 4);
  PutBig(v, 16, 4);
  Append(v, Hex("060e2b34040101020d01030102046001"));
  Bytes key = Hex("060e2b34020501010d01020101020400");
  // This byte makes it a header (02), body (03) or footer (04) partition.
  key[13] = kind;
  return Klv(key, v);
}

// An index table segment whose entries hold 00 00 01 B8, as a real one can.
Bytes IndexSegment() {
  Bytes v;
  PutBig(v, 0x3F0A, 2);
  // The item holds the two 4-byte counts and two entries of 11 bytes, 30 in all. Each entry also
  // contains 00 00 01 B3.
  PutBig(v, 8 + 11 * 2, 2);
  PutBig(v, 2, 4);
  PutBig(v, 11, 4);
  const Bytes entry = {0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3};
  Append(v, entry);
  Append(v, entry);
  return Klv(Hex("060e2b34025301010d01020101100100"), v);
}

}  // namespace

// Gives frames, seconds, minutes and hours as BCD bytes, without skipping any numbers for
// drop-frame. Frame 312 at base 25 is 12 seconds and 12 frames: 12 12 00 00. The base must not be
// 0.
std::vector<std::uint8_t> Smpte12mLabel(std::uint64_t frame, std::uint32_t base) {
  const std::uint64_t f = frame % base, s = frame / base % 60, m = frame / base / 60 % 60,
                      h = frame / base / 3600 % 32;
  const auto bcd = [](std::uint64_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
  };
  return {bcd(f), bcd(s), bcd(m), bcd(h)};
}

MxfFile WrapMxf(const std::vector<std::uint8_t>& es, const MxfOptions& o) {
  MxfFile file;
  Bytes& out = file.bytes;
  file.videoOffsets.resize(es.size());
  const auto metadata = [&]() {
    std::vector<std::uint64_t> starts, drops;
    Bytes m = HeaderMetadata(o, &starts, &drops);
    // Offsets are noted against the present end of the buffer, so the caller has to append the
    // returned bytes before anything else.
    for (const std::uint64_t s : starts) file.startTimecodes.push_back(out.size() + s);
    for (const std::uint64_t d : drops) file.dropFrames.push_back(out.size() + d);
    // Thirty bytes less ends the count inside the last set.
    if (o.shortHeaderBytes) return std::make_pair(m, static_cast<std::uint64_t>(m.size() - 30));
    return std::make_pair(m, static_cast<std::uint64_t>(m.size()));
  };
  std::uint64_t headerMetadataAt = 0;
  const auto partition = [&](std::uint8_t kind, bool withMetadata) {
    // The partition pack, fill to the KAG, the metadata and its fill: the header byte count
    // counts from the primer pack to the end of the fill behind the sets.
    const std::uint64_t self = out.size();
    // Written with a header byte count of 0 to hold the place, because the fill behind it depends
    // on where the pack ends. A partition without metadata keeps that 0.
    Append(out, PartitionPack(kind, o, self, 0));
    Append(out, FillTo(out.size(), o.kag));
    if (!withMetadata) return;
    const std::uint64_t at = out.size();
    // Kept for headerBytesOverFrames, which later needs to know where the header's metadata began.
    if (kind == 0x02) headerMetadataAt = at;
    const auto [m, counted] = metadata();
    Append(out, m);
    Append(out, FillTo(out.size(), o.kag));
    // The pack again, with the count.
    std::uint64_t headerBytes = o.shortHeaderBytes ? counted : out.size() - at;
    // The footer still carries its metadata here, but its pack claims to have none.
    if (kind == 0x04 && o.footerCountsNoHeaderBytes) headerBytes = 0;
    const Bytes real = PartitionPack(kind, o, self, headerBytes);
    std::copy(real.begin(), real.end(), out.begin() + static_cast<std::ptrdiff_t>(self));
  };

  partition(0x02, true);
  Append(out, IndexSegment());
  Append(out, FillTo(out.size(), o.kag));
  partition(0x03, o.bodyCopy);

  // Where the frames end.
  std::set<std::uint64_t> ends;
  if (o.pattern == MxfPattern::OpAtom) {
    // One element holds the whole stream, so the loop below runs once, with frame 0 as the last
    // one; the extras tied to frame 1 do not occur.
    ends.insert(es.size());
  } else {
    for (std::uint64_t at = 0, k = 0; at < es.size(); ++k) {
      // Needs frameSizes to be non-empty and not all zero. The last frame takes what is left of
      // the stream.
      at += o.frameSizes[k % o.frameSizes.size()];
      ends.insert(std::min<std::uint64_t>(at, es.size()));
    }
  }
  std::uint64_t from = 0, frame = 0;
  for (const std::uint64_t end : ends) {
    const bool last = end == *ends.rbegin();
    if (o.headerBytesOverFrames > 0 &&
        frame == static_cast<std::uint64_t>(o.headerBytesOverFrames)) {
      // Rewrites the header's pack, at the very start of the file, with a count that runs up to
      // here: it takes in the body partition and the frames already written. A stream with too few
      // frames leaves the pack as it was.
      const Bytes header = PartitionPack(0x02, o, 0, out.size() - headerMetadataAt);
      std::copy(header.begin(), header.end(), out.begin());
    }
    if (o.systemItems && o.pattern != MxfPattern::OpAtom && !(last && o.lastSystemItemMissing) &&
        !(frame == 0 && o.firstSystemItemMissing)) {
      if (o.genericSystemItems) {
        // This item has no time code, so it adds nothing to file.labels.
        Append(out, Klv(Hex("060e2b34025301010d01030114020101"), Bytes(24, 0)));
      } else {
        // Bitmap, rate, type, channel handle, a continuity count that starts at 0x01B8, the
        // label, the creation stamp (absent) and the user stamp: an SMPTE 12M time code.
        Bytes v = {0x5C, 0x04, 0x00, 0x00, 0x00};
        // Behind the three zero bytes above, the first frame's count reads as the start code 00 00
        // 01 B8. The mask lets the count wrap at 16 bits.
        PutBig(v, (0x01B8 + frame) & 0xFFFF, 2);
        Append(v, Hex("060e2b34040101030d010301027f0100"));
        v.resize(v.size() + 17, 0);
        v.push_back(0x81);
        Bytes label = Smpte12mLabel(o.timeCodeFrame + frame, o.base);
        // Bit 6 of the frames byte is the drop-frame flag; the tens of frames need just bits 4 and
        // 5.
        if (o.dropFrame) label[0] |= 0x40;
        // The value is 57 bytes, under 128, so a 16-byte key and one length byte stand before it.
        const std::size_t valueAt = out.size() + 17;
        Append(v, label);
        // The user stamp is 17 bytes, the 0x81 at 40 and 16 from 41 on; the label fills the first
        // four of those and zeros the rest. That is where the 41 below comes from.
        v.resize(57, 0);
        Append(out, Klv(Hex("060e2b34020501010d01030104010100"), v));
        file.labels.push_back(valueAt + 41);
      }
    }
    // Comes ahead of the second frame's picture, so a stream of one frame has none.
    if (o.encrypted && frame == 1) {
      Append(out, Klv(Hex("060e2b34020401070d010301027e0100"), Bytes(40, 0x11)));
    }
    if (o.ancillaryTimeCode && frame == 1) {
      // One packet, line 9, 8-bit luma, the ATC's DID and SDID, a few words.
      Bytes v = {0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00, 0x08};
      // Eight samples of one byte each, which the eight bytes below supply.
      PutBig(v, 8, 4);
      PutBig(v, 1, 4);
      Append(v, {0x60, 0x60, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
      Append(out, Klv(Hex("060e2b34010201010d01030117010201"), v));
    }
    if (o.vbiLines && frame == 1) {
      Append(out, Klv(Hex("060e2b34010201010d01030117010101"), Bytes(30, 0x22)));
    }
    Bytes key = Hex("060e2b34010201010d01030115010501");
    const std::uint32_t number = PictureTrackNumber(o, 0);
    // The last four key bytes become the track number, highest byte first.
    for (int i = 0; i < 4; ++i) key[12 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    const Bytes value(es.begin() + static_cast<std::ptrdiff_t>(from),
                      es.begin() + static_cast<std::ptrdiff_t>(end));
    const Bytes element = Klv(key, value, o.pattern == MxfPattern::OpAtom);
    // The difference of the sizes is the length of the element's header, so the offsets hold for
    // each length form: 17, 20 or 25 bytes.
    const std::size_t valueAt = out.size() + (element.size() - value.size());
    for (std::uint64_t i = from; i < end; ++i) file.videoOffsets[i] = valueAt + (i - from);
    Append(out, element);
    // The second track repeats the same bytes, but videoOffsets keeps pointing at the first copy.
    if (o.mpegPictureTracks > 1) {
      Append(out, Klv(Hex("060e2b34010201010d01030115020502"), value));
    }
    if (o.sound) {
      // Lengths of 120, 127 and 134 bytes in turn: the third passes 127 and so takes the longer
      // length form.
      Append(out,
             Klv(Hex("060e2b34010201010d01030116010301"), FakeStartCodes(120 + frame % 3 * 7)));
    }
    // Fill after each frame's elements makes the next frame, or the footer partition, start on the
    // KAG.
    Append(out, FillTo(out.size(), o.kag));
    from = end;
    ++frame;
  }
  partition(0x04, o.footerCopy);
  if (!o.footerIndexAndRip) return file;
  Append(out, IndexSegment());
  Bytes rip;
  // The pack holds one entry, body SID 0 at offset 0, which is the header partition.
  PutBig(rip, 0, 4);
  PutBig(rip, 0, 8);
  PutBig(rip, out.size() + 4 + 20, 4);
  Append(out, Klv(Hex("060e2b34020501010d01020101110100"), rip));
  return file;
}

}  // namespace sabrel::test
