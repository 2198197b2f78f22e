/*
 * Writes one JSON document to standard output piece by piece, so that results appear while the run
 * goes on. The constructor opens the document and its "files" array, each file then adds one
 * element, and End closes the array and appends the summary; the output is complete JSON only
 * after End. A listed file is itself written in pieces, by ListFileBegin, then ListGop for each
 * header, then ListFileEnd. m_firstFile and m_firstGop remember whether a comma is due, and a
 * disabled object prints nothing. Keys come out in the order they are assigned, because the JSON
 * type is the ordered one.
 */
#include "cli/json_output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/time_code_text.h"
#include "engine/shown_name.h"

namespace {

using Json = nlohmann::ordered_json;

// Bytes that are not UTF-8 become U+FFFD; the exact bytes of a name go into path_hex. JSON
// must escape only the C0 controls, but DEL and the C1 controls (U+0080 to U+009F) can steer a
// terminal too, so they are escaped as well: JSON read on a terminal is as harmless as text.
std::string Text(const Json& value) {
  // An indent of -1 gives a single line. The replace handler matters because the default one
  // throws on bytes that are not UTF-8, which a file name may contain.
  const std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const auto next = i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) : 0;
    if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c == 0x7F ? c : next);
      text += escaped;
      // The escape stands for both bytes, so the second must not be copied as well.
      if (c == 0xC2) ++i;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// Stops at a NUL byte, which can't cut the text short, as dump writes a NUL inside a string as an
// escape.
void Put(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

// For fields where an empty string means that there is nothing to tell, so a reader has to test
// for null only.
Json OrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// A negative rate means unknown; BatchFile passes -1.0 when there is no report. RateText follows
// the same rule, so both keys are null together.
Json Rate(double rate) {
  return rate < 0.0 ? Json(nullptr) : Json(rate);
}

Json RateText(double rate) {
  return rate < 0.0 ? Json(nullptr) : Json(FormatRate(rate));
}

// The readable path is written in either case. Two names that differ only in invalid bytes can
// look alike there after the replacement, and path_hex tells them apart.
void AddPath(Json& object, const std::string& path) {
  object["path"] = path;
  if (!IsValidUtf8(path)) object["path_hex"] = HexBytes(path);
}

// "container_time_code": null for a file whose container keeps no time code of its own (an
// elementary, program or transport stream), else what it reads.
Json ContainerJson(const ContainerSummary& summary, const std::string& startWrites) {
  if (!summary.holds) return Json(nullptr);
  const auto entries = [](const std::vector<ContainerTimeCodeText>& list) {
    Json array = Json::array();
    for (const ContainerTimeCodeText& entry : list) {
      Json object = Json::object();
      object["source"] = entry.source;
      object["time_code"] = entry.timeCode;
      object["frame"] = entry.frame;
      object["drop_frame"] = entry.dropFrame;
      array.push_back(object);
    }
    return array;
  };
  Json object = Json::object();
  object["set"] = entries(summary.set);
  object["left_as_is"] = entries(summary.leftAlone);
  // With no time code to be set there is nothing to compare, which is null and not false.
  object["agrees"] = summary.set.empty() ? Json(nullptr) : Json(summary.agrees);
  object["container_start_writes"] = OrNull(startWrites);
  return object;
}

// These names are output that scripts may compare with, so renaming one changes the format. The
// return after the switch covers values outside the enum.
const char* KindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Elementary: return "elementary";
    case ContainerKind::Program: return "program";
    case ContainerKind::Transport: return "transport";
    case ContainerKind::QuickTime: return "quicktime";
    case ContainerKind::Mxf: return "mxf";
    case ContainerKind::Refused: return "other";
  }
  return "other";
}

// The container's text and, beside it, the same as data.
void AddContainer(Json& object, const std::string& text, const ContainerFacts* facts) {
  object["container"] = OrNull(text);
  // The null test comes first and guards the later reads of facts, since known, followed and
  // walked all depend on it.
  const bool known = facts != nullptr && facts->known;
  const bool followed = known && facts->videoId != 0;
  object["container_kind"] = known ? Json(KindName(facts->kind)) : Json(nullptr);
  // One videoId serves two keys, so at most one of them has a value: 224 in a program stream gives
  // video_stream_id 224 and video_pid null. An id of 0 leaves both null.
  object["video_pid"] =
      followed && facts->kind == ContainerKind::Transport ? Json(facts->videoId) : Json(nullptr);
  object["video_stream_id"] =
      followed && facts->kind == ContainerKind::Program ? Json(facts->videoId) : Json(nullptr);
  object["packet_size"] = known && facts->packetSize != 0 ? Json(facts->packetSize) : Json(nullptr);
  // The other MPEG-1/2 video streams left as they are: none in an elementary stream.
  const bool walked = known && facts->kind != ContainerKind::Refused;
  object["other_video"] = walked ? Json(facts->otherVideo) : Json(nullptr);
}

// The keys that open a file's object; callers append their own after them. ListFileEnd doesn't use
// it, because there the path has already been written.
Json Head(const JsonFileHead& head) {
  Json object = Json::object();
  AddPath(object, head.path);
  object["status"] = head.status;
  object["error"] = OrNull(head.error);
  AddContainer(object, head.container, head.facts);
  return object;
}

}  // namespace

// The opening is written by hand, as a library object could be printed only when complete. The
// flush lets a reader on a pipe see it at once.
CJsonOutput::CJsonOutput(bool enabled, const char* command) : m_enabled(enabled) {
  if (!m_enabled) return;
  Put("{\"command\":" + Text(Json(command)) + ",\"files\":[");
  std::fflush(stdout);
}

// Puts each file on a line of its own, with the comma before every element but the first, so no
// comma is left over at the end. It doesn't test m_enabled; its callers have done so.
void CJsonOutput::NextFile() {
  Put(m_firstFile ? "\n" : ",\n");
  m_firstFile = false;
}

// Keeps the same keys whether or not there is a report: without one the counts are 0 and the rates
// and written time codes null.
void CJsonOutput::BatchFile(const JsonFileHead& head, const BatchFileReport* report,
                            const JsonBatchFields& fields) {
  if (!m_enabled) return;
  Json object = Head(head);
  const bool met = report != nullptr && report->gopsMet > 0;
  object["dry_run"] = fields.dryRun;
  // Follows what was rewritten, not what differs: gopsChanged 12 with both rewritten counts at 0
  // gives false here, while gops_changed still says 12.
  object["changed"] =
      report != nullptr && (report->gopsRewritten > 0 || report->fieldsRewritten > 0);
  object["frame_rate"] = Rate(report != nullptr ? report->rate : -1.0);
  object["frame_rate_text"] = RateText(report != nullptr ? report->rate : -1.0);
  object["stored_time_code"] = OrNull(fields.storedTimeCode);
  // The start needs both a known rate and a text; otherwise its time code and frame are null, and
  // drop_frame is false.
  const bool started = fields.startRate >= 0.0 && !fields.startTimeCode.empty();
  object["start_time_code"] = started ? Json(fields.startTimeCode) : Json(nullptr);
  object["start_frame"] = started ? Json(fields.startFrame) : Json(nullptr);
  object["drop_frame"] = started && fields.dropFrame;
  object["first_written"] = met ? Json(HeaderTimeCode(report->firstWritten)) : Json(nullptr);
  object["last_written"] = met ? Json(HeaderTimeCode(report->lastWritten)) : Json(nullptr);
  object["gops_met"] = report != nullptr ? report->gopsMet : 0;
  object["gops_changed"] = report != nullptr ? report->gopsChanged : 0;
  object["gops_rewritten"] = report != nullptr ? report->gopsRewritten : 0;
  object["pictures"] = report != nullptr ? report->pictures : 0;
  object["container_fields_met"] = report != nullptr ? report->fieldsMet : 0;
  object["container_fields_changed"] = report != nullptr ? report->fieldsChanged : 0;
  object["container_fields_rewritten"] = report != nullptr ? report->fieldsRewritten : 0;
  Json losses = Json::array();
  for (const VideoLoss& loss : fields.losses) {
    losses.push_back({{"offset", loss.offset}, {"what", loss.what}});
  }
  object["losses"] = losses;
  // Taken from a field of its own, not from the length of the array above.
  object["loss_count"] = fields.lossCount;
  object["gops_cut_by_losses"] = fields.gopsCutByLoss;
  object["gops_cut_by_losses_count"] = fields.gopsCutByLossCount;
  object["warnings"] = fields.warnings;
  object["same_file_as"] = OrNull(fields.sameFileAs);
  NextFile();
  Put(Text(object));
  std::fflush(stdout);
}

void CJsonOutput::UndoFile(const JsonFileHead& head, const JsonUndoFields& fields) {
  if (!m_enabled) return;
  Json object = Head(head);
  object["dry_run"] = fields.dryRun;
  object["changed"] = fields.changed;
  // GOP headers and container fields apart where the places' kinds are known; else every
  // place counts among the GOP headers, and the container fields are null.
  const auto part = [&](std::uint64_t places, std::uint64_t ofFields) {
    // Of 10 places with 3 container fields, 7 count as GOP headers and 3 as fields; with the kinds
    // unknown it is 10 and null.
    return std::make_pair(fields.kindsKnown ? places - ofFields : places,
                          fields.kindsKnown ? Json(ofFields) : Json(nullptr));
  };
  const auto recorded = part(fields.recorded, fields.recordedFields);
  const auto restored = part(fields.restored, fields.restoredFields);
  // Fields left untouched are the recorded ones less the restored: 3 recorded and 1 restored leave
  // 2. The parameter is unsigned, so restoredFields must not exceed recordedFields.
  const auto untouched = part(fields.untouched, fields.recordedFields - fields.restoredFields);
  object["gops_recorded"] = recorded.first;
  object["gops_restored"] = restored.first;
  object["gops_untouched"] = untouched.first;
  object["container_fields_recorded"] = recorded.second;
  object["container_fields_restored"] = restored.second;
  object["container_fields_untouched"] = untouched.second;
  object["previous_rewrite"] = fields.previous;
  object["steps"] = fields.steps;
  object["reached_original"] = fields.reachedOriginal;
  object["history_dropped"] = fields.dropped;
  object["warnings"] = fields.warnings;
  // The history key exists only for a listing, and is then an array even when empty.
  if (fields.list) {
    Json history = Json::array();
    for (const JsonUndoStep& step : fields.history) {
      Json entry = Json::object();
      entry["step"] = step.step;
      entry["journal"] = step.journal;
      entry["damage"] = OrNull(step.damage);
      // A damaged journal gives no time, command or start; these are null and the damage key says
      // why.
      entry["time"] = step.damage.empty() ? Json(step.time) : Json(nullptr);
      entry["command"] = step.damage.empty() ? Json(step.command) : Json(nullptr);
      entry["start_time_code"] = step.damage.empty() ? OrNull(step.start) : Json(nullptr);
      entry["gops_changed"] = step.kindsKnown ? step.changes - step.fields : step.changes;
      entry["container_fields_changed"] = step.kindsKnown ? Json(step.fields) : Json(nullptr);
      entry["runs"] = step.runs;
      entry["finished"] = step.finished;
      history.push_back(entry);
    }
    object["history"] = history;
  }
  NextFile();
  Put(Text(object));
  std::fflush(stdout);
}

void CJsonOutput::ShowFile(const JsonFileHead& head, const JsonShowFields& fields) {
  if (!m_enabled) return;
  Json object = Head(head);
  const bool have = fields.haveTimeCode;
  object["time_code"] = have ? Json(fields.timeCode) : Json(nullptr);
  object["frame"] = have ? Json(fields.frame) : Json(nullptr);
  object["drop_frame"] = have ? Json(fields.dropFrame) : Json(nullptr);
  // An empty problems text means valid; without a time code the answer is null, not false.
  object["valid"] = have ? Json(fields.problems.empty()) : Json(nullptr);
  object["problems"] = OrNull(fields.problems);
  object["keep_writes"] = have ? Json(fields.keepWrites) : Json(nullptr);
  object["frame_rate"] = Rate(fields.rate);
  object["frame_rate_text"] = RateText(fields.rate);
  object["container_time_code"] = ContainerJson(fields.container, fields.containerStartWrites);
  NextFile();
  Put(Text(object));
  std::fflush(stdout);
}

// For a file of which only path, status, error and container are told. It doesn't flush, so the
// text may wait in the buffer until a later call flushes, at the latest End.
void CJsonOutput::HeadOnly(const JsonFileHead& head) {
  if (!m_enabled) return;
  NextFile();
  Put(Text(Head(head)));
}

// Opens the file's object and leaves it open, so the GOP headers can be printed as they come
// instead of being collected first. A call of ListFileEnd must follow, or the document stays
// broken.
void CJsonOutput::ListFileBegin(const std::string& path) {
  if (!m_enabled) return;
  Json object = Json::object();
  AddPath(object, path);
  std::string text = Text(object);
  text.pop_back();  // the closing brace: the GOP headers follow
  NextFile();
  Put(text + ",\"gops\":[");
  m_firstGop = true;
}

void CJsonOutput::ListGop(const JsonGopFields& gop) {
  if (!m_enabled) return;
  Json object = Json::object();
  object["offset"] = gop.offset;
  object["time_code"] = gop.timeCode;
  object["frame"] = gop.haveFrame ? Json(gop.frame) : Json(nullptr);
  object["drop_frame"] = gop.dropFrame;
  object["closed_gop"] = gop.closedGop;
  object["broken_link"] = gop.brokenLink;
  object["pictures_since_previous"] = gop.picturesSincePrevious;
  object["frame_rate"] = Rate(gop.rate);
  // Three states: negative is unknown and gives null, 1 gives true, 0 gives false. The jump is
  // told only for 0.
  object["continues"] = gop.continues < 0 ? Json(nullptr) : Json(gop.continues == 1);
  object["jump"] = gop.continues == 0 ? Json(gop.jump) : Json(nullptr);
  object["valid"] = gop.problems.empty();
  object["problems"] = OrNull(gop.problems);
  Put((m_firstGop ? "\n" : ",\n") + Text(object));
  m_firstGop = false;
}

// The status comes after the GOP headers because it is given only once the listing is over.
void CJsonOutput::ListFileEnd(const JsonFileHead& head, const JsonListTotals& totals) {
  if (!m_enabled) return;
  Json object = Json::object();
  object["status"] = head.status;
  object["error"] = OrNull(head.error);
  AddContainer(object, head.container, head.facts);
  object["gop_count"] = totals.gops;
  object["pictures"] = totals.pictures;
  object["frame_rate"] = Rate(totals.rate);
  object["frame_rate_text"] = RateText(totals.rate);
  object["breaks"] = totals.breaks;
  object["invalid_time_codes"] = totals.invalidLabels;
  object["container_time_code"] = ContainerJson(totals.container, "");
  object["stopped_at"] = totals.stopped ? Json(totals.stoppedAt) : Json(nullptr);
  const std::string text = Text(object);
  // Dropping the opening brace of the second object joins its keys to the one begun in
  // ListFileBegin, and its closing brace closes both. With no GOP header printed the array stays
  // on one line as [].
  Put(std::string(m_firstGop ? "" : "\n") + "]," + text.substr(1));
  std::fflush(stdout);
}

// Must be the last call. The keys depend on the kind of command: a read-only one has ok and no
// dry_run, a batch has converted, an undo has undone.
void CJsonOutput::End(const JsonSummary& summary) {
  if (!m_enabled) return;
  Json object = Json::object();
  if (summary.kind != JsonSummaryKind::ReadOnly) object["dry_run"] = summary.dryRun;
  object["total"] = summary.total;
  switch (summary.kind) {
    case JsonSummaryKind::Batch:
      object["converted"] = summary.converted;
      object["unchanged"] = summary.unchanged;
      break;
    case JsonSummaryKind::Undo:
      object["undone"] = summary.undone;
      object["unchanged"] = summary.unchanged;
      break;
    case JsonSummaryKind::ReadOnly: object["ok"] = summary.ok; break;
  }
  object["failed"] = summary.failed;
  object["not_processed"] = summary.notProcessed;
  object["outcome"] = summary.outcome;
  object["stopped_by"] = OrNull(summary.stoppedBy);
  object["exit_status"] = summary.exitStatus;
  // Closes the files array, adds the summary and closes the outer object that the constructor
  // opened.
  Put(std::string(m_firstFile ? "" : "\n") + "],\"summary\":" + Text(object) + "}\n");
  std::fflush(stdout);
}
