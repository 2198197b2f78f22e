// Drop-frame time codes, for the command line. At 30000/1001 and 60000/1001 time code labels
// count 30 and 60 pictures a second, which runs ahead of the clock by 3.6 s an hour. A
// drop-frame counter keeps it with the clock: at the start of every minute except each tenth
// it skips picture numbers 0 and 1 (0 to 3 at 60000/1001), so 00:00:59;29 is followed by
// 00:01:00;02 but 00:09:59;29 by 00:10:00;00. Only labels are skipped, never pictures.
//
// Frame numbers here count pictures from 00:00:00;00. Hours wrap at 32, as everywhere else in
// the time code arithmetic: 32 hours of pictures give 00:00:00;00 again.
#pragma once

#include <cstdint>

#include "engine/gop_time_code.h"

// How many picture numbers a drop-frame counter skips at a minute start: 2 at 30000/1001, 4 at
// 60000/1001 (the windows of NominalRate), 0 at every other rate: those have no drop-frame
// time codes.
std::uint32_t DropFramePictures(double rate);

// The drop-frame label of a frame number. At a rate without drop-frame, the non-drop-frame
// label that FrameToFields gives.
TimeCodeFields FrameToDropFrameFields(std::uint32_t frame, double rate);

// The frame number of a drop-frame label, each field reduced to its width as FieldsToFrame
// does. At 30000/1001 this is what ToFrame gives for the label with the flag set, also for a
// label the counter skips (00:01:00;00 and ;01 give the numbers of 00:00:59;28 and ;29), so
// check labels with IsValidDropFrameLabel first. At a rate without drop-frame, FieldsToFrame.
std::uint32_t DropFrameFieldsToFrame(const TimeCodeFields& fields, double rate);

// True when a drop-frame counter at this rate shows the label: the rate has drop-frame,
// hours 0 to 31, minutes and seconds 0 to 59, pictures below the nominal rate, and not one of
// the picture numbers skipped at a minute start.
bool IsValidDropFrameLabel(const TimeCodeFields& fields, double rate);

// Like SetFromFrame, but writes the drop-frame label and sets the drop-frame flag, keeping
// every other bit. At a rate without drop-frame it does exactly what SetFromFrame does (flag
// clear) and returns false.
bool SetDropFrameFromFrame(CGopTimeCode& timeCode, std::uint32_t frame, double rate);

// Gives a GOP header the time code of a frame number: the drop-frame label where dropFrame
// asks for it and the rate has drop-frame (SetDropFrameFromFrame), else the non-drop-frame one
// of the nominal rate with the flag cleared (SetFromFrame). True when the label written is
// drop-frame.
bool LabelFromFrame(CGopTimeCode& timeCode, std::uint32_t frame, double rate, bool dropFrame);

// The frame number a GOP header's time code stands for as readers count it: with the flag set
// at a rate with drop-frame, counted as drop-frame (also at 60000/1001, where ToFrame makes no
// correction); otherwise what ToFrame gives.
std::uint32_t FrameOfTimeCode(const CGopTimeCode& timeCode, double rate);

// Where a chain of reels goes on at another frame rate: the frame number, at rate `to`, of the
// moment that frame number `frame` stands for at rate `from`. The same whole rate: the frame
// itself. Rates of one clock of which one is twice the other (25 and 50, 30 and 60, 30000/1001
// and 60000/1001): twice the frame, or half of it where that is a whole picture. Their labels
// agree: frame 2n at 60000/1001 has the drop-frame label of frame n at 30000/1001, with the
// pictures doubled. False when the frame has no place at `to` (an odd frame at half the rate,
// or rates of other clocks).
bool FrameAtRate(std::uint32_t frame, double from, double to, std::uint32_t* out);
