#include "cli/commands.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "cli/cli_stream.h"
#include "cli/interrupt.h"
#include "cli/reasons.h"
#include "cli/stream_walk.h"
#include "cli/terminal_ui.h"
#include "cli/time_code_text.h"
#include "engine/batch.h"

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonRate(double rate) {
  if (rate < 0.0) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", rate);
  return text;
}

bool ProgressWanted(const CliOptions& options) {
  return !options.quiet && !options.noProgress && ::isatty(STDERR_FILENO) == 1;
}

// The time code as it stands in a GOP header, ';' before the pictures when drop-frame.
std::string HeaderTimeCode(const CGopTimeCode& timeCode) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", timeCode.GetHours(),
                timeCode.GetMinutes(), timeCode.GetSeconds(), timeCode.IsDropFrame() ? ';' : ':',
                timeCode.GetPictures());
  return text;
}

// The pictures a time code stands for when counted as time codes are: whole pictures per
// second at the nominal rate rounded up (24 at 24000/1001, 30 at 30000/1001, 60 at
// 60000/1001), and at 30 with the drop-frame flag the two picture numbers skipped at the start
// of every minute but each tenth taken out. The time code pass's own frame numbers count a
// second as the fractional rate, so two time codes a whole number of pictures apart can differ
// by one there; this is what a user means by one time code following on from another.
std::int64_t TimeCodePictures(const CGopTimeCode& timeCode, double rate) {
  const std::int64_t perSecond = HighestPicture(rate) + 1;
  const std::int64_t minutes = 60 * timeCode.GetHours() + timeCode.GetMinutes();
  std::int64_t pictures =
      (minutes * 60 + timeCode.GetSeconds()) * perSecond + timeCode.GetPictures();
  if (perSecond == 30 && timeCode.IsDropFrame()) pictures -= 2 * (minutes - minutes / 10);
  return pictures;
}

std::string FlagsText(const CGopTimeCode& timeCode) {
  std::string flags;
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!flags.empty()) flags += ",";
    flags += name;
  };
  add(timeCode.IsDropFrame(), "drop-frame");
  add((timeCode.m_data[3] & 0x40) != 0, "closed");
  add((timeCode.m_data[3] & 0x20) != 0, "broken");
  return flags.empty() ? "-" : flags;
}

}  // namespace

int RunShow(const CliOptions& options) {
  CProgressLine progress(false);
  CCliStream stream(progress);
  int status = EXIT_ALL_DONE;
  if (options.json) std::printf("[");
  bool firstEntry = true;
  for (const std::string& path : options.files) {
    if (IsInterrupted()) return EXIT_INTERRUPTED;
    BatchFileReport file;
    file.name = path;
    // NaN is never given back, so it tells a pass that found no start code at all.
    double rate = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t frame = STREAM_NO_START_FRAME;
    file.result = stream.ProcessTimeCodes(path.c_str(), STREAM_NO_START_FRAME, &frame, &rate, true);
    file.failure = stream.m_lastFailure;
    file.frame = frame;
    file.rate = std::isnan(rate) ? -1.0 : rate;

    std::string entry = "{\"file\":" + JsonString(path);
    if (file.result < 0 || file.rate < 0.0) {
      const std::string reason = FailureReason(stream, file);
      std::fprintf(stderr, "sabrel-cli: %s %s: %s; file unchanged\n", SYSTEM_ERROR_MESSAGE,
                   path.c_str(), reason.c_str());
      entry += ",\"error\":" + JsonString(reason);
      status = EXIT_FILE_FAILED;
    } else if (frame == STREAM_NO_START_FRAME) {
      if (!options.json) {
        std::printf("%s: no GOP header, frame rate %s\n", path.c_str(),
                    FormatRate(file.rate).c_str());
      }
      entry += ",\"time_code\":null,\"frame\":null,\"frame_rate\":" + JsonRate(file.rate) +
               ",\"frame_rate_text\":" + JsonString(FormatRate(file.rate));
    } else {
      const std::string timeCode = FormatTimeCode(stream.FrameToFields(frame, file.rate));
      if (!options.json) {
        std::printf("%s: %s at %s fps (frame %u)\n", path.c_str(), timeCode.c_str(),
                    FormatRate(file.rate).c_str(), frame);
      }
      entry += ",\"time_code\":" + JsonString(timeCode) + ",\"frame\":" + std::to_string(frame) +
               ",\"frame_rate\":" + JsonRate(file.rate) +
               ",\"frame_rate_text\":" + JsonString(FormatRate(file.rate));
    }
    if (options.json) {
      std::printf("%s%s}", firstEntry ? "\n" : ",\n", entry.c_str());
      firstEntry = false;
    }
  }
  if (options.json) std::printf("\n]\n");
  return status;
}

int RunList(const CliOptions& options) {
  CProgressLine progress(false);
  CCliStream stream(progress);
  int status = EXIT_ALL_DONE;
  if (options.json) std::printf("[");
  bool firstFile = true;
  for (const std::string& path : options.files) {
    if (IsInterrupted()) break;
    if (options.json) {
      std::printf("%s{\"file\":%s,\"gops\":[", firstFile ? "\n" : ",\n", JsonString(path).c_str());
    } else {
      std::printf("%s%s:\n%14s  %-11s  %-24s  %8s  %s\n", firstFile ? "" : "\n", path.c_str(),
                  "offset", "time code", "flags", "pictures", "continuity");
    }
    firstFile = false;

    bool firstGop = true;
    std::int64_t previousPictures = 0;
    double previousRate = -1.0;
    const WalkSummary walk = WalkGopHeaders(stream, path.c_str(), [&](const GopEntry& entry) {
      CGopTimeCode timeCode;
      for (int i = 0; i < 4; ++i) timeCode.m_data[i] = entry.bytes[i];
      // The time code continues when it is the previous one plus the pictures between them,
      // counted at the same nominal rate.
      std::string continuity = "first";
      std::string continues = "null";
      if (!entry.first) {
        if (entry.rate < 0.0 || previousRate < 0.0) {
          continuity = "unknown (no sequence header yet)";
        } else if (NominalRate(entry.rate) != NominalRate(previousRate)) {
          continuity = "unknown (the frame rate changed)";
        } else {
          const std::int64_t jump =
              TimeCodePictures(timeCode, entry.rate) -
              (previousPictures + static_cast<std::int64_t>(entry.picturesSincePrevious));
          continues = jump == 0 ? "true" : "false";
          continuity = jump == 0 ? "continues"
                                 : (std::string("jumps by ") + (jump > 0 ? "+" : "") +
                                    std::to_string(jump) + " pictures");
        }
      }
      previousPictures = TimeCodePictures(timeCode, entry.rate);
      previousRate = entry.rate;
      if (options.json) {
        std::printf(
            "%s{\"offset\":%llu,\"time_code\":%s,\"drop_frame\":%s,\"closed_gop\":%s,"
            "\"broken_link\":%s,\"pictures_since_previous\":%llu,\"frame_rate\":%s,"
            "\"continues\":%s}",
            firstGop ? "\n" : ",\n", static_cast<unsigned long long>(entry.offset),
            JsonString(HeaderTimeCode(timeCode)).c_str(), timeCode.IsDropFrame() ? "true" : "false",
            (timeCode.m_data[3] & 0x40) != 0 ? "true" : "false",
            (timeCode.m_data[3] & 0x20) != 0 ? "true" : "false",
            static_cast<unsigned long long>(entry.picturesSincePrevious),
            JsonRate(entry.rate).c_str(), continues.c_str());
      } else {
        std::printf(
            "%14llu  %-11s  %-24s  %8llu  %s\n", static_cast<unsigned long long>(entry.offset),
            HeaderTimeCode(timeCode).c_str(), FlagsText(timeCode).c_str(),
            static_cast<unsigned long long>(entry.picturesSincePrevious), continuity.c_str());
      }
      firstGop = false;
    });

    std::string error;
    if (walk.result == STREAM_E_STOPPED) {
      error = "interrupted";
    } else if (walk.result < 0) {
      BatchFileReport file;
      file.name = path;
      file.result = walk.result;
      file.failure = walk.failure;
      error = FailureReason(stream, file);
      std::fprintf(stderr, "sabrel-cli: %s %s: %s; file unchanged\n", SYSTEM_ERROR_MESSAGE,
                   path.c_str(), error.c_str());
      status = EXIT_FILE_FAILED;
    }
    if (options.json) {
      std::printf("%s],\"gop_count\":%llu,\"pictures\":%llu,\"frame_rate\":%s",
                  firstGop ? "" : "\n", static_cast<unsigned long long>(walk.gops),
                  static_cast<unsigned long long>(walk.pictures), JsonRate(walk.rate).c_str());
      if (!error.empty()) std::printf(",\"error\":%s", JsonString(error).c_str());
      std::printf("}");
    } else {
      std::printf("%llu GOP headers, %llu pictures, frame rate %s\n",
                  static_cast<unsigned long long>(walk.gops),
                  static_cast<unsigned long long>(walk.pictures), FormatRate(walk.rate).c_str());
    }
    std::fflush(stdout);
  }
  if (options.json) std::printf("\n]\n");
  if (IsInterrupted()) {
    std::fprintf(stderr, "sabrel-cli: interrupted\n");
    return EXIT_INTERRUPTED;
  }
  return status;
}

int RunConvert(const CliOptions& options) {
  std::int32_t mode = START_KEEP;
  if (options.command == CliCommand::Ask) mode = START_ASK_EACH;
  if (options.command == CliCommand::Set) mode = START_SAME_FOR_ALL;

  std::string list;
  for (const std::string& file : options.files) {
    if (!list.empty()) list += BATCH_SEPARATOR;
    list += file;
  }

  CProgressLine progress(ProgressWanted(options));
  CCliStream stream(progress);
  CTerminalBatchUI ui(options, stream, progress);
  const BatchOutcome outcome = RunBatch(stream, list, mode, ui);
  progress.Clear();

  const auto nameRest = [&]() {
    std::string remaining = list;
    std::string name;
    while (!remaining.empty()) {
      TakeBatchName(remaining, name);
      std::fprintf(stderr, "sabrel-cli: not processed: %s\n", name.c_str());
    }
  };

  switch (outcome) {
    case BatchOutcome::Completed: return EXIT_ALL_DONE;
    case BatchOutcome::Failed: nameRest(); return EXIT_FILE_FAILED;
    case BatchOutcome::Cancelled:
      if (ui.m_usageError) {
        std::fprintf(stderr, "sabrel-cli: %s; no file was changed\n", ui.m_usageMessage.c_str());
        return EXIT_USAGE;
      }
      std::fprintf(stderr, "sabrel-cli: %s at %s; file unchanged\n",
                   IsInterrupted() ? "interrupted" : "cancelled", ui.m_lastName.c_str());
      nameRest();
      return IsInterrupted() ? EXIT_INTERRUPTED : EXIT_FILE_FAILED;
    case BatchOutcome::Stopped:
      // A stop between two files: every file converted so far is complete.
      if (!ui.m_stopReported) std::fprintf(stderr, "sabrel-cli: interrupted\n");
      nameRest();
      return EXIT_INTERRUPTED;
  }
  return EXIT_FILE_FAILED;
}
