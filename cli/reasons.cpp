#include "cli/reasons.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/stream_walk.h"
#include "platform/kernel/file.h"

namespace {

std::string OpenReason(const std::string& path, BatchStage stage, DWORD lastError) {
  const std::string prefix =
      stage == BatchStage::Rewrite ? "cannot be opened for writing: " : "cannot be opened: ";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOTDIR) return prefix + "no such file (a part of the path is not a folder)";
    if (errno == EACCES) return prefix + "permission denied (on a folder of the path)";
    return prefix + "no such file";
  }
  if (S_ISDIR(info.st_mode)) return prefix + "is a directory";
  if (!S_ISREG(info.st_mode)) return prefix + "not a regular file";
  if (stage == BatchStage::Rewrite && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return prefix + "permission denied (the file is read-only)";
  }
  if (lastError == ERROR_ACCESS_DENIED) return prefix + "permission denied";
  if (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND) {
    return prefix + "no such file";
  }
  return prefix + "the system refused it";
}

// The pass found no rate: tell an empty file, a file without start codes and a GOP header
// before any sequence header apart.
std::string NoRateReason(CMpegStream& stream, const std::string& path) {
  const WalkSummary walk = WalkGopHeaders(stream, path.c_str(), [](const GopEntry&) {});
  if (walk.result >= 0 && !walk.anyStartCode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && info.st_size == 0) {
      return "the file is empty (no start code at all)";
    }
    return "no start code at all (not an MPEG video elementary stream)";
  }
  if (walk.gopBeforeSequence) return "no sequence header before the first GOP header";
  return "no sequence header (so no frame rate)";
}

}  // namespace

std::string FailureReason(CMpegStream& stream, const BatchFileReport& file) {
  const DWORD lastError = GetLastError();
  if (file.result >= 0) return NoRateReason(stream, file.name);
  switch (file.failure) {
    case StreamFailure::OpenFailed: return OpenReason(file.name, file.stage, lastError);
    case StreamFailure::CutOffHeader: return "a header is cut off by the end of the file";
    case StreamFailure::WriteFailed: return "a time code write failed";
    case StreamFailure::ReadFailed:
      return "the file could not be read to its end (shortened meanwhile, or a device error)";
    case StreamFailure::Stopped: return "interrupted";
    case StreamFailure::Locked: return "in use by another Sabrel process";
    case StreamFailure::NoRate: return "no sequence header before the first GOP header";
    case StreamFailure::NoStartCode: return "no start code at all (not an MPEG video stream)";
    case StreamFailure::Refused:
    case StreamFailure::NoVideo:
    case StreamFailure::Damaged: return file.failureDetail;
    case StreamFailure::JournalFailed:
      return "the undo journal could not be written (" + file.failureDetail + ")";
    case StreamFailure::None: break;
  }
  return "the pass failed";
}

std::string ChangeText(const BatchFileReport& file) {
  if (file.stage == BatchStage::Read || file.gopsRewritten == 0) return "file unchanged";
  return std::to_string(file.gopsRewritten) + (file.gopsRewritten == 1
                                                   ? " GOP header already rewritten"
                                                   : " GOP headers already rewritten");
}

std::string ErrorLine(CMpegStream& stream, const BatchFileReport& file) {
  return std::string(SYSTEM_ERROR_MESSAGE) + " " + file.name + ": " + FailureReason(stream, file) +
         "; " + ChangeText(file);
}
