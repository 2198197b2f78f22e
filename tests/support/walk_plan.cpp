/*
 * Runs one rewrite pass on a scratch copy of a file and gathers what it left behind into a
 * PassPlan, then compares two such plans. The settings go into the stream before the pass starts,
 * and its counters, the journalled changes and the file are read once it has returned. The
 * comparison works from the result and counts down to single changes and lastly the file's bytes,
 * so the message names the most telling difference.
 */
#include "tests/support/walk_plan.h"

#include <algorithm>
#include <sstream>

#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

class QuietStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

class RecordingJournal : public CUndoJournal {
 public:
  bool Begin(const char*, const FileIdentity&, HANDLE) override { return true; }
  // Batches are joined end to end, so how the pass groups its changes leaves no trace in the
  // comparison; only their order does.
  bool Append(const GopChange* changes, std::size_t count) override {
    m_changes.insert(m_changes.end(), changes, changes + count);
    return true;
  }
  void End(UndoRunEnd) override {}
  std::string LastError() const override { return ""; }
  std::vector<GopChange> m_changes;
};

// The casts to int make each byte print as a number, not a character: a byte going from 8 to 9
// reads "8>9".
std::string Change(const GopChange& c) {
  std::ostringstream out;
  out << "offsets";
  for (const std::uint64_t o : c.offset) out << ' ' << o;
  out << " bytes";
  for (int i = 0; i < 4; ++i) out << ' ' << int(c.before[i]) << '>' << int(c.after[i]);
  return out.str();
}

}  // namespace

// Each call overwrites the same scratch file, so two calls must not overlap.
PassPlan RewriteAndRecord(const std::vector<std::uint8_t>& file, const WalkSetup& setup) {
  static const TempDir dir;  // one for all the comparisons of a test program
  const std::string path = dir.File("walked");
  WriteFileBytes(path, file);
  QuietStream stream;
  RecordingJournal journal;
  stream.m_pJournal = &journal;
  stream.m_walkThreads = setup.threads;
  stream.m_walkSegmentBytes = setup.segmentBytes;
  stream.m_startAtFirstGop = setup.startAtFirstGop;
  PassPlan plan;
  // The frame and rate keep PassPlan's odd starting values if the pass never stores them, so a
  // pass that does and one that does not will differ.
  plan.result = stream.ProcessTimeCodes(path.c_str(), setup.start, &plan.frame, &plan.rate, false);
  plan.failure = stream.m_lastFailure;
  plan.detail = stream.m_failureDetail;
  plan.container = stream.m_container;
  plan.met = stream.m_gopsMet;
  plan.changed = stream.m_gopsChanged;
  plan.rewritten = stream.m_gopsRewritten;
  plan.pictures = stream.m_pictures;
  plan.fieldsMet = stream.m_fieldsMet;
  plan.fieldsChanged = stream.m_fieldsChanged;
  plan.fieldsRewritten = stream.m_fieldsRewritten;
  plan.picturesBeforeFirstGop = stream.m_picturesBeforeFirstGop;
  plan.nextFrame = stream.m_nextFrame;
  plan.anyStartCode = stream.m_anyStartCode;
  plan.firstGopDropFrame = stream.m_firstGopDropFrame;
  plan.firstWritten.assign(stream.m_firstWritten, stream.m_firstWritten + 4);
  plan.lastWritten.assign(stream.m_lastWritten, stream.m_lastWritten + 4);
  plan.changes = journal.m_changes;
  plan.bytes = ReadFileBytes(path);
  plan.parallel = stream.m_walkedInParallel;
  return plan;
}

std::string PlanDifference(const PassPlan& a, const PassPlan& b) {
  std::ostringstream out;
  // Once a difference has been written, later calls do nothing, so the first one wins: 3 against 4
  // headers gives "GOP headers met: 3 and 4".
  const auto field = [&](const char* name, const auto& x, const auto& y) {
    if (x == y || !out.str().empty()) return;
    out << name << ": " << x << " and " << y;
  };
  field("result", a.result, b.result);
  field("failure", static_cast<int>(a.failure), static_cast<int>(b.failure));
  field("reason", a.detail, b.detail);
  field("container", a.container, b.container);
  field("frame", a.frame, b.frame);
  field("rate", a.rate, b.rate);
  field("GOP headers met", a.met, b.met);
  field("changed", a.changed, b.changed);
  field("rewritten", a.rewritten, b.rewritten);
  field("pictures", a.pictures, b.pictures);
  field("container fields met", a.fieldsMet, b.fieldsMet);
  field("container fields changed", a.fieldsChanged, b.fieldsChanged);
  field("container fields rewritten", a.fieldsRewritten, b.fieldsRewritten);
  field("pictures before the first GOP", a.picturesBeforeFirstGop, b.picturesBeforeFirstGop);
  field("next frame", a.nextFrame, b.nextFrame);
  field("any start code", a.anyStartCode, b.anyStartCode);
  field("first GOP drop-frame", a.firstGopDropFrame, b.firstGopDropFrame);
  if (!out.str().empty()) return out.str();
  if (a.firstWritten != b.firstWritten) return "the first time code written differs";
  if (a.lastWritten != b.lastWritten) return "the last time code written differs";
  // The shared length is compared first, so the totals are reported only when one list is the
  // beginning of the other: 3 and 5 changes with the first 3 alike give "3 and 5 changes".
  const std::size_t n = std::min(a.changes.size(), b.changes.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (Change(a.changes[k]) != Change(b.changes[k])) {
      return "change " + std::to_string(k) + ": " + Change(a.changes[k]) + " and " +
             Change(b.changes[k]);
    }
  }
  if (a.changes.size() != b.changes.size()) {
    return std::to_string(a.changes.size()) + " and " + std::to_string(b.changes.size()) +
           " changes";
  }
  if (a.bytes != b.bytes) return "the files differ";
  return "";
}

}  // namespace sabrel::test
