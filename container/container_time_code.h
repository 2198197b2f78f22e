// The time codes that MXF and QuickTime files keep beside the GOP headers: a QuickTime time code
// track's sample and flags, the start of an MXF timecode component, the labels of MXF system
// items. A view finds them and hands them on as fields (where they lie, what they hold); the
// rewrite sets each from the same start frame and drop-frame choice as the GOP headers, so
// that every reader of the file reads one start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ContainerFieldKind {
  FrameCount32,   // 4 bytes, a big-endian count of frames from 00:00:00:00 (a time code sample)
  DropFlag32,     // 4 bytes, big-endian flags whose bit 0 marks drop-frame (a time code
                  // sample description); every other bit stays
  FrameCount64,   // 8 bytes, a big-endian count of frames (an MXF StartTimecode)
  DropFlagByte,   // 4 bytes whose last is a boolean 0 or 1 (an MXF DropFrame item, behind its
                  // tag and length, which stay as they are)
  Smpte12mLabel,  // 4 bytes, the BCD time code label of one frame, frames first, drop-frame
                  // in bit 6 of the first byte; the colour frame, field and binary group flags
                  // stay (an MXF system item)
};

// Who keeps the field, for the words that tell of it.
enum class ContainerSource {
  TimeCodeTrack,      // a QuickTime time code track
  MaterialPackage,    // an MXF material package's timecode component
  FileSourcePackage,  // an MXF file source package's timecode component
  SystemItem,         // the system items of an MXF file's content packages
};

const char* ContainerSourceName(ContainerSource source);

struct ContainerField {
  ContainerFieldKind kind = ContainerFieldKind::FrameCount32;
  ContainerSource source = ContainerSource::TimeCodeTrack;
  std::uint64_t offset = 0;    // of its first byte in the file
  std::uint8_t bytes[8] = {};  // as the file holds them (4 or 8 of them)
  // The frames a second it counts at, where the container says (an MXF RoundedTimecodeBase, a
  // QuickTime time code's frames per second); 0 where it does not.
  std::uint32_t base = 0;
  // Smpte12mLabel: which frame it labels, 0 for the first content package.
  std::uint64_t frame = 0;
};

inline std::uint32_t ContainerFieldSize(ContainerFieldKind kind) {
  return kind == ContainerFieldKind::FrameCount64 ? 8 : 4;
}

// What a container's time code reads before a rewrite, one entry for each keeper: a time code
// track, a package's timecode component (of the first copy of the header metadata), the first
// content package's system item.
struct ContainerTimeCode {
  ContainerSource source = ContainerSource::TimeCodeTrack;
  std::uint64_t frame = 0;  // frames from 00:00:00:00 at base
  std::uint32_t base = 0;
  bool dropFrame = false;
  // For a system item, the label as it stands (it may not be a count at all): hours, minutes,
  // seconds and frames.
  int label[4] = {};
};

// A time code that a rewrite leaves as it is and show names: an MXF tape source package's,
// which tells where the material came from.
struct ContainerTimeCodeKept {
  std::string what;  // "tape source package"
  std::uint64_t frame = 0;
  std::uint32_t base = 0;
  bool dropFrame = false;
};

struct ContainerTimeCodes {
  // The container can keep a time code of its own (MXF, QuickTime); false for elementary,
  // program and transport streams.
  bool holds = false;
  std::vector<ContainerTimeCode> set;            // what a rewrite sets
  std::vector<ContainerTimeCodeKept> leftAlone;  // what it leaves
};
