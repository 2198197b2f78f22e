// What a rewrite is about to change, recorded before the file is written, so that it can be
// taken back: the file's identity and, for every GOP header changed, the file offsets of its
// four time code bytes with their old and new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Which file a journal belongs to: the same device and inode, and the length it had.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

// One GOP header's four time code bytes. In an elementary stream the offsets follow each
// other; in a program or transport stream a header can straddle packets, so each byte has its
// own offset.
struct GopChange {
  std::uint64_t offset[4] = {};
  std::uint8_t before[4] = {};
  std::uint8_t after[4] = {};
};

// The rewrite pass calls Begin once before it writes anything, then Append with the changes it
// is about to make (more than once for a file with very many GOP headers), and writes only
// after Append returned true: by then the changes are on disk. End closes the journal.
class CUndoJournal {
 public:
  virtual ~CUndoJournal() = default;
  virtual bool Begin(const char* path, const FileIdentity& file) = 0;
  virtual bool Append(const GopChange* changes, std::size_t count) = 0;
  virtual void End() = 0;
  // Why the last call failed, as a clause for an error line.
  virtual std::string LastError() const = 0;
};
