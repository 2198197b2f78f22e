// The batch: one run of the Start button over a list of files. For each file it settles the
// start frame number by the start mode (the file's own first time code, one the user enters for
// this file, or the one entered for the first file), rewrites every GOP time code from it, and
// stops at the first file that fails or whose entry is cancelled; the names after it stay in the
// list for the next run.
//
// The rules live here once, with no user interface of their own: the dialog and the command
// line are both callers, and everything the user sees reaches them through CBatchUI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"

// How the start frame of each file is settled.
inline constexpr std::int32_t START_KEEP = 0;          // every file from its own first time code
inline constexpr std::int32_t START_ASK_EACH = 1;      // the user enters a start for every file
inline constexpr std::int32_t START_SAME_FOR_ALL = 2;  // asked once, same frame number for all

// Answers of the time code entry. They are the values a modal dialog ends with (IDOK and
// IDCANCEL of the window layer), so a dialog's result can be handed back as it is; the names
// differ so that this header and the window layer's can be included together.
inline constexpr std::int32_t BATCH_ANSWER_OK = 1;
inline constexpr std::int32_t BATCH_ANSWER_CANCEL = 2;
// Only the command line answers so: the start given does not fit this file (a drop-frame time
// code at a rate without drop-frame, pictures beyond the file's rate). The file fails as one
// whose read pass failed would, with nothing rewritten; the run goes on only with keepGoing.
inline constexpr std::int32_t BATCH_ANSWER_REFUSE = 3;

// Names in a batch list are joined by a semicolon and a space.
inline constexpr const char* BATCH_SEPARATOR = "; ";

// The number of names in a list: 1 for a non-empty list plus one for every separator found
// from character 1 on, each further search starting one character after the previous find.
std::int32_t CountBatchNames(const std::string& list);

// Takes the first name off remaining. Returns true when a separator followed it (more names
// are left), false when it was the last one (remaining is then empty).
bool TakeBatchName(std::string& remaining, std::string& name);

enum class BatchStage { Read, Rewrite };

// What a file of the run came to, for the interface's messages.
struct BatchFileReport {
  std::string name;
  std::int32_t index = 0;  // 1-based
  std::int32_t total = 0;
  BatchStage stage = BatchStage::Read;
  STREAMRESULT result = STREAM_OK;
  StreamFailure failure = StreamFailure::None;  // the stream's reason for the last pass
  std::uint64_t gopsRewritten = 0;              // GOP headers the last pass rewrote
  std::uint64_t gopsMet = 0;                    // GOP headers the last pass met
  std::uint64_t gopsChanged = 0;                // of those, the ones whose bytes change
  std::uint64_t pictures = 0;                   // picture start codes the last pass counted
  std::uint64_t picturesBeforeFirstGop = 0;     // of those, the ones before the first GOP header
  std::uint32_t nextFrame = 0;                  // what a picture after the last would stand for
  std::string container;                        // what the file was found to be
  ContainerFacts containerFacts;                // the same as data
  std::string failureDetail;                    // more words for the reason, where given
  std::uint8_t firstWritten[4] = {};            // time code bytes of the first GOP header
  std::uint8_t lastWritten[4] = {};             // and of the last (when gopsMet is not 0)
  bool firstGopDropFrame = false;               // the file's first GOP header is drop-frame
  std::uint64_t fieldsMet = 0;                  // container time code fields the last pass met
  std::uint64_t fieldsChanged = 0;              // of those, the ones whose bytes change
  std::uint64_t fieldsRewritten = 0;            // and the ones it wrote
  ContainerTimeCodes containerTimeCodes;        // what the container's time codes read
  std::uint32_t frame = STREAM_NO_START_FRAME;  // frame number given back by the last pass
  double rate = -1.0;                           // frame rate given back by the last pass
};

// Everything the batch shows or asks. Only the entry and the error message are required; the
// rest defaults to nothing, for callers that show no such thing.
class CBatchUI {
 public:
  virtual ~CBatchUI() = default;

  // Running arrangement: the buttons hide, the progress bar (range 0 to 100) and the counter
  // show. Idle arrangement: the other way round.
  virtual void ShowRunning() {}
  virtual void ShowIdle() {}
  // The file counter's text, "index/total".
  virtual void SetCounterText(const std::string& /*text*/) {}
  // A name has been taken off the list and is about to be converted.
  virtual void OnFileStarted(const BatchFileReport& /*file*/) {}

  // Shows the file's current start time code (stream.m_tcCurrent) and lets the user edit
  // stream.m_tcNew, which it writes only when it answers BATCH_ANSWER_OK. file.rate is the rate
  // that the time code is counted at. BATCH_ANSWER_REFUSE fails the file; any other answer ends
  // the run with nothing rewritten.
  virtual std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) = 0;

  // The start frame of the rewrite once a file's start is settled (mode 0, or an answer of
  // BATCH_ANSWER_OK): the frame number of stream.m_tcNew at the file's rate, as the dialog counts
  // it. The command line counts drop-frame starts and chained reels its own way.
  virtual std::uint32_t StartFrame(CMpegStream& stream, const BatchFileReport& file) {
    return stream.FieldsToFrame(stream.m_tcNew, file.rate);
  }

  // Whether the start just settled keeps the file's own first time code: its first GOP header
  // then keeps that time code and the later ones count on from it, whatever pictures come
  // before it (CMpegStream::m_startAtFirstGop). Mode 0 always does; any other answer only
  // where the caller says so (the command line's keep in a chain, Enter at its prompt).
  virtual bool KeepsOwnStart(const BatchFileReport& /*file*/) { return false; }

  // A read pass or a rewrite pass failed; the run stops after this file.
  virtual void ReportError(const BatchFileReport& file) = 0;
  // The caller asked the stream to stop (IsStopRequested) and the rewrite pass did so; the file
  // may be partly rewritten. The run stops after this file.
  virtual void ReportStopped(const BatchFileReport& file) { ReportError(file); }

  // The name is of a file that the run has taken already under this or another name (the same
  // device and inode: a symbolic or hard link, or the name twice): it is passed over, so that
  // no file is rewritten twice in one run. firstName is the name it was taken by.
  virtual void ReportRepeated(const BatchFileReport& /*file*/, const std::string& /*firstName*/) {}

  virtual void OnRewriteStarting(const BatchFileReport& /*file*/) {}
  virtual void OnFileConverted(const BatchFileReport& /*file*/) {}
  // The progress bar back to 0 after a converted file.
  virtual void ResetProgress() {}
  // The names not yet taken, after every file: the text of the file field.
  virtual void SetFileList(const std::string& /*remaining*/) {}
};

enum class BatchOutcome {
  Completed,  // every name of the list was converted (or the list was empty)
  Failed,     // a read or rewrite pass failed (with keepGoing: any file did)
  Cancelled,  // the time code entry was answered with anything but BATCH_ANSWER_OK
  Stopped,    // the stream was asked to stop
};

// What only the command line asks of a run; the defaults are the dialog's rules.
struct BatchOptions {
  // A file that fails does not end the run: it is reported and the run goes on with the next
  // name. A file that failed its read pass leaves no trace on the run (in mode 2 the next file
  // is read and asked for as the first would be); one that failed its rewrite pass leaves what
  // a converted file would. The run still ends at a cancelled entry or a stop, and its outcome
  // is Failed if any file failed.
  bool keepGoing = false;
};

// The first two names of files that name one file (the same device and inode), as indexes into
// files; false when every name is of a file of its own. Names that name no file are passed over.
bool FindRepeatedFile(const std::vector<std::string>& files, std::size_t* first,
                      std::size_t* second);

// One run over fileList, which is shortened as the run goes: the file being converted leaves it
// whatever becomes of it, and at the end it holds the names after the file the run stopped at.
// The stream's IsStopRequested is also asked before each name is taken, so a stop between two
// files leaves the next name in the list.
BatchOutcome RunBatch(CMpegStream& stream, std::string& fileList, std::int32_t startMode,
                      CBatchUI& ui);

// The same run over names given one by one, so that a name may hold anything a file name can,
// "; " included. At the end files holds the names after the file the run stopped at (none when
// it went through). SetFileList is not called: there is no list text to show.
BatchOutcome RunBatchFiles(CMpegStream& stream, std::vector<std::string>& files,
                           std::int32_t startMode, CBatchUI& ui, const BatchOptions& options = {});
