/*
 * Scans MPEG video bytes for headers, converts between packed time codes and frame numbers,
 * compares a rewritten stream with its original, and runs external tools to make or inspect
 * streams. WalkStream yields records whose bytes and rate code, turned into a rate by RateOfCode,
 * suit the frame arithmetic, and whose offsets suit ForeignChanges. Both directions of the
 * arithmetic go through Nominal, so fields and frame numbers agree on the rate. The tool helpers
 * go through RunCommand, which blocks until the child has ended.
 */
#include "tests/integration/stream_walk.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tests/support/stream_builder.h"

extern char** environ;

namespace sabrel::test {

namespace {

// Time code bits of each of the four bytes: drop-frame flag, hours, minutes, seconds and
// pictures. Marker, closed_gop, broken_link and the five bits after the header must stay.
constexpr std::uint8_t kTimeCodeBits[4] = {0xFF, 0xF7, 0xFF, 0x80};

std::uint32_t Trunc(double value) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(value)));
}

// The NTSC rates count whole pictures: 24000/1001 as 24, 30000/1001 as 30, 60000/1001 as 60.
double Nominal(double rate) {
  // Ranges instead of equality take in the exact quotient as well as a rounded 23.976. Whole rates
  // lie outside them and pass through unchanged.
  if (rate > 23.97 && rate < 23.98) return 24.0;
  if (rate > 29.96 && rate < 29.98) return 30.0;
  if (rate > 59.93 && rate < 59.95) return 60.0;
  return rate;
}

struct Fields {
  unsigned hours, minutes, seconds, pictures;
  bool dropFrame;
};

Fields Unpack(const std::uint8_t b[4]) {
  // The unsigned casts keep a first byte of 0x80 or more from shifting into the sign bit of an
  // int. The bytes 04 08 00 00 give 0x04080000, which unpacks to 01:00:00:00; the set bit 19 is
  // the marker between minutes and seconds, where neither mask reaches it.
  const std::uint32_t word =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  return {(word >> 26) & 0x1F, (word >> 20) & 0x3F, (word >> 13) & 0x3F, (word >> 7) & 0x3F,
          (word >> 31) != 0};
}

std::string Text(unsigned h, unsigned m, unsigned s, unsigned p, bool dropFrame) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", h, m, s, dropFrame ? ';' : ':', p);
  return text;
}

}  // namespace

StreamWalk WalkStream(const std::vector<std::uint8_t>& data) {
  StreamWalk walk;
  int rateCode = -1;
  std::size_t i = 0;
  // Adding to i keeps the test right for input shorter than four bytes, where size() - 4 would
  // wrap to a huge number.
  while (i + 4 <= data.size()) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    const std::uint8_t code = data[i + 3];
    if (code == 0xB3 && i + 8 <= data.size()) {
      rateCode = data[i + 7] & 0x0F;
      ++walk.sequenceHeaders;
    } else if (code == 0xB8 && i + 8 <= data.size()) {
      GopRecord gop;
      gop.offset = i + 4;
      for (int k = 0; k < 4; ++k) gop.bytes[k] = data[i + 4 + k];
      gop.picturesBefore = walk.pictures;
      gop.rateCode = rateCode;
      walk.gops.push_back(gop);
    } else if (code == 0x00) {
      ++walk.pictures;
    }
    // Steps over the start code alone, so the payload is scanned too and a start code inside or
    // right behind it is found. A header cut off by the end of the data leaves no record.
    i += 4;
  }
  return walk;
}

double RateOfCode(int rateCode) {
  switch (rateCode) {
    case -1: return -1.0;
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

std::string TimeCodeText(const std::uint8_t bytes[4]) {
  const Fields f = Unpack(bytes);
  return Text(f.hours, f.minutes, f.seconds, f.pictures, f.dropFrame);
}

std::uint32_t FrameOfTimeCode(const std::uint8_t bytes[4], double rate) {
  const Fields f = Unpack(bytes);
  const double r = Nominal(rate);
  std::uint32_t frame = Trunc((3600.0 * f.hours + 60.0 * f.minutes + f.seconds) * r) + f.pictures;
  // The exact comparison works because Nominal turns 29.97 into the literal 30.0. At other rates,
  // 59.94 included, the flag changes nothing.
  if (r == 30.0 && f.dropFrame) {
    // Picture numbers 0 and 1 are skipped at every minute except each tenth.
    const std::uint32_t minutes = 60 * f.hours + f.minutes;
    // For 01:00:00;00 the count is 108000 and 60 minutes have passed, six of them tenths, so 2 *
    // (60 - 6) = 108 comes off and 107892 is left.
    frame -= 2 * (minutes - minutes / 10);
  }
  return frame;
}

namespace {

Fields FieldsOfFrame(std::uint32_t frame, double rate) {
  // Each field keeps only its bit width, so 32 hours and more wrap.
  const double r = Nominal(rate);
  // The largest unit comes off first and the remainder is passed on. At 25 pictures per second,
  // frame 93784 gives 1 hour with 3784 left, 2 minutes with 784 left, then 31 seconds with 9 left:
  // 01:02:31:09.
  const std::uint32_t h = Trunc(frame / (r * 3600)) & 0x1F;
  // The masked hour is taken off, not the full one, so from 32 hours on the remainder stays large
  // and the masks below cut the smaller fields as well.
  const std::uint32_t r1 = frame - Trunc((h * r) * 3600);
  const std::uint32_t m = Trunc(r1 / (r * 60)) & 0x3F;
  const std::uint32_t r2 = r1 - Trunc((m * r) * 60);
  const std::uint32_t s = Trunc(r2 / r) & 0x3F;
  const std::uint32_t p = (r2 - Trunc(s * r)) & 0x3F;
  return {h, m, s, p, false};
}

}  // namespace

std::string ExpectedTimeCode(std::uint32_t frame, double rate) {
  const Fields f = FieldsOfFrame(frame, rate);
  return Text(f.hours, f.minutes, f.seconds, f.pictures, false);
}

std::uint32_t KeepStart(const std::uint8_t bytes[4], double rate) {
  // The drop-frame correction is applied on the way in and the fields carry no flag: 01:00:00;00
  // at 30000/1001 is frame 107892, shown as 00:59:56:12, which counts back to 107892.
  const Fields f = FieldsOfFrame(FrameOfTimeCode(bytes, rate), rate);
  return FrameOfFields(static_cast<int>(f.hours), static_cast<int>(f.minutes),
                       static_cast<int>(f.seconds), static_cast<int>(f.pictures), rate);
}

std::uint32_t FrameOfFields(int hours, int minutes, int seconds, int pictures, double rate) {
  return Trunc((3600.0 * hours + 60.0 * minutes + seconds) * Nominal(rate)) +
         static_cast<std::uint32_t>(pictures);
}

std::string ForeignChanges(const std::vector<std::uint8_t>& original,
                           const std::vector<std::uint8_t>& rewritten,
                           const std::vector<std::uint64_t>& timeCodeOffsets) {
  std::ostringstream out;
  if (original.size() != rewritten.size()) {
    out << "length changed from " << original.size() << " to " << rewritten.size();
    return out.str();
  }
  std::vector<std::uint8_t> allowed(original.size(), 0);
  for (const std::uint64_t offset : timeCodeOffsets) {
    for (std::uint64_t k = 0; k < 4 && offset + k < allowed.size(); ++k) {
      allowed[offset + k] = kTimeCodeBits[k];
    }
  }
  for (std::size_t i = 0; i < original.size(); ++i) {
    const unsigned changed = original[i] ^ rewritten[i];
    // A flipped marker bit in the second time code byte gives 0x08, and 0x08 & ~0xF7 is still
    // 0x08, so it is reported; a change in the minutes bits alone masks to 0.
    if ((changed & ~unsigned{allowed[i]}) != 0) {
      out << "byte " << i << " changed from 0x" << std::hex << unsigned{original[i]} << " to 0x"
          << unsigned{rewritten[i]} << " outside the time code bits 0x" << unsigned{allowed[i]};
      return out.str();
    }
  }
  return {};
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int out[2];
  int err[2];
  if (argv.empty() || ::pipe(out) != 0) return result;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order they were added, so the pipe ends must be duplicated onto 1 and 2
  // before the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (const int fd : {out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends are closed right after this. While one stays open, read would not
  // report the end of the pipe and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.errors = "cannot start " + argv[0] + " (scripts/setup installs what the tests need)";
    return result;
  }
  // Both pipes are drained together so that a child filling one of them never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, not just POLLIN: once the child has closed its end and nothing
      // is left, poll may report POLLHUP alone, and the read that returns 0 retires the pipe.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[k].fd);
        // poll skips negative descriptors, and the mark keeps the clean-up after the loop from
        // closing this one twice.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status, so the initial -1 stays.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string MakeFfmpegStream(const std::string& path, const std::string& rate,
                             const std::string& timeCode, int frames) {
  // clang-format off
  const CommandResult made = RunCommand({
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=size=96x64:rate=" + rate, "-frames:v", std::to_string(frames),
      "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-timecode", timeCode,
      "-f", "mpeg2video", path});
  // clang-format on
  if (made.status == 0) return "";
  return "ffmpeg could not make the " + rate + " stream: " + made.errors + made.output;
}

std::vector<std::string> ProbeGopTimeCodes(const std::string& path, std::string* error) {
  // Frames without the side data print empty lines; the GOP header's time code is attached to
  // the first picture decoded after it, so the lines come in GOP order.
  const CommandResult probe = RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                          "frame_side_data=timecode", "-of", "csv=p=0", path});
  std::vector<std::string> timeCodes;
  if (probe.status != 0) {
    if (error != nullptr) *error = "ffprobe failed: " + probe.errors;
    return timeCodes;
  }
  std::istringstream lines(probe.output);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ',')) line.pop_back();
    if (!line.empty()) timeCodes.push_back(line);
  }
  return timeCodes;
}

bool Ffmpeg(std::vector<std::string> args, std::string* why) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "fatal", "-y"});
  // On failure the comma expression appends to why, which must not be null, and yields false; text
  // already in why is kept.
  return RunCommand(args).status == 0 || (*why += "ffmpeg could not make the file\n", false);
}

std::vector<std::uint8_t> DemuxedVideo(const std::string& path, const std::string& out,
                                       const std::string& map) {
  RunCommand({"ffmpeg", "-nostdin", "-loglevel", "fatal", "-y", "-i", path, "-map", map, "-c",
              "copy", "-f", "mpeg2video", out});
  return ReadFileBytes(out);
}

std::string FrameHashes(const std::string& path, const std::vector<std::string>& what) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "fatal", "-i", path};
  // ffmpeg applies options to the file named next, so these have to stand between the input and
  // the output.
  args.insert(args.end(), what.begin(), what.end());
  args.insert(args.end(), {"-f", "framemd5", "-"});
  return RunCommand(args).output;
}

std::vector<std::uint8_t> RewrittenOnItsOwn(const std::string& cli,
                                            const std::vector<std::uint8_t>& video,
                                            const std::string& start, const std::string& path) {
  if (!WriteFileBytes(path, video)) return {};
  if (RunCommand({cli, "set", "--no-progress", "-q", start, path}).status != 0) return {};
  return ReadFileBytes(path);
}

std::size_t DifferingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1. {1, 2, 3} against {1, 9} gives 1: the extra byte is not counted,
  // so lengths need a check of their own.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

}  // namespace sabrel::test
