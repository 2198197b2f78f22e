/*
 * Turns typed time codes into fields, checks them, and turns fields, frame numbers and GOP header
 * bytes back into text. Checking comes in two stages because the picture bound depends on a file's
 * rate: ParseTimeCodeText needs the text alone, and CheckStart later takes the parsed fields and
 * drop-frame flag together with a rate. CheckSkippedLabel sits between them, catching labels that
 * can be refused without a rate. The functions share no state; the checks return false and put a
 * full sentence in error, which they leave alone on success.
 */
#include "cli/time_code_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/drop_frame.h"
#include "engine/mpeg_stream.h"
#include "engine/shown_name.h"

namespace {

constexpr const char* kFieldNames[4] = {"hours", "minutes", "seconds", "pictures"};
// Has no entry for pictures, whose limit comes from HighestPicture once the rate is known.
constexpr int kHighest[3] = {23, 59, 59};

std::string Quote(const std::string& text) {
  return "\"" + ShownName(text) + "\"";
}

// Keeps empty pieces, so "1::2" gives three parts and an empty text gives one; the field count in
// the error message relies on this.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string FormatNumber(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// One or two decimal digits.
bool ReadNumber(const std::string& text, int& value) {
  // The two-digit limit keeps the value at 99 or less, so it can neither overflow here nor when
  // narrowed to 16 bits later.
  if (text.empty() || text.size() > 2) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseTimeCodeText(const std::string& text, TimeCodeFields& fields, bool& dropFrame,
                       std::string& error) {
  const std::string intro = "time code " + Quote(text) + ": ";
  const std::string format =
      "expected HH:MM:SS:FF, or HH:MM:SS;FF for drop-frame (hours 0 to 23, minutes and seconds "
      "0 to 59, pictures below the frame rate)";
  // A drop-frame time code has ';' before the pictures and nowhere else.
  const std::size_t semicolon = text.find(';');
  // Set before any check, so it is written even when parsing fails, whereas fields is only written
  // on success.
  dropFrame = semicolon != std::string::npos;
  std::string colons = text;
  if (dropFrame) {
    if (text.find(';', semicolon + 1) != std::string::npos ||
        text.find(':', semicolon + 1) != std::string::npos) {
      error = intro + format + "; ';' goes before the pictures only";
      return false;
    }
    // With the one ';' turned into ':', both forms share the same split. A misplaced ';' with no
    // ':' after it, as in "01;02", passes the test above and is refused by the field count
    // instead.
    colons[semicolon] = ':';
  }
  const std::vector<std::string> parts = Split(colons, ':');
  if (parts.size() != 4) {
    error = intro + format + ", got " + std::to_string(parts.size()) +
            (parts.size() == 1 ? " field" : " fields");
    return false;
  }
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    const bool number = ReadNumber(parts[static_cast<std::size_t>(i)], values[i]);
    if (i == 3) {
      if (!number) {
        error = intro + "pictures must be a number below the frame rate of the file (got " +
                Quote(parts[3]) + ")";
        return false;
      }
      // Leaves before the range check below, which would read past the end of kHighest.
      break;
    }
    if (!number || values[i] > kHighest[i]) {
      error = intro + kFieldNames[i] + " must be a number from 0 to " +
              std::to_string(kHighest[i]) + " (got " + Quote(parts[static_cast<std::size_t>(i)]) +
              ")";
      return false;
    }
  }
  fields.hours = static_cast<std::int16_t>(values[0]);
  fields.minutes = static_cast<std::int16_t>(values[1]);
  fields.seconds = static_cast<std::int16_t>(values[2]);
  fields.pictures = static_cast<std::int16_t>(values[3]);
  return true;
}

int HighestPicture(double rate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(rate > 0.0)) return -1;
  // Rounding up before subtracting keeps the last picture of a fractional rate: a nominal 12.5
  // gives 13 - 1 = 12, and a whole 25 gives 24.
  return static_cast<int>(std::ceil(NominalRate(rate))) - 1;
}

bool CheckSkippedLabel(const std::string& text, const TimeCodeFields& fields, std::string& error) {
  // Meant for drop-frame input only, since no flag is passed in. 00:01:00;02 passes on its
  // pictures and 00:10:00;00 on its minutes, while 00:01:00;01 is refused.
  if (fields.seconds != 0 || fields.pictures > 1 || fields.minutes % 10 == 0) return true;
  error = "time code " + Quote(text) +
          ": no drop-frame time code: a drop-frame count skips pictures 00 and 01 at the start "
          "of every minute except each tenth (00:00:59;29 is followed by 00:01:00;02, "
          "00:09:59;29 by 00:10:00;00)";
  return false;
}

bool CheckStart(const std::string& text, const TimeCodeFields& fields, bool dropFrame, double rate,
                const std::string& file, std::string& error) {
  const std::string intro = "time code " + Quote(text) + ": ";
  const std::string at = "at the frame rate " + FormatRate(rate) + " of " + ShownName(file);
  const int highest = HighestPicture(rate);
  // Comes first so that the last message below, which subtracts one from DropFramePictures, is
  // only reached with a nonzero count.
  if (dropFrame && DropFramePictures(rate) == 0) {
    error = intro + "drop-frame time codes exist only at 30000/1001 and 60000/1001, not " + at;
    return false;
  }
  // For an unknown rate highest is -1, so even picture 0 is refused.
  if (fields.pictures > highest) {
    error = intro + "pictures must be a number from 0 to " + std::to_string(highest) + " " + at +
            " (got " + std::to_string(fields.pictures) + ")";
    return false;
  }
  if (dropFrame && !IsValidDropFrameLabel(fields, rate)) {
    error = intro + "no drop-frame time code " + at +
            ": its drop-frame count skips pictures 00 to " +
            FormatNumber(static_cast<int>(DropFramePictures(rate)) - 1) +
            " at the start of every minute except each tenth";
    return false;
  }
  return true;
}

std::string FormatTimeCode(const TimeCodeFields& fields) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", fields.hours, fields.minutes,
                fields.seconds, fields.pictures);
  return text;
}

std::string FormatLabel(const TimeCodeFields& fields, bool dropFrame) {
  std::string text = FormatTimeCode(fields);
  // Index 8 is the colon before the pictures only while hours, minutes and seconds each print as
  // two characters, so the fields must be within their ranges.
  if (dropFrame) text[8] = ';';
  return text;
}

std::string FormatRate(double rate) {
  static constexpr const char* kNames[9] = {"",   "24000/1001", "24",         "25", "30000/1001",
                                            "30", "50",         "60000/1001", "60"};
  for (std::uint32_t code = 1; code <= 8; ++code) {
    // An exact comparison, so only a rate equal to the table's own value gets its name; a rounded
    // 29.97 falls through and prints as "29.97".
    if (rate == FrameRateFromCode(code)) return kNames[code];
  }
  if (rate < 0.0) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

std::string HeaderTimeCode(const std::uint8_t bytes[4]) {
  CGopTimeCode timeCode;
  for (int i = 0; i < 4; ++i) timeCode.m_data[i] = bytes[i];
  return HeaderTimeCode(timeCode);
}

// Goes through a header time code rather than formatting the frame directly, so the text,
// including the choice of ';', is read back from what the header type stores.
std::string StartLabel(std::uint32_t frame, double rate, bool dropFrame) {
  CGopTimeCode timeCode;
  if (dropFrame) {
    SetDropFrameFromFrame(timeCode, frame, rate);
  } else {
    timeCode.SetFromFrame(frame, rate);
  }
  return HeaderTimeCode(timeCode);
}

std::string HeaderTimeCode(const CGopTimeCode& timeCode) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", timeCode.GetHours(),
                timeCode.GetMinutes(), timeCode.GetSeconds(), timeCode.IsDropFrame() ? ';' : ':',
                timeCode.GetPictures());
  return text;
}
