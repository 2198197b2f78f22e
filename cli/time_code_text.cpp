#include "cli/time_code_text.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/shown_name.h"
#include "engine/mpeg_stream.h"

namespace {

constexpr const char* kFieldNames[4] = {"hours", "minutes", "seconds", "pictures"};
constexpr int kHighest[3] = {23, 59, 59};

std::string Quote(const std::string& text) {
  return "\"" + ShownName(text) + "\"";
}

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

// One or two decimal digits.
bool ReadNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 2) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseTimeCodeText(const std::string& text, TimeCodeFields& fields, std::string& error) {
  const std::string intro = "time code " + Quote(text) + ": ";
  const std::string format =
      "expected HH:MM:SS:FF (hours 0 to 23, minutes and seconds 0 to 59, pictures below the "
      "frame rate)";
  if (text.find(';') != std::string::npos) {
    error = intro + format +
            " with ':' between the fields; ';' marks a drop-frame time code, and the time "
            "codes written are never drop-frame";
    return false;
  }
  const std::vector<std::string> parts = Split(text, ':');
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
  if (!(rate > 0.0)) return -1;
  return static_cast<int>(std::ceil(NominalRate(rate))) - 1;
}

bool CheckPictures(const std::string& text, const TimeCodeFields& fields, double rate,
                   const std::string& file, std::string& error) {
  const int highest = HighestPicture(rate);
  if (fields.pictures <= highest) return true;
  error = "time code " + Quote(text) + ": pictures must be a number from 0 to " +
          std::to_string(highest) + " at the frame rate " + FormatRate(rate) + " of " +
          ShownName(file) + " (got " + std::to_string(fields.pictures) + ")";
  return false;
}

std::string FormatTimeCode(const TimeCodeFields& fields) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", fields.hours, fields.minutes,
                fields.seconds, fields.pictures);
  return text;
}

std::string FormatRate(double rate) {
  static constexpr const char* kNames[9] = {"",   "24000/1001", "24",         "25", "30000/1001",
                                            "30", "50",         "60000/1001", "60"};
  for (std::uint32_t code = 1; code <= 8; ++code) {
    if (rate == FrameRateFromCode(code)) return kNames[code];
  }
  if (rate < 0.0) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

std::string HeaderTimeCode(const CGopTimeCode& timeCode) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", timeCode.GetHours(),
                timeCode.GetMinutes(), timeCode.GetSeconds(), timeCode.IsDropFrame() ? ';' : ':',
                timeCode.GetPictures());
  return text;
}
