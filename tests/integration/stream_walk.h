// Helpers for tests on whole streams: an independent walk over a stream's bytes, the time codes
// a rewrite is expected to give, a check that a rewrite changed nothing but time code bits, and
// running the tools (ffmpeg, ffprobe, sabrel-cli) as child processes.
//
// The walk and the arithmetic here are written apart from the engine on purpose: a test that
// asked the engine what to expect would agree with the engine's own mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sabrel::test {

struct GopRecord {
  std::uint64_t offset = 0;  // first time code byte, right behind 00 00 01 B8
  std::uint8_t bytes[4] = {};
  std::uint32_t picturesBefore = 0;  // picture start codes met before this header
  int rateCode = -1;                 // frame_rate_code of the latest sequence header, -1 if none
};

struct StreamWalk {
  std::vector<GopRecord> gops;
  std::uint32_t pictures = 0;
  int sequenceHeaders = 0;
};

// Visits every start code of a real stream front to back, a byte at a time.
StreamWalk WalkStream(const std::vector<std::uint8_t>& data);

// Pictures per second for a frame_rate_code (1.0 outside the table, -1.0 for "no sequence
// header yet").
double RateOfCode(int rateCode);

// The four time code bytes as ffprobe prints them: "HH:MM:SS:FF", ';' before the pictures when
// the drop-frame flag is set.
std::string TimeCodeText(const std::uint8_t bytes[4]);

// The frame number that the time code bytes stand for at a rate, with the drop-frame
// correction at a nominal 30 pictures per second.
std::uint32_t FrameOfTimeCode(const std::uint8_t bytes[4], double rate);

// The non-drop-frame time code written for a frame number at a rate, as "HH:MM:SS:FF".
std::string ExpectedTimeCode(std::uint32_t frame, double rate);

// The start frame of `keep`: the first GOP's frame number turned into the fields shown to the
// user and back into a frame number. Below 32 hours that is the frame number itself at every
// rate of the table.
std::uint32_t KeepStart(const std::uint8_t bytes[4], double rate);

// Frame number of HH:MM:SS:FF given on the command line, at the rate of the first file.
std::uint32_t FrameOfFields(int hours, int minutes, int seconds, int pictures, double rate);

// Empty when the rewritten bytes differ from the original only in time code bits (drop-frame
// flag, hours, minutes, seconds, pictures) of the four bytes at the given offsets, and have the
// same length; otherwise a description of the first difference that is not allowed.
std::string ForeignChanges(const std::vector<std::uint8_t>& original,
                           const std::vector<std::uint8_t>& rewritten,
                           const std::vector<std::uint64_t>& timeCodeOffsets);

struct CommandResult {
  int status = -1;     // exit status; -1 when the program could not be started or was killed
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs a program found on PATH (or given by path) with the arguments, no shell involved.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Makes an MPEG-2 video elementary stream with ffmpeg: its test pattern at the rate (as ffmpeg
// takes it: "25", "30000/1001"), the number of pictures given, open GOPs of at most 12 pictures
// with two B pictures each and a sequence header before every GOP, and the first GOP's time
// code (';' before the pictures asks for drop-frame). Empty when made, else why not.
std::string MakeFfmpegStream(const std::string& path, const std::string& rate,
                             const std::string& timeCode, int frames);

// The "GOP timecode" side data of every frame that carries it, in stream order, read by ffprobe.
std::vector<std::string> ProbeGopTimeCodes(const std::string& path, std::string* error);

// Runs ffmpeg quietly with the arguments (inputs and outputs, -y added); false, with why, when
// it fails.
bool Ffmpeg(std::vector<std::string> args, std::string* why);

// The video (or the one stream that `map` picks) as ffmpeg demuxes it, as an elementary stream
// written to out.
std::vector<std::uint8_t> DemuxedVideo(const std::string& path, const std::string& out,
                                       const std::string& map = "0:v");

// ffmpeg's framemd5 of what the options pick ("-map", "0:v"), one line a frame.
std::string FrameHashes(const std::string& path, const std::vector<std::string>& what);

// The video elementary stream as `sabrel-cli set START` rewrites it on its own, in a file at path.
std::vector<std::uint8_t> RewrittenOnItsOwn(const std::string& cli,
                                            const std::vector<std::uint8_t>& video,
                                            const std::string& start, const std::string& path);

// How many bytes of the two differ, over the shorter.
std::size_t DifferingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace sabrel::test
