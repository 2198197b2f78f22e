#include "engine/gop_time_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "engine/mpeg_stream.h"
#include "tests/support/stream_builder.h"

namespace {

using Bytes = std::array<std::uint8_t, 4>;

constexpr double kRate23_976 = 24000.0 / 1001.0;
constexpr double kRate29_97 = 30000.0 / 1001.0;
constexpr double kRate59_94 = 60000.0 / 1001.0;

// Every sub-field differs from its neighbours: drop frame, 22:41:26:39, marker set, closed GOP,
// broken link clear, trailing bits 10101.
constexpr Bytes kMixed = {0xDA, 0x9B, 0x53, 0xD5};
// The bitwise complement of kMixed: no drop frame, 09:22:37:24, marker clear, open GOP, broken
// link set, trailing bits 01010.
constexpr Bytes kMixedComplement = {0x25, 0x64, 0xAC, 0x2A};

CGopTimeCode Holder(const Bytes& bytes) {
  CGopTimeCode timeCode;
  std::memcpy(timeCode.m_data, bytes.data(), 4);
  return timeCode;
}

Bytes BytesOf(const CGopTimeCode& timeCode) {
  return {timeCode.m_data[0], timeCode.m_data[1], timeCode.m_data[2], timeCode.m_data[3]};
}

std::string Hex(const Bytes& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

std::string Text(const TimeCodeFields& f) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", f.hours, f.minutes, f.seconds,
                f.pictures);
  return text;
}

// The conversions belong to the stream but use none of its state.
class ConversionStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

TEST(GopTimeCodeLayout, GettersDecodeEachSubFieldFromItsOwnBits) {
  struct Case {
    Bytes bytes;
    std::uint32_t hours, minutes, seconds, pictures;
    bool dropFrame;
  };
  const Case cases[] = {
      {kMixed, 22, 41, 26, 39, true},
      {kMixedComplement, 9, 22, 37, 24, false},
      {{0x7F, 0xF7, 0xFF, 0x80}, 31, 63, 63, 63, false},  // every field at its maximum
      {{0x80, 0x08, 0x00, 0x7F}, 0, 0, 0, 0, true},       // every field 0, other bits set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    const CGopTimeCode timeCode = Holder(c.bytes);
    EXPECT_EQ(timeCode.GetHours(), c.hours);
    EXPECT_EQ(timeCode.GetMinutes(), c.minutes);
    EXPECT_EQ(timeCode.GetSeconds(), c.seconds);
    EXPECT_EQ(timeCode.GetPictures(), c.pictures);
    EXPECT_EQ(timeCode.IsDropFrame(), c.dropFrame);
  }
}

TEST(GopTimeCodeLayout, FixtureBuilderPacksTheSameBits) {
  // The stream builder writes the fixtures of the pass tests; it must agree with the layout.
  sabrel::test::GopFields fields;
  fields.hours = 22;
  fields.minutes = 41;
  fields.seconds = 26;
  fields.pictures = 39;
  fields.dropFrame = true;
  fields.closedGop = true;
  fields.trailingBits = 0x15;
  const auto bytes = sabrel::test::GopTimeCodeBytes(fields);
  EXPECT_EQ(Hex({bytes[0], bytes[1], bytes[2], bytes[3]}), Hex(kMixed));
}

TEST(GopTimeCodeLayout, SettersChangeOnlyTheirFieldAndReduceToItsWidth) {
  using Setter = std::function<void(CGopTimeCode&)>;
  struct Case {
    const char* name;
    Bytes before;
    Setter set;
    Bytes after;
  };
  const Case cases[] = {
      {"hours 5 on mixed",
       kMixed,
       [](CGopTimeCode& t) { t.SetHours(5); },
       {0x96, 0x9B, 0x53, 0xD5}},
      {"hours 37 is 5", kMixed, [](CGopTimeCode& t) { t.SetHours(37); }, {0x96, 0x9B, 0x53, 0xD5}},
      {"minutes 64 is 0",
       kMixed,
       [](CGopTimeCode& t) { t.SetMinutes(64); },
       {0xD8, 0x0B, 0x53, 0xD5}},
      {"seconds 63", kMixed, [](CGopTimeCode& t) { t.SetSeconds(63); }, {0xDA, 0x9F, 0xF3, 0xD5}},
      {"pictures 0", kMixed, [](CGopTimeCode& t) { t.SetPictures(0); }, {0xDA, 0x9B, 0x40, 0x55}},
      {"pictures 127 is 63",
       kMixed,
       [](CGopTimeCode& t) { t.SetPictures(127); },
       {0xDA, 0x9B, 0x5F, 0xD5}},
      {"clear drop frame",
       kMixed,
       [](CGopTimeCode& t) { t.ClearDropFrame(); },
       {0x5A, 0x9B, 0x53, 0xD5}},
      // From all zeros, a maximal value shows exactly the bits of the field.
      {"hours max on zeros", {}, [](CGopTimeCode& t) { t.SetHours(31); }, {0x7C, 0, 0, 0}},
      {"minutes max on zeros", {}, [](CGopTimeCode& t) { t.SetMinutes(63); }, {0x03, 0xF0, 0, 0}},
      {"seconds max on zeros", {}, [](CGopTimeCode& t) { t.SetSeconds(63); }, {0, 0x07, 0xE0, 0}},
      {"pictures max on zeros", {}, [](CGopTimeCode& t) { t.SetPictures(63); }, {0, 0, 0x1F, 0x80}},
      // From all ones, 0 clears exactly the bits of the field.
      {"hours 0 on ones",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](CGopTimeCode& t) { t.SetHours(0); },
       {0x83, 0xFF, 0xFF, 0xFF}},
      {"minutes 0 on ones",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](CGopTimeCode& t) { t.SetMinutes(0); },
       {0xFC, 0x0F, 0xFF, 0xFF}},
      {"seconds 0 on ones",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](CGopTimeCode& t) { t.SetSeconds(0); },
       {0xFF, 0xF8, 0x1F, 0xFF}},
      {"pictures 0 on ones",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](CGopTimeCode& t) { t.SetPictures(0); },
       {0xFF, 0xFF, 0xE0, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGopTimeCode timeCode = Holder(c.before);
    c.set(timeCode);
    EXPECT_EQ(Hex(BytesOf(timeCode)), Hex(c.after));
  }
}

TEST(GopTimeCodeLayout, SetFromFrameKeepsMarkerFlagsAndTrailingBitsAndClearsDropFrame) {
  struct Case {
    Bytes before;
    Bytes after;  // 01:02:03:04, drop frame clear
  };
  const Case cases[] = {
      {kMixed, {0x04, 0x28, 0x62, 0x55}},            // marker, closed GOP, trailing 10101 kept
      {kMixedComplement, {0x04, 0x20, 0x62, 0x2A}},  // no marker, broken link, trailing 01010
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.before));
    CGopTimeCode timeCode = Holder(c.before);
    timeCode.SetFromFrame(93079, 25.0);
    EXPECT_EQ(Hex(BytesOf(timeCode)), Hex(c.after));
  }
}

TEST(GopTimeCodeLayout, HolderStartsWithEveryByte0xBFAndNamesItsSize) {
  const CGopTimeCode timeCode;
  const CSequenceHeaderField sequence;
  EXPECT_EQ(timeCode.m_data, timeCode.m_buffer);
  for (std::uint8_t byte : timeCode.m_buffer) ASSERT_EQ(byte, 0xBF);
  EXPECT_EQ(timeCode.GetSize(), 4u);
  EXPECT_EQ(sequence.GetSize(), 7u);
}

// Each NTSC rate has a window, bounds excluded, in which it counts as the whole rate above it.
TEST(NominalRate, TheNtscWindowsCountAsWholeRatesAndNothingElseChanges) {
  struct Case {
    double rate;
    double nominal;
  };
  const Case cases[] = {
      {kRate23_976, 24.0}, {23.976, 24.0},     {23.9700001, 24.0}, {23.9799999, 24.0},
      {23.97, 23.97},      {23.98, 23.98},     {24.0, 24.0},       {kRate29_97, 30.0},
      {29.97, 30.0},       {29.9600001, 30.0}, {29.9799999, 30.0}, {29.96, 29.96},
      {29.98, 29.98},      {30.0, 30.0},       {kRate59_94, 60.0}, {59.94, 60.0},
      {59.9300001, 60.0},  {59.9499999, 60.0}, {59.93, 59.93},     {59.95, 59.95},
      {60.0, 60.0},        {25.0, 25.0},       {50.0, 50.0},       {-1.0, -1.0},
      {1.0, 1.0},          {47.952, 47.952},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NominalRate(c.rate), c.nominal) << "rate " << c.rate;
  }
}

TEST(FrameConversion, FrameToFieldsGivesTheWorkedValues) {
  struct Case {
    std::uint32_t frame;
    double rate;
    const char* expected;
  };
  const Case cases[] = {
      {0, 25.0, "00:00:00:00"},
      {90000, 25.0, "01:00:00:00"},
      {107892, kRate29_97, "00:59:56:12"},
      {1799, kRate29_97, "00:00:59:29"},
      // 24000/1001 and 60000/1001 count 24 and 60 pictures a second: pictures never reach the
      // rate and seconds never reach 60.
      {24, kRate23_976, "00:00:01:00"},
      {47, kRate23_976, "00:00:01:23"},
      {1462, kRate23_976, "00:01:00:22"},
      {2877, kRate23_976, "00:01:59:21"},
      {864000, kRate23_976, "10:00:00:00"},
      {60, kRate59_94, "00:00:01:00"},
      {3599, kRate59_94, "00:00:59:59"},
      {216000, kRate59_94, "01:00:00:00"},
      // 32 hours and more wrap: hours modulo 32, then the remainders overflow the other fields.
      {2880000, 25.0, "00:00:00:00"},
      {2880000 + 90000 + 1501, 25.0, "01:01:00:01"},
      {3456000, kRate29_97, "00:00:00:00"},
      {0xFFFFFFFFu, 25.0, "09:51:31:20"},
      // Frame-rate codes outside the table give one picture per second.
      {1, 1.0, "00:00:01:00"},
      {3723, 1.0, "01:02:03:00"},
      // No sequence header yet: the arithmetic runs with -1.0, truncating toward zero and keeping
      // the low 32 bits of every negative intermediate.
      {100, -1.0, "00:63:24:00"},
      {0, -1.0, "00:00:00:00"},
  };
  ConversionStream stream;
  for (const Case& c : cases) {
    EXPECT_EQ(Text(stream.FrameToFields(c.frame, c.rate)), c.expected)
        << "frame " << c.frame << " at " << c.rate;
  }
}

TEST(FrameConversion, FieldsToFrameGivesTheWorkedValuesAndUsesOnlyTheFieldWidths) {
  struct Case {
    TimeCodeFields fields;
    double rate;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 25.0, 93079},
      {{0, 64, 0, 0}, 25.0, 0},                // minutes 64 count as 0
      {{33, 0, 0, 65}, 25.0, 90001},           // hours 33 as 1, pictures 65 as 1
      {{-1, 0, 0, 0}, 25.0, 31u * 3600 * 25},  // -1 keeps its low 5 bits: 31
      {{0, 1, 1, 1}, kRate23_976, 1465},
      {{10, 0, 0, 0}, kRate23_976, 864000},
      {{1, 0, 0, 0}, kRate59_94, 216000},
      {{0, 1, 0, 2}, kRate29_97, 1802},  // never a drop-frame correction here
      {{0, 0, 1, 0}, 1.0, 1},
      {{1, 2, 3, 4}, -1.0, 0xFFFFFFFFu - 3723 + 1 + 4},  // trunc(-3723) wraps, then + 4
  };
  ConversionStream stream;
  for (const Case& c : cases) {
    EXPECT_EQ(stream.FieldsToFrame(c.fields, c.rate), c.expected)
        << Text(c.fields) << " at " << c.rate;
  }
}

TEST(FrameConversion, FieldsToFrameLeavesItsArgumentAlone) {
  ConversionStream stream;
  const TimeCodeFields fields{40, 70, 80, 90};
  TimeCodeFields copy = fields;
  stream.FieldsToFrame(copy, 25.0);
  EXPECT_EQ(Text(copy), Text(fields));
}

TEST(FrameConversion, ToFrameAppliesTheDropFrameCorrectionOnlyAtNominal30) {
  struct Case {
    const char* name;
    sabrel::test::GopFields fields;
    double rate;
    std::uint32_t expected;
  };
  auto drop = [](int h, int m, int s, int p) {
    sabrel::test::GopFields f;
    f.hours = h;
    f.minutes = m;
    f.seconds = s;
    f.pictures = p;
    f.dropFrame = true;
    return f;
  };
  sabrel::test::GopFields plain = drop(0, 10, 0, 0);
  plain.dropFrame = false;
  const Case cases[] = {
      {"00:10:00:00 drop at 29.97", drop(0, 10, 0, 0), kRate29_97, 17982},
      {"00:01:00:02 drop at 29.97", drop(0, 1, 0, 2), kRate29_97, 1800},
      {"00:10:00:00 drop at exact 30", drop(0, 10, 0, 0), 30.0, 17982},
      {"01:00:00:00 drop at 29.97", drop(1, 0, 0, 0), kRate29_97, 107892},
      {"00:00:59:29 drop at 29.97", drop(0, 0, 59, 29), kRate29_97, 1799},
      {"00:10:00:00 plain at 29.97", plain, kRate29_97, 18000},
      {"00:10:00:00 drop at 25", drop(0, 10, 0, 0), 25.0, 15000},
      {"00:10:00:00 drop at 29.96", drop(0, 10, 0, 0), 29.96, 17976},
      // 60000/1001 counts as 60, and drop-frame is corrected at nominal 30 only.
      {"00:10:00:00 drop at 59.94", drop(0, 10, 0, 0), kRate59_94, 36000},
      {"00:10:00:00 drop at 23.976", drop(0, 10, 0, 0), kRate23_976, 14400},
      {"00:10:00:00 drop at 60", drop(0, 10, 0, 0), 60.0, 36000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = sabrel::test::GopTimeCodeBytes(c.fields);
    const CGopTimeCode timeCode = Holder({bytes[0], bytes[1], bytes[2], bytes[3]});
    EXPECT_EQ(timeCode.ToFrame(c.rate), c.expected);
    EXPECT_EQ(timeCode.IsDropFrame(), c.fields.dropFrame) << "ToFrame must not change the field";
  }
}

TEST(FrameConversion, ConversionsAreInverseBelow32HoursAtEveryRate) {
  ConversionStream stream;
  for (double rate : {kRate23_976, 24.0, 25.0, kRate29_97, 30.0, 50.0, kRate59_94, 60.0}) {
    const auto limit = static_cast<std::uint32_t>(32 * 3600 * NominalRate(rate));
    auto check = [&](std::uint32_t frame) {
      const TimeCodeFields fields = stream.FrameToFields(frame, rate);
      ASSERT_EQ(stream.FieldsToFrame(fields, rate), frame)
          << "frame " << frame << " at " << rate << " gave " << Text(fields);
    };
    // Every frame of the first eleven minutes (every minute start, the tenth included), then a
    // stride that lands on every picture number and second, and the last frame before the wrap.
    for (std::uint32_t frame = 0; frame < 11 * 60 * NominalRate(rate); ++frame) check(frame);
    for (std::uint32_t frame = 0; frame < limit; frame += 997) check(frame);
    check(limit - 1);
    EXPECT_EQ(Text(stream.FrameToFields(limit, rate)), "00:00:00:00") << "rate " << rate;
  }
}

TEST(TruncToUint32, TruncatesTowardZeroAndKeepsTheLow32Bits) {
  struct Case {
    double value;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {-0.5, 0},
      {1.9, 1},
      {-1.0, 0xFFFFFFFFu},
      {-1.9, 0xFFFFFFFFu},
      {-3723.0, 0xFFFFFFFFu - 3722},
      {4294967295.0, 0xFFFFFFFFu},
      {4294967296.0, 0},
      {4294967297.5, 1},
      {-4294967297.0, 0xFFFFFFFFu},
      {1e20, 1661992960u},  // 10^20 modulo 2^32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncToUint32(c.value), c.expected) << "value " << c.value;
  }
}

}  // namespace
