/*
 * Builds MPEG video elementary streams byte by byte in memory, and gives tests the temporary
 * folders and plain POSIX file access to put them on disk and look at them again. The builder's
 * calls append to one byte vector and return the builder, so they chain and their order is the
 * order in the stream. Placing a GOP also records where its time code starts. GopTimeCodesInFile
 * later reads the file at those recorded offsets, so they hold only while the file keeps the
 * builder's layout.
 */
#include "tests/support/stream_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sabrel::test {

// Each field is cut to its bit width, not checked against clock limits: 63 seconds is written as
// it is, while 64 becomes 0. For example, 01:02:03:04 with the marker set and the other flags
// clear gives the word 0x04286200, so the bytes 04 28 62 00.
std::vector<std::uint8_t> GopTimeCodeBytes(const GopFields& f) {
  const unsigned h = static_cast<unsigned>(f.hours) & 0x1F;
  const unsigned m = static_cast<unsigned>(f.minutes) & 0x3F;
  const unsigned s = static_cast<unsigned>(f.seconds) & 0x3F;
  const unsigned p = static_cast<unsigned>(f.pictures) & 0x3F;
  // Packed as one 32-bit word, most significant bit first: drop(1) hours(5) minutes(6)
  // marker(1) seconds(6) pictures(6) closed(1) broken(1) trailing(5).
  std::uint32_t word = 0;
  word |= (f.dropFrame ? 1u : 0u) << 31;
  word |= h << 26;
  word |= m << 20;
  word |= (f.marker ? 1u : 0u) << 19;
  word |= s << 13;
  word |= p << 7;
  word |= (f.closedGop ? 1u : 0u) << 6;
  word |= (f.brokenLink ? 1u : 0u) << 5;
  word |= f.trailingBits & 0x1Fu;
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

StreamBuilder& StreamBuilder::Raw(std::initializer_list<std::uint8_t> bytes) {
  m_data.insert(m_data.end(), bytes.begin(), bytes.end());
  return *this;
}

StreamBuilder& StreamBuilder::Raw(const std::vector<std::uint8_t>& bytes) {
  m_data.insert(m_data.end(), bytes.begin(), bytes.end());
  return *this;
}

StreamBuilder& StreamBuilder::Fill(std::size_t count, std::uint8_t value) {
  m_data.insert(m_data.end(), count, value);
  return *this;
}

StreamBuilder& StreamBuilder::PadTo(std::uint64_t offset, std::uint8_t value) {
  // Tested before the subtraction below, which is unsigned and would wrap to a huge count. An
  // offset equal to the size passes and adds nothing.
  if (offset < m_data.size()) {
    throw std::logic_error("StreamBuilder::PadTo: offset " + std::to_string(offset) +
                           " lies before the current size " + std::to_string(m_data.size()));
  }
  return Fill(static_cast<std::size_t>(offset - m_data.size()), value);
}

StreamBuilder& StreamBuilder::StartCode(std::uint8_t code) {
  return Raw({0x00, 0x00, 0x01, code});
}

StreamBuilder& StreamBuilder::SequenceHeader(int frameRateCode) {
  StartCode(0xB3);
  // 720 x 576, aspect ratio code 2 (4:3), the rate code, bit rate 0x3FFFF (variable), marker,
  // VBV buffer size 112, no constrained parameters and no quantiser matrices.
  const auto rate = static_cast<std::uint8_t>(0x20 | (frameRateCode & 0x0F));
  // Width and height take 12 bits each, so 720 (0x2D0) and 576 (0x240) share the first three
  // bytes, 2D 02 40.
  return Raw({0x2D, 0x02, 0x40, rate, 0xFF, 0xFF, 0xE1, 0xC0});
}

StreamBuilder& StreamBuilder::Gop(const GopFields& fields) {
  StartCode(0xB8);
  // Recorded between the start code and its payload: a GOP begun at byte 0 gives offset 4.
  m_gopOffsets.push_back(m_data.size());
  return Raw(GopTimeCodeBytes(fields));
}

StreamBuilder& StreamBuilder::Picture(std::size_t slices, std::size_t sliceBytes) {
  StartCode(0x00);
  // Temporal reference 0, I picture, VBV delay 0xFFFF.
  Raw({0x00, 0x0F, 0xFF, 0xF8});
  for (std::size_t i = 0; i < slices; ++i) {
    // Slice codes run from 01 to AF and then start again, so the 176th slice is 01 once more and
    // none reaches the codes above the slice range.
    StartCode(static_cast<std::uint8_t>(0x01 + i % 0xAF));
    Fill(sliceBytes, 0x55);
  }
  return *this;
}

std::uint64_t StreamBuilder::Size() const {
  return m_data.size();
}

const std::vector<std::uint8_t>& StreamBuilder::Data() const {
  return m_data;
}

const std::vector<std::uint64_t>& StreamBuilder::GopOffsets() const {
  return m_gopOffsets;
}

bool StreamBuilder::WriteTo(const std::string& path) const {
  return WriteFileBytes(path, m_data);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/sabrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; the real name
  // is then in the buffer, not in pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("TempDir: mkdtemp failed for " + pattern);
  }
  m_path = buffer.data();
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests make files read-only; give the write bits back so that nothing stays behind.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The iterator enters a directory only at the next increment, so a locked folder gets its read
    // and search bits back before the walk goes into it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
  }
  // Runs even if the walk stopped early, and reports failure through error, since a destructor
  // must not throw.
  std::filesystem::remove_all(m_path, error);
}

const std::string& TempDir::Path() const {
  return m_path;
}

std::string TempDir::File(const std::string& name) const {
  return m_path + "/" + name;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a late write error shows in the stream state only after
  // this.
  out.close();
  return static_cast<bool>(out);
}

bool WriteFileBytesAt(const std::string& path, std::uint64_t offset,
                      const std::vector<std::uint8_t>& bytes) {
  // No O_TRUNC here: bytes outside the written range keep their values.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    // A short write just goes round again from done; zero counts as failure, or the loop might
    // never end.
    if (put <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // close stands first so that the descriptor is released even when a write failed.
  return ::close(fd) == 0 && ok;
}

bool SetFileLength(const std::string& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Cuts the file when length is smaller than it is now, and otherwise extends it with zeros.
  const bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  return ::close(fd) == 0 && ok;
}

std::vector<std::uint8_t> ReadFileBytesAt(const std::string& path, std::uint64_t offset,
                                          std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Drops the unread tail, so the size of the result tells how much was read before the end or an
  // error.
  bytes.resize(done);
  return bytes;
}

std::uint64_t FileLength(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void LetTheFileLayerNotice() {
  // Longer than the millisecond of trust, as sleep_for waits at least the time given.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

GopFields TimeCode(int hours, int minutes, int seconds, int pictures) {
  // The marker bit stays set through the struct's default.
  GopFields fields;
  fields.hours = hours;
  fields.minutes = minutes;
  fields.seconds = seconds;
  fields.pictures = pictures;
  return fields;
}

std::vector<std::string> GopTimeCodesInFile(const std::string& path, const StreamBuilder& builder) {
  std::vector<std::string> codes;
  for (std::uint64_t offset : builder.GopOffsets()) {
    std::vector<std::uint8_t> b = ReadFileBytesAt(path, offset, 4);
    // Bytes past the end of the file count as zero, so a missing file yields 00:00:00:00 for each
    // GOP and no out-of-range access.
    b.resize(4, 0);
    const std::uint32_t word =
        std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    char text[32];
    // The bytes 84 28 62 00 print as 01:02:03;04. The masks keep every number to two digits, so
    // the text always fits.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (word >> 26) & 0x1F,
                  (word >> 20) & 0x3F, (word >> 13) & 0x3F, (word >> 31) != 0 ? ';' : ':',
                  (word >> 7) & 0x3F);
    codes.push_back(text);
  }
  return codes;
}

}  // namespace sabrel::test
