#include "drop/report.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "drop/quoting.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a run goes before the progress line appears, and how often it
// is redrawn after that.
constexpr Clock::duration kProgressDelay = std::chrono::seconds(1);
constexpr Clock::duration kProgressInterval = std::chrono::milliseconds(100);

// Which lines a verbosity shows.
enum class Severity {
  kError,   // something could not be done: shown unless kSilent
  kNotice,  // worth knowing: shown from kNormal on
  kDetail,  // shown with kVerbose only
};

struct Verdict {
  Severity weight;
  std::string reason;
};

bool Shows(const Reporter& reporter, Severity weight) {
  switch (weight) {
    case Severity::kError: return reporter.verbosity >= Verbosity::kQuiet;
    case Severity::kNotice: return reporter.verbosity >= Verbosity::kNormal;
    case Severity::kDetail: return reporter.verbosity >= Verbosity::kVerbose;
  }
  return false;
}

// Why a file was left alone or failed, as the user reads it.
std::string Reason(const FileReport& report, Language language) {
  switch (report.refusal) {
    case Refusal::kNone: break;
    case Refusal::kNotBmp: return MessageText(Message::kNotBmp, language);
    case Refusal::kNotEightBit: return MessageText(Message::kNotEightBit, language);
    case Refusal::kUnknownLayout: return MessageText(Message::kUnknownLayout, language);
    case Refusal::kDamaged: return MessageText(Message::kDamaged, language);
    case Refusal::kRle8Incomplete: return MessageText(Message::kRle8Incomplete, language);
    case Refusal::kIndexPastPalette: return MessageText(Message::kIndexPastPalette, language);
  }
  switch (report.error.problem) {
    case FileProblem::kSystem: return DescribeSystemError(report.error.code);
    case FileProblem::kNotRegular: return MessageText(Message::kNotRegular, language);
    case FileProblem::kLink: return MessageText(Message::kLink, language);
    case FileProblem::kForeignLink: return MessageText(Message::kForeignLink, language);
    case FileProblem::kReadOnly: return MessageText(Message::kReadOnly, language);
    case FileProblem::kChanged: return MessageText(Message::kChanged, language);
    case FileProblem::kTooLarge: return MessageText(Message::kTooLarge, language);
    case FileProblem::kWouldLose: return MessageText(Message::kWouldLose, language);
    case FileProblem::kOpenElsewhere: return MessageText(Message::kOpenElsewhere, language);
    case FileProblem::kForeignHardLink: return MessageText(Message::kForeignHardLink, language);
    case FileProblem::kNoRoom: return MessageText(Message::kNoRoom, language);
    case FileProblem::kInterrupted: return MessageText(Message::kInterrupted, language);
    case FileProblem::kNone: break;
  }
  return MessageText(Message::kFailure, language);
}

// What to say about a finished report, and how much it matters. A file
// that is no 8-bit BMP at all, or is protected on purpose, is routine in a
// folder of mixed files; an 8-bit BMP that could not be sorted is not.
Verdict Judge(const FileReport& report, Language language) {
  switch (report.outcome) {
    case Outcome::kSorted: return {Severity::kDetail, MessageText(Message::kSorted, language)};
    case Outcome::kInOrder: return {Severity::kDetail, MessageText(Message::kInOrder, language)};
    case Outcome::kWouldSort: return {Severity::kNotice, MessageText(Message::kWouldSort, language)};
    case Outcome::kLeftAlone: {
      const bool routine = report.refusal == Refusal::kNone || report.refusal == Refusal::kNotBmp ||
                           report.refusal == Refusal::kNotEightBit;
      return {routine ? Severity::kDetail : Severity::kNotice, Reason(report, language)};
    }
    case Outcome::kFailed:
    case Outcome::kPending: break;
  }
  // Where a failed rewrite left the bytes, when it is not simply the file
  // as it was.
  const std::string reason = Reason(report, language);
  if (report.outcome == Outcome::kFailed && report.landing == Landing::kNewBytes) {
    return {Severity::kError, FillMessage(Message::kLandedNew, language, {reason})};
  }
  if (report.outcome == Outcome::kFailed && report.landing == Landing::kKept &&
      report.error.problem == FileProblem::kChanged) {
    return {Severity::kError, FillMessage(Message::kChangedKept, language, {DisplayPath(report.kept)})};
  }
  if (report.outcome == Outcome::kFailed && report.landing == Landing::kKept) {
    return {Severity::kError, FillMessage(Message::kKeptElsewhere, language, {reason, DisplayPath(report.kept)})};
  }
  return {Severity::kError, reason};
}

void Count(Reporter* reporter, Outcome outcome) {
  switch (outcome) {
    case Outcome::kSorted: ++reporter->sorted; break;
    case Outcome::kInOrder: ++reporter->in_order; break;
    case Outcome::kWouldSort: ++reporter->would_sort; break;
    case Outcome::kLeftAlone: ++reporter->left_alone; break;
    case Outcome::kFailed: ++reporter->failed; break;
    case Outcome::kPending: break;
  }
  ++reporter->done;
}

// Blanks out the progress line, if one is on screen. Its byte count is at
// least its width in columns, whatever its language.
void ClearProgress(Reporter* reporter) {
  if (reporter->progress_text.empty()) return;
  std::string blank = "\r";
  blank.append(reporter->progress_text.size(), ' ');
  blank += '\r';
  std::fwrite(blank.data(), 1, blank.size(), reporter->out);
  std::fflush(reporter->out);
  reporter->progress_text.clear();
}

// Writes "palsort: text" as one line, the progress line cleared first.
void WriteLine(Reporter* reporter, std::string_view text) {
  if (reporter->out == nullptr || reporter->verbosity == Verbosity::kSilent) return;
  ClearProgress(reporter);
  std::string line = "palsort: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), reporter->out);
  std::fflush(reporter->out);
}

// Draws the progress line once the run has taken long enough, at most every
// kProgressInterval. Quiet runs show none.
void UpdateProgress(Reporter* reporter) {
  if (!reporter->progress || reporter->out == nullptr || reporter->verbosity < Verbosity::kNormal) return;
  const Clock::time_point now = Clock::now();
  if (now - reporter->start < kProgressDelay) return;
  if (!reporter->progress_text.empty() && now - reporter->drawn < kProgressInterval) return;
  // A folder's failure report counts as done without being found.
  const std::size_t found = std::max(reporter->found, reporter->done);
  std::string text = "palsort: ";
  text += FillMessage(Message::kProgress, reporter->language, {std::to_string(reporter->done), std::to_string(found)});
  // Blanks over what is left of a longer line before.
  if (text.size() < reporter->progress_text.size()) text.append(reporter->progress_text.size() - text.size(), ' ');
  if (text == reporter->progress_text) return;
  reporter->drawn = now;
  const std::string line = "\r" + text;
  std::fwrite(line.data(), 1, line.size(), reporter->out);
  std::fflush(reporter->out);
  reporter->progress_text = std::move(text);
}

}  // namespace

void ReportFinished(Reporter* reporter, SortRun* run) {
  for (const FileReport& report : TakeFinishedReports(run)) {
    if (reporter == nullptr) continue;
    Count(reporter, report.outcome);
    Verdict verdict = Judge(report, reporter->language);
    if (Shows(*reporter, verdict.weight)) WriteLine(reporter, DisplayPath(report.path) + ": " + verdict.reason);
  }
  if (reporter != nullptr) UpdateProgress(reporter);
}

void NoteFilesFound(Reporter* reporter, std::size_t count) {
  if (reporter == nullptr) return;
  reporter->found += count;
  UpdateProgress(reporter);
}

void ReportError(Reporter* reporter, const std::string& text) { WriteLine(reporter, text); }

void FinishReport(Reporter* reporter) {
  if (reporter->out == nullptr || reporter->verbosity == Verbosity::kSilent) return;
  ClearProgress(reporter);
  if (reporter->verbosity != Verbosity::kVerbose) return;
  const Message summary = reporter->check_only ? Message::kCheckSummary : Message::kSummary;
  const std::size_t first = reporter->check_only ? reporter->would_sort : reporter->sorted;
  WriteLine(reporter, FillMessage(summary, reporter->language,
                                  {std::to_string(first), std::to_string(reporter->in_order),
                                   std::to_string(reporter->left_alone), std::to_string(reporter->failed)}));
}
