// Time codes as the command line reads and prints them: HH:MM:SS:FF, or HH:MM:SS;FF for a
// drop-frame time code, with hours 0 to 23, minutes and seconds 0 to 59 and pictures below the
// nominal frame rate.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gop_time_code.h"
#include "engine/keep_start.h"

// Reads "HH:MM:SS:FF" or "HH:MM:SS;FF" (one or two digits a field); dropFrame tells which. The
// picture number is only checked to be a number here, since its bound depends on the file; see
// CheckStart. On failure error names the field and its range.
bool ParseTimeCodeText(const std::string& text, TimeCodeFields& fields, bool& dropFrame,
                       std::string& error);

// A drop-frame label that a drop-frame count never shows at any rate: pictures 00 and 01 at
// the start of a minute that is not a tenth (00:01:00;00). False, with the reason, for such.
bool CheckSkippedLabel(const std::string& text, const TimeCodeFields& fields, std::string& error);

// Checks a start against the rate of the file it is counted at: pictures below the rate and,
// for a drop-frame start, a rate with drop-frame time codes and a label that its count shows.
bool CheckStart(const std::string& text, const TimeCodeFields& fields, bool dropFrame, double rate,
                const std::string& file, std::string& error);

// The highest picture number a time code may carry at a rate: the largest whole number below
// the nominal rate (24 at 25, 29 at 30000/1001, 23 at 24000/1001). -1 when the rate is unknown.
int HighestPicture(double rate);

std::string FormatTimeCode(const TimeCodeFields& fields);
// The same with ';' before the pictures when drop-frame.
std::string FormatLabel(const TimeCodeFields& fields, bool dropFrame);
// "25", "24000/1001", ...: the rate as its frame-rate table entry.
std::string FormatRate(double rate);

// The time code as a GOP header holds it, ';' before the pictures when drop-frame.
std::string HeaderTimeCode(const CGopTimeCode& timeCode);
// The same for the four time code bytes of a GOP header.
std::string HeaderTimeCode(const std::uint8_t bytes[4]);

// The label that a rewrite gives a frame number: drop-frame where asked and the rate has it.
std::string StartLabel(std::uint32_t frame, double rate, bool dropFrame);
