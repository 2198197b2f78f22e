// Why a file failed and whether it was changed, in plain words: the reason both programs give,
// the command line on its error lines and the dialog in its error box and on stderr.
#pragma once

#include <string>

#include "engine/batch.h"
#include "engine/gop_walk.h"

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

// The error line of a file: "PROGRAM: NAME: REASON; CHANGE" ("PROGRAM: NAME: REASON" where the
// change is empty), the name shown with its odd bytes escaped, without the end of line.
std::string ErrorLineText(const char* program, const std::string& name, const std::string& reason,
                          const std::string& change = "file unchanged");

// "1 GOP header", "3 GOP headers".
std::string Counted(unsigned long long count, const char* thing);

// The places an undo gives back or lists, of which `fields` are a container's own time code
// fields: "3 GOP headers", "3 GOP headers and 2 container time code fields", and where the
// kinds are not all known "5 time code fields".
std::string UndoPlacesText(unsigned long long places, unsigned long long fields, bool known);
