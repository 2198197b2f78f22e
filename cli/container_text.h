// The words for an MXF or QuickTime file's own time codes, as show, list and the batch give them:
// what they read, whether they agree with the first GOP header, and where keep --container-start
// would start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_time_code.h"

struct ContainerTimeCodeText {
  std::string source;  // "time code track", "material package", ...
  std::string timeCode;
  std::uint64_t frame = 0;
  bool dropFrame = false;
};

struct ContainerSummary {
  bool holds = false;                            // the container can keep a time code of its own
  std::vector<ContainerTimeCodeText> set;        // what a rewrite sets
  std::vector<ContainerTimeCodeText> leftAlone;  // what it leaves as it is
  bool agrees = true;  // every one of set reads the first GOP header's time code
  // Where keep --container-start starts: the first of set (a count, where there is one).
  bool haveStart = false;
  std::uint64_t startFrame = 0;
  bool startDropFrame = false;
  std::uint32_t startBase = 0;
  // That start counts a day or more: no time code of the day (00:00:00:00 to 23:59:59:xx) reads
  // it, and keep --container-start refuses it.
  bool startBeyondDay = false;
  // One clause for show and list: "container 10:00:00:00 (time code track)", "no container
  // time code", "container 00:00:00:00 (material package, file source package), not the first
  // GOP header's; tape source package 01:00:00:00 left as it is".
  std::string text;
};

// firstGop: the first GOP header's four time code bytes as stored, or null (no GOP header);
// rate: the frame rate in force there.
ContainerSummary SummariseContainer(const ContainerTimeCodes& timeCodes, double rate,
                                    const std::uint8_t* firstGop);
