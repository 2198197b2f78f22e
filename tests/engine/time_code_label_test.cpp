/*
 * Runs a table of GOP time code labels through the label check and compares both the problem flags
 * and the wording built from them. A row's fields are packed into four header bytes, copied into a
 * CGopTimeCode and judged at the row's rate. The flags that come back, rather than the expected
 * ones, go on to DescribeTimeCodeLabel, so a wrong flag also shows in the text.
 */
#include "engine/time_code_label.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/stream_builder.h"

namespace {

// For the picture limit this rate counts as 24: picture 23 passes and picture 24 is flagged.
constexpr double kRate23_976 = 24000.0 / 1001.0;
constexpr double kRate29_97 = 30000.0 / 1001.0;
constexpr double kRate59_94 = 60000.0 / 1001.0;

sabrel::test::GopFields Label(int h, int m, int s, int p, bool dropFrame = false) {
  sabrel::test::GopFields fields = sabrel::test::TimeCode(h, m, s, p);
  fields.dropFrame = dropFrame;
  return fields;
}

// The drop-frame rows rest on the labels that counting passes over at a minute not divisible by
// ten: pictures 0 and 1 at 29.97, 0 to 3 at 59.94.
TEST(TimeCodeLabel, FlagsWhatNoReaderAcceptsAndNamesIt) {
  const struct {
    const char* name;
    sabrel::test::GopFields label;
    double rate;
    // Problems are bits joined with |, so one label can carry several, as minute 61 with second 60
    // does.
    TimeCodeLabelProblems problems;
    // Parts are joined by "; " in the order minutes, seconds, pictures, drop frame; the text is
    // empty for LABEL_OK.
    const char* words;
  } cases[] = {
      {"an ordinary label", Label(23, 59, 59, 24), 25.0, LABEL_OK, ""},
      {"hours up to 31 wrap, never flagged", Label(31, 0, 0, 0), 25.0, LABEL_OK, ""},
      {"picture 24 at 23.976", Label(0, 0, 42, 24), kRate23_976, LABEL_PICTURES_TOO_HIGH,
       "pictures 24 at 24 a second"},
      {"picture 23 at 23.976", Label(0, 0, 42, 23), kRate23_976, LABEL_OK, ""},
      {"picture 60 at 59.94", Label(0, 0, 17, 60), kRate59_94, LABEL_PICTURES_TOO_HIGH,
       "pictures 60 at 60 a second"},
      {"picture 25 at 25", Label(0, 0, 0, 25), 25.0, LABEL_PICTURES_TOO_HIGH,
       "pictures 25 at 25 a second"},
      {"second 60 and minute 61", Label(1, 61, 60, 1), kRate23_976,
       LABEL_SECONDS_TOO_HIGH | LABEL_MINUTES_TOO_HIGH, "minutes 61; seconds 60"},
      {"skipped at 29.97", Label(0, 1, 0, 1, true), kRate29_97, LABEL_SKIPPED_BY_DROP_FRAME,
       "skipped by drop-frame counting"},
      {"kept at a tenth minute", Label(0, 10, 0, 0, true), kRate29_97, LABEL_OK, ""},
      {"picture 2 follows the skip", Label(0, 1, 0, 2, true), kRate29_97, LABEL_OK, ""},
      {"skipped at 59.94", Label(0, 1, 0, 3, true), kRate59_94, LABEL_SKIPPED_BY_DROP_FRAME,
       "skipped by drop-frame counting"},
      {"the same label without the flag", Label(0, 1, 0, 0), kRate29_97, LABEL_OK, ""},
      {"flag at 25", Label(0, 1, 0, 0, true), 25.0, LABEL_DROP_FRAME_WITHOUT_RATE,
       "drop-frame flag at a rate without drop-frame"},
      {"flag at exact 30", Label(0, 0, 1, 0, true), 30.0, LABEL_DROP_FRAME_WITHOUT_RATE,
       "drop-frame flag at a rate without drop-frame"},
      {"everything at once", Label(0, 63, 63, 63, true), 24.0,
       LABEL_MINUTES_TOO_HIGH | LABEL_SECONDS_TOO_HIGH | LABEL_PICTURES_TOO_HIGH |
           LABEL_DROP_FRAME_WITHOUT_RATE,
       "minutes 63; seconds 63; pictures 63 at 24 a second; drop-frame flag at a rate without "
       "drop-frame"},
      // Before any sequence header the rate is unknown: only what no rate allows is flagged.
      {"no rate yet", Label(0, 60, 0, 63, true), -1.0, LABEL_MINUTES_TOO_HIGH, "minutes 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGopTimeCode timeCode;
    std::memcpy(timeCode.m_data, sabrel::test::GopTimeCodeBytes(c.label).data(), 4);
    const TimeCodeLabelProblems problems = CheckTimeCodeLabel(timeCode, c.rate);
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(DescribeTimeCodeLabel(timeCode, c.rate, problems), c.words);
  }
}

}  // namespace
