/*
 * Turns the time codes found in a container into labels, a comparison with the first GOP header
 * and one line of text. SummariseContainer goes through the entries a rewrite sets, then those it
 * leaves, and builds the text from both lists. Counts become labels through CountLabel, which
 * falls back on RateOfBase where the container counts at another base than the video.
 */
#include "cli/container_text.h"

#include "cli/time_code_text.h"
#include "engine/container_fields.h"
#include "engine/drop_frame.h"

namespace {

// A rate whose time codes count at the base, for a count that its container keeps at another
// base than the video's.
double RateOfBase(std::uint32_t base, bool dropFrame) {
  switch (base) {
    case 24: return 24.0;
    case 25: return 25.0;
    case 30: return dropFrame ? 30000.0 / 1001.0 : 30.0;
    case 50: return 50.0;
    case 60: return dropFrame ? 60000.0 / 1001.0 : 60.0;
    // Negative tells CountLabel that no label can be made at this base.
    default: return -1.0;
  }
}

std::string CountLabel(std::uint64_t frame, std::uint32_t base, bool dropFrame, double rate) {
  // Base 0 means none was given, so the video's own rate serves, as it does when the bases match.
  const double at = base == 0 || base == TimeCodeBase(rate) ? rate : RateOfBase(base, dropFrame);
  // A label's hours go up to 31: a count beyond them is told as a count.
  const std::uint64_t labelled = std::uint64_t{TimeCodeBase(at)} * 3600 * 32;
  // At base 25 the limit is 25 * 3600 * 32 = 2880000, so frame 2879999 still gets a label and
  // 2880000 is written as a count.
  if (at < 0.0 || frame >= labelled) {
    return "frame " + std::to_string(frame) + " at " +
           std::to_string(base != 0 ? base : TimeCodeBase(rate)) + " a second";
  }
  return StartLabel(static_cast<std::uint32_t>(frame), at, dropFrame);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) text += (i > 0 ? ", " : "") + words[i];
  return text;
}

}  // namespace

ContainerSummary SummariseContainer(const ContainerTimeCodes& timeCodes, double rate,
                                    const std::uint8_t* firstGop) {
  ContainerSummary summary;
  summary.holds = timeCodes.holds;
  if (!timeCodes.holds) return summary;
  KeepStart keep;
  if (firstGop != nullptr) keep = KeepStartOf(firstGop, rate, false);
  for (const ContainerTimeCode& found : timeCodes.set) {
    ContainerTimeCodeText text;
    text.source = ContainerSourceName(found.source);
    text.frame = found.frame;
    text.dropFrame = found.dropFrame;
    // A system item carries label fields, not a count to convert, and so never supplies the start.
    if (found.source == ContainerSource::SystemItem) {
      const TimeCodeFields label = {
          static_cast<std::int16_t>(found.label[0]), static_cast<std::int16_t>(found.label[1]),
          static_cast<std::int16_t>(found.label[2]), static_cast<std::int16_t>(found.label[3])};
      text.timeCode = FormatLabel(label, found.dropFrame);
    } else {
      text.timeCode = CountLabel(found.frame, found.base, found.dropFrame, rate);
      if (!summary.haveStart) {
        summary.haveStart = true;
        summary.startFrame = found.frame;
        summary.startDropFrame = found.dropFrame;
        summary.startBase = found.base;
        const std::uint64_t base = TimeCodeBase(rate);
        // Drop-frame skips numbers in every minute but each tenth: 1440 - 144 = 1296 minutes a
        // day. With base 30 and 2 pictures dropped, the day ends at 2592000 - 2592 = 2589408.
        const std::uint64_t dropped =
            found.dropFrame ? std::uint64_t{DropFramePictures(rate)} * (24 * 60 - 24 * 6) : 0;
        summary.startBeyondDay = base != 0 && found.frame >= base * 24 * 3600 - dropped;
      }
    }
    // A drop-frame flag at a rate without drop-frame is ignored, so it alone causes no mismatch.
    const bool dropFrame = found.dropFrame && DropFramePictures(rate) != 0;
    if (firstGop != nullptr && (found.frame != keep.frame || dropFrame != keep.dropFrame)) {
      summary.agrees = false;
    }
    summary.set.push_back(text);
  }
  for (const ContainerTimeCodeKept& kept : timeCodes.leftAlone) {
    summary.leftAlone.push_back({kept.what, CountLabel(kept.frame, kept.base, kept.dropFrame, rate),
                                 kept.frame, kept.dropFrame});
  }

  if (summary.set.empty()) {
    summary.text = "no container time code";
  } else {
    // The sources that read alike, together: "container 10:00:00:00 (material package, file
    // source package, system items)".
    std::vector<std::string> groups;
    // Marks entries already placed in a group, so labels A, B, A give two groups, the first naming
    // both sources of A.
    std::vector<bool> done(summary.set.size(), false);
    for (std::size_t i = 0; i < summary.set.size(); ++i) {
      if (done[i]) continue;
      std::vector<std::string> sources;
      for (std::size_t j = i; j < summary.set.size(); ++j) {
        if (!done[j] && summary.set[j].timeCode == summary.set[i].timeCode) {
          done[j] = true;
          sources.push_back(summary.set[j].source);
        }
      }
      groups.push_back(summary.set[i].timeCode + " (" + Joined(sources) + ")");
    }
    summary.text =
        (groups.size() == 1 ? "container time code " : "container time codes ") + Joined(groups);
    if (!summary.agrees) summary.text += ", not the first GOP header's";
  }
  for (const ContainerTimeCodeText& kept : summary.leftAlone) {
    summary.text += "; " + kept.source + " " + kept.timeCode + " left as it is";
  }
  return summary;
}
