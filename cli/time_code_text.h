// Time codes as the command line reads and prints them: HH:MM:SS:FF, non-drop-frame, with
// hours 0 to 23, minutes and seconds 0 to 59 and pictures below the nominal frame rate.
#pragma once

#include <string>

#include "engine/gop_time_code.h"

// Reads "HH:MM:SS:FF" (one or two digits a field). The picture number is only checked to be a
// number here, since its bound depends on the file; see CheckPictures. On failure error names
// the field and its range.
bool ParseTimeCodeText(const std::string& text, TimeCodeFields& fields, std::string& error);

// The highest picture number a time code may carry at a rate: the largest whole number below
// the nominal rate (24 at 25, 29 at 30000/1001, 23 at 24000/1001). -1 when the rate is unknown.
int HighestPicture(double rate);

// Checks the picture number against the rate of the file the time code is counted at.
bool CheckPictures(const std::string& text, const TimeCodeFields& fields, double rate,
                   const std::string& file, std::string& error);

std::string FormatTimeCode(const TimeCodeFields& fields);
// "25", "24000/1001", ...: the rate as its frame-rate table entry.
std::string FormatRate(double rate);

// The time code as a GOP header holds it, ';' before the pictures when drop-frame.
std::string HeaderTimeCode(const CGopTimeCode& timeCode);
