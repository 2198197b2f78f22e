// Time codes that no reader accepts. The six-bit fields of a GOP header can hold values that no
// clock shows (second 60, picture 24 at 24 a second), drop-frame labels that a drop-frame
// counter never shows, and the drop-frame flag at a rate that has no drop-frame. The command
// line's `list` flags them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gop_time_code.h"

// What is wrong with a label, as bits; 0 when nothing is.
using TimeCodeLabelProblems = std::uint32_t;
inline constexpr TimeCodeLabelProblems LABEL_OK = 0;
inline constexpr TimeCodeLabelProblems LABEL_PICTURES_TOO_HIGH = 1u << 0;  // at or above the rate
inline constexpr TimeCodeLabelProblems LABEL_SECONDS_TOO_HIGH = 1u << 1;   // above 59
inline constexpr TimeCodeLabelProblems LABEL_MINUTES_TOO_HIGH = 1u << 2;   // above 59
inline constexpr TimeCodeLabelProblems LABEL_SKIPPED_BY_DROP_FRAME = 1u << 3;
inline constexpr TimeCodeLabelProblems LABEL_DROP_FRAME_WITHOUT_RATE = 1u << 4;

// Checks the time code of a GOP header at the frame rate in force there (the rate as read, not
// rounded). Pictures count against the nominal rate (24 at 24000/1001). A rate below zero (no
// sequence header yet) is unknown: only minutes and seconds are checked then. Hours are never
// flagged; they wrap at 32.
TimeCodeLabelProblems CheckTimeCodeLabel(const CGopTimeCode& timeCode, double rate);

// The problems in words for a listing, joined by "; ": "minutes 61", "seconds 60",
// "pictures 24 at 24 a second", "skipped by drop-frame counting", "drop-frame flag at a rate
// without drop-frame". Empty for LABEL_OK.
std::string DescribeTimeCodeLabel(const CGopTimeCode& timeCode, double rate,
                                  TimeCodeLabelProblems problems);
