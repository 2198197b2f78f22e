// Arbitrary bytes through both time code passes on a real file.
//
// Input: six control bytes, then the file's bytes (an input shorter than six bytes is all file).
//   byte 0, bits 0..1: how the rewrite pass gets its start: 0 the read pass's frame number,
//                      1 no start (the first GOP header gives it), 2 the start frame in bytes
//                      2..5 (little endian), 3 the read pass's frame number turned into fields
//                      and back at its rate, as the start of the first GOP header (what `keep`
//                      does).
//   byte 0, bit 4:     --accept-damage: lost video in a transport stream is followed.
//   byte 0, bits 2..3: the container: 0 the bytes as they are (with the prefix of byte 1);
//                      1 a transport stream: a program association and a program map (video
//                      PID 0x100) and then the bytes as the packets' 187 bytes behind each sync
//                      byte; 2 the same in 192-byte packets, 4 bytes of prefix and 187 after
//                      the sync byte taken from the input; 3 a program stream: a pack header and
//                      a video PES packet with a sequence header, then the bytes as they are.
//   byte 1, bits 6..7: (container 0) what comes before the file's bytes: 0 nothing; 1 (bits
//                      0..5) zero bytes; 2 a hole of 128 KiB less (bits 0..5) bytes, so the bytes
//                      given straddle the first 128 KiB read boundary; 3 the same length of
//                      slice start codes.
//
// The file is judged as the programs judge it, by its content. An elementary stream is checked
// against the model of the search below. A program or transport stream is checked against a
// plain demultiplexer of the fuzzer's own (simple_demux.cpp): where it finds the container
// clean, the video payload it gathers must be rewritten exactly as the model rewrites it as an
// elementary stream, at the file offsets it gathered them from, and no other byte may change;
// where it finds damage, or no video, the rewrite must fail and change nothing. A QuickTime or
// MP4 file is checked against a plain parse of its boxes of the fuzzer's own, an MXF file
// against a plain walk of its KLV packets: a rewrite changes nothing, or the model's rewrite of
// the video it gathered (samples, picture essence elements) and the bits of the container's own
// time code fields (the time code track's sample and drop-frame flag; the timecode components'
// start and drop-frame flag, the system items' time codes), and not another byte. Any other
// container must be refused unchanged.
//
// Checked after every pass of an elementary stream, abort() on any violation:
//  - no crash, no undefined behaviour, no hang (the sanitizers and libFuzzer's timeout);
//  - the read pass changes nothing; a rewrite that meets a GOP header before any sequence header
//    fails and changes nothing, and so does either pass that meets a pack, system or packet
//    start code (0xBA and above); the rewrite pass keeps the length and changes only bytes
//    inside the four time code bytes behind a 00 00 01 B8 of the original file, and there only
//    the drop-frame flag (never set), hours, minutes, seconds and pictures;
//  - the passes do exactly what a byte-at-a-time model of the start-code search predicts: the
//    same GOP headers rewritten with the same values, the same result, outputs and progress;
//  - a rewrite with a given start frame, run again, changes nothing more;
//  - below 32 hours, `keep` starts from the first GOP header's own frame number, and `keep`
//    again (its read pass and rewrite) changes nothing more.
// And for every input, whatever its container: a rewrite walked on three threads with the file
// cut into small segments (1 to 600 bytes, from a hash of the input, at most about 50 of them)
// plans and writes exactly
// what the walk on one thread does: the result and its reason, every count, every change
// journalled, the file after it.
//
// The model: the first start code is taken from byte 0 whatever its code byte; otherwise the
// search begins at byte 1, so that one behind one to three bytes is found. Where the pass keeps
// the first GOP header's time code (no start given, or `keep`), the pictures before it are not
// counted: it gets the start, and a later header the start plus the pictures since it. Every
// later search begins right behind the four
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

#include "container/container_kind.h"
#include "engine/gop_time_code.h"
#include "engine/mpeg_stream.h"
#include "fuzz/simple_demux.h"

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
  bool acceptDamage = false;
  std::uint32_t startFrame = 0;
  std::vector<std::uint8_t> file;
};

using Bytes = std::vector<std::uint8_t>;

std::uint32_t SectionCrc(const Bytes& section) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : section) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) ^ ((byte >> bit) & 1u)) != 0;
      crc = (crc << 1) ^ (top ? 0x04C11DB7u : 0u);
    }
  }
  return crc;
}

// A table packet of PID `pid` whose payload is the section (CRC added) after a zero pointer.
Bytes TablePacket(std::uint32_t pid, Bytes section) {
  const std::size_t length = section.size() + 4 - 3;
  section[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  section[2] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = SectionCrc(section);
  for (int k = 3; k >= 0; --k) section.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  Bytes packet = {0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)),
                  static_cast<std::uint8_t>(pid), 0x10, 0x00};
  packet.insert(packet.end(), section.begin(), section.end());
  packet.resize(188, 0xFF);
  return packet;
}

// Program association (program 1 in PID 0x1000) and program map (MPEG-2 video in PID 0x100).
Bytes TransportStart() {
  Bytes start = TablePacket(0, {0x00, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00});
  const Bytes map = TablePacket(0x1000, {0x02, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0,
                                         0x00, 0x02, 0xE1, 0x00, 0xF0, 0x00});
  start.insert(start.end(), map.begin(), map.end());
  return start;
}

// A pack header and a video PES packet that holds a sequence header (25 pictures a second).
Bytes ProgramStart() {
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89,
          0xC3, 0xF8, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x0F, 0x80, 0x00, 0x00, 0x00,
          0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE1, 0xC0};
}

Bytes Packetised(const std::uint8_t* data, std::size_t size, bool prefixed) {
  Bytes out = TransportStart();
  if (prefixed) {
    // 192-byte packets: every table packet gets a prefix of its own.
    Bytes tables;
    for (std::size_t k = 0; k < out.size(); k += 188) {
      tables.insert(tables.end(), 4, 0x00);
      tables.insert(tables.end(), out.begin() + static_cast<std::ptrdiff_t>(k),
                    out.begin() + static_cast<std::ptrdiff_t>(k + 188));
    }
    out = tables;
  }
  const std::size_t body = prefixed ? 191 : 187;
  for (std::size_t k = 0; k < size; k += body) {
    const std::size_t n = std::min(body, size - k);
    const std::size_t before = prefixed ? std::min<std::size_t>(4, n) : 0;
    out.insert(out.end(), data + k, data + k + before);
    if (n > before) {
      out.push_back(0x47);
      out.insert(out.end(), data + k + before, data + k + n);
    }
  }
  return out;
}

Input Decode(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (size < 6) {
    input.file.assign(data, data + size);
    return input;
  }
  input.startMode = data[0] & 3;
  input.acceptDamage = (data[0] & 0x10) != 0;
  input.startFrame = std::uint32_t{data[2]} | (std::uint32_t{data[3]} << 8) |
                     (std::uint32_t{data[4]} << 16) | (std::uint32_t{data[5]} << 24);
  switch ((data[0] >> 2) & 3) {
    case 1: input.file = Packetised(data + 6, size - 6, false); return input;
    case 2: input.file = Packetised(data + 6, size - 6, true); return input;
    case 3:
      input.file = ProgramStart();
      input.file.insert(input.file.end(), data + 6, data + size);
      return input;
    default: break;
  }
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
  StreamFailure failure = StreamFailure::None;
  std::string container;
  std::uint32_t frame = kUnwritten;
  double rate = kUnwrittenRate;
  std::vector<std::uint8_t> bytes;
  std::vector<double> progress;
};

bool g_acceptDamage = false;  // the input in hand asks for it

Outcome RunPass(std::uint32_t startFrame, bool readOnly, bool keep = false) {
  RecordingStream stream;
  stream.m_startAtFirstGop = keep;
  stream.m_acceptDamage = g_acceptDamage;
  Outcome outcome;
  outcome.result =
      stream.ProcessTimeCodes(g_path.c_str(), startFrame, &outcome.frame, &outcome.rate, readOnly);
  outcome.failure = stream.m_lastFailure;
  outcome.container = stream.m_container;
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
Outcome Model(const std::vector<std::uint8_t>& file, std::uint32_t startFrame, bool readOnly,
              bool keep = false, const std::vector<std::uint64_t>& losses = {}) {
  Outcome m;
  m.bytes = file;
  const std::uint64_t end = file.size();
  // The first place strictly between two positions where a loss lies (the bytes there only meet
  // at it), in *at.
  const auto lossIn = [&](std::uint64_t from, std::uint64_t to, std::uint64_t* at) {
    for (const std::uint64_t loss : losses) {
      if (loss > from && loss < to) {
        *at = loss;
        return true;
      }
    }
    return false;
  };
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
    pos = 1;
    found = next();
  }

  std::uint32_t start = startFrame;
  double rate = -1.0;
  std::uint32_t count = 0;
  std::uint32_t uncounted = 0;
  bool firstGop = true;
  const bool keepsFirst = keep || startFrame == STREAM_NO_START_FRAME;
  const std::uint64_t step = end / 12500000;
  std::uint64_t last = 0;
  while (found && pos < end) {
    std::uint64_t loss = 0;
    // A start code that a loss cuts through is none; the search goes on from the loss.
    if (lossIn(pos - 4, pos, &loss)) {
      pos = loss;
      found = next();
      continue;
    }
    if (code == 0xB3) {
      if (end - pos < 7) {
        m.result = STREAM_E_FAIL;
        return m;
      }
      if (lossIn(pos - 4, pos + 7, &loss)) {
        pos = loss;  // a rate read across a loss is none
      } else {
        rate = ModelRate(file[pos + 3] & 0x0Fu);
        pos += 7;
      }
    } else if (code == 0xB8) {
      if (end - pos < 4) {
        m.result = STREAM_E_FAIL;
        return m;
      }
      if (lossIn(pos - 4, pos + 4, &loss)) {
        pos = loss;  // a GOP header that a loss cuts through is left as it is
        m.frame = start;
        m.rate = rate;
        found = next();
        continue;
      }
      CGopTimeCode timeCode;
      std::memcpy(timeCode.m_data, &file[pos], 4);
      if (firstGop && keepsFirst) uncounted = count;
      firstGop = false;
      // A rewrite refuses a GOP header that no sequence header gave a rate, and nothing
      // before it can have been written.
      if (!readOnly && rate < 0.0) {
        m.result = STREAM_E_FAIL;
        m.bytes = file;
        return m;
      }
      if (start != STREAM_NO_START_FRAME && !readOnly) {
        timeCode.SetFromFrame(start + (count - uncounted), rate);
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
    } else if (code >= 0xBA) {
      // A pack, system or packet start code: no video stream holds one, and the file is
      // refused as it stands.
      m.result = STREAM_E_FAIL;
      m.bytes = file;
      return m;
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

namespace {

std::uint32_t StartFor(const Input& input, const Outcome& read) {
  const bool readFrame = read.result == STREAM_OK && read.frame != kUnwritten;
  if (input.startMode == 0 && readFrame) return read.frame;
  if (input.startMode == 2) return input.startFrame;
  if (input.startMode == 3 && readFrame) {
    RecordingStream stream;
    const std::uint32_t start =
        stream.FieldsToFrame(stream.FrameToFields(read.frame, read.rate), read.rate);
    // Below 32 hours the round trip gives the frame number back at every rate of the table,
    // so `keep` renumbers from the file's own start.
    if (read.frame < 32 * 3600 * ModelWholeRate(read.rate) && start != read.frame) {
      Fail("keep does not start from the file's own frame number");
    }
    return start;
  }
  return STREAM_NO_START_FRAME;
}

// `keep` keeps the first GOP header's time code: once it has run, keep again (its read pass and
// its rewrite) finds the same start and changes nothing more. Below 32 hours, where the time
// code a rewrite writes gives its frame number back.
void CheckKeepAgain(const Input& input, const Outcome& read, std::uint32_t start,
                    const Outcome& rewrite) {
  if (input.startMode != 3 || rewrite.result != STREAM_OK || start == STREAM_NO_START_FRAME ||
      !(start < 32 * 3600 * ModelWholeRate(read.rate))) {
    return;
  }
  const Outcome reread = RunPass(STREAM_NO_START_FRAME, true);
  if (StartFor(input, reread) != start) Fail("keep again starts from another frame");
  const Outcome again = RunPass(start, false, true);
  if (again.bytes != rewrite.bytes) Fail("keep again changed more");
}

void CheckElementaryStream(const Input& input, const Bytes& original) {
  const Outcome read = RunPass(STREAM_NO_START_FRAME, true);
  if (read.bytes != original) Fail("the read pass changed the file");
  CheckAgainstModel(read, Model(original, STREAM_NO_START_FRAME, true), "read pass");
  if (!read.progress.empty()) Fail("the read pass reported progress");

  const std::uint32_t start = StartFor(input, read);
  const bool keep = input.startMode == 3;
  const Outcome rewrite = RunPass(start, false, keep);
  CheckOnlyTimeCodeBits(original, rewrite.bytes);
  CheckAgainstModel(rewrite, Model(original, start, false, keep), "rewrite pass");
  for (const double percent : rewrite.progress) {
    if (percent < 0 || percent > 100 || percent != static_cast<double>(static_cast<int>(percent))) {
      Fail("a progress value is not a whole percentage");
    }
  }

  if (start != STREAM_NO_START_FRAME) {
    const Outcome again = RunPass(start, false, keep);
    if (again.bytes != rewrite.bytes) Fail("a second rewrite with the same start changed more");
  }
  CheckKeepAgain(input, read, start, rewrite);
}

// The video stream named by the pass ("transport stream, video PID 0x100", "program stream,
// video stream 0xE0", either followed by the other video streams left alone), or -1.
long NamedStream(const std::string& container) {
  const std::size_t hex = container.find("0x");
  return hex == std::string::npos ? -1 : std::strtol(container.c_str() + hex + 2, nullptr, 16);
}

// The rewritten file holds the model's rewrite of the demuxed video where the video lies, and
// the original bytes everywhere else.
void CheckRewrittenVideo(const Bytes& original, const Outcome& rewrite, const SimpleDemux& demux,
                         const Outcome& model) {
  if (rewrite.bytes.size() != original.size()) Fail("the length changed");
  Bytes expected = original;
  for (std::size_t i = 0; i < demux.offsets.size(); ++i)
    expected[demux.offsets[i]] = model.bytes[i];
  const auto differs = std::mismatch(rewrite.bytes.begin(), rewrite.bytes.end(), expected.begin());
  if (differs.first != rewrite.bytes.end()) {
    std::fprintf(stderr, "container: 0x%02x, expected 0x%02x\n", *differs.first, *differs.second);
    Fail("a byte of the container differs from the model's rewrite of its video",
         static_cast<std::uint64_t>(differs.first - rewrite.bytes.begin()));
  }
}

void CheckContainer(const Input& input, const Bytes& original, const ContainerInfo& info) {
  const Outcome read = RunPass(STREAM_NO_START_FRAME, true);
  if (read.bytes != original) Fail("the read pass changed a container");
  if (!read.progress.empty()) Fail("the read pass reported progress");
  const long stream = NamedStream(read.container);
  const std::uint32_t start = StartFor(input, read);
  const bool keep = input.startMode == 3;
  const Outcome rewrite = RunPass(start, false, keep);
  if (stream < 0) {
    // No video stream was found: nothing may be written.
    if (rewrite.bytes != original || rewrite.result >= 0) Fail("a container without video");
    return;
  }
  const SimpleDemux demux =
      info.kind == ContainerKind::Transport
          ? DemuxTransport(original, info.packetSize, info.syncOffset,
                           static_cast<std::uint32_t>(stream), input.acceptDamage)
          : DemuxProgram(original, info.syncOffset, info.firstPack,
                         static_cast<std::uint32_t>(stream));
  if (!demux.clean) {
    if (rewrite.bytes != original) {
      std::fprintf(stderr, "plain demultiplexer: %s\n", demux.why.c_str());
      Fail("a damaged container was written");
    }
    if (rewrite.result >= 0) {
      std::fprintf(stderr, "plain demultiplexer: %s\n", demux.why.c_str());
      Fail("a rewrite of a damaged container reported success");
    }
    return;
  }
  const Outcome model = Model(demux.video, start, false, keep, demux.losses);
  // The pass may find the container damaged only where the video holds a system start code
  // (a packet whose length runs over what follows), which the model refuses too.
  if ((rewrite.failure == StreamFailure::Damaged && model.result >= 0) ||
      rewrite.failure == StreamFailure::NoVideo) {
    std::fprintf(stderr, "view: %d\n", static_cast<int>(rewrite.failure));
    Fail("the view failed where the plain demultiplexer found the container clean");
  }
  // The model's outcome for the video, its bytes checked where they lie in the container and
  // its progress left out (a container's progress goes by file offsets).
  const auto asContainer = [](Outcome model, const Outcome& actual) {
    model.bytes = actual.bytes;
    model.progress = actual.progress;
    return model;
  };
  CheckAgainstModel(
      read, asContainer(Model(demux.video, STREAM_NO_START_FRAME, true, false, demux.losses), read),
      "container read pass");
  CheckRewrittenVideo(original, rewrite, demux, model);
  CheckAgainstModel(rewrite, asContainer(model, rewrite), "container rewrite pass");
  if (start != STREAM_NO_START_FRAME) {
    const Outcome again = RunPass(start, false, keep);
    if (again.bytes != rewrite.bytes) Fail("a second rewrite of a container changed more");
  }
  CheckKeepAgain(input, read, start, rewrite);
}

// Records what a rewrite journals.
class PlanJournal : public CUndoJournal {
 public:
  bool Begin(const char*, const FileIdentity&, HANDLE) override { return true; }
  bool Append(const GopChange* changes, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) {
      for (int i = 0; i < 4; ++i) {
        m_plan.push_back(changes[k].offset[i]);
        m_plan.push_back(changes[k].before[i]);
        m_plan.push_back(changes[k].after[i]);
      }
    }
    return true;
  }
  void End(UndoRunEnd) override {}
  std::string LastError() const override { return ""; }
  std::vector<std::uint64_t> m_plan;
};

// Everything a rewrite reports and plans, and the file after it, as one text.
std::string RewritePlan(const Bytes& original, std::uint32_t startFrame, bool atFirstGop,
                        unsigned threads, std::uint64_t segmentBytes, bool* parallel) {
  WriteTempFile(original);
  RecordingStream stream;
  PlanJournal journal;
  stream.m_pJournal = &journal;
  stream.m_walkThreads = threads;
  stream.m_walkSegmentBytes = segmentBytes;
  stream.m_startAtFirstGop = atFirstGop;
  stream.m_acceptDamage = g_acceptDamage;
  std::uint32_t frame = kUnwritten;
  double rate = kUnwrittenRate;
  const STREAMRESULT result =
      stream.ProcessTimeCodes(g_path.c_str(), startFrame, &frame, &rate, false);
  *parallel = stream.m_walkedInParallel;
  const auto number = [](auto value) { return std::to_string(value) + "|"; };
  // Which other video streams a container's view has met when a start code ended the pass
  // depends on how far it had read ahead: compared where the pass read to the end, or to damage.
  const StreamFailure failure = stream.m_lastFailure;
  const bool stoppedAtACode = stream.m_failureDetail.find("system start code") != std::string::npos;
  const bool readOn =
      result >= 0 || ((failure == StreamFailure::Damaged || failure == StreamFailure::NoVideo ||
                       failure == StreamFailure::ReadFailed) &&
                      !stoppedAtACode);
  std::string text = number(result) + number(static_cast<int>(failure)) + stream.m_failureDetail +
                     "|" + (readOn ? stream.m_container : "") + "|" + number(frame) + number(rate) +
                     number(stream.m_gopsMet) + number(stream.m_gopsChanged) +
                     number(stream.m_gopsRewritten) + number(stream.m_pictures) +
                     number(stream.m_picturesBeforeFirstGop) + number(stream.m_nextFrame) +
                     number(stream.m_anyStartCode);
  for (int i = 0; i < 4; ++i) {
    text += number(stream.m_firstWritten[i]) + number(stream.m_lastWritten[i]);
  }
  for (const std::uint64_t value : journal.m_plan) text += number(value);
  const Bytes after = ReadTempFile();
  text.append(after.begin(), after.end());
  return text;
}

void CheckSegmentedWalk(const Input& input, const Bytes& original, const std::uint8_t* data,
                        std::size_t size) {
  if (original.size() < 2) return;
  std::uint64_t hash = size;
  for (std::size_t i = 0; i < size; i += 7) hash = hash * 131 + data[i];
  // At most about 50 segments, so that a run stays short.
  const std::uint64_t segment = std::max<std::uint64_t>(
      1 + hash % std::min<std::uint64_t>(original.size() - 1, 600), original.size() / 50);
  const bool atFirstGop = input.startMode == 3;
  const std::uint32_t start = input.startMode == 1 ? STREAM_NO_START_FRAME : input.startFrame;
  bool parallel = false;
  const std::string serial = RewritePlan(original, start, atFirstGop, 1, 0, &parallel);
  const std::string split = RewritePlan(original, start, atFirstGop, 3, segment, &parallel);
  if (serial != split) {
    std::fprintf(stderr, "segments of %llu bytes (%s)\n", static_cast<unsigned long long>(segment),
                 parallel ? "joined" : "walked again on one thread");
    Fail("the walk in segments planned otherwise than the walk on one thread");
  }
}

// An MXF or QuickTime file: a rewrite changes nothing at all, or (where the plain parse found
// the file clean) exactly the model's rewrite of the video it gathered and the container's own
// time code fields, and those only in their bits; and it changes nothing where a pass failed
// for the container's sake.
void CheckOwnTimeCodeContainer(const Input& input, const Bytes& original,
                               const SimpleDemux& demux) {
  const Outcome read = RunPass(STREAM_NO_START_FRAME, true);
  if (read.bytes != original) Fail("the read pass changed a container");
  if (!read.progress.empty()) Fail("the read pass reported progress");
  const std::uint32_t start = StartFor(input, read);
  const Outcome rewrite = RunPass(start, false);
  if (rewrite.bytes.size() != original.size()) Fail("the length changed");
  const bool refused =
      rewrite.failure == StreamFailure::Refused || rewrite.failure == StreamFailure::Damaged ||
      rewrite.failure == StreamFailure::NoVideo || rewrite.failure == StreamFailure::ReadFailed;
  if (refused && rewrite.bytes != original) Fail("a container was written although refused");
  if (rewrite.bytes == original) return;
  if (!demux.clean) {
    std::fprintf(stderr, "plain parse: %s\n", demux.why.c_str());
    Fail("a container that the plain parse could not read was written");
  }
  // The video as the model rewrites it, the fields with the bits they may change from the
  // rewrite itself, then every byte of the file compared.
  const Outcome model = Model(demux.video, start, false);
  Bytes expected = original;
  for (std::size_t i = 0; i < demux.offsets.size(); ++i)
    expected[demux.offsets[i]] = model.bytes[i];
  for (const FieldBytes& field : demux.fields) {
    for (std::uint32_t k = 0; k < field.count && field.offset + k < original.size(); ++k) {
      const std::uint64_t at = field.offset + k;
      const std::uint8_t mask = k + 1 == field.count ? field.lastMask : field.mask;
      expected[at] = static_cast<std::uint8_t>((original[at] & ~mask) | (rewrite.bytes[at] & mask));
    }
  }
  const auto differs = std::mismatch(rewrite.bytes.begin(), rewrite.bytes.end(), expected.begin());
  if (differs.first != rewrite.bytes.end()) {
    std::fprintf(stderr, "container: 0x%02x, expected 0x%02x\n", *differs.first, *differs.second);
    Fail("a byte outside the video and the container's time code fields changed",
         static_cast<std::uint64_t>(differs.first - rewrite.bytes.begin()));
  }
  const auto asContainer = [](Outcome m, const Outcome& actual) {
    m.bytes = actual.bytes;
    m.progress = actual.progress;
    return m;
  };
  CheckAgainstModel(rewrite, asContainer(model, rewrite), "container rewrite pass");
  if (start != STREAM_NO_START_FRAME) {
    const Outcome again = RunPass(start, false);
    if (again.bytes != rewrite.bytes) Fail("a second rewrite of a container changed more");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Decode(data, size);
  g_acceptDamage = input.acceptDamage;
  const Bytes& original = input.file;
  CheckSegmentedWalk(input, original, data, size);
  WriteTempFile(original);
  const ContainerInfo info = DetectContainer(
      original.data(), std::min(original.size(), CONTAINER_PROBE_BYTES), original.size());
  switch (info.kind) {
    case ContainerKind::Elementary: CheckElementaryStream(input, original); break;
    case ContainerKind::Program:
    case ContainerKind::Transport: CheckContainer(input, original, info); break;
    case ContainerKind::QuickTime:
      CheckOwnTimeCodeContainer(input, original, DemuxMovie(original));
      break;
    case ContainerKind::Mxf:
      CheckOwnTimeCodeContainer(input, original, DemuxMxf(original, info.syncOffset));
      break;
    case ContainerKind::Refused: {
      const Outcome read = RunPass(STREAM_NO_START_FRAME, true);
      const Outcome rewrite = RunPass(input.startFrame, false);
      if (read.bytes != original || rewrite.bytes != original || read.result >= 0 ||
          rewrite.result >= 0 || rewrite.failure != StreamFailure::Refused) {
        Fail("a refused container was not refused untouched");
      }
      break;
    }
  }
  return 0;
}
