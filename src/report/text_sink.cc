#include "report/text_sink.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "report/quoting.h"
#include "report/reasons.h"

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

bool Shows(const TextSink& reporter, Severity weight) {
  switch (weight) {
    case Severity::kError: return reporter.verbosity >= Verbosity::kQuiet;
    case Severity::kNotice: return reporter.verbosity >= Verbosity::kNormal;
    case Severity::kDetail: return reporter.verbosity >= Verbosity::kVerbose;
  }
  return false;
}

// Why a file was left alone or failed, as the user reads it.
std::string Reason(const FileOutcome& report, Language language) {
  return ReasonText(report.refusal, report.error, DisplayPath(report.kept), language);
}

// What to say about a finished report, and how much it matters. A file
// that is no 8-bit BMP at all, or is protected on purpose, is routine in a
// folder of mixed files; an 8-bit BMP that could not be sorted is not.
Verdict Judge(const FileOutcome& report, Language language) {
  switch (report.outcome) {
    case Outcome::kSorted: return {Severity::kDetail, MessageText(Message::kSorted, language)};
    case Outcome::kInOrder: return {Severity::kDetail, MessageText(Message::kInOrder, language)};
    case Outcome::kWouldSort: return {Severity::kNotice, MessageText(Message::kWouldSort, language)};
    // A file that was half written matters even to a quiet run.
    case Outcome::kRestored: return {Severity::kError, MessageText(Message::kRestored, language)};
    case Outcome::kWouldRestore:
      return {Severity::kNotice, FillMessage(Message::kWouldRestore, language, {DisplayPath(report.kept)})};
    case Outcome::kLeftAlone: {
      const bool routine = ReasonOf(report.refusal, report.error).routine;
      return {routine ? Severity::kDetail : Severity::kNotice, Reason(report, language)};
    }
    case Outcome::kFailed: break;
  }
  if (report.error.problem == FileProblem::kLeftWithSet) return {Severity::kDetail, MessageText(Message::kLeftWithSet, language)};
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
  if (report.outcome == Outcome::kFailed && report.landing == Landing::kKept &&
      report.error.problem != FileProblem::kUntrustedCopy) {
    return {Severity::kError, FillMessage(Message::kKeptElsewhere, language, {reason, DisplayPath(report.kept)})};
  }
  return {Severity::kError, reason};
}

// Blanks out the progress line, if one is on screen. Its byte count is at
// least its width in columns, whatever its language.
void ClearProgress(TextSink* reporter) {
  if (reporter->progress_text.empty()) return;
  std::string blank = "\r";
  blank.append(reporter->progress_text.size(), ' ');
  blank += '\r';
  std::fwrite(blank.data(), 1, blank.size(), reporter->out);
  std::fflush(reporter->out);
  reporter->progress_text.clear();
}

// Writes "palsort: text" as one line, the progress line cleared first.
void WriteLine(TextSink* reporter, std::string_view text) {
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
void UpdateProgress(TextSink* reporter) {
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

// What a file's line says of its set, in a run that sorts sets: the set it
// was sorted (or checked) in, or, when the run formed any, that it was
// alone.
std::string WithSet(const FileOutcome& report, std::string reason, bool sets_seen, Language language) {
  if (report.outcome != Outcome::kSorted && report.outcome != Outcome::kInOrder &&
      report.outcome != Outcome::kWouldSort) {
    return reason;
  }
  if (report.set == kNoSet) return sets_seen ? FillMessage(Message::kAloneLine, language, {reason}) : reason;
  return FillMessage(Message::kInSetLine, language, {reason, std::to_string(report.set)});
}

// "N sets of files that share a palette, M files alone", for a summary.
std::string SetsPart(const RunSummary& summary, Language language) {
  const std::string sets = summary.sets == 1 ? MessageText(Message::kOneSetPart, language)
                                             : FillMessage(Message::kSetsPart, language, {std::to_string(summary.sets)});
  const std::string alone = summary.alone == 1
                                ? MessageText(Message::kOneAlonePart, language)
                                : FillMessage(Message::kAlonePart, language, {std::to_string(summary.alone)});
  return FillMessage(Message::kSetsAndAlone, language, {sets, alone});
}

}  // namespace

void TextSink::FilesFound(std::size_t count) {
  found += count;
  UpdateProgress(this);
}

void TextSink::SetFormed(const SetInfo& set) {
  sets_seen = true;
  if (!Shows(*this, Severity::kDetail)) return;
  WriteLine(this, FillMessage(Message::kSetFormed, language,
                                  {std::to_string(set.number), std::to_string(set.files), DisplayPath(set.first)}));
}

void TextSink::FileDone(const FileOutcome& outcome) {
  // A file restored has its own outcome still to come.
  if (outcome.outcome != Outcome::kRestored) ++done;
  Verdict verdict = Judge(outcome, language);
  // A file the user named is no file that merely happened to be in a
  // folder: whatever kept it, the user hears of it, once (a folder named
  // beside it finds it again).
  if (verdict.weight == Severity::kDetail && outcome.outcome == Outcome::kLeftAlone && named.erase(outcome.path) > 0) {
    verdict.weight = Severity::kNotice;
  }
  if (by_sets && verbosity == Verbosity::kVerbose) {
    verdict.reason = WithSet(outcome, std::move(verdict.reason), sets_seen, language);
  }
  if (Shows(*this, verdict.weight)) WriteLine(this, DisplayPath(outcome.path) + ": " + verdict.reason);
  UpdateProgress(this);
}

void TextSink::Notice(const RunNotice& notice) {
  const std::string limit = std::to_string(notice.open_file_limit);
  switch (notice.kind) {
    case NoticeKind::kSetLeftWhole:
      if (notice.set.number == kNoSet) {
        WriteLine(this, DisplayPath(notice.set.first) + ": " +
                                FillMessage(Message::kFileLeftWhole, language, {limit}));
      } else {
        WriteLine(this, FillMessage(Message::kSetLeftWhole, language,
                                        {std::to_string(notice.set.number), std::to_string(notice.set.files),
                                         DisplayPath(notice.set.first), limit}));
      }
      break;
    case NoticeKind::kLeftoverRemoved:
      if (Shows(*this, Severity::kDetail)) {
        WriteLine(this, DisplayPath(notice.path) + ": " + MessageText(Message::kRemoved, language));
      }
      break;
    case NoticeKind::kCopyIgnored:
      if (Shows(*this, Severity::kDetail)) {
        WriteLine(this, DisplayPath(notice.path) + ": " + MessageText(Message::kCopyIgnored, language));
      }
      break;
    case NoticeKind::kOnlySubfolders:
      if (Shows(*this, Severity::kNotice)) {
        WriteLine(this, DisplayPath(notice.path) + ": " + MessageText(Message::kOnlySubfolders, language));
      }
      break;
  }
}

namespace {

// The line of a palette file, and how much it matters.
Verdict JudgePaletteFile(const PaletteFileJob& job, Language language) {
  // Left out of step with its bitmaps, a palette file failed.
  const Severity severity = job.result == PaletteFileResult::kFailed ? Severity::kError : Severity::kNotice;
  switch (job.verdict) {
    case PaletteFileVerdict::kNone: break;
    case PaletteFileVerdict::kUnknownFormat: return {severity, MessageText(Message::kPaletteFileUnknown, language)};
    case PaletteFileVerdict::kDamaged: return {severity, MessageText(Message::kPaletteFileDamaged, language)};
    case PaletteFileVerdict::kNoMatch: return {severity, MessageText(Message::kPaletteFileNoMatch, language)};
    case PaletteFileVerdict::kSeveralMatches: {
      // The sets by number, the files alone by name.
      std::string matched;
      for (const PaletteMatch& match : job.matches) {
        if (!matched.empty()) matched += ", ";
        matched += match.set != kNoSet ? FillMessage(Message::kPaletteFileSet, language, {std::to_string(match.set)})
                                       : DisplayPath(match.file);
      }
      return {severity, FillMessage(Message::kPaletteFileMatches, language, {matched})};
    }
    case PaletteFileVerdict::kSetNotSorted:
      return {severity, FillMessage(Message::kPaletteFileSetLeft, language, {DisplayPath(job.not_sorted)})};
  }
  // The rest as the line of a bitmap would say it.
  FileOutcome outcome;
  outcome.error = job.error;
  outcome.landing = job.landing;
  outcome.kept = job.kept;
  switch (job.result) {
    case PaletteFileResult::kSorted: outcome.outcome = Outcome::kSorted; break;
    case PaletteFileResult::kInOrder: outcome.outcome = Outcome::kInOrder; break;
    case PaletteFileResult::kWouldSort: outcome.outcome = Outcome::kWouldSort; break;
    // Named on the command line: worth telling, whatever kept it.
    case PaletteFileResult::kLeftAlone: return {Severity::kNotice, Reason(outcome, language)};
    case PaletteFileResult::kFailed: outcome.outcome = Outcome::kFailed; break;
  }
  return Judge(outcome, language);
}

}  // namespace

void TextSink::PaletteFileDone(const PaletteFileJob& job) {
  Verdict verdict = JudgePaletteFile(job, language);
  // With -v, whose order a palette file was given (or already had).
  const bool ordered = job.result == PaletteFileResult::kSorted || job.result == PaletteFileResult::kInOrder ||
                       job.result == PaletteFileResult::kWouldSort;
  if (verbosity == Verbosity::kVerbose && ordered && job.matches.size() == 1) {
    const PaletteMatch& match = job.matches.front();
    const std::string whose = match.set != kNoSet
                                  ? FillMessage(Message::kPaletteFileSet, language, {std::to_string(match.set)})
                                  : DisplayPath(match.file);
    verdict.reason = FillMessage(Message::kPaletteFileOrderOf, language, {verdict.reason, whose});
  }
  if (Shows(*this, verdict.weight)) WriteLine(this, DisplayPath(job.path) + ": " + verdict.reason);
}

void TextSink::Finished(const RunSummary& summary) {
  if (out == nullptr || verbosity == Verbosity::kSilent) return;
  ClearProgress(this);
  // A run a signal stopped ends as the signal asks, with nothing more said.
  if (summary.signal != 0) return;
  if (summary.stopped) WriteLine(this, MessageText(Message::kFailure, language));
  const std::string nothing = NothingToDoText(summary, language, paths);
  if (!nothing.empty() && Shows(*this, Severity::kNotice)) WriteLine(this, nothing);
  // The counts: with kVerbose; on a terminal also for a run that went
  // through, so that "done" and "did nothing" do not look the same (a pipe
  // or a file hears nothing of a run that went well).
  const bool shown = verbosity == Verbosity::kVerbose ||
                     (progress && verbosity == Verbosity::kNormal && !summary.stopped && nothing.empty());
  if (!shown) return;
  const bool check = summary.check_only;
  const std::string first = std::to_string(check ? summary.would_sort : summary.sorted);
  const std::string in_order = std::to_string(summary.in_order), left = std::to_string(summary.left_alone),
                    failed = std::to_string(summary.failed);
  std::string line;
  if (summary.by_sets && summary.sets > 0) {
    const Message message = check ? Message::kCheckSetSummary : Message::kSetSummary;
    line = FillMessage(message, language, {first, SetsPart(summary, language), in_order, left, failed});
  } else {
    const Message message = check ? Message::kCheckSummary : Message::kSummary;
    line = FillMessage(message, language, {first, in_order, left, failed});
  }
  if (summary.restored > 0) {
    line = FillMessage(Message::kWithRestored, language, {line, std::to_string(summary.restored)});
  }
  const PaletteFileCounts& palettes = summary.palette_files;
  if (palettes.sorted + palettes.in_order + palettes.would_sort + palettes.left_alone + palettes.failed > 0) {
    line = FillMessage(check ? Message::kWithCheckedPaletteFiles : Message::kWithPaletteFiles, language,
                       {line, std::to_string(check ? palettes.would_sort : palettes.sorted),
                        std::to_string(palettes.in_order), std::to_string(palettes.left_alone),
                        std::to_string(palettes.failed)});
  }
  WriteLine(this, line);
}

void ShowError(TextSink* text, const std::string& line) { WriteLine(text, line); }

std::string OutcomeText(const FileOutcome& outcome, Language language) { return Judge(outcome, language).reason; }

std::string PaletteFileText(const PaletteFileJob& job, Language language) {
  return JudgePaletteFile(job, language).reason;
}

void NamePaths(TextSink* text, const std::vector<PathString>& paths) {
  for (const PathString& path : paths) {
    text->paths.push_back(path);
    text->named.insert(path);
  }
}

std::string NothingToDoText(const RunSummary& summary, Language language, const std::vector<PathString>& paths) {
  const PaletteFileCounts& palette_files = summary.palette_files;
  if (summary.stopped) return "";
  const std::size_t found =
      summary.sorted + summary.in_order + summary.would_sort + summary.left_alone + summary.failed;
  if (found == 0 && !paths.empty()) {
    std::string where;
    for (const PathString& path : paths) {
      if (!where.empty()) where += ", ";
      where += DisplayPath(path);
    }
    return FillMessage(Message::kNoFilesFound, language, {where});
  }
  if (!summary.check_only || summary.would_sort > 0 || summary.failed > 0 || palette_files.would_sort > 0 ||
      palette_files.failed > 0) {
    return "";
  }
  // Files found, but none a bitmap in order (each left alone, and said so):
  // no line that counts none.
  if (summary.in_order == 0) return "";
  if (summary.in_order == 1) return MessageText(Message::kOneInOrder, language);
  return FillMessage(Message::kAllInOrder, language, {std::to_string(summary.in_order)});
}
