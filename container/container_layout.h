// Inside the video view: what it learns of an MXF or QuickTime file when it is attached, before
// the walk: where the video lies (a track's sample tables, an essence element's key), where the
// container's own time codes lie, and the words for both. A layout makes the demultiplexer that
// walks the file, front to back, as many times as the view starts again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/container_time_code.h"
#include "container/demux.h"

class CContainerLayout {
 public:
  virtual ~CContainerLayout() = default;
  virtual std::unique_ptr<CDemuxer> MakeDemuxer(CFileReader& reader) const = 0;

  // Whether a walk can begin further on in the file, at a place that FindResume gives: the first
  // place at or after `from` where a demultiplexer made by MakeDemuxerAt reads on as one begun
  // at the start would from there (a chunk of the video track, a content package). Such a
  // demultiplexer hands on none of the fields that lie before it, and notes (m_unsure) where it
  // cannot tell whether it reads as the one from the start would.
  virtual bool Resumable() const { return false; }
  virtual bool FindResume(CFileReader& /*reader*/, std::uint64_t /*from*/,
                          std::uint64_t* /*resume*/) const {
    return false;
  }
  virtual std::unique_ptr<CDemuxer> MakeDemuxerAt(CFileReader& reader,
                                                  std::uint64_t /*resume*/) const {
    return MakeDemuxer(reader);
  }

  // "QuickTime file, video track 1, time code track 3", "MXF file (OP1a), picture track 2".
  std::string description;
  ContainerTimeCodes timeCodes;
};

// ---------------------------------------------------------------------------------------------
// QuickTime, MP4, M4V and 3GP.

// Where a sample table's entries lie.
struct SampleTable {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  bool present = false;
};

struct QuickTimeMovie {
  std::string name;  // "QuickTime file", "MP4 file", "3GP file"
  // The media data boxes' bodies: every video sample lies inside one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mediaData;
  // The video track and its sample tables.
  std::uint32_t trackId = 0;
  std::uint64_t sampleCount = 0;
  std::uint32_t fixedSampleSize = 0;  // 0: each sample's size in sampleSizes
  SampleTable sampleSizes, chunkOffsets, samplesPerChunk;
  bool chunkOffsets64 = false;
  // Every chunk at or after the one before it in the file: a walk may begin at any of them.
  bool chunksInOrder = false;
  // The time code track's sample (none when its size is 0), which no video sample may overlap.
  std::uint64_t timeCodeSample = 0;
  std::uint32_t timeCodeSampleSize = 0;
  // The time code track's sample and flags, handed on at the start of every walk.
  std::vector<ContainerField> fields;
};

// Reads the boxes of a QuickTime or MP4 file and finds its MPEG-1/2 video track and its time
// code track. Null, with the reason, when the file cannot be walked (damaged, fragmented, more
// than one MPEG-1/2 video track, a time code track that a rewrite could not set, ...).
std::unique_ptr<CContainerLayout> ReadQuickTimeLayout(CFileReader& reader,
                                                      const ContainerInfo& info,
                                                      ViewFailure* failure, std::string* reason);

// ---------------------------------------------------------------------------------------------
// MXF.

// Reads an MXF file's header partition and its first copy of the header metadata, and finds
// its MPEG-1/2 picture track and its time codes. Null, with the reason, when the file cannot be
// walked (damaged, header metadata that cannot be read whole, more than one MPEG-1/2 picture
// track, a time code track that a rewrite could not set, ...).
std::unique_ptr<CContainerLayout> ReadMxfLayout(CFileReader& reader, const ContainerInfo& info,
                                                ViewFailure* failure, std::string* reason);
