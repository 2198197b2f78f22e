// What the rewrite properties of the containers share: elementary streams of every shape worth
// wrapping (a plain one, pictures before the first GOP header, a rate change, start codes back to
// back, a GOP header cut by the end, many small GOPs), a pass run on a file with its outcome,
// and the start modes a rewrite is given its start by.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "engine/mpeg_stream.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {

class QuietStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

// The command line's drop-frame labels, which a container's time code follows.
class DropFrameStream : public QuietStream {
 public:
  void LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) override {
    SetDropFrameFromFrame(timeCode, frame, rate);
  }
  bool LabelsDropFrame(double rate) const override { return DropFramePictures(rate) != 0; }
};

inline constexpr std::uint32_t kNoStart = STREAM_NO_START_FRAME;

struct Shape {
  const char* name;
  std::function<StreamBuilder()> make;
  // The whole frames a second of its first frame rate, which a container's own time code of
  // the same video counts at.
  std::uint32_t base;
};

const std::vector<Shape>& Shapes();

// GOPs of `pictures` pictures, each picture with a few slices, the seconds of the time code one
// more in each, and their flags and trailing bits varied.
void Gops(StreamBuilder& b, int count, int pictures, GopFields first);

struct PassRun {
  STREAMRESULT result = STREAM_OK;
  std::uint32_t frame = 0x5A5A5A5Au;
  double rate = -7.5;
  std::uint64_t rewritten = 0;
  std::uint64_t fieldsRewritten = 0;
  std::uint64_t picturesBeforeFirstGop = 0;
  StreamFailure failure = StreamFailure::None;
  std::string detail;
  std::string container;
  std::vector<std::uint8_t> bytes;
};

// keep: the start belongs to the first GOP header, as keep has it.
PassRun Pass(const std::string& path, std::uint32_t start, bool readOnly, bool keep = false);

// Writes an elementary stream and a container of it afresh, then reads both: the same result,
// frame number and rate, the container so named and left as it was. Gives the stream's read.
PassRun ReadBoth(const std::string& esPath, const std::vector<std::uint8_t>& es,
                 const std::string& path, const std::vector<std::uint8_t>& file,
                 const std::string& container);

// Then rewrites both from the start: the same result, frame number, rate and GOP headers
// written. Gives the stream's rewrite and (in *rewrite) the container's.
PassRun RewriteBoth(const std::string& esPath, const std::string& path, std::uint32_t start,
                    bool keep, PassRun* rewrite);

// "" when equal, else the first difference in words.
std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// How each start mode settles the start of the rewrite from the read pass.
enum class StartMode { ReadFrame, NoStart, Given, Keep };
inline constexpr StartMode kStartModes[] = {StartMode::ReadFrame, StartMode::NoStart,
                                            StartMode::Given, StartMode::Keep};

std::uint32_t StartFor(StartMode mode, const PassRun& read);
const char* StartModeName(StartMode mode);
// The frame a container's time code gets from a rewrite of its elementary stream: the first
// GOP header's less the pictures before it where the pass keeps that header's own time code.
std::uint32_t ContainerFrameAfter(const PassRun& esRewrite, StartMode mode, std::uint32_t start);

}  // namespace sabrel::test
