// What --json writes on standard output: one JSON document per run,
//
//   {"command":"keep","files":[
//   {...one object per file, in the order given...},
//   {...}
//   ],"summary":{...}}
//
// written as the run goes, one file object a line, so that a reader can follow a long batch.
// Every file named on the command line gets exactly one object. Strings are UTF-8: a name
// whose bytes are not UTF-8 has U+FFFD for each bad byte in "path" and its exact bytes in
// "path_hex" (a key present only then). Control characters are escaped as JSON requires.
// The keys are listed in sabrel-cli(1).
#pragma once

#include <cstdint>
#include <string>

#include "engine/batch.h"

// The keys every file object starts with.
struct JsonFileHead {
  std::string path;
  std::string status;     // "converted", "unchanged", "failed", "cancelled", "stopped",
                          // "not_processed" (batch); "ok", "failed", "stopped",
                          // "not_processed" (show, list)
  std::string error;      // the reason; null when empty
  std::string container;  // what the file was found to be; null when empty (not known)
};

struct JsonShowFields {
  bool haveTimeCode = false;  // false: no GOP header
  std::string timeCode;
  std::uint32_t frame = 0;
  double rate = -1.0;  // null when negative or unknown
};

struct JsonGopFields {
  std::uint64_t offset = 0;
  std::string timeCode;
  bool dropFrame = false, closedGop = false, brokenLink = false;
  std::uint64_t picturesSincePrevious = 0;
  double rate = -1.0;
  int continues = -1;  // -1 not known (first header, or no rate to count at), 0 no, 1 yes
};

struct JsonListTotals {
  std::uint64_t gops = 0;
  std::uint64_t pictures = 0;
  double rate = -1.0;
};

struct JsonSummary {
  bool batch = true;
  std::uint64_t total = 0;
  std::uint64_t converted = 0;  // batch
  std::uint64_t unchanged = 0;  // batch
  std::uint64_t ok = 0;         // show, list
  std::uint64_t failed = 0;
  std::uint64_t notProcessed = 0;
  std::string outcome;    // "completed", "failed", "cancelled", "stopped", "usage_error"
  std::string stoppedBy;  // "SIGTERM", ...; null when empty
  int exitStatus = 0;
};

// Writes the document to stdout; every call is a no-op when disabled.
class CJsonOutput {
 public:
  CJsonOutput(bool enabled, const char* command);

  // A batch file. report is null for a file the batch never took (not processed); startFrame
  // and startRate are the start its rewrite counted from (none when the rate is negative).
  void BatchFile(const JsonFileHead& head, const BatchFileReport* report, std::uint32_t startFrame,
                 double startRate, const std::string& startTimeCode);
  void ShowFile(const JsonFileHead& head, const JsonShowFields& fields);
  // A file that show or list never reached: its head alone.
  void HeadOnly(const JsonFileHead& head);
  // A list object: its head first, the GOP headers as they are met, then its totals (which
  // may overwrite the status and error of the head).
  void ListFileBegin(const std::string& path);
  void ListGop(const JsonGopFields& gop);
  void ListFileEnd(const JsonFileHead& head, const JsonListTotals& totals);
  void End(const JsonSummary& summary);

  bool Enabled() const { return m_enabled; }

 private:
  void NextFile();

  bool m_enabled;
  bool m_firstFile = true;
  bool m_firstGop = true;
};
