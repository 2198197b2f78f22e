// One MPEG video elementary stream file at a time: start-code search, and the time code pass in
// its two forms. The read pass stops at the first GOP header and reports its frame number and
// the frame rate in force; the rewrite pass gives every GOP header the time code of the start
// plus the pictures before it, in place.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gop_time_code.h"
#include "io/stream_file.h"
#include "io/stream_result.h"

inline constexpr std::uint32_t STREAM_NO_START_FRAME = 0xFFFFFFFFu;

// Why the last pass failed, for messages that name the reason; the result code stays the
// one and only verdict.
enum class StreamFailure {
  None,
  OpenFailed,     // the file could not be opened (see the platform's last error)
  CutOffHeader,   // a sequence or GOP header runs past the end of the file
  WriteFailed,    // a time code write failed or was short
  ReadFailed,     // nothing could be read before the recorded end (shortened or device error)
  Stopped,        // the caller asked the pass to stop
  Locked,         // another rewrite holds the file's lock
  NoRate,         // a rewrite met a GOP header before any sequence header gave a frame rate
  NoStartCode,    // the file holds no start code at all
  Refused,        // a container that cannot be rewritten in place (m_failureDetail says which)
  NoVideo,        // a program or transport stream without an MPEG-1/2 video stream
  Damaged,        // a program or transport stream damaged so that a rewrite is unsafe
  JournalFailed,  // the undo journal could not be written, so nothing was
};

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

  // Asked before each start code that a rewrite pass acts on; when true the pass closes the
  // file and returns STREAM_E_STOPPED. Every header before it is complete, so running the
  // same pass again finishes the file.
  virtual bool IsStopRequested() { return false; }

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
  bool m_anyStartCode = false;        // the pass found at least one start code
  // What the file was found to be: "elementary stream", "transport stream, video PID 0x100".
  std::string m_container;
  // The four time code bytes that a rewrite pass gives its first and last GOP header (valid
  // when m_gopsMet is not 0), and whether the first GOP header of the file carries the
  // drop-frame flag (read and rewrite passes).
  std::uint8_t m_firstWritten[4] = {};
  std::uint8_t m_lastWritten[4] = {};
  bool m_firstGopDropFrame = false;

  TimeCodeFields m_tcCurrent{};
  TimeCodeFields m_tcNew{};
  CStreamFile m_file;
  std::uint64_t m_end = 0;

 private:
  // Read without the copy: the same checks, positions and counts, but *data points at the
  // bytes, valid until the next call on the file.
  STREAMRESULT ReadView(std::uint32_t* count, const std::uint8_t** data);
};
