#include "report/json_sink.h"

#include <cerrno>

#include "report/json_fields.h"
#include "report/reasons.h"
#include "report/text_sink.h"

namespace {

const char* OutcomeCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSorted: return "sorted";
    case Outcome::kInOrder: return "in_order";
    case Outcome::kWouldSort: return "would_sort";
    case Outcome::kLeftAlone: return "left_alone";
    case Outcome::kFailed: return "failed";
    case Outcome::kRestored: return "restored";
    case Outcome::kWouldRestore: return "would_restore";
  }
  return "failed";
}

const char* PaletteResultCode(PaletteFileResult result) {
  switch (result) {
    case PaletteFileResult::kSorted: return "sorted";
    case PaletteFileResult::kInOrder: return "in_order";
    case PaletteFileResult::kWouldSort: return "would_sort";
    case PaletteFileResult::kLeftAlone: return "left_alone";
    case PaletteFileResult::kFailed: return "failed";
  }
  return "failed";
}

const char* VerdictCode(PaletteFileVerdict verdict) {
  switch (verdict) {
    case PaletteFileVerdict::kNone: return nullptr;
    case PaletteFileVerdict::kUnknownFormat: return "not_palette";
    case PaletteFileVerdict::kDamaged: return "damaged";
    case PaletteFileVerdict::kNoMatch: return "no_match";
    case PaletteFileVerdict::kSeveralMatches: return "several_matches";
    case PaletteFileVerdict::kSetNotSorted: return "set_not_sorted";
  }
  return nullptr;
}

const char* FormatCode(PaletteFormat format) {
  switch (format) {
    case PaletteFormat::kJasc: return "jasc";
    case PaletteFormat::kGimp: return "gimp";
    case PaletteFormat::kRaw: return "raw";
    case PaletteFormat::kAct: return "act";
  }
  return nullptr;
}

// A path's bytes (the Linux program's paths are bytes, UTF-8 or not).
const std::string& Utf8Path(const PathString& path) { return path; }

// The reason object, or null without a code.
// The reason code of a file put back from the undo copy an interrupted
// write left (restored), or that would be (would_restore).
constexpr char kInterruptedWriteCode[] = "interrupted_write";

nlohmann::ordered_json Reason(const char* code, const std::string& message) {
  if (code == nullptr) return nullptr;
  return {{"code", code}, {"message", message}};
}

void WriteLine(JsonSink* sink, const nlohmann::ordered_json& object) {
  // Invalid UTF-8 never reaches dump (SetTextField replaced it), but a
  // replacement is kinder than an exception should it ever.
  std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), sink->out) != line.size() || std::fflush(sink->out) != 0) {
    if (sink->write_error == 0) sink->write_error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

void JsonSink::FileDone(const FileOutcome& outcome) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["type"] = "file";
  SetTextField(&line, "path", Utf8Path(outcome.path));
  line["outcome"] = OutcomeCode(outcome.outcome);
  const bool reasoned = outcome.outcome == Outcome::kLeftAlone || outcome.outcome == Outcome::kFailed;
  // A file put back (or to be put back) from an undo copy: why, and the
  // copy's path in its message.
  const bool mended = outcome.outcome == Outcome::kRestored || outcome.outcome == Outcome::kWouldRestore;
  const char* code = mended ? kInterruptedWriteCode : reasoned ? ReasonCode(outcome.refusal, outcome.error) : nullptr;
  line["reason"] = code != nullptr ? Reason(code, OutcomeText(outcome, language)) : nlohmann::ordered_json(nullptr);
  if (outcome.landing == Landing::kKept) SetTextField(&line, "kept", Utf8Path(outcome.kept));
  line["set"] = outcome.set == kNoSet ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.set);
  // Every file read whole has its map, the identity for one in order, so
  // that a script reads the same fields whatever the file's state.
  const SlotPlan* plan = outcome.plan.get();
  line["map"] = plan != nullptr ? SlotMap(plan->order, plan->entry_count) : nlohmann::ordered_json(nullptr);
  line["palette"] = plan != nullptr ? PaletteColors(plan->palette.data(), plan->entry_count, plan->entry_size, plan->alpha)
                                    : nlohmann::ordered_json(nullptr);
  WriteLine(this, line);
}

void JsonSink::PaletteFileDone(const PaletteFileJob& job) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["type"] = "palette_file";
  SetTextField(&line, "path", Utf8Path(job.path));
  line["outcome"] = PaletteResultCode(job.result);
  const char* code = VerdictCode(job.verdict);
  if (code == nullptr) code = ReasonCode(Refusal::kNone, job.error);
  line["reason"] = Reason(code, PaletteFileText(job, language));
  if (job.landing == Landing::kKept) SetTextField(&line, "kept", Utf8Path(job.kept));
  const bool one = job.matches.size() == 1 && job.matches.front().set != kNoSet;
  line["set"] = one ? nlohmann::ordered_json(job.matches.front().set) : nlohmann::ordered_json(nullptr);
  line["format"] = job.parsed ? nlohmann::ordered_json(FormatCode(job.palette.format)) : nlohmann::ordered_json(nullptr);
  WriteLine(this, line);
}

void JsonSink::Finished(const RunSummary& summary) {
  // A run a signal stopped ends as the signal asks, with nothing more said.
  if (summary.signal != 0) return;
  const PaletteFileCounts& palette_files = summary.palette_files;
  const std::string message = NothingToDoText(summary, language, paths);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["type"] = "summary";
  line["sorted"] = summary.sorted;
  line["in_order"] = summary.in_order;
  line["would_sort"] = summary.would_sort;
  line["left_alone"] = summary.left_alone;
  line["failed"] = summary.failed;
  line["restored"] = summary.restored;
  line["sets"] = summary.sets;
  line["alone"] = summary.alone;
  line["palette_files"] = {{"sorted", palette_files.sorted},         {"in_order", palette_files.in_order},
                           {"would_sort", palette_files.would_sort}, {"left_alone", palette_files.left_alone},
                           {"failed", palette_files.failed}};
  line["check"] = summary.check_only;
  line["stopped"] = summary.stopped;
  line["message"] = message.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(message);
  WriteLine(this, line);
}
