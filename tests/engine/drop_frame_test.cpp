/*
 * Checks the conversion between frame numbers and drop-frame labels, the time codes whose first
 * picture numbers are passed over at most minute starts. Tables of worked values come first, then
 * two exhaustive passes that support each other: one walks the frame numbers below 32 hours beside
 * a separately written counter, the other walks the labels in range and counts the valid ones. The
 * remaining tests go through packed four-byte GOP time codes, to show which bits a conversion may
 * change and when the drop-frame flag counts.
 */
#include "engine/drop_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/stream_builder.h"

namespace {

constexpr double kRate23_976 = 24000.0 / 1001.0;
constexpr double kRate29_97 = 30000.0 / 1001.0;
constexpr double kRate59_94 = 60000.0 / 1001.0;

// The semicolon before the pictures marks a drop-frame label, so expected strings in the tables
// need it too, even at rates such as 25.
std::string Text(const TimeCodeFields& f) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d;%02d", f.hours, f.minutes, f.seconds,
                f.pictures);
  return text;
}

// Compares the fields directly because the exhaustive test calls it for over ten million frames;
// text is built only for a failure message.
bool Same(const TimeCodeFields& a, const TimeCodeFields& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
         a.pictures == b.pictures;
}

CGopTimeCode Holder(const sabrel::test::GopFields& fields) {
  CGopTimeCode timeCode;
  const auto bytes = sabrel::test::GopTimeCodeBytes(fields);
  std::memcpy(timeCode.m_data, bytes.data(), 4);
  return timeCode;
}

// Shows all four bytes, so a comparison also catches a changed marker, flag or trailing bit, which
// the time fields alone would not reveal.
std::string Hex(const CGopTimeCode& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", t.m_data[0], t.m_data[1], t.m_data[2],
                t.m_data[3]);
  return text;
}

// A drop-frame counter as a clock shows it, written apart from the engine: one picture at a
// time, and on reaching a new minute that is not a tenth one, the first picture numbers are
// passed over.
struct Odometer {
  int perSecond, dropped;
  TimeCodeFields label{0, 0, 0, 0};

  // Each early return means no larger unit has turned over. At 30 a second, 00:00:59;29 runs
  // through to minute 1 and becomes 00:01:00;02.
  void Step() {
    if (++label.pictures < perSecond) return;
    label.pictures = 0;
    if (++label.seconds < 60) return;
    label.seconds = 0;
    if (++label.minutes == 60) {
      label.minutes = 0;
      if (++label.hours == 32) label.hours = 0;
    }
    // Reached only when a new minute has just begun. An hour change leaves minutes at 0, which
    // counts as a tenth minute, so 01:00:00;00 is kept.
    if (label.minutes % 10 != 0) label.pictures = static_cast<std::int16_t>(dropped);
  }
};

TEST(DropFrame, OnlyTheNtscRatesOf30And60DropPictureNumbers) {
  // The rounded rates 29.97 and 59.94 must count like the exact fractions, while 29.96, 29.98,
  // 59.93 and 59.95 already lie outside and drop nothing.
  const struct {
    double rate;
    std::uint32_t dropped;
  } cases[] = {{kRate29_97, 2}, {29.97, 2}, {kRate59_94, 4},  {59.94, 4},
               {30.0, 0},       {60.0, 0},  {29.96, 0},       {29.98, 0},
               {59.93, 0},      {59.95, 0}, {kRate23_976, 0}, {24.0, 0},
               {25.0, 0},       {50.0, 0},  {1.0, 0},         {-1.0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DropFramePictures(c.rate), c.dropped) << "rate " << c.rate;
  }
}

// The counting rules of drop-frame time code, both ways.
TEST(DropFrame, FrameNumbersAndLabelsFollowTheCountingRules) {
  // At 30000/1001 a tenth minute holds 1800 frames and the others 1798, so minute 2 starts at 1800
  // + 1798 = 3598, ten minutes take 1800 + 9 * 1798 = 17982 and an hour takes six times that,
  // 107892.
  const struct {
    std::uint32_t frame;
    double rate;
    const char* label;
  } cases[] = {
      {0, kRate29_97, "00:00:00;00"},
      {1799, kRate29_97, "00:00:59;29"},
      {1800, kRate29_97, "00:01:00;02"},  // 00 and 01 are skipped
      {3597, kRate29_97, "00:01:59;29"},
      {3598, kRate29_97, "00:02:00;02"},
      {17981, kRate29_97, "00:09:59;29"},
      {17982, kRate29_97, "00:10:00;00"},  // each tenth minute keeps them
      {17983, kRate29_97, "00:10:00;01"},
      {19782, kRate29_97, "00:11:00;02"},
      {107892, kRate29_97, "01:00:00;00"},
      {107892 + 1800, kRate29_97, "01:01:00;02"},
      {10 * 107892, kRate29_97, "10:00:00;00"},
      {24 * 107892, kRate29_97, "24:00:00;00"},  // no wrap at 24 hours
      {32 * 107892 - 1, kRate29_97, "31:59:59;29"},
      {0, kRate59_94, "00:00:00;00"},
      {3599, kRate59_94, "00:00:59;59"},
      {3600, kRate59_94, "00:01:00;04"},  // 00 to 03 are skipped
      {35963, kRate59_94, "00:09:59;59"},
      {35964, kRate59_94, "00:10:00;00"},
      {215784, kRate59_94, "01:00:00;00"},
      {32 * 215784 - 1, kRate59_94, "31:59:59;59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " at " + std::to_string(c.rate));
    const TimeCodeFields fields = FrameToDropFrameFields(c.frame, c.rate);
    EXPECT_EQ(Text(fields), c.label);
    EXPECT_EQ(DropFrameFieldsToFrame(fields, c.rate), c.frame);
    EXPECT_TRUE(IsValidDropFrameLabel(fields, c.rate));
  }
}

TEST(DropFrame, HoursWrapAt32AndEveryFrameNumberGetsALabel) {
  EXPECT_EQ(Text(FrameToDropFrameFields(32 * 107892, kRate29_97)), "00:00:00;00");
  EXPECT_EQ(Text(FrameToDropFrameFields(32 * 107892 + 1800, kRate29_97)), "00:01:00;02");
  EXPECT_EQ(Text(FrameToDropFrameFields(32 * 215784, kRate59_94)), "00:00:00;00");
  // The largest frame number: 0xFFFFFFFF modulo 32 hours of 30000/1001 drop-frame labels.
  const TimeCodeFields last = FrameToDropFrameFields(0xFFFFFFFFu, kRate29_97);
  // 32 hours hold 3452544 frames, and 0xFFFFFFFF leaves a remainder of 2559, so the frame number
  // that comes back is the wrapped one, not the one put in.
  EXPECT_EQ(DropFrameFieldsToFrame(last, kRate29_97), 0xFFFFFFFFu % (32 * 107892));
  EXPECT_TRUE(IsValidDropFrameLabel(last, kRate29_97));
}

// Every frame number below 32 hours, against the counter: the label is the counter's, it is
// valid, and it gives the frame number back; at 32 hours the counter is at 00:00:00;00 again.
TEST(DropFrame, EveryFrameBelow32HoursMatchesACounterAndComesBack) {
  for (const double rate : {kRate29_97, kRate59_94}) {
    SCOPED_TRACE(rate);
    Odometer counter{static_cast<int>(NominalRate(rate)),
                     static_cast<int>(DropFramePictures(rate))};
    // Ten minutes lose picture numbers at nine minute starts, and 32 hours hold 32 * 6 such
    // blocks: 192 * 17982 = 3452544 frames at 30000/1001.
    const std::uint32_t limit = 32 * 6 * (60 * counter.perSecond * 10 - 9 * counter.dropped);
    // The counter steps after the comparison, so it shows the label of the current frame in the
    // body and has taken exactly limit steps when the loop ends.
    for (std::uint32_t frame = 0; frame < limit; ++frame, counter.Step()) {
      const TimeCodeFields fields = FrameToDropFrameFields(frame, rate);
      if (!Same(fields, counter.label) || DropFrameFieldsToFrame(fields, rate) != frame ||
          !IsValidDropFrameLabel(fields, rate)) {
        // FAIL leaves the test at the first mismatch, which avoids millions of messages after one
        // counting error.
        FAIL() << "frame " << frame << ": " << Text(fields) << ", counter " << Text(counter.label);
      }
    }
    EXPECT_EQ(Text(counter.label), "00:00:00;00");
  }
}

// Every label with fields in range: the valid ones are exactly as many as there are frames in
// 32 hours (so, with the test above, each stands for one frame), the skipped ones are refused,
// and at 30000/1001 the frame number is what the pass's own ToFrame decodes with the flag set.
TEST(DropFrame, ValidLabelsAreExactlyTheOnesACounterShows) {
  for (const double rate : {kRate29_97, kRate59_94}) {
    SCOPED_TRACE(rate);
    const int perSecond = static_cast<int>(NominalRate(rate));
    const int dropped = static_cast<int>(DropFramePictures(rate));
    std::uint32_t valid = 0;
    for (int h = 0; h < 32; ++h) {
      for (int m = 0; m < 60; ++m) {
        for (int s = 0; s < 60; ++s) {
          for (int p = 0; p < perSecond; ++p) {
            const TimeCodeFields fields{static_cast<std::int16_t>(h), static_cast<std::int16_t>(m),
                                        static_cast<std::int16_t>(s), static_cast<std::int16_t>(p)};
            // The rule is restated here from the loop variables, so that the validity check is not
            // measured against itself.
            const bool skipped = s == 0 && p < dropped && m % 10 != 0;
            ASSERT_EQ(IsValidDropFrameLabel(fields, rate), !skipped) << Text(fields);
            if (!skipped) ++valid;
            // ToFrame corrects for drop-frame only at nominal 30, so 60000/1001 cannot be compared
            // with it. Two hours cover the tenth minutes and an hour change.
            if (rate == kRate29_97 && h < 2) {
              sabrel::test::GopFields gop = sabrel::test::TimeCode(h, m, s, p);
              // Without the flag ToFrame would count 00:10:00;00 as 18000 instead of 17982.
              gop.dropFrame = true;
              ASSERT_EQ(DropFrameFieldsToFrame(fields, rate), Holder(gop).ToFrame(rate))
                  << Text(fields);
            }
          }
        }
      }
    }
    // At 30000/1001 there are 3456000 labels in range, and 2 are skipped in each of 54 minutes an
    // hour: 3456000 - 32 * 54 * 2 = 3452544.
    EXPECT_EQ(valid, 32u * 6 * (60 * perSecond * 10 - 9 * dropped));
  }
}

TEST(DropFrame, LabelsOutOfRangeOrAtRatesWithoutDropFrameAreNotValid) {
  // Some entries are wrong only for their rate: 00:01:00;03 is skipped at 60000/1001 but valid at
  // 30000/1001, and even 00:00:00;00 is refused where no numbers are dropped.
  const struct {
    TimeCodeFields fields;
    double rate;
  } cases[] = {
      {{0, 1, 0, 0}, kRate29_97},  {{0, 1, 0, 1}, kRate29_97},  {{0, 1, 0, 3}, kRate59_94},
      {{0, 0, 0, 30}, kRate29_97}, {{0, 0, 0, 60}, kRate59_94}, {{0, 60, 0, 0}, kRate29_97},
      {{0, 0, 60, 0}, kRate29_97}, {{32, 0, 0, 0}, kRate29_97}, {{-1, 0, 0, 0}, kRate29_97},
      {{0, 0, 0, -1}, kRate29_97}, {{0, 0, 0, 0}, 30.0},        {{0, 0, 0, 0}, 25.0},
      {{1, 0, 0, 0}, kRate23_976}, {{0, 0, 0, 0}, 60.0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsValidDropFrameLabel(c.fields, c.rate)) << Text(c.fields) << " at " << c.rate;
  }
  // Still valid: the first picture numbers of a tenth minute, and 00:01:00;02 at 30000/1001.
  EXPECT_TRUE(IsValidDropFrameLabel({0, 20, 0, 0}, kRate59_94));
  EXPECT_TRUE(IsValidDropFrameLabel({0, 1, 0, 2}, kRate29_97));
}

TEST(DropFrame, AtARateWithoutDropFrameTheNonDropFrameArithmeticHolds) {
  EXPECT_EQ(Text(FrameToDropFrameFields(90000, 25.0)), "01:00:00;00");
  // 01:02:03 is 3723 seconds, and 3723 * 25 + 4 = 93079.
  EXPECT_EQ(DropFrameFieldsToFrame({1, 2, 3, 4}, 25.0), 93079u);
  EXPECT_EQ(DropFrameFieldsToFrame({0, 1, 0, 0}, 30.0), 1800u);  // the flag is not set here
  EXPECT_EQ(Text(FrameToDropFrameFields(1800, 30.0)), "00:01:00;00");
}

TEST(DropFrame, SetDropFrameFromFrameSetsTheFlagAndKeepsEveryOtherBit) {
  sabrel::test::GopFields marked = sabrel::test::TimeCode(22, 41, 26, 39);
  marked.closedGop = true;
  marked.trailingBits = 0x15;
  sabrel::test::GopFields unmarked = sabrel::test::TimeCode(9, 22, 37, 24);
  unmarked.marker = false;
  unmarked.brokenLink = true;
  unmarked.trailingBits = 0x0A;
  const struct {
    const char* name;
    sabrel::test::GopFields before;
    double rate;
    bool dropFrame;
    sabrel::test::GopFields after;
  } cases[] = {
      {"marker, closed GOP, trailing 10101", marked, kRate29_97, true, marked},
      {"no marker, broken link, trailing 01010", unmarked, kRate59_94, true, unmarked},
      {"no drop-frame at 25: SetFromFrame", marked, 25.0, false, marked},
  };
  // Taken by value because the expected fields in c.after are filled in below and the table is
  // const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // 01:01:00;04 is valid at both drop-frame rates; 108027 at 25 is 01:12:01:02.
    const std::uint32_t frame = c.dropFrame ? DropFrameFieldsToFrame({1, 1, 0, 4}, c.rate) : 108027;
    // c.after began as a copy of the fields before the call, so only the time and the drop-frame
    // flag are replaced; whatever else differs afterwards is a failure.
    c.after.hours = 1;
    c.after.minutes = c.dropFrame ? 1 : 12;
    c.after.seconds = c.dropFrame ? 0 : 1;
    c.after.pictures = c.dropFrame ? 4 : 2;
    c.after.dropFrame = c.dropFrame;
    CGopTimeCode timeCode = Holder(c.before);
    // The result tells whether a drop-frame label was written; at 25 it is false, yet the time
    // code is still set.
    EXPECT_EQ(SetDropFrameFromFrame(timeCode, frame, c.rate), c.dropFrame);
    EXPECT_EQ(Hex(timeCode), Hex(Holder(c.after)));
  }
}

TEST(DropFrame, FrameOfTimeCodeCountsDropFrameWhereTheRateHasIt) {
  const auto gop = [](int h, int m, int s, int p, bool dropFrame) {
    sabrel::test::GopFields f = sabrel::test::TimeCode(h, m, s, p);
    f.dropFrame = dropFrame;
    return Holder(f);
  };
  // Ten flagged minutes at 60000/1001 give 36000 - 9 * 4 = 35964, where ToFrame alone would give
  // 36000. At exact 30 the flag still takes off 18, although DropFramePictures gives 0 for that
  // rate.
  const struct {
    const char* name;
    CGopTimeCode timeCode;
    double rate;
    std::uint32_t frame;
  } cases[] = {
      {"drop-frame at 29.97, as ToFrame", gop(0, 10, 0, 0, true), kRate29_97, 17982},
      {"drop-frame at 59.94", gop(0, 10, 0, 0, true), kRate59_94, 35964},
      {"drop-frame at 59.94, an hour", gop(1, 0, 0, 0, true), kRate59_94, 215784},
      {"no flag at 59.94", gop(0, 10, 0, 0, false), kRate59_94, 36000},
      {"flag at 25: no correction", gop(0, 10, 0, 0, true), 25.0, 15000},
      {"flag at exact 30: as ToFrame", gop(0, 10, 0, 0, true), 30.0, 17982},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameOfTimeCode(c.timeCode, c.rate), c.frame) << c.name;
  }
}

}  // namespace
