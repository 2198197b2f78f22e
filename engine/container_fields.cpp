#include "engine/container_fields.h"

#include <algorithm>

#include "engine/drop_frame.h"

namespace {

// SMPTE 12M's four bytes, frames first: a BCD digit pair in each, the drop-frame flag in bit 6 of
// the first. What a label leaves as it is: the colour frame flag (bit 7 of the frames), the
// field or phase flag (bit 7 of the seconds) and the binary group flags (bit 7 of the minutes,
// bits 7 and 6 of the hours).
constexpr std::uint8_t kLabelBits[4] = {0x7F, 0x7F, 0x7F, 0x3F};
constexpr std::uint8_t kDropFrameLabelBit = 0x40;

std::uint8_t Bcd(int value) {
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

int FromBcd(std::uint8_t byte, std::uint8_t tensMask) {
  return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F);
}

// The change of four bytes from offset, with the bits of each that it writes.
void Add(std::uint64_t offset, const std::uint8_t* before, const std::uint8_t* after,
         const std::uint8_t written[4], std::vector<GopChange>* changes) {
  bool differs = false;
  for (int i = 0; i < 4; ++i) differs = differs || ((before[i] ^ after[i]) & written[i]) != 0;
  if (!differs) return;
  GopChange change;
  for (int i = 0; i < 4; ++i) {
    change.offset[i] = offset + static_cast<std::uint64_t>(i);
    change.before[i] = before[i];
    change.after[i] =
        static_cast<std::uint8_t>((before[i] & ~written[i]) | (after[i] & written[i]));
    change.written[i] = written[i];
  }
  change.containerField = true;
  changes->push_back(change);
}

void PutBig(std::uint64_t value, int bytes, std::uint8_t* out) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint32_t TimeCodeBase(double rate) {
  const double nominal = NominalRate(rate);
  for (const std::uint32_t base : {24u, 25u, 30u, 50u, 60u}) {
    if (nominal == static_cast<double>(base)) return base;
  }
  return 0;
}

bool PlanContainerField(const ContainerField& field, const ContainerStart& start,
                        std::vector<GopChange>* changes, std::string* refusal) {
  const std::uint32_t base = TimeCodeBase(start.rate);
  const char* who = ContainerSourceName(field.source);
  if (base == 0) {
    *refusal = std::string("the ") + who + " cannot count the video's frame rate";
    return false;
  }
  if (field.base != 0 && field.base != base) {
    *refusal = std::string("the ") + who + " counts " + std::to_string(field.base) +
               " frames a second, the video " + std::to_string(base);
    return false;
  }
  static const std::uint8_t kWhole[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::uint8_t after[8] = {};
  switch (field.kind) {
    case ContainerFieldKind::FrameCount32:
      PutBig(start.frame, 4, after);
      Add(field.offset, field.bytes, after, kWhole, changes);
      break;
    case ContainerFieldKind::FrameCount64:
      PutBig(start.frame, 8, after);
      Add(field.offset, field.bytes, after, kWhole, changes);
      Add(field.offset + 4, field.bytes + 4, after + 4, kWhole, changes);
      break;
    case ContainerFieldKind::DropFlag32: {
      static const std::uint8_t kFlag[4] = {0, 0, 0, 0x01};
      std::copy_n(field.bytes, 4, after);
      after[3] = static_cast<std::uint8_t>((after[3] & 0xFE) | (start.dropFrame ? 1 : 0));
      Add(field.offset, field.bytes, after, kFlag, changes);
      break;
    }
    case ContainerFieldKind::DropFlagByte: {
      static const std::uint8_t kLast[4] = {0, 0, 0, 0xFF};
      std::copy_n(field.bytes, 4, after);
      after[3] = start.dropFrame ? 1 : 0;
      Add(field.offset, field.bytes, after, kLast, changes);
      break;
    }
    case ContainerFieldKind::Smpte12mLabel: {
      if (base > 30) {
        *refusal = "its system items label " + std::to_string(base) +
                   " frames a second, which SMPTE 12M counts in pairs of frames";
        return false;
      }
      // The label the GOP header of that frame gets, digit for digit.
      CGopTimeCode label;
      const auto frame = static_cast<std::uint32_t>(start.frame + field.frame);
      const bool drop = start.dropFrame ? SetDropFrameFromFrame(label, frame, start.rate)
                                        : (label.SetFromFrame(frame, start.rate), false);
      // Hours up to 39 and minutes and seconds up to 79 fit the digits; the GOP header's
      // fields wrap at 32 and 64, so they never go beyond.
      after[0] = static_cast<std::uint8_t>(Bcd(static_cast<int>(label.GetPictures()) % 40) |
                                           (drop ? kDropFrameLabelBit : 0));
      after[1] = Bcd(static_cast<int>(label.GetSeconds()) % 80);
      after[2] = Bcd(static_cast<int>(label.GetMinutes()) % 80);
      after[3] = Bcd(static_cast<int>(label.GetHours()) % 40);
      Add(field.offset, field.bytes, after, kLabelBits, changes);
      break;
    }
  }
  return true;
}

TimeCodeFields ContainerLabel(const ContainerField& field, bool* dropFrame) {
  const std::uint8_t* b = field.bytes;
  *dropFrame = (b[0] & kDropFrameLabelBit) != 0;
  return {
      static_cast<std::int16_t>(FromBcd(b[3], 0x3)), static_cast<std::int16_t>(FromBcd(b[2], 0x7)),
      static_cast<std::int16_t>(FromBcd(b[1], 0x7)), static_cast<std::int16_t>(FromBcd(b[0], 0x3))};
}
