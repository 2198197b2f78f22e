// The file object through which the MPEG stream reads and rewrites a file in place.
// It keeps the position and the recorded size itself, so the stream learns both without a
// platform call.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/stream_result.h"
#include "platform/kernel/win_types.h"

class CStreamFile {
 public:
  CStreamFile() = default;
  ~CStreamFile() { Close(); }
  CStreamFile(const CStreamFile&) = delete;
  CStreamFile& operator=(const CStreamFile&) = delete;

  bool Open(const char* path, std::uint32_t mode);
  bool Close();
  std::uint32_t Read(void* buffer, std::uint32_t count);
  // Like Read, but *data points at the bytes instead of a copy of them, valid until the next
  // call on this object.
  std::uint32_t ReadView(std::uint32_t count, const std::uint8_t** data);
  // Like Read, but from the file as it is now, never from bytes read ahead earlier: what
  // another program wrote since is seen.
  std::uint32_t ReadDirect(void* buffer, std::uint32_t count);
  std::uint32_t Write(const void* buffer, std::uint32_t count);
  // Read and write at an offset, from and to the file as it is now: the position and the
  // recorded size stay as they are, and no read-ahead is used. Several threads may read and
  // write through them at once (each bytes of its own) while nothing else is called.
  std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) const;
  std::uint32_t WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count);
  std::uint64_t Seek(std::int64_t offset, std::int32_t origin);

  bool IsOpen() const { return m_hFile != nullptr && m_hFile != INVALID_HANDLE_VALUE; }

  HANDLE m_hFile = nullptr;
  std::uint64_t m_position = 0;  // offset of the next read or write
  std::uint64_t m_size = 0;      // recorded size: never lowered while open

 private:
  void Reached(std::uint64_t position);
  void Saw(std::uint64_t length);
  std::uint32_t ReadOver(std::uint32_t count);

  // The largest length the file is known to have had: its length at open, the end of every
  // byte read or written, and every length read back from the end. A seek alone proves
  // nothing. Close uses it to tell its own seek past the end from a file that another
  // program shortened meanwhile, which must not be grown back.
  // Atomic, as WriteAt may be called on several threads at once.
  std::atomic<std::uint64_t> m_sizeSeen = 0;
};
