// What kind of file this is, judged by its content and never by its name: an MPEG video
// elementary stream, a program stream, a transport stream, a QuickTime or MP4 file or an MXF
// file (whose video can be rewritten in place), or another container that holds its video in a
// way that cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ContainerKind {
  Elementary,  // a video elementary stream, or anything not recognised as a container
  Program,     // MPEG-1 system stream or MPEG-2 program stream (VOB included)
  Transport,   // MPEG-2 transport stream: 188-byte packets, 192 with a 4-byte prefix, or 204
               // whose 16 bytes of parity are not in use
  QuickTime,   // QuickTime, MP4, M4V or 3GP: boxes, the video found through its sample tables
  Mxf,         // MXF: KLV packets, the video in its picture essence elements
  Refused,     // another container (Matroska, AVI, ...), or a transport stream with error
               // correction over its packets: never rewritten
};

// Why a transport stream of 204-byte packets whose last 16 bytes are in use is not rewritten:
// they are parity over the packet, which a changed time code would leave stale, so that a
// receiver that corrects with it puts the old bytes back or counts errors.
inline constexpr const char* TRANSPORT_PARITY_REFUSAL =
    "a transport stream with 204-byte packets: their error-correction bytes would no longer match";

struct ContainerInfo {
  ContainerKind kind = ContainerKind::Elementary;
  // How show and list name it: "elementary stream", "program stream", "transport stream",
  // "MP4 file", "MXF file"; for Refused the words of the refusal: "a Matroska file", ...
  std::string name;
  // For Refused: why, as one clause for an error line.
  std::string refusal;
  // Transport streams: the packet size (188, 192 or 204) and where the first packet's sync byte
  // lies (4 for 192-byte packets with a time code prefix; further in for a file cut out of a
  // longer stream, or one behind a header of its own). Program streams: where the first pack
  // header lies (0 but in a cut file), or in a cut file whose first bytes hold whole packets
  // before it (a multiplexer that puts several packets in a pack), where the first of them
  // begins. MXF: where the header partition pack lies (behind a run-in). Bytes before it belong
  // to no packet and are never written.
  std::uint32_t packetSize = 0;
  std::uint32_t syncOffset = 0;
  // Program streams: the first pack header, which the sectors of a Video CD or a DVD are counted
  // from.
  std::uint32_t firstPack = 0;
};

// What a file was found to be, as data for scripts, beside the words that name it: the kind,
// the video stream followed (a transport stream's PID, a program stream's stream id), the packet
// size of a transport stream, and the other MPEG-1/2 video streams met, which a rewrite leaves
// as they are.
struct ContainerFacts {
  bool known = false;  // the file was opened and judged
  ContainerKind kind = ContainerKind::Elementary;
  std::uint32_t videoId = 0;     // 0: no video stream followed
  std::uint32_t packetSize = 0;  // transport streams: 188, 192 or 204
  std::vector<std::uint32_t> otherVideo;
};

// The number of bytes from the start of a file that DetectContainer wants to see (fewer when
// the file is shorter).
inline constexpr std::size_t CONTAINER_PROBE_BYTES = 64 * 1024;

// Judges a file by its first bytes (head, n of them; fileLength is the whole file's length).
ContainerInfo DetectContainer(const std::uint8_t* head, std::size_t n, std::uint64_t fileLength);
