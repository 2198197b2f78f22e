#include "io/stream_file.h"

#include <algorithm>

#include "platform/kernel/file.h"

namespace {

std::uint64_t FileLength(HANDLE file, bool* ok) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  *ok = !(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

void CStreamFile::Reached(std::uint64_t position) {
  m_position = position;
  m_size = std::max(m_size, position);
}

void CStreamFile::Saw(std::uint64_t length) {
  std::uint64_t seen = m_sizeSeen.load(std::memory_order_relaxed);
  while (seen < length && !m_sizeSeen.compare_exchange_weak(seen, length)) {
  }
}

std::uint32_t CStreamFile::ReadOver(std::uint32_t count) {
  Reached(m_position + count);
  Saw(m_position);  // bytes read prove the file that long
  return count;
}

bool CStreamFile::Open(const char* path, std::uint32_t mode) {
  if (IsOpen()) Close();
  m_position = 0;
  m_size = 0;
  m_sizeSeen = 0;
  const DWORD access =
      mode == STREAM_MODE_READWRITE ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  m_hFile = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (!IsOpen()) return false;  // FILE_E_OPEN_FAILED
  SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN);
  bool ok = false;
  m_size = FileLength(m_hFile, &ok);
  if (!ok) m_size = 0;
  m_sizeSeen = m_size;
  return true;
}

bool CStreamFile::Close() {
  if (!IsOpen()) return true;
  // Set the end at the recorded size, as the stream expects, but never shorten a file that
  // another program has extended, nor grow back one that it has shortened: only a seek of
  // our own past the end may lengthen the file.
  bool ok = false;
  const std::uint64_t length = FileLength(m_hFile, &ok);
  if (ok && length < m_size && length >= m_sizeSeen) {
    LONG high = static_cast<LONG>(m_size >> 32);
    SetFilePointer(m_hFile, static_cast<LONG>(m_size & 0xFFFFFFFFu), &high, FILE_BEGIN);
    SetEndOfFile(m_hFile);
  }
  // The platform releases the handle even when closing fails, so it is never kept: a kept
  // handle would count as open and make the next Open a no-op. The failure is still reported.
  const bool closed = CloseHandle(m_hFile) != FALSE;
  m_hFile = nullptr;
  return closed;
}

std::uint32_t CStreamFile::Read(void* buffer, std::uint32_t count) {
  if (count == 0) return 0;
  DWORD done = 0;
  if (!ReadFile(m_hFile, buffer, count, &done, nullptr)) done = 0;
  return ReadOver(done);
}

std::uint32_t CStreamFile::ReadView(std::uint32_t count, const std::uint8_t** data) {
  *data = nullptr;
  if (count == 0) return 0;
  DWORD done = 0;
  const void* view = nullptr;
  if (!ReadFileView(m_hFile, count, &view, &done)) done = 0;
  *data = static_cast<const std::uint8_t*>(view);
  return ReadOver(done);
}

std::uint32_t CStreamFile::ReadDirect(void* buffer, std::uint32_t count) {
  if (count == 0) return 0;
  DWORD done = 0;
  if (!ReadFileDirect(m_hFile, buffer, count, &done)) done = 0;
  return ReadOver(done);
}

std::uint32_t CStreamFile::Write(const void* buffer, std::uint32_t count) {
  DWORD done = 0;
  WriteFile(m_hFile, buffer, count, &done, nullptr);
  Reached(m_position + done);
  Saw(m_position);
  return done;
}

std::uint32_t CStreamFile::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) const {
  if (count == 0) return 0;
  DWORD done = 0;
  if (!ReadFileAt(m_hFile, offset, buffer, count, &done)) done = 0;
  return done;
}

std::uint32_t CStreamFile::WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count) {
  if (count == 0) return 0;
  DWORD done = 0;
  WriteFileAt(m_hFile, offset, buffer, count, &done);
  Saw(offset + done);
  return done;
}

std::uint64_t CStreamFile::Seek(std::int64_t offset, std::int32_t origin) {
  if (!IsOpen()) return ~std::uint64_t{0};
  DWORD method = FILE_BEGIN;
  if (origin == STREAM_SEEK_CURRENT) method = FILE_CURRENT;
  if (origin == STREAM_SEEK_END) method = FILE_END;
  const auto bits = static_cast<std::uint64_t>(offset);
  LONG high = static_cast<LONG>(bits >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(bits & 0xFFFFFFFFu), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    // The platform left its pointer where it was; so does this object, and the caller sees a
    // position other than its target.
    return m_position;
  }
  const std::uint64_t position =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
  Reached(position);
  if (method == FILE_END && offset == 0) Saw(position);
  return position;
}
