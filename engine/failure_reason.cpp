#include "engine/failure_reason.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/shown_name.h"
#include "platform/kernel/file.h"

namespace {

// Why an open failed. The platform refuses some files without a word from the system: what is
// not a regular file, and, for a rewrite, a file without any write bit (even for root, who
// would otherwise pass); other users get EACCES for such a file, which says less.
std::string OpenReason(const std::string& path, BatchStage stage, int error) {
  struct stat info {};
  const bool found = ::stat(path.c_str(), &info) == 0;
  if (!found && error == 0) error = errno;
  // No file at all, so nothing that could be opened or left unchanged.
  if (found && S_ISDIR(info.st_mode)) return "is a directory";
  const bool regular = found && S_ISREG(info.st_mode);
  // "for writing" only where the file is there to be read: a missing file is missing.
  const bool writing = stage == BatchStage::Rewrite && regular;
  const std::string prefix = writing ? "cannot be opened for writing: " : "cannot be opened: ";
  if (writing && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 &&
      (error == 0 || error == EACCES)) {
    return prefix + "the file is read-only";
  }
  if (error != 0) return prefix + SystemReason(error);
  if (found && !regular) return prefix + "not a regular file (a device, pipe or socket)";
  return prefix + "the system refused it";
}

}  // namespace

std::string SystemReason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a folder";
    case EACCES: return "permission denied";
    case EPERM: return "not permitted (is the file immutable or append-only?)";
    case EROFS: return "the file system is read-only";
    case ELOOP: return "too many symbolic links in the path (a loop?)";
    case ENAMETOOLONG: return "the name is too long";
    case EISDIR: return "is a directory";
    case ETXTBSY: return "the file is a program that is running";
    case EBUSY: return "the file or its device is busy";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file reaches beyond the file size limit (ulimit -f)";
    case EIO: return "input/output error (the device or the network failed)";
    case ENXIO:
    case ENODEV: return "no such device";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    case ESTALE: return "the file is gone from the network file system (stale handle)";
    case EOVERFLOW: return "the file is too large";
    default: break;
  }
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string NoStreamReason(const WalkSummary& walk, const std::string& path) {
  if (!walk.anyStartCode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && info.st_size == 0) {
      return "the file is empty (no start code at all)";
    }
    return "no start code at all (not an MPEG video stream)";
  }
  if (walk.gopBeforeSequence) return "no sequence header before the first GOP header";
  if (!walk.anySequence) return "no sequence header (so no frame rate)";
  return "";
}

std::string FailureReason(CMpegStream& stream, const BatchFileReport& file) {
  const int error = GetLastSystemError();
  if (file.result >= 0) {
    // The pass gave no rate: look at the file again to say why.
    const WalkSummary walk = WalkGopHeaders(stream, file.name.c_str(), [](const GopEntry&) {});
    const std::string reason = NoStreamReason(walk, file.name);
    return reason.empty() ? "no sequence header (so no frame rate)" : reason;
  }
  switch (file.failure) {
    case StreamFailure::OpenFailed: return OpenReason(file.name, file.stage, error);
    case StreamFailure::CutOffHeader:
      // A read that the device refused comes back short, as the end of the file does.
      if (error != 0) return "reading failed: " + SystemReason(error);
      return "a header is cut off by the end of the file";
    case StreamFailure::ReadFailed:
      if (error != 0) return "reading failed: " + SystemReason(error);
      return "the file became shorter while it was read (changed by another program)";
    case StreamFailure::WriteFailed:
      if (error != 0) return "writing a time code failed: " + SystemReason(error);
      return "writing a time code failed: the file became shorter meanwhile (changed by "
             "another program)";
    case StreamFailure::Stopped: return "interrupted";
    case StreamFailure::Locked: return "in use by another Sabrel process";
    case StreamFailure::NoRate: return "no sequence header before the first GOP header";
    case StreamFailure::NoStartCode: return "no start code at all (not an MPEG video stream)";
    case StreamFailure::Refused:
      return file.failureDetail.empty() ? "this kind of file cannot be rewritten in place"
                                        : file.failureDetail;
    case StreamFailure::NoVideo:
      return file.failureDetail.empty() ? "no MPEG-1/2 video stream in it" : file.failureDetail;
    case StreamFailure::Damaged:
      return file.failureDetail.empty() ? "damaged, so that a rewrite would be unsafe"
                                        : file.failureDetail;
    case StreamFailure::JournalFailed:
      // Nothing is written without its journal; a user who needs the rewrite all the same
      // (a read-only home, say) is told how.
      return "the undo journal could not be written (" +
             (file.failureDetail.empty() ? std::string() : file.failureDetail + "; ") +
             "--no-undo rewrites without one)";
    case StreamFailure::SizeLimit: return file.failureDetail;
    case StreamFailure::None: break;
  }
  if (error != 0) return SystemReason(error);
  return "the pass failed";
}

std::string ChangeText(const BatchFileReport& file) {
  struct stat info {};
  if (::stat(file.name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
  if (file.stage == BatchStage::Read || (file.gopsRewritten == 0 && file.fieldsRewritten == 0)) {
    return "file unchanged";
  }
  if (file.fieldsRewritten == 0) {
    return Counted(file.gopsRewritten, "GOP header") + " already rewritten";
  }
  return Counted(file.gopsRewritten, "GOP header") + " and " +
         Counted(file.fieldsRewritten, "container time code field") + " already rewritten";
}

std::string Counted(unsigned long long count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string UndoPlacesText(unsigned long long places, unsigned long long fields, bool known) {
  if (!known) return Counted(places, "time code field");
  if (fields == 0) return Counted(places, "GOP header");
  if (fields >= places) return Counted(fields, "container time code field");
  return Counted(places - fields, "GOP header") + " and " +
         Counted(fields, "container time code field");
}

std::string ErrorLineText(const char* program, const std::string& name, const std::string& reason,
                          const std::string& change) {
  return std::string(program) + ": " + ShownName(name) + ": " + reason +
         (change.empty() ? "" : "; " + change);
}
