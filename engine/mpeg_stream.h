// One MPEG video file at a time: start-code search, and the time code pass in its two forms.
// The read pass stops at the first GOP header and reports its frame number and the frame rate
// in force; the rewrite pass gives every GOP header the time code of the start plus the
// pictures before it, in place (or, where the pass keeps the file's own time code, the pictures
// since the first GOP header: m_startAtFirstGop).
//
// The passes walk a video elementary stream. A program or transport stream, a QuickTime or MP4
// file and an MXF file is walked through a view of its video payload, which looks like an
// elementary stream to the search and maps every byte back to where it lies in the file; a
// container's own time code fields are set from the same start as the GOP headers, planned and
// journalled with them. Every other container is refused when it is opened.
//
// A rewrite pass is "walk, plan, journal, write": it first walks the whole stream
// (engine/stream_walker) and works out every GOP header whose time code bytes change, then
// records those changes in the undo journal, and only then writes them (engine/rewrite_plan).
// So a stop, a damaged container or a journal that cannot be written leaves the file as it
// was, and headers whose bytes are already right are never written at all. Which time code each
// header gets is settled here, from the walk's events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_time_code.h"
#include "container/video_view.h"
#include "engine/container_fields.h"
#include "engine/gop_time_code.h"
#include "engine/rewrite_plan.h"
#include "engine/stream_failure.h"
#include "engine/stream_walker.h"
#include "io/stream_file.h"
#include "io/stream_result.h"
#include "io/undo_journal.h"

inline constexpr std::uint32_t STREAM_NO_START_FRAME = 0xFFFFFFFFu;

// Frame rate of a sequence header's frame_rate_code (1.0 for codes outside the table).
double FrameRateFromCode(std::uint32_t code);

class CMpegStream {
 public:
  CMpegStream() = default;
  virtual ~CMpegStream() = default;
  CMpegStream(const CMpegStream&) = delete;
  CMpegStream& operator=(const CMpegStream&) = delete;

  STREAMRESULT Open(const char* path, std::uint32_t mode);
  STREAMRESULT Close();
  STREAMRESULT Read(void* buffer, std::uint32_t* count, bool rewind);
  STREAMRESULT Write(const void* buffer, std::uint32_t* count);
  STREAMRESULT Seek(std::int64_t offset, std::int32_t origin);
  STREAMRESULT Tell(std::uint64_t* position);
  STREAMRESULT FindFirstStartCode(std::uint8_t code[4]);
  STREAMRESULT FindNextStartCode(std::uint8_t code[4]);

  STREAMRESULT ProcessTimeCodes(const char* path, std::uint32_t startFrame, std::uint32_t* frameOut,
                                double* rateOut, bool readOnly);

  // Called during a rewrite pass with a whole number from 0 to 100.
  virtual void OnProgress(double percent) = 0;

  // Asked before each start code that a rewrite pass acts on, and before each GOP header it
  // writes (every few milliseconds while threads write thousands of them); when true the pass
  // closes the file and returns STREAM_E_STOPPED. A stop before the first write leaves the file
  // unchanged; a stop while writing leaves every header whole, so running the same pass again
  // finishes the file (m_gopsRewritten tells which case it was).
  virtual bool IsStopRequested() { return false; }

  // Called every few tens of milliseconds while a rewrite pass waits for the threads that walk
  // the file (between progress calls, which come as the walk's start codes are handed over): a
  // window lets itself be painted there.
  virtual void OnWaiting() {}

  // Gives a GOP header the time code of a frame number at a rate: the non-drop-frame time code
  // of the nominal rate, the drop-frame flag cleared. A caller may label differently (the
  // command line's drop-frame time codes); every bit outside the time code fields must stay.
  virtual void LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) {
    timeCode.SetFromFrame(frame, rate);
  }
  // Whether LabelTimeCode writes drop-frame time codes at a rate; a container's own time codes
  // (an MXF or QuickTime file's) are set drop-frame or not to match.
  virtual bool LabelsDropFrame(double /*rate*/) const { return false; }

  // The file offset of a position of the stream the search walks (the same number for an
  // elementary stream). Valid for positions just read.
  std::uint64_t FileOffsetOf(std::uint64_t position) const;
  // A walk of its own (list's) that reached a GOP header: the container's time codes that the
  // view met so far (an MXF file's first system item) join m_containerTimeCodes.
  void NoteContainerTimeCodes(double rate) {
    m_fieldsUpTo = ~std::uint64_t{0};
    if (rate > 0.0) TakeContainerFields(true, rate);
  }

  TimeCodeFields FrameToFields(std::uint32_t frame, double rate) const;
  std::uint32_t FieldsToFrame(const TimeCodeFields& fields, double rate) const;

  // What the last ProcessTimeCodes call did, beyond its result: the reason of a failure and
  // the number of GOP headers it rewrote (so a message can say whether the file was touched).
  StreamFailure m_lastFailure = StreamFailure::None;
  // Words for the reason where the failure alone does not say it all: which container was
  // refused, what is damaged, why the journal could not be written.
  std::string m_failureDetail;
  std::uint64_t m_gopsRewritten = 0;  // GOP headers written to the file
  std::uint64_t m_gopsMet = 0;        // GOP headers the pass met
  std::uint64_t m_gopsChanged = 0;    // of those, the ones whose time code bytes change
  std::uint64_t m_pictures = 0;       // picture start codes counted
  // Of those, the ones before the first GOP header: a stream cut out of a longer one begins with
  // the pictures of a GOP whose header lies in the part cut away.
  std::uint64_t m_picturesBeforeFirstGop = 0;
  // The frame number that a picture after the last would stand for (valid after a rewrite
  // pass): where a reel that follows this one goes on.
  std::uint32_t m_nextFrame = 0;
  bool m_anyStartCode = false;  // the pass found at least one start code
  // What the file was found to be: "elementary stream", "transport stream, video PID 0x100";
  // and the same as data.
  std::string m_container;
  ContainerFacts m_containerFacts;
  // An MXF or QuickTime file's own time codes as the file held them when the pass opened it (a
  // pass adds the first system item's label), and the fields of them that a rewrite pass met, of
  // those the ones whose bytes change, and the ones it wrote.
  ContainerTimeCodes m_containerTimeCodes;
  std::uint64_t m_fieldsMet = 0;
  std::uint64_t m_fieldsChanged = 0;
  std::uint64_t m_fieldsRewritten = 0;
  // The four time code bytes that a rewrite pass gives its first and last GOP header (valid
  // when m_gopsMet is not 0), and whether the first GOP header of the file carries the
  // drop-frame flag (read and rewrite passes).
  std::uint8_t m_firstWritten[4] = {};
  std::uint8_t m_lastWritten[4] = {};
  bool m_firstGopDropFrame = false;

  // What the start frame of a rewrite pass belongs to. Clear: to the first picture of the
  // stream, so that every GOP header gets the start plus all pictures before it (a start the
  // user gives). Set: to the first GOP header, which gets the start itself, and every later
  // header the start plus the pictures since the first one (a pass that keeps the file's own
  // time code): a stream cut out of a longer one then keeps its first time code, and a second
  // such pass changes nothing. A rewrite pass given no start keeps the first GOP header's own
  // time code in the same way.
  bool m_startAtFirstGop = false;

  // Lost video in a transport stream (missing packets, transport errors, damaged PES headers)
  // is followed instead of failing the pass: the pictures found are counted, a GOP header that
  // a loss cuts through is left as it is, and so is a start code or a sequence header that a
  // loss cuts through: the bytes on either side of a loss only meet there. Lost sync and
  // scrambled video fail the pass all the same. Off: such a file is refused
  // (StreamFailure::Damaged with m_lossRefused).
  bool m_acceptDamage = false;
  // What the last pass followed: the losses (the first VIEW_LOSSES_KEPT, and how many in all)
  // and the GOP headers it left as they are because a loss cuts through them (file offsets of
  // their start codes, the first VIEW_LOSSES_KEPT, and how many).
  std::vector<VideoLoss> m_losses;
  std::uint64_t m_lossCount = 0;
  std::vector<std::uint64_t> m_gopsCutByLoss;
  std::uint64_t m_gopsCutByLossCount = 0;
  // The pass failed at lost video that m_acceptDamage would have followed.
  bool m_lossRefused = false;
  // Where in the file the last pass failed (a header cut off, the container damaged), when it
  // did; the end of what it could read.
  std::uint64_t m_failureOffset = 0;

  // How many threads a rewrite pass walks the file with (0: DefaultWalkThreads, which
  // SABREL_THREADS sets), and writes it with (two at most) where it has thousands of changes;
  // 1 walks and writes it on the calling thread alone. The plan and the journal are always the
  // calling thread's, and so are OnProgress and IsStopRequested.
  unsigned m_walkThreads = 0;
  // The size of the segments a walk on several threads cuts the file into (0: chosen from the
  // file's size); tests set it small, so that the joins between segments fall everywhere.
  std::uint64_t m_walkSegmentBytes = 0;
  // Whether the last rewrite pass was walked on several threads (rather than on one: a small
  // file, one thread asked for, or a walk whose segments could not be joined).
  bool m_walkedInParallel = false;

  // A rewrite pass that only works out what it would change: the file is opened for reading
  // only and nothing is written or journalled. The counts and time codes are those of a real
  // rewrite.
  bool m_dryRun = false;
  // Where a rewrite pass records what it changes before it writes it; none when null.
  CUndoJournal* m_pJournal = nullptr;
  // Whether a journal that cannot be written stops the rewrite (the file then stays as it was)
  // or the rewrite goes on without it, leaving m_journalProblem saying why there is no undo.
  bool m_journalRequired = true;
  std::string m_journalProblem;
  // The rewrite could not lock the file, since its file system offers no locks: it went on,
  // but another writer would not have been kept out.
  bool m_lockUnavailable = false;

  TimeCodeFields m_tcCurrent{};
  TimeCodeFields m_tcNew{};
  CStreamFile m_file;
  std::uint64_t m_end = 0;

 private:
  // The state of one pass, kept while the walk hands its start codes over.
  struct PassState {
    const char* path = nullptr;
    std::uint32_t startFrame = STREAM_NO_START_FRAME;
    std::uint32_t* frameOut = nullptr;
    double* rateOut = nullptr;
    bool readOnly = true;
    std::uint32_t start = STREAM_NO_START_FRAME;
    double rate = -1.0;
    std::uint32_t count = 0;  // picture start codes met so far
    // The pictures that the time codes do not count: those before the first GOP header, where
    // the start belongs to that header.
    std::uint32_t uncounted = 0;
    bool keepsFirstGop = false;
    bool gopSeen = false;    // a GOP header has been read whole
    std::uint64_t step = 0;  // progress thinning factor
    std::uint64_t last = 0;
    // How the pass ends when a start code ended the walk: it failed (with failure and result),
    // the read pass has what it looked for, or a header was cut off.
    enum class Stop { None, Fail, ReadDone, CutOff } stop = Stop::None;
    StreamFailure failure = StreamFailure::None;
    STREAMRESULT result = STREAM_OK;
  };

  // Read without the copy: the same checks, positions and counts, but *data points at the
  // bytes, valid until the next call on the file.
  STREAMRESULT ReadView(std::uint32_t* count, const std::uint8_t** data);
  // The position of the next read: in the file, or in the video view of a container.
  std::uint64_t Position() const;
  // Looks at the start of the open file and sets the view up for a container. False (with the
  // reason recorded) when the file cannot be walked.
  bool AttachContainer();
  // Once the view knows where the video payload ends, the stream ends there.
  void NoteViewEnd();
  void NoteViewFailure();
  void NoteViewFailure(ViewFailure failure, const std::string& reason, std::uint64_t offset,
                       bool isLoss);
  STREAMRESULT Fail(StreamFailure failure, STREAMRESULT result);
  // A sequence or GOP header could not be read whole.
  STREAMRESULT CutOff(STREAMRESULT result);
  // The walk has ended with nothing that forbids writing: writes the plan and closes the file,
  // giving back outcome (or the failure of the writes).
  STREAMRESULT WriteOut(STREAMRESULT outcome);
  // The container's view has failed (damage, no video, a read that failed).
  bool ViewFailed() const;

  // The pass's rules for one start code of the walk; false when the pass ends there
  // (m_passState.stop says how).
  bool OnStartCode(const WalkEvent& event);
  // The same for start codes of a walk on several threads that the pass only counts: count
  // pictures, all before the file offset `before`; and other start codes.
  bool OnPictures(std::uint64_t count, std::uint64_t before, const std::uint64_t* ends);
  bool OnOtherCodes();
  // A container's time code fields that a walk on several threads met, in order.
  bool OnFields(const ContainerField* fields, std::size_t count);
  // A rewrite pass asked to stop: the pass ends so.
  bool PassStopRequested();
  // frameOut, rateOut and m_nextFrame as they stand after a start code.
  void NoteOutputs();
  // Sets everything that a pass reports back to its start.
  void BeginPass(const PassState& pass);
  bool StopPass(PassState::Stop stop, StreamFailure failure = StreamFailure::None,
                STREAMRESULT result = STREAM_OK);
  // Adds a GOP header's change to the plan of the rewrite.
  STREAMRESULT PlanChange(const CGopTimeCode& before, const CGopTimeCode& after,
                          const WalkEvent& event);
  // The plan's failure becomes the pass's.
  void NotePlanFailure();
  // The container's time codes start where the GOP headers do: from here on its fields are
  // planned as the walk meets them. start: the frame number of the GOP header the start
  // belongs to, before: the pictures ahead of it (the stream's first picture is start - before).
  STREAMRESULT FixContainerStart(std::uint32_t start, std::uint32_t before, double rate);
  // Takes the container fields the view has met: a read pass notes the first system item's
  // label, a rewrite pass plans them once their start is fixed.
  STREAMRESULT TakeContainerFields(bool readOnly, double rate);
  // The first content package's system item goes into m_containerTimeCodes as it reads.
  void NoteSystemItem(const ContainerField& field, double rate);

  CVideoView m_view;
  ContainerInfo m_containerInfo;
  std::uint64_t m_fileLength = 0;
  bool m_viewEndKnown = false;
  CRewritePlan m_plan;
  std::vector<ContainerField> m_pendingFields;
  // The fields taken from the view are those met before the video from this view position on:
  // the start code in hand's, so that each is taken at the same start code however the walk
  // reads ahead.
  std::uint64_t m_fieldsUpTo = ~std::uint64_t{0};
  bool m_containerFixed = false;
  ContainerStart m_containerStart;
  // More pictures before the GOP header the start belongs to than its frame number: the
  // container's time code would begin before 00:00:00:00. Its fields cannot be set.
  std::string m_containerStartRefusal;
  // The walk made again after the plan overflowed: it writes each full plan as it goes.
  bool m_writeInRounds = false;
  PassState m_passState;
};
