// Why a pass failed, for messages that name the reason; the result code stays the one and only
// verdict.
#pragma once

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
  SizeLimit,      // a change lies beyond the file size limit (the failure detail says where)
};
