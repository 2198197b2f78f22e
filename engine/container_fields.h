// A container's own time code fields set from the start of a rewrite: the same start frame and
// drop-frame choice as the GOP headers, counted at the same whole-number base (24 at 23.976, 30
// at 29.97, 60 at 59.94), so that a reader of the container and a reader of the GOP headers
// read one start. Each field becomes byte changes of the same kind as a GOP header's, planned,
// journalled and written with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_time_code.h"
#include "engine/gop_time_code.h"
#include "io/undo_journal.h"

// Where a rewrite starts the container's time codes: the frame number of the first picture,
// the video's frame rate and whether the time codes are drop-frame.
struct ContainerStart {
  std::uint32_t frame = 0;
  double rate = -1.0;
  bool dropFrame = false;
};

// The whole frames a second that time codes count at a rate: 24 at 24 and 24000/1001, 25, 30 at
// 30 and 30000/1001, 50, 60 at 60 and 60000/1001; 0 for any other rate.
std::uint32_t TimeCodeBase(double rate);

// Appends the changes that give the field the time code of the start (a system item's: of its
// own frame, the start plus its place); none when its bytes are right already. False, with the
// reason as a clause for an error line, when the field cannot be set from this start: it counts
// at another base than the video, or it is a label at more than 30 frames a second (which SMPTE
// 12M counts in pairs).
bool PlanContainerField(const ContainerField& field, const ContainerStart& start,
                        std::vector<GopChange>* changes, std::string* refusal);

// The label that a system item's field holds: its digits, and its drop-frame flag.
TimeCodeFields ContainerLabel(const ContainerField& field, bool* dropFrame);
