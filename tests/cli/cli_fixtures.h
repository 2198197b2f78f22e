// Small streams and files for the sabrel-cli tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

namespace cli_test {

using sabrel::test::GopFields;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

inline constexpr int kRate25 = 3;
inline constexpr int kRateFilm = 1;  // 24000/1001
inline constexpr int kRateNtsc = 4;  // 30000/1001
inline constexpr int kRate5994 = 7;  // 60000/1001

// Three GOPs of three pictures; the later GOPs read 00:00:00:00, so a rewrite shows in them.
inline StreamBuilder Stream(int rateCode, const GopFields& first, int gops = 3) {
  StreamBuilder builder;
  builder.SequenceHeader(rateCode);
  for (int i = 0; i < gops; ++i)
    builder.Gop(i == 0 ? first : GopFields{}).Picture().Picture().Picture();
  return builder;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A file of the test and the bytes it was made with.
struct File {
  std::string path;
  StreamBuilder builder;
  bool Unchanged() const { return sabrel::test::ReadFileBytes(path) == builder.Data(); }
  std::vector<std::string> Codes() const { return sabrel::test::GopTimeCodesInFile(path, builder); }
};

inline File Make(const TempDir& dir, const std::string& name, const StreamBuilder& builder) {
  File file{dir.File(name), builder};
  builder.WriteTo(file.path);
  return file;
}

// The time codes of Stream(rate, start) after a rewrite from hours:00:00:00 at 25 fps.
inline std::vector<std::string> Hours(int hours) {
  char text[3][16];
  for (int i = 0; i < 3; ++i)
    std::snprintf(text[i], sizeof text[i], "%02d:00:00:%02d", hours, 3 * i);
  return {text[0], text[1], text[2]};
}

}  // namespace cli_test
