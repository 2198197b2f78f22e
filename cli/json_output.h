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
#include <vector>

#include "cli/container_text.h"
#include "engine/batch.h"

// The keys every file object starts with.
struct JsonFileHead {
  std::string path;
  std::string status;  // "converted", "would_convert", "unchanged", "failed", "cancelled",
                       // "stopped", "skipped", "not_processed" (batch); "ok", "failed", "stopped",
                       // "not_processed" (show, list); "undone", "would_undo", "unchanged",
                       // "listed", "failed", "skipped", "not_processed" (undo)
  std::string error;   // the reason; null when empty
  std::string container;  // what the file was found to be; null when empty (not known)
  // The same as data (container_kind, video_pid or video_stream_id, packet_size,
  // other_video); their keys are null when this is null or not known.
  const ContainerFacts* facts = nullptr;
};

// What a batch file's object adds to its head.
struct JsonBatchFields {
  bool dryRun = false;
  std::uint32_t startFrame = 0;
  double startRate = -1.0;     // the start's keys are null when negative
  std::string startTimeCode;   // the label of the start, ';' when drop-frame
  std::string storedTimeCode;  // the first GOP header's time code before; null when empty
  bool dropFrame = false;      // the time codes written are drop-frame
  std::vector<std::string> warnings;
  // --accept-damage: the losses followed (the first of them, and how many), and the GOP headers
  // left as they are because a loss cuts through them (file offsets, and how many).
  std::vector<VideoLoss> losses;
  std::uint64_t lossCount = 0;
  std::vector<std::uint64_t> gopsCutByLoss;
  std::uint64_t gopsCutByLossCount = 0;
  std::string sameFileAs;  // skipped: the name the run took this file by; null when empty
};

struct JsonShowFields {
  bool haveTimeCode = false;  // false: no GOP header
  std::string timeCode;       // as stored, ';' when drop-frame
  std::uint32_t frame = 0;    // the picture it stands for, counted as readers count
  bool dropFrame = false;
  std::string problems;              // why no reader accepts the time code; empty when one does
  std::string keepWrites;            // what keep gives this GOP header
  double rate = -1.0;                // null when negative or unknown
  ContainerSummary container;        // an MXF or QuickTime file's own time codes
  std::string containerStartWrites;  // what keep --container-start gives it; empty: none
};

struct JsonGopFields {
  std::uint64_t offset = 0;
  std::string timeCode;
  bool haveFrame = false;  // false: no rate to count at
  std::uint32_t frame = 0;
  bool dropFrame = false, closedGop = false, brokenLink = false;
  std::uint64_t picturesSincePrevious = 0;
  double rate = -1.0;
  int continues = -1;     // -1 not known (first header, or no rate to count at), 0 no, 1 yes
  std::int64_t jump = 0;  // pictures ahead (+) or back (-) of where the time code would continue
  std::string problems;   // why no reader accepts the time code; empty when one does
};

struct JsonListTotals {
  ContainerSummary container;
  std::uint64_t gops = 0;
  std::uint64_t pictures = 0;
  double rate = -1.0;
  std::uint64_t breaks = 0;         // GOP headers whose time code does not continue
  std::uint64_t invalidLabels = 0;  // time codes that no reader accepts
  bool stopped = false;             // the listing stopped short of the end of the file
  std::uint64_t stoppedAt = 0;      // at this file offset
};

// One rewrite of a file's history, for undo --list.
struct JsonUndoStep {
  std::uint32_t step = 0;  // 1: the last rewrite, which undo takes back first
  std::string journal;
  std::string damage;  // why the journal cannot be read; empty when it reads
  std::string time;    // ISO 8601 in UTC
  std::string command;
  std::string start;
  std::uint64_t changes = 0;  // places: GOP headers and container fields
  std::uint64_t fields = 0;   // of them, container time code fields
  bool kindsKnown = true;     // false: which are which is not known
  std::uint32_t runs = 0;
  bool finished = false;
};

struct JsonUndoFields {
  bool dryRun = false;
  std::uint64_t recorded = 0;        // places the journal holds: GOP headers and container fields
  std::uint64_t restored = 0;        // given their old bytes back (dry run: would be)
  std::uint64_t untouched = 0;       // the rewrite never reached them
  std::uint64_t recordedFields = 0;  // of the places recorded and restored, container time
  std::uint64_t restoredFields = 0;  // code fields
  bool kindsKnown = true;            // false: which are which is not known
  bool changed = false;              // any byte of the file was written
  bool previous = false;             // the last journal never reached the file and was passed over
  std::uint32_t steps = 0;           // rewrites taken back (dry run: would be)
  bool reachedOriginal = false;      // every recorded rewrite taken back, from the first on
  std::uint32_t dropped = 0;         // rewrites the history no longer holds
  std::vector<std::string> warnings;
  bool list = false;  // undo --list: the history
  std::vector<JsonUndoStep> history;
};

enum class JsonSummaryKind { Batch, ReadOnly, Undo };

struct JsonSummary {
  JsonSummaryKind kind = JsonSummaryKind::Batch;
  bool dryRun = false;  // batch, undo
  std::uint64_t total = 0;
  std::uint64_t converted = 0;  // batch (dry run: would be)
  std::uint64_t undone = 0;     // undo (dry run: would be)
  std::uint64_t unchanged = 0;  // batch, undo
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

  // A batch file. report is null for a file the batch never took (not processed).
  void BatchFile(const JsonFileHead& head, const BatchFileReport* report,
                 const JsonBatchFields& fields);
  void UndoFile(const JsonFileHead& head, const JsonUndoFields& fields);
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
