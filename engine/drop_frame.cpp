#include "engine/drop_frame.h"

namespace {

// How a drop-frame counter runs at one rate. All of it is whole numbers, so no rounding can
// creep in.
struct DropFrameCount {
  std::uint32_t perSecond;  // labels a second: 30 or 60
  std::uint32_t dropped;    // picture numbers skipped at a minute start: 2 or 4

  std::uint32_t FullMinute() const { return 60 * perSecond; }
  std::uint32_t ShortMinute() const { return FullMinute() - dropped; }
  // Ten minutes: the first keeps every label, the nine after it lose `dropped` each.
  std::uint32_t TenMinutes() const { return FullMinute() + 9 * ShortMinute(); }
  std::uint32_t Hour() const { return 6 * TenMinutes(); }
};

DropFrameCount CountAt(double rate) {
  const std::uint32_t dropped = DropFramePictures(rate);
  return {dropped == 0 ? 0 : static_cast<std::uint32_t>(NominalRate(rate)), dropped};
}

TimeCodeFields FieldsOf(const CGopTimeCode& timeCode) {
  return {static_cast<std::int16_t>(timeCode.GetHours()),
          static_cast<std::int16_t>(timeCode.GetMinutes()),
          static_cast<std::int16_t>(timeCode.GetSeconds()),
          static_cast<std::int16_t>(timeCode.GetPictures())};
}

// The fields written into a holder, each reduced to its width by the setters.
void SetFields(CGopTimeCode& timeCode, const TimeCodeFields& fields) {
  timeCode.SetHours(static_cast<std::uint32_t>(fields.hours));
  timeCode.SetMinutes(static_cast<std::uint32_t>(fields.minutes));
  timeCode.SetSeconds(static_cast<std::uint32_t>(fields.seconds));
  timeCode.SetPictures(static_cast<std::uint32_t>(fields.pictures));
}

}  // namespace

std::uint32_t DropFramePictures(double rate) {
  // The NTSC rates are the ones that NominalRate counts up to a whole rate.
  const double nominal = NominalRate(rate);
  if (nominal == rate) return 0;
  return nominal == 30.0 ? 2 : nominal == 60.0 ? 4 : 0;
}

TimeCodeFields FrameToDropFrameFields(std::uint32_t frame, double rate) {
  const DropFrameCount count = CountAt(rate);
  if (count.dropped == 0) {
    CGopTimeCode timeCode;
    timeCode.SetFromFrame(frame, rate);
    return FieldsOf(timeCode);
  }
  std::uint32_t rest = frame % (32 * count.Hour());
  const std::uint32_t hours = rest / count.Hour();
  rest %= count.Hour();
  const std::uint32_t tens = rest / count.TenMinutes();
  rest %= count.TenMinutes();
  std::uint32_t minute = 0;    // within the ten minutes
  std::uint32_t label = rest;  // label number within the minute: 60 * seconds + pictures
  if (rest >= count.FullMinute()) {
    rest -= count.FullMinute();
    minute = 1 + rest / count.ShortMinute();
    label = rest % count.ShortMinute() + count.dropped;
  }
  return {static_cast<std::int16_t>(hours), static_cast<std::int16_t>(10 * tens + minute),
          static_cast<std::int16_t>(label / count.perSecond),
          static_cast<std::int16_t>(label % count.perSecond)};
}

std::uint32_t DropFrameFieldsToFrame(const TimeCodeFields& fields, double rate) {
  CGopTimeCode timeCode;
  timeCode.ClearDropFrame();
  SetFields(timeCode, fields);
  const DropFrameCount count = CountAt(rate);
  if (count.dropped == 0) return timeCode.ToFrame(rate);
  const std::uint32_t minutes = 60 * timeCode.GetHours() + timeCode.GetMinutes();
  const std::uint32_t labels =
      (60 * minutes + timeCode.GetSeconds()) * count.perSecond + timeCode.GetPictures();
  return labels - count.dropped * (minutes - minutes / 10);
}

bool IsValidDropFrameLabel(const TimeCodeFields& fields, double rate) {
  const DropFrameCount count = CountAt(rate);
  if (count.dropped == 0) return false;
  if (fields.hours < 0 || fields.hours > 31 || fields.minutes < 0 || fields.minutes > 59 ||
      fields.seconds < 0 || fields.seconds > 59 || fields.pictures < 0 ||
      fields.pictures >= static_cast<std::int32_t>(count.perSecond)) {
    return false;
  }
  const bool skipped = fields.seconds == 0 &&
                       fields.pictures < static_cast<std::int32_t>(count.dropped) &&
                       fields.minutes % 10 != 0;
  return !skipped;
}

bool SetDropFrameFromFrame(CGopTimeCode& timeCode, std::uint32_t frame, double rate) {
  if (DropFramePictures(rate) == 0) {
    timeCode.SetFromFrame(frame, rate);
    return false;
  }
  SetFields(timeCode, FrameToDropFrameFields(frame, rate));
  timeCode.m_data[0] |= 0x80;  // drop_frame_flag
  return true;
}

std::uint32_t FrameOfTimeCode(const CGopTimeCode& timeCode, double rate) {
  if (timeCode.IsDropFrame() && DropFramePictures(rate) != 0) {
    return DropFrameFieldsToFrame(FieldsOf(timeCode), rate);
  }
  return timeCode.ToFrame(rate);
}

bool FrameAtRate(std::uint32_t frame, double from, double to, std::uint32_t* out) {
  const double wholeFrom = NominalRate(from);
  const double wholeTo = NominalRate(to);
  // One clock: both rates whole, or both of the NTSC kind (1000/1001 of a whole rate).
  if ((wholeFrom == from) != (wholeTo == to)) return false;
  if (wholeTo == wholeFrom) {
    *out = frame;
    return true;
  }
  if (wholeTo == 2 * wholeFrom) {
    *out = 2 * frame;
    return true;
  }
  if (wholeFrom == 2 * wholeTo && frame % 2 == 0) {
    *out = frame / 2;
    return true;
  }
  return false;
}

bool LabelFromFrame(CGopTimeCode& timeCode, std::uint32_t frame, double rate, bool dropFrame) {
  if (dropFrame) return SetDropFrameFromFrame(timeCode, frame, rate);
  timeCode.SetFromFrame(frame, rate);
  return false;
}
