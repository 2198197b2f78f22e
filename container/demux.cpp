/*
 * Serves a file's bytes from one large buffered piece, hands payload on to a sink, and holds the
 * failure handling and wording that demultiplexers share. The reader's own file access is all in
 * Acquire, which peeks and piece walks go through, and each new piece overwrites the last. Begin
 * therefore comes first, and a pointer into a piece lasts only until the next one is read. Fail
 * stores kind, offset and reason for the caller, while Lose either fails that way or lets the walk
 * go on.
 */
#include "container/demux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

void CFileReader::Begin(const CStreamFile& file, std::uint64_t length) {
  m_file = &file;
  m_length = length;
  // A file read before in this reader may have been smaller.
  const auto size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(PIECE_MAX, (length + 4095) / 4096 * 4096 + 4096));
  // The size is the length rounded up to whole pages plus one page: 10000 bytes give 12288 + 4096
  // = 16384, under the PIECE_MAX cap. The buffer only grows, so a smaller file later reuses it.
  if (size > m_bufferSize) {
    m_buffer.reset(
        static_cast<std::uint8_t*>(::operator new[](ROOM_PAGE + size, std::align_val_t(4096))));
    m_bufferSize = size;
  }
  // Set after the allocation, which may have replaced the buffer. The zero length below makes the
  // next Acquire read the new file instead of serving old bytes.
  m_piece = Bytes();
  m_pieceStart = 0;
  m_pieceLength = 0;
  m_failed = false;
}

bool CFileReader::Acquire(std::uint64_t offset) {
  if (offset >= m_pieceStart && offset < m_pieceStart + m_pieceLength) return true;
  if (m_file == nullptr || offset >= m_length) return false;
  // One system call per half MiB, as a plain read of the file in large blocks makes.
  const auto want =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(m_bufferSize, m_length - offset));
  // The read overwrites the buffer, so the old range is withdrawn first: after a failure no offset
  // may match bytes that are gone.
  m_pieceLength = 0;
  // At the offset, without the file's position: readers of several segments share one file.
  const std::uint32_t got = m_file->ReadAt(offset, Bytes(), want);
  if (got == 0) {
    m_failed = true;
    return false;
  }
  // A short piece means that the file ends sooner than it did: the next one fails.
  m_pieceStart = offset;
  m_pieceLength = got;
  return true;
}

const std::uint8_t* CFileReader::PeekAcross(std::uint64_t offset, std::uint32_t count,
                                            std::uint32_t* got) {
  *got = 0;
  if (offset >= m_length || count == 0) return m_copy;
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, PEEK_MAX, m_length - offset}));
  if (!Acquire(offset)) return m_copy;
  const std::uint64_t inPiece = m_pieceStart + m_pieceLength - offset;
  if (inPiece >= count) {
    *got = count;
    return m_piece + (offset - m_pieceStart);
  }
  std::uint32_t done = 0;
  // With 4 bytes left in the piece and 10 wanted, the first visit copies 4, Acquire replaces the
  // piece, and the second copies 6. Without the copy the first 4 would be overwritten by then.
  ForEachPiece(offset, count, [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t) {
    std::memcpy(m_copy + done, data, n);
    done += n;
  });
  *got = done;
  return m_copy;
}

bool OnlyZerosFrom(CFileReader& reader, std::uint64_t offset, bool* read) {
  bool zeros = true;
  *read = reader.ForEachPiece(offset, reader.Length() - offset,
                              [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t) {
                                zeros = zeros && std::all_of(data, data + n,
                                                             [](std::uint8_t b) { return b == 0; });
                              });
  return zeros;
}

DemuxStep CDemuxer::Fail(ViewFailure failure, std::uint64_t at, std::string reason) {
  m_failure = failure;
  m_failureOffset = at;
  m_reason = std::move(reason);
  return DemuxStep::Failed;
}

DemuxStep CDemuxer::ReadFailed(std::uint64_t at) {
  return Fail(ViewFailure::ReadFailed, at,
              "the file could not be read to its end (shortened meanwhile, or a device error)");
}

DemuxStep CDemuxer::Lose(CPayloadSink& sink, std::uint64_t at, std::string refusal,
                         const std::string& what) {
  if (!m_followLosses) {
    m_lossRefused = true;
    return Fail(ViewFailure::Damaged, at, std::move(refusal));
  }
  sink.Lost(at, what);
  return DemuxStep::More;
}

DemuxStep CDemuxer::EndOrLostSync(std::uint64_t offset, std::string damage) {
  bool read = false;
  const bool zeros = OnlyZerosFrom(m_reader, offset, &read);
  // Tested before zeros, which is still true when the read fails before any non-zero byte was met.
  if (!read) return ReadFailed(offset);
  if (zeros) return DemuxStep::End;
  return Fail(ViewFailure::Damaged, offset, std::move(damage));
}

std::string DescribeVideo(ContainerKind kind, std::uint32_t id,
                          const std::vector<std::uint32_t>& others) {
  const auto hex = [](std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return std::string(text);
  };
  const bool transport = kind == ContainerKind::Transport;
  std::string words = transport ? "transport stream, video PID " : "program stream, video stream ";
  words += hex(id);
  if (others.empty()) return words;
  words += " (";
  if (transport) words += others.size() == 1 ? "PID " : "PIDs ";
  for (std::size_t k = 0; k < others.size(); ++k) words += (k > 0 ? ", " : "") + hex(others[k]);
  return words + (others.size() == 1 ? " left as it is)" : " left as they are)");
}

// The test for an empty name matters: strchr would find its terminating zero in the list and
// choose "an".
std::string WithArticle(const std::string& name) {
  // The letters whose names begin with a vowel sound: "an MP4 file", "an MXF file".
  const bool vowel = !name.empty() && std::strchr("AEFHILMNORSXaeiou", name[0]) != nullptr;
  return (vowel ? "an " : "a ") + name;
}

std::string AtByte(std::uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

void CPayloadSink::Packets(std::uint32_t stream, const std::uint8_t* first, std::uint32_t count,
                           std::uint32_t stride, std::uint64_t fileOffset) {
  for (std::uint32_t k = 0; k < count; ++k) {
    // Widened to 64 bits before multiplying. With a stride of 192, packet 2 has its payload 2 *
    // 192 + 4 = 388 bytes after the first packet's start.
    Payload(stream, first + std::uint64_t{k} * stride + 4, 184,
            fileOffset + std::uint64_t{k} * stride + 4);
  }
}

bool CPayloadSink::PayloadRun(std::uint32_t stream, CFileReader& reader, std::uint64_t fileOffset,
                              std::uint64_t count) {
  // Payload is called once for each piece, so the sink may already hold part of the run when this
  // returns false.
  return reader.ForEachPiece(fileOffset, count,
                             [&](const std::uint8_t* data, std::uint32_t n, std::uint64_t at) {
                               Payload(stream, data, n, at);
                             });
}
