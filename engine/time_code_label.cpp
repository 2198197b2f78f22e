/*
 * Judges the time code of a GOP header against the clock and the frame rate, then puts the
 * findings into words. The check gathers bits, so one label can carry several problems. The
 * description reads those bits back without judging again, so it needs the same time code and rate
 * as the check.
 */
#include "engine/time_code_label.h"

#include <cstdio>

#include "engine/drop_frame.h"

TimeCodeLabelProblems CheckTimeCodeLabel(const CGopTimeCode& timeCode, double rate) {
  TimeCodeLabelProblems problems = LABEL_OK;
  if (timeCode.GetSeconds() > 59) problems |= LABEL_SECONDS_TOO_HIGH;
  if (timeCode.GetMinutes() > 59) problems |= LABEL_MINUTES_TOO_HIGH;
  // Written as a negation so that a NaN rate also counts as unknown, like zero and below.
  if (!(rate > 0.0)) return problems;
  if (timeCode.GetPictures() >= NominalRate(rate)) problems |= LABEL_PICTURES_TOO_HIGH;
  if (timeCode.IsDropFrame()) {
    const std::uint32_t dropped = DropFramePictures(rate);
    // With two dropped pictures, 00:01:00:01 is flagged and 00:10:00:01 is not, since each tenth
    // minute keeps its labels.
    if (dropped == 0) {
      problems |= LABEL_DROP_FRAME_WITHOUT_RATE;
    } else if (timeCode.GetSeconds() == 0 && timeCode.GetPictures() < dropped &&
               timeCode.GetMinutes() % 10 != 0) {
      problems |= LABEL_SKIPPED_BY_DROP_FRAME;
    }
  }
  return problems;
}

std::string DescribeTimeCodeLabel(const CGopTimeCode& timeCode, double rate,
                                  TimeCodeLabelProblems problems) {
  std::string text;
  const auto add = [&](const std::string& words) {
    if (!text.empty()) text += "; ";
    text += words;
  };
  if ((problems & LABEL_MINUTES_TOO_HIGH) != 0) {
    add("minutes " + std::to_string(timeCode.GetMinutes()));
  }
  if ((problems & LABEL_SECONDS_TOO_HIGH) != 0) {
    add("seconds " + std::to_string(timeCode.GetSeconds()));
  }
  if ((problems & LABEL_PICTURES_TOO_HIGH) != 0) {
    char words[64];
    std::snprintf(words, sizeof words, "pictures %u at %g a second", timeCode.GetPictures(),
                  NominalRate(rate));
    add(words);
  }
  if ((problems & LABEL_SKIPPED_BY_DROP_FRAME) != 0) add("skipped by drop-frame counting");
  if ((problems & LABEL_DROP_FRAME_WITHOUT_RATE) != 0) {
    add("drop-frame flag at a rate without drop-frame");
  }
  return text;
}
