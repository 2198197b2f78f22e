// The build step that embeds the string table: a malformed table stops the build instead of
// giving the program missing or wrong texts.
#include <gtest/gtest.h>

#include <string>

#include "tests/registry/run_program.h"
#include "tests/registry/temp_registry.h"

namespace {

// Goes before the rows in both tests, so that a refusal comes from the row under test and not from
// a missing header.
constexpr char kHeader[] = "id\tEnglish\tGerman\tFrench\n";

TEST(MakeStringTable, RefusesAMalformedTable) {
  // The last row is split after \xE7 because a hex escape swallows the hex digits that follow it,
  // here the "a". E7 opens a multi-byte UTF-8 sequence that "a" cannot continue.
  const struct {
    const char* what;
    std::string rows;
  } cases[] = {
      {"a text missing", "20\tEnglish\tEnglisch\n"},
      {"a column too many", "20\ta\tb\tc\td\n"},
      {"an empty text", "20\tEnglish\t\tAnglais\n"},
      {"a base id that collides with an offset", "1000\ta\tb\tc\n"},
      {"a base id that is no number", "2x\ta\tb\tc\n"},
      {"an id given twice", "20\ta\tb\tc\n20\td\te\tf\n"},
      {"text that is not UTF-8",
       "20\ta\tb\tFran\xE7"
       "ais\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRegistry dir;  // just a temporary folder here
    const std::string input = dir.Dir() + "/strings.tsv";
    const std::string output = dir.Dir() + "/out.cpp";
    WriteText(input, kHeader + c.rows);
    // Exit status 1 alone is not enough: the output must not exist either, or a build could go on
    // with a partial table.
    EXPECT_EQ(RunProgram(MAKE_STRING_TABLE, {input, output}), 1);
    EXPECT_FALSE(PathExists(output));
  }
}

// The comment line and the CRLF ends must leave no trace in the output. A row with base id 22
// becomes entries 22, 1022 and 2022, hence the count of 3.
TEST(MakeStringTable, WritesEachTextInAFormNoCompilerCanChange) {
  TempRegistry dir;
  const std::string input = dir.Dir() + "/strings.tsv";
  const std::string output = dir.Dir() + "/out.cpp";
  WriteText(input, std::string("# comment\r\n") + kHeader +
                       "22\tFrench \"x\" \\ ?\tFranz\xC3\xB6sisch\tFran\xC3\xA7"
                       "ais\r\n");
  ASSERT_EQ(RunProgram(MAKE_STRING_TABLE, {input, output}), 0);
  const std::string code = ReadText(output);
  // Octal escapes end after three digits, so following text cannot extend them; escaping "?" as
  // \077 also rules out trigraphs.
  EXPECT_NE(code.find("{22, \"French \\042x\\042 \\134 \\077\"},"), std::string::npos) << code;
  EXPECT_NE(code.find("{1022, \"Franz\\303\\266sisch\"},"), std::string::npos) << code;
  EXPECT_NE(code.find("{2022, \"Fran\\303\\247ais\"},"), std::string::npos) << code;
  EXPECT_NE(code.find("g_stringResourceCount = 3;"), std::string::npos) << code;
}

}  // namespace
