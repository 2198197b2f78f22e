// MXF files: KLV packets (a 16-byte key, a BER length, the value) one after another, in
// partitions. The video is the value of each picture essence element of the one MPEG-1/2
// picture track (the generic container's MPEG picture item, or D-10's), in order, frame-wrapped
// (one element a frame) or clip-wrapped (one element the clip); partition packs, the primer
// pack, header metadata, index table segments, the random index pack, fill and system items
// are never searched for start codes, however their bytes look.
//
// The container's own time codes, each a field a rewrite sets:
//  - the StartTimecode (a 64-bit frame count at the RoundedTimecodeBase) and DropFrame of the
//    timecode component of the material package's and the file source package's time code
//    tracks, in every copy of the header metadata (header, body and footer partitions). The
//    local tags of a set are found through the copy's primer pack, never by position: writers
//    order and number them as they like. A physical (tape) source package tells where the
//    material came from: its time code is left as it is.
//  - the SMPTE 12M time code label of each content package's system item (SMPTE 385M/331M),
//    the label of that frame; its continuity count stays.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "container/container_layout.h"
#include "container/mpeg_system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A set of header metadata larger than this is not read (only descriptive metadata would be).
constexpr std::uint64_t kMaxSet = 256 * 1024;
// Bytes of video handed on by one step.
constexpr std::uint64_t kStepBytes = 64 * 1024;
// A copy of the header metadata larger than this is not read: its sets are held in memory
// until it is whole, and the first copy must end within the first VIEW_SEARCH_BYTES anyway.
constexpr std::uint64_t kMaxHeaderMetadata = VIEW_SEARCH_BYTES;

std::uint64_t Big(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// A key pattern of 32 hex digits, '.' for a digit that may be anything, made into bytes and a
// mask when the program is built: keys are matched against several of them at every packet of the
// file.
struct KeyPattern {
  std::uint8_t bytes[16] = {};
  std::uint8_t mask[16] = {};
  explicit constexpr KeyPattern(const char* pattern) {
    for (int i = 0; i < 32; ++i) {
      const char c = pattern[i];
      if (c == '.') continue;
      const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
      const int shift = i % 2 == 0 ? 4 : 0;
      bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | digit << shift);
      mask[i / 2] = static_cast<std::uint8_t>(mask[i / 2] | 0x0F << shift);
    }
  }
};

template <KeyPattern pattern>
bool Matches(const std::uint8_t* key) {
  for (int i = 0; i < 16; ++i) {
    if ((key[i] & pattern.mask[i]) != pattern.bytes[i]) return false;
  }
  return true;
}

bool IsKey(const std::uint8_t* key) {
  return key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34;
}
bool IsPartitionPack(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34020501010d01020101......")>(k) && k[13] >= 0x02 &&
         k[13] <= 0x04;
}
bool IsPrimerPack(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34020501010d01020101050100")>(k);
}
// Structural and descriptive header metadata and dark sets: every local set but an index table
// segment.
bool IsMetadataSet(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b340253....................")>(k) &&
         !Matches<KeyPattern("060e2b34025301010d01020101100100")>(k);
}
bool IsStructuralSet(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34025301010d0101010101....")>(k);
}
bool IsFill(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34010101..0301021001......")>(k);
}
// The system metadata pack of a content package's system item, SDTI-CP compatible (SMPTE 385M),
// and the generic container's own system items (SMPTE 405M).
bool IsSystemMetadataPack(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34020501010d01030104010100")>(k);
}
bool IsGenericSystemItem(const std::uint8_t* k) {
  return k[4] == 0x02 && Matches<KeyPattern("060e2b34........0d01030114......")>(k);
}
// Anything of the generic container: essence elements, system items, encrypted triplets.
bool IsContainerItem(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34........0d010301........")>(k);
}
bool IsEncrypted(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b340204010.0d010301027e0100")>(k);
}
// An essence element: the item type in byte 12, the element's count, type and number after it.
bool IsEssenceElement(const std::uint8_t* k) {
  return Matches<KeyPattern("060e2b34010201..0d010301........")>(k);
}
// An MPEG picture element: the generic container's MPEG picture item (frame-, clip- or
// custom-wrapped), or D-10's picture element.
bool IsMpegPictureElement(const std::uint8_t* k) {
  return IsEssenceElement(k) &&
         ((k[12] == 0x15 && k[14] >= 0x05 && k[14] <= 0x07) || (k[12] == 0x05 && k[14] == 0x01));
}
bool IsPictureElement(const std::uint8_t* k) {
  return IsEssenceElement(k) && (k[12] == 0x05 || k[12] == 0x15);
}
std::uint32_t TrackNumberOf(const std::uint8_t* k) {
  return static_cast<std::uint32_t>(Big(k + 12, 4));
}
// SMPTE 436M ancillary data (0x02) and VBI lines (0x01) in the generic container's data item.
bool IsAncillaryData(const std::uint8_t* k) {
  return IsEssenceElement(k) && k[12] == 0x17 && (k[14] == 0x01 || k[14] == 0x02);
}

// ---- header metadata -------------------------------------------------------------------------

enum class Property {
  InstanceUID,
  PackageUID,
  Tracks,
  Descriptor,
  TrackID,
  TrackNumber,
  Origin,
  Sequence,
  DataDefinition,
  StructuralComponents,
  StartTimecode,
  RoundedTimecodeBase,
  DropFrame,
  StartPosition,
  SubDescriptors,
  LinkedTrackID,
  EssenceContainer,
  PictureEssenceCoding,
  LinkedPackageUID,
  Unknown,
};

// A property by the UL the primer gives its local tag: bytes 8 to 15 (the version byte and
// what comes before it are the same for every one).
Property PropertyOf(const std::uint8_t* ul) {
  struct Known {
    std::uint8_t tail[8];
    Property property;
  };
  static const Known kKnown[] = {
      {{0x01, 0x01, 0x15, 0x02, 0, 0, 0, 0}, Property::InstanceUID},
      {{0x01, 0x01, 0x15, 0x10, 0, 0, 0, 0}, Property::PackageUID},
      {{0x06, 0x01, 0x01, 0x04, 0x06, 0x05, 0, 0}, Property::Tracks},
      {{0x06, 0x01, 0x01, 0x04, 0x02, 0x03, 0, 0}, Property::Descriptor},
      {{0x01, 0x07, 0x01, 0x01, 0, 0, 0, 0}, Property::TrackID},
      {{0x01, 0x04, 0x01, 0x03, 0, 0, 0, 0}, Property::TrackNumber},
      {{0x07, 0x02, 0x01, 0x03, 0x01, 0x03, 0, 0}, Property::Origin},
      {{0x06, 0x01, 0x01, 0x04, 0x02, 0x04, 0, 0}, Property::Sequence},
      {{0x04, 0x07, 0x01, 0x00, 0, 0, 0, 0}, Property::DataDefinition},
      {{0x06, 0x01, 0x01, 0x04, 0x06, 0x09, 0, 0}, Property::StructuralComponents},
      {{0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0, 0}, Property::StartTimecode},
      {{0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0, 0}, Property::RoundedTimecodeBase},
      {{0x04, 0x04, 0x01, 0x01, 0x05, 0x00, 0, 0}, Property::DropFrame},
      {{0x07, 0x02, 0x01, 0x03, 0x01, 0x04, 0, 0}, Property::StartPosition},
      {{0x06, 0x01, 0x01, 0x04, 0x06, 0x0B, 0, 0}, Property::SubDescriptors},
      {{0x06, 0x01, 0x01, 0x03, 0x05, 0, 0, 0}, Property::LinkedTrackID},
      {{0x06, 0x01, 0x01, 0x04, 0x01, 0x02, 0, 0}, Property::EssenceContainer},
      {{0x04, 0x01, 0x06, 0x01, 0, 0, 0, 0}, Property::PictureEssenceCoding},
      {{0x06, 0x01, 0x01, 0x06, 0x01, 0, 0, 0}, Property::LinkedPackageUID},
  };
  if (!IsKey(ul)) return Property::Unknown;
  for (const Known& known : kKnown) {
    if (std::equal(known.tail, known.tail + 8, ul + 8)) return known.property;
  }
  return Property::Unknown;
}

// The set kinds the rewrite follows: byte 14 of a structural set's key.
enum : std::uint8_t {
  SET_SEQUENCE = 0x0F,
  SET_SOURCE_CLIP = 0x11,
  SET_TIMECODE = 0x14,
  SET_ESSENCE_CONTAINER_DATA = 0x23,
  SET_TAPE_DESCRIPTOR = 0x2E,
  SET_MATERIAL_PACKAGE = 0x36,
  SET_SOURCE_PACKAGE = 0x37,
  SET_EVENT_TRACK = 0x39,
  SET_STATIC_TRACK = 0x3A,
  SET_TRACK = 0x3B,
  SET_MULTIPLE_DESCRIPTOR = 0x44,
  SET_IMPORT_DESCRIPTOR = 0x4A,
};

struct Item {
  std::uint64_t offset = 0;  // of its value in the file
  Bytes value;
  std::uint8_t before[3] = {};  // the three bytes before the value (its length, a tag byte)
};

struct Set {
  std::uint8_t kind = 0;
  std::map<Property, Item> items;

  const Item* Get(Property p) const {
    const auto found = items.find(p);
    return found == items.end() ? nullptr : &found->second;
  }
  std::uint64_t Number(Property p, std::uint64_t otherwise = 0) const {
    const Item* item = Get(p);
    if (item == nullptr || item->value.empty() || item->value.size() > 8) return otherwise;
    return Big(item->value.data(), static_cast<int>(item->value.size()));
  }
  // A batch of 16-byte references: a 4-byte count, a 4-byte item size, the items.
  std::vector<Bytes> References(Property p) const {
    std::vector<Bytes> refs;
    const Item* item = Get(p);
    if (item == nullptr || item->value.size() < 8) return refs;
    const std::uint64_t count = Big(item->value.data(), 4);
    const std::uint64_t size = Big(item->value.data() + 4, 4);
    if (size != 16 || count > (item->value.size() - 8) / 16) return refs;
    for (std::uint64_t k = 0; k < count; ++k) {
      refs.emplace_back(item->value.begin() + static_cast<std::ptrdiff_t>(8 + 16 * k),
                        item->value.begin() + static_cast<std::ptrdiff_t>(8 + 16 * k + 16));
    }
    return refs;
  }
  Bytes Reference(Property p) const {
    const Item* item = Get(p);
    return item != nullptr && item->value.size() == 16 ? item->value : Bytes();
  }
};

// What one copy of the header metadata comes to.
struct CopyResult {
  std::vector<ContainerField> fields;
  ContainerTimeCodes timeCodes;
  std::vector<std::uint32_t> mpegTrackNumbers;  // of the file source package's MPEG picture tracks
  std::vector<std::uint32_t> trackIds;          // and their track IDs
  std::string refusal;                          // why the file cannot be rewritten, or empty
};

class CMetadataCopy {
 public:
  // The primer pack's value: a batch of 18-byte items, a local tag and its UL.
  bool Primer(const Bytes& value) {
    if (value.size() < 8) return false;
    const std::uint64_t count = Big(value.data(), 4);
    const std::uint64_t size = Big(value.data() + 4, 4);
    if (size != 18 || count > (value.size() - 8) / 18) return false;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint8_t* item = value.data() + 8 + 18 * k;
      m_tags[static_cast<std::uint16_t>(Big(item, 2))] = PropertyOf(item + 2);
    }
    return true;
  }

  // A local set (key, value as read, value's file offset). False when its items do not fit it.
  bool AddSet(const std::uint8_t* key, const Bytes& value, std::uint64_t offset) {
    if (!IsStructuralSet(key)) return true;
    Set set;
    set.kind = key[14];
    Bytes uid;
    for (std::size_t at = 0; at < value.size();) {
      if (value.size() - at < 4) return false;
      const auto tag = static_cast<std::uint16_t>(Big(value.data() + at, 2));
      const std::size_t length = static_cast<std::size_t>(Big(value.data() + at + 2, 2));
      if (length > value.size() - at - 4) return false;
      const auto found = m_tags.find(tag);
      const Property property = found == m_tags.end() ? Property::Unknown : found->second;
      if (property != Property::Unknown) {
        Item item;
        item.offset = offset + at + 4;
        item.value.assign(value.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          value.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(at + 1), 3, item.before);
        set.items[property] = item;
      }
      at += 4 + length;
    }
    const Bytes id = set.Reference(Property::InstanceUID);
    if (id.empty()) return true;  // referred to by nothing
    m_sets[id] = set;
    return true;
  }

  CopyResult Resolve() const;

 private:
  const Set* Find(const Bytes& uid) const {
    const auto found = m_sets.find(uid);
    return found == m_sets.end() ? nullptr : &found->second;
  }
  bool IsMpegPicture(const Set& package, std::uint32_t trackId) const;

  std::map<std::uint16_t, Property> m_tags;
  std::map<Bytes, Set> m_sets;
};

bool IsTimecodeDefinition(const Bytes& ul) {
  return ul.size() == 16 && ul[8] == 0x01 && ul[9] == 0x03 && ul[10] == 0x02 && ul[11] == 0x01;
}
bool IsPictureDefinition(const Bytes& ul) {
  return ul.size() == 16 && ul[8] == 0x01 && ul[9] == 0x03 && ul[10] == 0x02 && ul[11] == 0x02 &&
         ul[12] == 0x01;
}

// A descriptor that says MPEG-1/2 video: its picture coding (MPEG compression, the MPEG-1/2
// family below MPEG-4 visual and H.264), or, without one, an MPEG elementary stream or D-10
// container. A descriptor that says nothing of it is taken at its word too: the first picture
// element tells.
bool SaysMpegVideo(const Set& descriptor) {
  const Item* coding = descriptor.Get(Property::PictureEssenceCoding);
  if (coding != nullptr && coding->value.size() == 16) {
    const Bytes& ul = coding->value;
    return ul[8] == 0x04 && ul[9] == 0x01 && ul[10] == 0x02 && ul[11] == 0x02 && ul[12] == 0x01 &&
           ul[13] < 0x20;
  }
  const Item* container = descriptor.Get(Property::EssenceContainer);
  if (container != nullptr && container->value.size() == 16) {
    const Bytes& ul = container->value;
    if (ul[8] == 0x0D && ul[9] == 0x01 && ul[10] == 0x03 && ul[11] == 0x01 && ul[12] == 0x02) {
      return ul[13] == 0x01 || ul[13] == 0x04;
    }
  }
  return true;
}

bool CMetadataCopy::IsMpegPicture(const Set& package, std::uint32_t trackId) const {
  const Set* descriptor = Find(package.Reference(Property::Descriptor));
  if (descriptor == nullptr) return true;
  if (descriptor->kind != SET_MULTIPLE_DESCRIPTOR) return SaysMpegVideo(*descriptor);
  for (const Bytes& ref : descriptor->References(Property::SubDescriptors)) {
    const Set* sub = Find(ref);
    if (sub != nullptr && sub->Number(Property::LinkedTrackID, trackId) == trackId &&
        sub->Get(Property::LinkedTrackID) != nullptr) {
      return SaysMpegVideo(*sub);
    }
  }
  return true;
}

CopyResult CMetadataCopy::Resolve() const {
  CopyResult result;
  result.timeCodes.holds = true;
  std::set<Bytes> linked;
  for (const auto& [uid, set] : m_sets) {
    if (set.kind == SET_ESSENCE_CONTAINER_DATA) {
      const Item* item = set.Get(Property::LinkedPackageUID);
      if (item != nullptr) linked.insert(item->value);
    }
  }
  for (const auto& [uid, package] : m_sets) {
    if (package.kind != SET_MATERIAL_PACKAGE && package.kind != SET_SOURCE_PACKAGE) continue;
    const Item* packageUid = package.Get(Property::PackageUID);
    ContainerSource source = ContainerSource::MaterialPackage;
    bool physical = false;
    if (package.kind == SET_SOURCE_PACKAGE) {
      const Set* descriptor = Find(package.Reference(Property::Descriptor));
      const bool inFile = packageUid != nullptr && linked.count(packageUid->value) > 0;
      const bool describesFile = descriptor != nullptr && descriptor->kind != SET_TAPE_DESCRIPTOR &&
                                 descriptor->kind != SET_IMPORT_DESCRIPTOR;
      physical = linked.empty() ? !describesFile : !inFile;
      source = ContainerSource::FileSourcePackage;
    }
    for (const Bytes& trackRef : package.References(Property::Tracks)) {
      const Set* track = Find(trackRef);
      if (track == nullptr) continue;
      const Set* segment = Find(track->Reference(Property::Sequence));
      if (segment == nullptr) continue;
      std::vector<const Set*> components;
      Bytes definition;
      if (const Item* d = segment->Get(Property::DataDefinition)) definition = d->value;
      if (segment->kind == SET_SEQUENCE) {
        for (const Bytes& ref : segment->References(Property::StructuralComponents)) {
          components.push_back(Find(ref));
        }
      } else {
        components.push_back(segment);
      }
      const bool anyTimecode = std::any_of(components.begin(), components.end(), [](const Set* c) {
        return c != nullptr && c->kind == SET_TIMECODE;
      });
      if (anyTimecode || IsTimecodeDefinition(definition)) {
        if (components.size() != 1 || components[0] == nullptr ||
            components[0]->kind != SET_TIMECODE) {
          result.refusal = "a time code track with " + std::to_string(components.size()) +
                           " components (a time code that jumps)";
          return result;
        }
        const Set& timecode = *components[0];
        const Item* start = timecode.Get(Property::StartTimecode);
        const Item* base = timecode.Get(Property::RoundedTimecodeBase);
        const Item* drop = timecode.Get(Property::DropFrame);
        if (start == nullptr || start->value.size() != 8 || base == nullptr ||
            base->value.size() != 2 || drop == nullptr || drop->value.size() != 1) {
          result.refusal =
              "a timecode component whose start, frame rate or drop-frame flag is "
              "missing";
          return result;
        }
        const auto frames = static_cast<std::uint32_t>(Big(base->value.data(), 2));
        const std::uint64_t startFrame = Big(start->value.data(), 8);
        const bool dropFrame = drop->value[0] != 0;
        if (physical) {
          result.timeCodes.leftAlone.push_back(
              {"tape source package", startFrame, frames, dropFrame});
          continue;
        }
        if (track->Number(Property::Origin) != 0) {
          result.refusal = "a time code track whose origin is not its first frame";
          return result;
        }
        ContainerField count;
        count.kind = ContainerFieldKind::FrameCount64;
        count.source = source;
        count.offset = start->offset;
        std::copy_n(start->value.begin(), 8, count.bytes);
        count.base = frames;
        ContainerField flag;
        flag.kind = ContainerFieldKind::DropFlagByte;
        flag.source = source;
        flag.offset = drop->offset - 3;
        std::copy_n(drop->before, 3, flag.bytes);
        flag.bytes[3] = drop->value[0];
        flag.base = frames;
        result.fields.push_back(count);
        result.fields.push_back(flag);
        ContainerTimeCode found;
        found.source = source;
        found.frame = startFrame;
        found.base = frames;
        found.dropFrame = dropFrame;
        result.timeCodes.set.push_back(found);
        continue;
      }
      if (!IsPictureDefinition(definition)) continue;
      if (package.kind == SET_MATERIAL_PACKAGE) {
        // The material must begin where the essence does: a material package that starts later
        // into the file would put its time code on another frame than the first GOP header's.
        const Set* clip = components.size() == 1 ? components[0] : nullptr;
        if (components.size() > 1 || track->Number(Property::Origin) != 0 ||
            (clip != nullptr && clip->kind == SET_SOURCE_CLIP &&
             clip->Number(Property::StartPosition) != 0)) {
          result.refusal = "a material package that does not start at the essence's first frame";
          return result;
        }
      } else if (!physical) {
        const auto id = static_cast<std::uint32_t>(track->Number(Property::TrackID));
        if (IsMpegPicture(package, id)) {
          result.mpegTrackNumbers.push_back(
              static_cast<std::uint32_t>(track->Number(Property::TrackNumber)));
          result.trackIds.push_back(id);
        }
      }
    }
  }
  // The material package first, then the file source package, as show names them.
  std::stable_sort(
      result.timeCodes.set.begin(), result.timeCodes.set.end(),
      [](const ContainerTimeCode& a, const ContainerTimeCode& b) { return a.source < b.source; });
  // In the order of the file, so that a walk made again hands them on alike.
  std::sort(result.fields.begin(), result.fields.end(),
            [](const ContainerField& a, const ContainerField& b) { return a.offset < b.offset; });
  return result;
}

// ---- the KLV walk ----------------------------------------------------------------------------

struct Klv {
  std::uint64_t at = 0;
  std::uint8_t key[16] = {};
  std::uint64_t value = 0;  // offset of the value
  std::uint64_t length = 0;
  std::uint64_t End() const { return value + length; }
};

// What the layout learns and the demultiplexer follows.
struct MxfFile {
  std::string name = "MXF file";
  std::uint64_t first = 0;      // the header partition pack
  bool anyTrackNumber = false;  // the track number is 0: the first MPEG picture element's
  std::uint32_t trackNumber = 0;
  // What the first content package showed: a system item before the picture element, and a
  // picture element for each frame. Such a file can be walked from any content package on.
  bool systemItems = false;
  bool frameWrapped = false;
};

// How far from where a walk would begin a content package is looked for.
constexpr std::uint64_t kResumeSearch = 16 * 1024 * 1024;

class CMxfDemuxer : public CDemuxer {
 public:
  CMxfDemuxer(CFileReader& reader, const MxfFile& file)
      : CDemuxer(reader),
        m_next(file.first),
        m_trackNumber(file.trackNumber),
        m_anyTrack(file.anyTrackNumber),
        m_systemItemsExpected(file.systemItems) {}
  // Begun at a content package further on (FindResume): the frames and pictures it counts are
  // its own from there.
  CMxfDemuxer(CFileReader& reader, const MxfFile& file, std::uint64_t resume)
      : CMxfDemuxer(reader, file) {
    m_next = resume;
    m_resumed = true;
  }

  std::uint64_t FilePosition() const override { return m_next; }

  // A step ends with the video it hands on: a walk takes it from the piece of the file the
  // reader holds before the walk through the packets reads on past it.
  DemuxStep Step(CPayloadSink& sink) override {
    if (m_left > 0) return Essence(sink);
    for (int packets = 0; packets < 64; ++packets) {
      Klv klv;
      const DemuxStep read = ReadKlv(&klv);
      if (read != DemuxStep::More) return Finish(sink, read);
      const std::uint64_t pictures = m_picturesMet;
      const DemuxStep step = Packet(sink, klv);
      if (step != DemuxStep::More || m_picturesMet != pictures) return step;
    }
    return DemuxStep::More;
  }

  // What the first copy of the header metadata said, once the walk is past it.
  bool HasFirstCopy() const { return m_copies > 0; }
  const CopyResult& FirstCopy() const { return m_first; }
  bool MetTheVideo() const { return m_picturesMet > 0; }
  bool MetSystemItem() const { return m_systemItems > 0; }
  bool FrameWrapped() const { return m_frameWrapped; }

 private:
  DemuxStep Damage(const std::string& what) {
    return Fail(ViewFailure::Damaged, m_next, "damaged MXF file: " + what);
  }
  DemuxStep Refuse(const std::string& what) {
    return Fail(ViewFailure::Refused, m_next, "an MXF file with " + what);
  }

  DemuxStep ReadKlv(Klv* klv) {
    const std::uint64_t length = m_reader.Length();
    if (m_next >= length) return DemuxStep::End;
    std::uint32_t got = 0;
    const std::uint8_t* p = m_reader.Peek(m_next, 25, &got);
    if (m_reader.Failed()) return ReadFailed(m_next);
    if (got < 4 || !IsKey(p)) {
      const DemuxStep step = EndOrLostSync(m_next, "the KLV sync is lost " + AtByte(m_next));
      if (step == DemuxStep::End) m_next = length;
      return step;
    }
    if (got < 17) return Damage("a KLV key is cut off by the end of the file " + AtByte(m_next));
    klv->at = m_next;
    std::memcpy(klv->key, p, 16);
    const std::uint8_t first = p[16];
    std::uint32_t lengthBytes = 1;
    std::uint64_t value = first;
    if ((first & 0x80) != 0) {
      const std::uint32_t n = first & 0x7F;
      if (n == 0 || n > 8) return Damage("a KLV length of no known form " + AtByte(m_next));
      if (got < 17 + n) return Damage("a KLV length is cut off " + AtByte(m_next));
      value = Big(p + 17, static_cast<int>(n));
      lengthBytes = 1 + n;
    }
    klv->value = m_next + 16 + lengthBytes;
    klv->length = value;
    if (value > length || klv->value > length - value) {
      return Damage("the KLV packet " + AtByte(m_next) + " runs past the end of the file");
    }
    m_next = klv->End();
    return DemuxStep::More;
  }

  // The end of the file: a copy of the header metadata still open is whole where the file ends
  // with it (a random index pack and a footer index are not required), cut off where it ends
  // before the bytes its partition counts.
  DemuxStep Finish(CPayloadSink& sink, DemuxStep step) {
    if (step != DemuxStep::End) return step;
    if (m_inMetadata) {
      if (m_next < m_metadataEnd)
        return Refuse("header metadata that cannot be read whole (cut off)");
      const DemuxStep closed = CloseCopy(sink);
      if (closed != DemuxStep::More) return closed;
    }
    // Counted from a content package further on, the counts are this part's only: the walk
    // from the start judges them where they are not what the first content package promised.
    if (m_resumed) {
      if (!StretchAsPromised()) m_unsure = true;
      return DemuxStep::End;
    }
    if (m_systemItems > 0 && m_frameWrapped && m_systemItems != m_picturesMet) {
      return Refuse(std::to_string(m_systemItems) + " system items for " +
                    std::to_string(m_picturesMet) + " frames, not one for each");
    }
    return DemuxStep::End;
  }

  bool ReadValue(const Klv& klv, Bytes* bytes) {
    bytes->clear();
    return m_reader.ForEachPiece(klv.value, klv.length,
                                 [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t) {
                                   bytes->insert(bytes->end(), data, data + n);
                                 });
  }

  DemuxStep Packet(CPayloadSink& sink, const Klv& klv) {
    const std::uint8_t* key = klv.key;
    if (m_inMetadata) {
      if (klv.at >= m_metadataEnd) {
        const DemuxStep closed = CloseCopy(sink);
        if (closed != DemuxStep::More) return closed;
      } else {
        if (klv.End() > m_metadataEnd && !IsFill(key)) {
          return Refuse("header metadata that cannot be read whole (a set runs past its end " +
                        AtByte(klv.at) + ")");
        }
        // Header metadata is sets and fill: a partition pack or essence inside it means that
        // its partition counts more bytes than it holds, and the essence would not be walked.
        if (IsPartitionPack(key) || IsContainerItem(key)) {
          return Refuse("header metadata that cannot be read whole (its partition counts the " +
                        std::string(IsPartitionPack(key) ? "partition pack" : "essence") + " " +
                        AtByte(klv.at) + " as header metadata)");
        }
        if (IsFill(key) || !IsMetadataSet(key)) return DemuxStep::More;
        if (!IsStructuralSet(key)) return DemuxStep::More;
        if (klv.length > kMaxSet) {
          return Refuse("header metadata that cannot be read whole (a set of " +
                        std::to_string(klv.length) + " bytes " + AtByte(klv.at) + ")");
        }
        Bytes value;
        if (!ReadValue(klv, &value)) return ReadFailed(m_next);
        if (!m_copy.AddSet(key, value, klv.value)) {
          return Refuse(
              "header metadata that cannot be read whole (a set whose items run past "
              "its end " +
              AtByte(klv.at) + ")");
        }
        return DemuxStep::More;
      }
    }
    Watched(klv.at);
    if (IsPartitionPack(key)) {
      Bytes value;
      if (klv.length < 64 || klv.length > 64 * 1024 || !ReadValue(klv, &value)) {
        return m_reader.Failed() ? ReadFailed(m_next)
                                 : Damage("a partition pack " + AtByte(klv.at));
      }
      m_headerBytes = Big(value.data() + 32, 8);
      m_awaitPrimer = m_headerBytes > 0;
      return DemuxStep::More;
    }
    if (IsFill(key)) return DemuxStep::More;
    if (IsPrimerPack(key)) {
      if (!m_awaitPrimer) return DemuxStep::More;  // a primer without header metadata to read
      m_awaitPrimer = false;
      Bytes value;
      if (klv.length > kMaxSet || !ReadValue(klv, &value)) {
        return m_reader.Failed() ? ReadFailed(m_next)
                                 : Refuse(
                                       "header metadata that cannot be read whole (the primer "
                                       "pack " +
                                       AtByte(klv.at) + ")");
      }
      if (m_headerBytes > kMaxHeaderMetadata) {
        return Refuse("header metadata that cannot be read whole (a copy of " +
                      std::to_string(m_headerBytes) + " bytes " + AtByte(klv.at) + ", more than " +
                      std::to_string(kMaxHeaderMetadata >> 20) + " MiB)");
      }
      m_copy = CMetadataCopy();
      if (!m_copy.Primer(value)) {
        return Refuse("header metadata that cannot be read whole (the primer pack " +
                      AtByte(klv.at) + ")");
      }
      m_inMetadata = true;
      m_metadataEnd = klv.at + m_headerBytes;
      if (klv.End() > m_metadataEnd) {
        return Refuse("header metadata that cannot be read whole (shorter than its primer " +
                      AtByte(klv.at) + ")");
      }
      return DemuxStep::More;
    }
    if (m_awaitPrimer && IsMetadataSet(key)) {
      return Refuse("header metadata that cannot be read whole (no primer pack " + AtByte(klv.at) +
                    ")");
    }
    // A package, track or timecode component beyond the bytes its partition counts (a header
    // byte count too small, or 0): a copy that no rewrite would set, which readers may read.
    if (IsStructuralSet(key)) {
      return Refuse("header metadata that cannot be read whole (a set " + AtByte(klv.at) +
                    " beyond the header metadata its partition counts)");
    }
    m_awaitPrimer = false;
    if (IsEncrypted(key)) return Refuse("encrypted essence " + AtByte(klv.at));
    if (IsSystemMetadataPack(key)) return SystemItem(sink, klv);
    if (IsGenericSystemItem(key)) {
      return Refuse(
          "system items of the generic container (SMPTE 405M), whose time codes a "
          "rewrite does not follow " +
          AtByte(klv.at));
    }
    if (IsAncillaryData(key)) return AncillaryData(klv);
    if (IsPictureElement(key)) {
      const bool ours = m_anyTrack
                            ? IsMpegPictureElement(key) &&
                                  (m_picturesMet == 0 ? true : TrackNumberOf(key) == m_trackNumber)
                            : TrackNumberOf(key) == m_trackNumber;
      if (!ours) return DemuxStep::More;
      if (m_anyTrack && m_picturesMet == 0) m_trackNumber = TrackNumberOf(key);
      ++m_picturesMet;
      // An element of the clip (clip-wrapped) or of a frame: frame-wrapped where there are many.
      m_frameWrapped = m_picturesMet > 1 || key[14] == 0x05 || key[12] == 0x05;
      m_at = klv.value;
      m_left = klv.length;
      return Essence(sink);
    }
    return DemuxStep::More;
  }

  // A packet outside header metadata begins at offset: where a walk begun at the content
  // package there takes over, the frames before it are counted, and each of them must have had
  // its system item, as the walk from the start checks at the end of the file.
  void Watched(std::uint64_t offset) {
    const bool hit = m_watchHit;
    NoteUnit(offset);
    if (hit || !m_watchHit) return;
    m_framesAtWatch = m_systemItems;
    if (!StretchAsPromised()) m_unsure = true;
  }

  // A system item for every frame where the first content package had one, else none: only
  // then do the stretches between the places where walks begin add up to a whole file that the
  // walk from the start accepts (a file whose first frame lacks its system item, but not the
  // others, is refused by it).
  bool StretchAsPromised() const {
    return m_systemItems == (m_systemItemsExpected ? m_picturesMet : 0);
  }

  DemuxStep Essence(CPayloadSink& sink) {
    const std::uint64_t take = std::min(m_left, kStepBytes);
    if (take > 0 && !sink.PayloadRun(m_trackNumber, m_reader, m_at, take))
      return ReadFailed(m_next);
    m_at += take;
    m_left -= take;
    return DemuxStep::More;
  }

  // A copy of the header metadata has been read: its time code fields are handed on. Every copy
  // must be one that a rewrite can set.
  DemuxStep CloseCopy(CPayloadSink& sink) {
    m_inMetadata = false;
    CopyResult copy = m_copy.Resolve();
    if (!copy.refusal.empty()) return Refuse(copy.refusal);
    for (const ContainerField& field : copy.fields) sink.TimeCodeField(field);
    if (m_copies++ == 0) m_first = std::move(copy);
    return DemuxStep::More;
  }

  // The system metadata pack: a bitmap, the content package's rate and type, a channel
  // handle, a continuity count, an SMPTE universal label, then the creation and the user date
  // and time stamps of 17 bytes each (a type byte, 0x81 for an SMPTE 12M time code, then the
  // time code's four bytes).
  DemuxStep SystemItem(CPayloadSink& sink, const Klv& klv) {
    const std::uint64_t frame = m_systemItems++;
    if (klv.length < 57) return DemuxStep::More;
    std::uint32_t got = 0;
    const std::uint8_t* v = m_reader.Peek(klv.value, 57, &got);
    if (got < 57)
      return m_reader.Failed() ? ReadFailed(m_next) : Damage("a system item " + AtByte(klv.at));
    struct Stamp {
      std::uint8_t bit;
      std::uint32_t at;
    };
    for (const Stamp stamp : {Stamp{0x20, 23}, Stamp{0x10, 40}}) {
      if ((v[0] & stamp.bit) == 0 || v[stamp.at] != 0x81) continue;
      ContainerField field;
      field.kind = ContainerFieldKind::Smpte12mLabel;
      field.source = ContainerSource::SystemItem;
      field.offset = klv.value + stamp.at + 1;
      std::copy_n(v + stamp.at + 1, 4, field.bytes);
      field.frame = frame;
      sink.TimeCodeField(field);
    }
    return DemuxStep::More;
  }

  // SMPTE 436M: a packet count, then each packet's line, wrapping and sample coding, sample
  // count, and its payload array (a count and an item size of 4 bytes each, then the bytes).
  // Ancillary time code (DID 0x60, SDID 0x60) would keep the old labels beside the new ones;
  // VBI lines may carry a VITC time code that cannot be told from the rest.
  DemuxStep AncillaryData(const Klv& klv) {
    if (klv.key[14] == 0x01) {
      return Refuse(
          "VBI lines (SMPTE 436M), which may carry a time code that the rewrite "
          "would leave stale " +
          AtByte(klv.at));
    }
    Bytes value;
    if (klv.length > kMaxSet || !ReadValue(klv, &value)) {
      return m_reader.Failed() ? ReadFailed(m_next)
                               : Refuse("ancillary data that cannot be read " + AtByte(klv.at));
    }
    const auto bad = [&]() {
      return Refuse("ancillary data that cannot be read (SMPTE 436M) " + AtByte(klv.at));
    };
    if (value.size() < 2) return bad();
    const std::uint64_t packets = Big(value.data(), 2);
    std::size_t at = 2;
    for (std::uint64_t k = 0; k < packets; ++k) {
      if (value.size() - at < 14) return bad();
      const std::uint8_t coding = value[at + 3];
      const std::uint64_t count = Big(value.data() + at + 6, 4);
      const std::uint64_t size = Big(value.data() + at + 10, 4);
      at += 14;
      if (size == 0 || count > (value.size() - at) / size) return bad();
      const std::uint8_t* payload = value.data() + at;
      const std::uint64_t bytes = count * size;
      int did = -1, sdid = -1;
      if (coding >= 10 && bytes >= 4) {
        // 10-bit words, three to a big-endian 32-bit word.
        const std::uint64_t w = Big(payload, 4);
        did = static_cast<int>((w >> 20) & 0xFF);
        sdid = static_cast<int>((w >> 10) & 0xFF);
      } else if (bytes >= 2) {
        did = payload[0];
        sdid = payload[1];
      }
      if (did == 0x60 && sdid == 0x60) {
        return Refuse(
            "a time code in its ancillary data (SMPTE 436M), which the rewrite would "
            "leave stale " +
            AtByte(klv.at));
      }
      at += static_cast<std::size_t>(bytes);
    }
    return DemuxStep::More;
  }

  std::uint64_t m_next;
  std::uint32_t m_trackNumber;
  bool m_anyTrack;
  bool m_systemItemsExpected;
  bool m_resumed = false;
  std::uint64_t m_at = 0, m_left = 0;  // the rest of the essence element in hand
  // Header metadata: a partition pack announces it, the primer pack opens it.
  std::uint64_t m_headerBytes = 0;
  bool m_awaitPrimer = false;
  bool m_inMetadata = false;
  std::uint64_t m_metadataEnd = 0;
  CMetadataCopy m_copy;
  std::uint32_t m_copies = 0;
  CopyResult m_first;
  std::uint64_t m_systemItems = 0;
  std::uint64_t m_picturesMet = 0;
  bool m_frameWrapped = false;
};

class CMxfLayout : public CContainerLayout {
 public:
  std::unique_ptr<CDemuxer> MakeDemuxer(CFileReader& reader) const override {
    return std::make_unique<CMxfDemuxer>(reader, m_file);
  }

  // Frame-wrapped essence of a known track: a walk may begin at a content package, its system
  // item where the file has them, else its picture element.
  bool Resumable() const override { return m_file.frameWrapped && !m_file.anyTrackNumber; }

  bool FindResume(CFileReader& reader, std::uint64_t from, std::uint64_t* resume) const override {
    const std::uint64_t length = reader.Length();
    const std::uint64_t end = std::min(length, from + kResumeSearch);
    std::uint64_t at = std::max(from, m_file.first + 1);
    while (at + 17 <= end) {
      const std::uint8_t* data = nullptr;
      std::uint64_t start = 0, pieceEnd = 0;
      if (!reader.Piece(at, &data, &start, &pieceEnd)) return false;
      const std::uint8_t* p = data + (at - start);
      const std::uint8_t* stop = data + (std::min(pieceEnd, end) - start);
      const auto* found = static_cast<const std::uint8_t*>(
          std::memchr(p, 0x06, static_cast<std::size_t>(stop - p)));
      if (found == nullptr) {
        at = std::min(pieceEnd, end);
        continue;
      }
      const std::uint64_t offset = start + static_cast<std::uint64_t>(found - data);
      if (IsPackageStart(reader, offset)) {
        *resume = offset;
        return true;
      }
      at = offset + 1;
    }
    return false;
  }

  std::unique_ptr<CDemuxer> MakeDemuxerAt(CFileReader& reader,
                                          std::uint64_t resume) const override {
    return std::make_unique<CMxfDemuxer>(reader, m_file, resume);
  }

  MxfFile m_file;

 private:
  // A KLV packet that begins a content package at offset, as far as its own bytes and those of
  // the packet after it tell: the walk before checks that its packets meet it there.
  bool IsPackageStart(CFileReader& reader, std::uint64_t offset) const {
    std::uint8_t head[25] = {};
    std::uint32_t got = 0;
    const std::uint8_t* p = reader.Peek(offset, 25, &got);
    if (got < 17) return false;
    std::memcpy(head, p, got);
    const bool package = m_file.systemItems
                             ? IsSystemMetadataPack(head)
                             : IsPictureElement(head) && TrackNumberOf(head) == m_file.trackNumber;
    if (!package) return false;
    std::uint64_t value = head[16];
    std::uint32_t lengthBytes = 1;
    if ((head[16] & 0x80) != 0) {
      const std::uint32_t n = head[16] & 0x7F;
      if (n == 0 || n > 8 || got < 17 + n) return false;
      value = Big(head + 17, static_cast<int>(n));
      lengthBytes = 1 + n;
    }
    const std::uint64_t length = reader.Length();
    const std::uint64_t next = offset + 16 + lengthBytes;
    if (next > length || value > length - next) return false;
    if (next + value == length) return true;
    const std::uint8_t* after = reader.Peek(next + value, 4, &got);
    return got == 4 && IsKey(after);
  }
};

// The operational pattern of the header partition pack (its value's bytes 64 to 79), in words.
std::string PatternName(const Bytes& pack) {
  if (pack.size() < 80) return "";
  const std::uint8_t* op = pack.data() + 64;
  if (!Matches<KeyPattern("060e2b34040101..0d010201........")>(op)) return "";
  if (op[12] == 0x10) return "OP-Atom";
  if (op[12] >= 1 && op[12] <= 3 && op[13] >= 1 && op[13] <= 3) {
    return std::string("OP") + static_cast<char>('0' + op[12]) +
           static_cast<char>('a' + op[13] - 1);
  }
  return "";
}

}  // namespace

std::unique_ptr<CContainerLayout> ReadMxfLayout(CFileReader& reader, const ContainerInfo& info,
                                                ViewFailure* failure, std::string* reason) {
  auto layout = std::make_unique<CMxfLayout>();
  MxfFile& file = layout->m_file;
  file.first = info.syncOffset;
  std::uint32_t got = 0;
  const std::uint8_t* head = reader.Peek(file.first, 17, &got);
  Bytes pack;
  if (got == 17 && (head[16] & 0x80) == 0) {
    const std::uint8_t* p = reader.Peek(file.first + 17, head[16], &got);
    pack.assign(p, p + got);
  } else if (got == 17 && (head[16] & 0x7F) <= 8) {
    const std::uint32_t n = head[16] & 0x7F;
    const std::uint8_t* l = reader.Peek(file.first + 17, n, &got);
    const std::uint64_t length = got == n ? Big(l, static_cast<int>(n)) : 0;
    const std::uint8_t* p =
        reader.Peek(file.first + 17 + n,
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 1024)), &got);
    pack.assign(p, p + got);
  }
  const std::string pattern = PatternName(pack);

  // The walk up to the end of the first copy of the header metadata (and to the first picture
  // element, which must begin as MPEG-1/2 video does), with every picture element taken for now.
  file.anyTrackNumber = true;
  CMxfDemuxer first(reader, file);
  class CFirst : public CPayloadSink {
   public:
    void Payload(std::uint32_t, const std::uint8_t* data, std::uint32_t n, std::uint64_t) override {
      const std::size_t room = SEQUENCE_HEADER_CHECK_BYTES -
                               std::min<std::size_t>(bytes.size(), SEQUENCE_HEADER_CHECK_BYTES);
      bytes.insert(bytes.end(), data, data + std::min<std::size_t>(n, room));
    }
    Bytes bytes;
  } sink;
  DemuxStep step = DemuxStep::More;
  while (step == DemuxStep::More &&
         !(first.HasFirstCopy() && sink.bytes.size() >= SEQUENCE_HEADER_CHECK_BYTES) &&
         first.FilePosition() < info.syncOffset + VIEW_SEARCH_BYTES) {
    step = first.Step(sink);
  }
  if (step == DemuxStep::Failed) {
    *failure = first.m_failure;
    *reason = first.m_reason;
    return nullptr;
  }
  if (!first.HasFirstCopy()) {
    *failure = ViewFailure::Refused;
    *reason =
        "an MXF file with header metadata that cannot be read whole (none in its first "
        "partitions)";
    return nullptr;
  }
  const CopyResult& copy = first.FirstCopy();
  if (copy.mpegTrackNumbers.empty()) {
    *failure = ViewFailure::NoVideo;
    *reason = "an MXF file without an MPEG-1/2 picture track";
    return nullptr;
  }
  if (copy.mpegTrackNumbers.size() > 1) {
    *failure = ViewFailure::Refused;
    *reason = "an MXF file with " + std::to_string(copy.mpegTrackNumbers.size()) +
              " MPEG-1/2 picture tracks: which one its time code belongs to is not said";
    return nullptr;
  }
  const Bytes& b = sink.bytes;
  const bool sequence = b.size() >= SEQUENCE_HEADER_CHECK_BYTES && IsSequenceHeader(b.data());
  const bool gop = b.size() >= 4 && IsStartCodePrefix(b.data()) && b[3] == MPEG_GOP_HEADER;
  if (!sequence && !gop) {
    *failure = ViewFailure::NoVideo;
    *reason = b.empty() ? "an MXF file without MPEG-1/2 video data in its first partitions"
                        : "an MXF file whose picture essence does not begin with an MPEG-1/2 "
                          "sequence header";
    return nullptr;
  }
  file.trackNumber = copy.mpegTrackNumbers[0];
  file.anyTrackNumber = file.trackNumber == 0;
  file.systemItems = first.MetSystemItem();
  file.frameWrapped = first.FrameWrapped();
  layout->timeCodes = copy.timeCodes;
  layout->description = "MXF file" + (pattern.empty() ? std::string() : " (" + pattern + ")") +
                        ", picture track " + std::to_string(copy.trackIds[0]);
  return layout;
}
