// Arbitrary bytes through both time code passes on a real file.
//
// Input: six control bytes, then the file's bytes (an input shorter than six bytes is all file).
//   byte 0, bits 0..1: how the rewrite pass gets its start: 0 the read pass's frame number,
//                      1 no start (the first GOP header gives it), 2 the start frame in bytes
//                      2..5 (little endian), 3 the read pass's frame number turned into fields
//                      and back at its rate (what `keep` does).
//   byte 1, bits 6..7: what comes before the file's bytes: 0 nothing; 1 (bits 0..5) zero bytes;
//                      2 a hole of 128 KiB less (bits 0..5) bytes, so the bytes given straddle
//                      the first 128 KiB read boundary; 3 the same length of slice start codes.
//
// Checked after every pass, abort() on any violation:
//  - no crash, no undefined behaviour, no hang (the sanitizers and libFuzzer's timeout);
//  - the read pass changes nothing; a rewrite that meets a GOP header before any sequence header
//    fails and changes nothing; the rewrite pass keeps the length and changes only bytes
//    inside the four time code bytes behind a 00 00 01 B8 of the original file, and there only
//    the drop-frame flag (never set), hours, minutes, seconds and pictures;
//  - the passes do exactly what a byte-at-a-time model of the start-code search predicts: the
//    same GOP headers rewritten with the same values, the same result, outputs and progress;
//  - a rewrite with a given start frame, run again, changes nothing more;
//  - below 32 hours, `keep` starts from the first GOP header's own frame number.
//
// The model: the first start code counts only at byte 0; otherwise the search begins at byte 4,
// so a start code at bytes 1 to 3 is lost. Every later search begins right behind the four
// bytes of the code found, behind the seven bytes of a sequence header, behind the four time
// code bytes of a GOP header that was rewritten (whether or not its bytes changed), and on the
// first time code byte of one that was only decoded; so a start code that overlaps the one before
// it is not seen. Bytes once passed are never searched again, which is why the model can search the
// original bytes throughout.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gop_time_code.h"
#include "engine/mpeg_stream.h"

namespace {

constexpr std::uint8_t kTimeCodeBits[4] = {0xFF, 0xF7, 0xFF, 0x80};
constexpr std::uint32_t kUnwritten = 0x5A5A5A5Au;
constexpr double kUnwrittenRate = -7.5;

std::string g_path;

void RemoveTempFile() {
  if (!g_path.empty()) ::unlink(g_path.c_str());
}

[[noreturn]] void Fail(const char* what, std::uint64_t where = 0) {
  std::fprintf(stderr, "stream_pass_fuzzer: %s (byte %llu)\n", what,
               static_cast<unsigned long long>(where));
  RemoveTempFile();
  std::abort();
}

struct Input {
  std::uint32_t startMode = 0;
  std::uint32_t startFrame = 0;
  std::vector<std::uint8_t> file;
};

Input Decode(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (size < 6) {
    input.file.assign(data, data + size);
    return input;
  }
  input.startMode = data[0] & 3;
  input.startFrame = std::uint32_t{data[2]} | (std::uint32_t{data[3]} << 8) |
                     (std::uint32_t{data[4]} << 16) | (std::uint32_t{data[5]} << 24);
  const std::size_t k = data[1] & 0x3F;
  std::size_t prefix = 0;
  switch (data[1] >> 6) {
    case 1: prefix = k; break;
    case 2:
    case 3: prefix = 0x20000 - k; break;
    default: break;
  }
  input.file.assign(prefix, 0);
  if ((data[1] >> 6) == 3) {
    static const std::uint8_t kSlice[4] = {0x00, 0x00, 0x01, 0x01};
    for (std::size_t i = 0; i < prefix; ++i) input.file[i] = kSlice[i % 4];
  }
  input.file.insert(input.file.end(), data + 6, data + size);
  return input;
}

void WriteTempFile(const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(g_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) Fail("cannot open the temp file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) Fail("cannot write the temp file");
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

std::vector<std::uint8_t> ReadTempFile() {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(g_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read the temp file");
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) Fail("cannot read the temp file");
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

class RecordingStream : public CMpegStream {
 public:
  void OnProgress(double percent) override { m_progress.push_back(percent); }
  std::vector<double> m_progress;
};

struct Outcome {
  STREAMRESULT result = STREAM_OK;
  std::uint32_t frame = kUnwritten;
  double rate = kUnwrittenRate;
  std::vector<std::uint8_t> bytes;
  std::vector<double> progress;
};

Outcome RunPass(std::uint32_t startFrame, bool readOnly) {
  RecordingStream stream;
  Outcome outcome;
  outcome.result =
      stream.ProcessTimeCodes(g_path.c_str(), startFrame, &outcome.frame, &outcome.rate, readOnly);
  if (stream.m_file.IsOpen()) Fail("the pass left the file open");
  outcome.bytes = ReadTempFile();
  outcome.progress = stream.m_progress;
  return outcome;
}

double ModelRate(std::uint32_t code) {
  switch (code) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 1.0;
  }
}

// Whole pictures a second that time codes count at a rate of the table (the NTSC rates count
// as the whole rate above them); 0 for a rate outside the table.
double ModelWholeRate(double rate) {
  static const double kWhole[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  for (std::uint32_t code = 1; code <= 8; ++code) {
    if (rate == ModelRate(code)) return kWhole[code];
  }
  return 0;
}

// What a pass must do to the file, found one byte at a time.
Outcome Model(const std::vector<std::uint8_t>& file, std::uint32_t startFrame, bool readOnly) {
  Outcome m;
  m.bytes = file;
  const std::uint64_t end = file.size();
  std::uint64_t pos = 0;
  std::uint8_t code = 0;
  // Smallest start code at or after pos whose four bytes lie in the file; pos then lies past
  // it, or at the end when there is none.
  auto next = [&]() {
    for (std::uint64_t j = pos; j + 4 <= end; ++j) {
      const std::uint8_t c = file[j + 3];
      if (file[j] == 0 && file[j + 1] == 0 && file[j + 2] == 1 && (c == 0x00 || c >= 0xB0)) {
        code = c;
        pos = j + 4;
        return true;
      }
    }
    pos = end;
    return false;
  };
  bool found = false;
  if (end < 4) {
    pos = end;
  } else if (file[0] == 0 && file[1] == 0 && file[2] == 1) {
    code = file[3];
    pos = 4;
    found = true;
  } else {
    pos = 4;
    found = next();
  }

  std::uint32_t start = startFrame;
  double rate = -1.0;
  std::uint32_t count = 0;
  const std::uint64_t step = end / 12500000;
  std::uint64_t last = 0;
  while (found && pos < end) {
    if (code == 0xB3) {
      if (end - pos < 7) {
        m.result = STREAM_E_FAIL;
        return m;
      }
      rate = ModelRate(file[pos + 3] & 0x0Fu);
      pos += 7;
    } else if (code == 0xB8) {
      if (end - pos < 4) {
        m.result = STREAM_E_FAIL;
        return m;
      }
      CGopTimeCode timeCode;
      std::memcpy(timeCode.m_data, &file[pos], 4);
      // A rewrite refuses a GOP header that no sequence header gave a rate, and nothing
      // before it can have been written.
      if (!readOnly && rate < 0.0) {
        m.result = STREAM_E_FAIL;
        m.bytes = file;
        return m;
      }
      if (start != STREAM_NO_START_FRAME && !readOnly) {
        timeCode.SetFromFrame(start + count, rate);
        std::memcpy(&m.bytes[pos], timeCode.m_data, 4);
        pos += 4;
      } else {
        start = timeCode.ToFrame(rate);
        if (readOnly) {
          m.frame = start;
          m.rate = rate;
          return m;
        }
      }
    } else if (code == 0x00) {
      ++count;
      const std::uint64_t q = count / (step + 1);
      if (q != last) {
        last = q;
        if (!readOnly) {
          m.progress.push_back(static_cast<double>(static_cast<std::int64_t>(pos) * 100 /
                                                   static_cast<std::int64_t>(end)));
        }
      }
    }
    m.frame = start;
    m.rate = rate;
    found = next();
  }
  return m;
}

bool IsGopStartCode(const std::vector<std::uint8_t>& bytes, std::size_t j) {
  return bytes[j] == 0 && bytes[j + 1] == 0 && bytes[j + 2] == 1 && bytes[j + 3] == 0xB8;
}

// Length kept; changes only in time code bits behind an original 00 00 01 B8; the drop-frame
// flag only ever cleared.
void CheckOnlyTimeCodeBits(const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& after) {
  if (before.size() != after.size()) Fail("the length changed", after.size());
  auto from = before.begin();
  for (;;) {
    const auto differs = std::mismatch(from, before.end(), after.begin() + (from - before.begin()));
    if (differs.first == before.end()) return;
    const auto i = static_cast<std::size_t>(differs.first - before.begin());
    // The changed byte is time code byte k of every GOP start code that ends k bytes before it.
    unsigned allowed = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (i >= k + 4 && IsGopStartCode(before, i - k - 4)) allowed |= kTimeCodeBits[k];
    }
    const unsigned changed = before[i] ^ after[i];
    if ((changed & ~allowed) != 0) Fail("a bit outside a time code changed", i);
    if (i >= 4 && IsGopStartCode(before, i - 4) && (before[i] & 0x80) == 0 &&
        (after[i] & 0x80) != 0) {
      Fail("a drop-frame flag was set", i);
    }
    from = differs.first + 1;
  }
}

void CheckAgainstModel(const Outcome& actual, const Outcome& model, const char* pass) {
  if (actual.result != model.result) {
    std::fprintf(stderr, "%s: result 0x%08x, model 0x%08x\n", pass,
                 static_cast<unsigned>(actual.result), static_cast<unsigned>(model.result));
    Fail("the result differs from the model");
  }
  if (actual.frame != model.frame || !(actual.rate == model.rate)) {
    std::fprintf(stderr, "%s: frame %u rate %g, model frame %u rate %g\n", pass, actual.frame,
                 actual.rate, model.frame, model.rate);
    Fail("the outputs differ from the model");
  }
  const auto differs = std::mismatch(actual.bytes.begin(), actual.bytes.end(), model.bytes.begin());
  if (differs.first != actual.bytes.end()) {
    std::fprintf(stderr, "%s: 0x%02x, model 0x%02x\n", pass, *differs.first, *differs.second);
    Fail("a byte differs from the model",
         static_cast<std::uint64_t>(differs.first - actual.bytes.begin()));
  }
  if (actual.progress != model.progress) {
    std::fprintf(stderr, "%s: %zu progress calls, model %zu\n", pass, actual.progress.size(),
                 model.progress.size());
    Fail("the progress calls differ from the model");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/sabrel-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) Fail("cannot make a temp file");
  ::close(fd);
  g_path = name.data();
  std::atexit(RemoveTempFile);
  __sanitizer_set_death_callback(RemoveTempFile);  // also when a check or a sanitizer aborts
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Decode(data, size);
  const std::vector<std::uint8_t>& original = input.file;

  WriteTempFile(original);
  const Outcome read = RunPass(STREAM_NO_START_FRAME, true);
  if (read.bytes != original) Fail("the read pass changed the file");
  CheckAgainstModel(read, Model(original, STREAM_NO_START_FRAME, true), "read pass");
  if (!read.progress.empty()) Fail("the read pass reported progress");

  std::uint32_t start = STREAM_NO_START_FRAME;
  const bool readFrame = read.result == STREAM_OK && read.frame != kUnwritten;
  if (input.startMode == 0 && readFrame) {
    start = read.frame;
  } else if (input.startMode == 2) {
    start = input.startFrame;
  } else if (input.startMode == 3 && readFrame) {
    RecordingStream stream;
    start = stream.FieldsToFrame(stream.FrameToFields(read.frame, read.rate), read.rate);
    // Below 32 hours the round trip gives the frame number back at every rate of the table,
    // so `keep` renumbers from the file's own start.
    if (read.frame < 32 * 3600 * ModelWholeRate(read.rate) && start != read.frame) {
      Fail("keep does not start from the file's own frame number");
    }
  }
  const Outcome rewrite = RunPass(start, false);
  CheckOnlyTimeCodeBits(original, rewrite.bytes);
  CheckAgainstModel(rewrite, Model(original, start, false), "rewrite pass");
  for (const double percent : rewrite.progress) {
    if (percent < 0 || percent > 100 || percent != static_cast<double>(static_cast<int>(percent))) {
      Fail("a progress value is not a whole percentage");
    }
  }

  if (start != STREAM_NO_START_FRAME) {
    const Outcome again = RunPass(start, false);
    if (again.bytes != rewrite.bytes) Fail("a second rewrite with the same start changed more");
  }
  return 0;
}
