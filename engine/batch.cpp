#include "engine/batch.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

#include "platform/kernel/file.h"

std::int32_t CountBatchNames(const std::string& list) {
  std::int32_t total = list.empty() ? 0 : 1;
  std::size_t from = 1;
  while (from < list.size()) {
    const std::size_t found = list.find(BATCH_SEPARATOR, from);
    if (found == std::string::npos) break;
    ++total;
    from = found + 1;
  }
  return total;
}

bool TakeBatchName(std::string& remaining, std::string& name) {
  const std::size_t p = remaining.find(BATCH_SEPARATOR);
  if (p == std::string::npos) {
    name = remaining;
    remaining.clear();
    return false;
  }
  name = remaining.substr(0, p);
  remaining.erase(0, p + 2);
  return true;
}

namespace {

using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// The device and inode a name stands for now; false when it names no file.
bool KeyOf(const std::string& name, FileKey* key) {
  FILE_IDENTITY identity{};
  if (!GetFileIdentityOfPath(name.c_str(), &identity)) return false;
  *key = {identity.volume, identity.fileIndex};
  return true;
}

std::string CounterText(std::int32_t index, std::int32_t total) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d", index, total);
  return text;
}

// Where a run takes its names from: the dialog's joined list, or names one by one.
class CBatchNames {
 public:
  virtual ~CBatchNames() = default;
  virtual std::int32_t Total() const = 0;
  // The next name; true when more names follow it.
  virtual bool Take(std::string& name) = 0;
  // After every file, whatever became of it: what is left goes back to the caller.
  virtual void Leave(CBatchUI& ui) = 0;
};

class CJoinedNames : public CBatchNames {
 public:
  explicit CJoinedNames(std::string& fileList) : m_fileList(fileList), m_remaining(fileList) {}
  std::int32_t Total() const override { return CountBatchNames(m_remaining); }
  bool Take(std::string& name) override { return TakeBatchName(m_remaining, name); }
  void Leave(CBatchUI& ui) override {
    ui.SetFileList(m_remaining);
    m_fileList = m_remaining;
  }

 private:
  std::string& m_fileList;
  std::string m_remaining;
};

class CNameVector : public CBatchNames {
 public:
  explicit CNameVector(std::vector<std::string>& files) : m_files(files) {}
  // The names taken leave the caller's vector once, at the end, not one erase per file.
  ~CNameVector() override {
    m_files.erase(m_files.begin(), m_files.begin() + static_cast<std::ptrdiff_t>(m_taken));
  }
  std::int32_t Total() const override { return static_cast<std::int32_t>(m_files.size()); }
  bool Take(std::string& name) override {
    name = m_files[m_taken++];
    return m_taken < m_files.size();
  }
  void Leave(CBatchUI&) override {}

 private:
  std::vector<std::string>& m_files;
  std::size_t m_taken = 0;
};

BatchOutcome Run(CMpegStream& stream, CBatchNames& names, std::int32_t startMode, CBatchUI& ui,
                 const BatchOptions& options) {
  ui.ShowRunning();

  const std::int32_t total = names.Total();
  std::int32_t index = 0;
  std::uint32_t start = STREAM_NO_START_FRAME;
  // The start belongs to the first GOP header (the file keeps its own time code), not to the
  // first picture.
  bool startAtFirstGop = false;
  bool first = true;
  // A first file in which the read pass finds no start code at all leaves both outputs as they
  // are; starting from "no rate" makes that an error instead of a run on undefined values.
  std::uint32_t frame = start;
  double rate = -1.0;
  BatchOutcome outcome = BatchOutcome::Completed;
  bool anyFailed = false;

  ui.SetCounterText(CounterText(0, total));

  // The files taken so far, by device and inode, with the name each was taken by.
  std::map<FileKey, std::string> taken;

  bool more = total > 0;
  while (more) {
    if (stream.IsStopRequested()) {
      outcome = BatchOutcome::Stopped;
      break;
    }
    ++index;
    ui.SetCounterText(CounterText(index, total));

    BatchFileReport file;
    file.index = index;
    file.total = total;
    more = names.Take(file.name);
    FileKey key;
    if (KeyOf(file.name, &key)) {
      const auto [first, isNew] = taken.emplace(key, file.name);
      if (!isNew) {
        ui.ReportRepeated(file, first->second);
        names.Leave(ui);
        continue;
      }
    }
    ui.OnFileStarted(file);

    const auto fill = [&](BatchStage stage, STREAMRESULT result) {
      file.stage = stage;
      file.result = result;
      file.failure = stream.m_lastFailure;
      file.gopsRewritten = stream.m_gopsRewritten;
      file.gopsMet = stream.m_gopsMet;
      file.gopsChanged = stream.m_gopsChanged;
      file.pictures = stream.m_pictures;
      file.picturesBeforeFirstGop = stream.m_picturesBeforeFirstGop;
      file.nextFrame = stream.m_nextFrame;
      file.container = stream.m_container;
      file.containerFacts = stream.m_containerFacts;
      file.failureDetail = stream.m_failureDetail;
      std::copy(std::begin(stream.m_firstWritten), std::end(stream.m_firstWritten),
                file.firstWritten);
      std::copy(std::begin(stream.m_lastWritten), std::end(stream.m_lastWritten), file.lastWritten);
      file.firstGopDropFrame = stream.m_firstGopDropFrame;
      file.fieldsMet = stream.m_fieldsMet;
      file.fieldsChanged = stream.m_fieldsChanged;
      file.fieldsRewritten = stream.m_fieldsRewritten;
      // A rewrite pass sees the time codes as they stood too, unless it was stopped before.
      if (stage == BatchStage::Read || !stream.m_containerTimeCodes.set.empty()) {
        file.containerTimeCodes = stream.m_containerTimeCodes;
      }
      file.frame = frame;
      file.rate = rate;
    };
    // A failed file ends the run, unless the caller asked to go on with the others.
    const auto failed = [&]() {
      anyFailed = true;
      if (!options.keepGoing) more = false;
    };

    bool rewrite = true;
    // In mode 2 the later files are neither read nor asked for: they get the same start frame.
    if (!(startMode == START_SAME_FOR_ALL && !first)) {
      const std::uint32_t startBefore = start, frameBefore = frame;
      const double rateBefore = rate;
      const STREAMRESULT result =
          stream.ProcessTimeCodes(file.name.c_str(), start, &frame, &rate, true);
      start = frame;
      fill(BatchStage::Read, result);
      // A file without a single start code is no video, and one whose first GOP header has no
      // frame rate has no time code: neither is converted, whichever file of the run it is.
      if (result >= 0 && !stream.m_anyStartCode) file.failure = StreamFailure::NoStartCode;
      if (result >= 0 && stream.m_anyStartCode && rate < 0.0) file.failure = StreamFailure::NoRate;
      if (rate < 0.0 || result < 0 || !stream.m_anyStartCode) {
        ui.ReportError(file);
        failed();
        rewrite = false;
        // Going on, the next file is taken as if this one had not been in the list.
        start = startBefore;
        frame = frameBefore;
        rate = rateBefore;
      } else {
        stream.m_tcCurrent = stream.m_tcNew = stream.FrameToFields(frame, rate);
        const std::int32_t answer =
            startMode != START_KEEP ? ui.AskTimeCode(stream, file) : BATCH_ANSWER_OK;
        if (answer == BATCH_ANSWER_REFUSE) {
          // As a failed read: the run goes on (if at all) as if this file had not been listed.
          ui.ReportError(file);
          failed();
          rewrite = false;
          start = startBefore;
          frame = frameBefore;
          rate = rateBefore;
        } else {
          start = answer == BATCH_ANSWER_OK ? ui.StartFrame(stream, file)
                                            : stream.FieldsToFrame(stream.m_tcNew, rate);
          startAtFirstGop =
              answer == BATCH_ANSWER_OK && (startMode == START_KEEP || ui.KeepsOwnStart(file));
          if (answer != BATCH_ANSWER_OK) {
            outcome = BatchOutcome::Cancelled;
            more = false;
            rewrite = false;
          }
          first = false;
        }
      }
    }

    if (rewrite) {
      ui.OnRewriteStarting(file);
      stream.m_startAtFirstGop = startAtFirstGop;
      STREAMRESULT result = stream.ProcessTimeCodes(file.name.c_str(), start, &frame, &rate, false);
      fill(BatchStage::Rewrite, result);
      // A later file of mode 2 is not read first; one without any start code is refused here
      // as a read pass would have refused it (nothing was written).
      if (result >= 0 && !stream.m_anyStartCode) {
        file.stage = BatchStage::Read;
        file.failure = StreamFailure::NoStartCode;
        result = STREAM_E_FAIL;
      }
      if (result == STREAM_E_STOPPED) {
        more = false;
        outcome = BatchOutcome::Stopped;
        ui.ReportStopped(file);
      } else if (result < 0) {
        ui.ReportError(file);
        failed();
      } else {
        ui.OnFileConverted(file);
        ui.ResetProgress();
      }
      if (result >= 0 || options.keepGoing) {
        if (startMode == START_KEEP) start = STREAM_NO_START_FRAME;
      }
    }

    names.Leave(ui);
  }

  ui.ShowIdle();
  if (outcome == BatchOutcome::Completed && anyFailed) return BatchOutcome::Failed;
  return outcome;
}

}  // namespace

bool FindRepeatedFile(const std::vector<std::string>& files, std::size_t* first,
                      std::size_t* second) {
  std::map<FileKey, std::size_t> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileKey key;
    if (!KeyOf(files[i], &key)) continue;
    const auto [earlier, isNew] = seen.emplace(key, i);
    if (!isNew) {
      *first = earlier->second;
      *second = i;
      return true;
    }
  }
  return false;
}

BatchOutcome RunBatch(CMpegStream& stream, std::string& fileList, std::int32_t startMode,
                      CBatchUI& ui) {
  CJoinedNames names(fileList);
  return Run(stream, names, startMode, ui, BatchOptions{});
}

BatchOutcome RunBatchFiles(CMpegStream& stream, std::vector<std::string>& files,
                           std::int32_t startMode, CBatchUI& ui, const BatchOptions& options) {
  CNameVector names(files);
  return Run(stream, names, startMode, ui, options);
}
