// Why a file failed and whether it was changed, in plain words for the error line.
#pragma once

#include <string>

#include "cli/stream_walk.h"
#include "engine/batch.h"

// The system's reason for an error number, in plain words ("no space left on the device");
// numbers without words of their own get the system's description.
std::string SystemReason(int error);

// Must be called right after the failed pass, while the platform's last system error still
// belongs to it (clear it with ClearLastSystemError before the pass). A pass that succeeded
// but gave no rate is looked at again to tell the cases apart.
std::string FailureReason(CMpegStream& stream, const BatchFileReport& file);

// A file that holds no frame rate to count time codes at, or nothing of a video stream: the
// reason, or "" when the walk found a stream that show and the batch accept.
std::string NoStreamReason(const WalkSummary& walk, const std::string& path);

// "file unchanged" or "N GOP headers already rewritten"; nothing for a directory, which is no
// file to change.
std::string ChangeText(const BatchFileReport& file);

// The error line of a file on stderr: "sabrel-cli: NAME: REASON; CHANGE", or without the change
// where there is none to tell (show and list never write), the name shown with its odd bytes
// escaped.
void ErrorLine(const std::string& name, const std::string& reason, const std::string& change = "");

// "1 GOP header", "3 GOP headers".
std::string Counted(unsigned long long count, const char* thing);
