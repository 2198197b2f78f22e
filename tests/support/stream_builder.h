// Shared test fixtures: a byte-exact builder of MPEG video elementary streams and a temp folder.
//
// The builder writes exactly the bytes asked for, so a test can place a start code at a chosen
// offset (across a 128 KiB boundary, at byte 1 of the file, right after another one) and knows
// where every GOP time code lies. Payload written by Fill, PadTo and Picture never contains the
// bytes 00 00 01 unless the caller picks a zero fill value next to a start code of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sabrel::test {

struct GopFields {
  int hours = 0, minutes = 0, seconds = 0, pictures = 0;
  bool dropFrame = false, closedGop = false, brokenLink = false;
  // The five low bits of the fourth time code byte: in a real stream the bits that follow the
  // header. Tests set them to see that a rewrite keeps them.
  std::uint8_t trailingBits = 0;
  // The marker bit between minutes and seconds; set in every well-formed stream.
  bool marker = true;
};

// A GOP with the given time code and every other field at its default.
GopFields TimeCode(int hours, int minutes = 0, int seconds = 0, int pictures = 0);

// The four time code bytes of a GOP header with the given fields (each reduced to its width).
std::vector<std::uint8_t> GopTimeCodeBytes(const GopFields& fields);

class StreamBuilder {
 public:
  StreamBuilder& Raw(std::initializer_list<std::uint8_t> bytes);      // bytes as given
  StreamBuilder& Raw(const std::vector<std::uint8_t>& bytes);         // bytes as given
  StreamBuilder& Fill(std::size_t count, std::uint8_t value = 0x55);  // payload, no start codes
  // Fills up to offset; an offset below the current size is a mistake in the test and throws.
  StreamBuilder& PadTo(std::uint64_t offset, std::uint8_t value = 0x55);
  StreamBuilder& StartCode(std::uint8_t code);  // 00 00 01 code
  // 00 00 01 B3 + 8 header bytes (720x576, no quantiser matrices), the frame-rate code in the
  // low 4 bits of header byte 3.
  StreamBuilder& SequenceHeader(int frameRateCode);
  StreamBuilder& Gop(const GopFields& fields);  // 00 00 01 B8 + 4 time code bytes
  // 00 00 01 00 + 4 picture header bytes, then slice start codes 00 00 01 01, 02 ... each
  // followed by sliceBytes of payload.
  StreamBuilder& Picture(std::size_t slices = 1, std::size_t sliceBytes = 64);

  std::uint64_t Size() const;
  const std::vector<std::uint8_t>& Data() const;
  const std::vector<std::uint64_t>& GopOffsets()
      const;  // offset of each GOP's first time code byte
  bool WriteTo(const std::string& path) const;

 private:
  std::vector<std::uint8_t> m_data;
  std::vector<std::uint64_t> m_gopOffsets;
};

class TempDir {  // mkdtemp under $TMPDIR (or /tmp); removed recursively in the destructor
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const;
  std::string File(const std::string& name) const;  // Path() + "/" + name

 private:
  std::string m_path;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// For files too large to hold in memory: writes bytes at offset (creating the file if needed,
// leaving a hole before offset) and sets a file's length (sparse when grown).
bool WriteFileBytesAt(const std::string& path, std::uint64_t offset,
                      const std::vector<std::uint8_t>& bytes);
bool SetFileLength(const std::string& path, std::uint64_t length);
// Reads count bytes at offset (fewer at the end of the file).
std::vector<std::uint8_t> ReadFileBytesAt(const std::string& path, std::uint64_t offset,
                                          std::size_t count);
std::uint64_t FileLength(const std::string& path);  // 0 when missing

// The file layer checks its read-ahead bytes against the file's length once they have been
// trusted for a millisecond. A test that changes a file behind an open handle, as another program
// would, waits this long before it expects the handle to notice.
void LetTheFileLayerNotice();

// Every GOP time code that the builder placed, as the file at path holds it now: "HH:MM:SS:FF",
// with ';' before the pictures when the drop-frame flag is set. Decoded here from the bit
// layout, not by the code under test.
std::vector<std::string> GopTimeCodesInFile(const std::string& path, const StreamBuilder& builder);

}  // namespace sabrel::test
