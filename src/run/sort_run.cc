/*
 * Takes files one at a time through load, order and staged rewrite, keeping one report for each in
 * a queue. A rewrite finishes later than its file is handled, so results find their reports by id,
 * which is the report's position counted from the start of the run. Reports leave only from the
 * front, and first_report moves with them to keep ids valid.
 */
#include "run/sort_run.h"

#include <utility>

#include "palette/palette_order.h"

void SetFailure(FileReport* report, const FileError& error, Refusal refusal) {
  report->error = error;
  report->refusal = refusal;
  // Three problems count as deliberate even without a refusal, so a rewrite that fails with
  // kReadOnly ends as kLeftAlone, not kFailed.
  const bool deliberate = refusal != Refusal::kNone || error.problem == FileProblem::kNotRegular ||
                          error.problem == FileProblem::kReadOnly || error.problem == FileProblem::kForeignHardLink;
  report->outcome = deliberate ? Outcome::kLeftAlone : Outcome::kFailed;
}

void CollectRewriteResults(SortRun* run) {
  for (const RewriteResult& result : run->batch.results) {
    FileReport& report = run->reports[result.id - run->first_report];
    if (Succeeded(result)) {
      report.outcome = Outcome::kSorted;
    } else {
      SetFailure(&report, result.error, Refusal::kNone);
      report.landing = result.landing;
      report.kept = result.kept;
    }
  }
  // Cleared so that no result is applied twice: once its report is taken, id - first_report would
  // wrap below zero.
  run->batch.results.clear();
}

void ReorderPaletteByUse(SortRun* run, const Folder& folder, const PathString& name, const PathString& shown) {
  StopIfInterrupted(run);
  // With first_report 3 and two reports held, the id is 5 and the new report sits at index 5 - 3 =
  // 2.
  const std::size_t id = run->first_report + run->reports.size();
  run->reports.emplace_back();
  FileReport* report = &run->reports.back();
  report->path = shown;
  if (run->shared_palettes) {
    ScanIntoSharedSets(run, folder, name, id, report);
    return;
  }
  FileError error;
  Refusal refusal;
  int loaded = LoadBitmapFile(folder, name, &run->file, &error, &refusal);
  // With nothing staged a flush would free no files, so the error stands; the retry happens once.
  if (loaded != 0 && IsOutOfFiles(error) && !run->batch.staged.empty()) {
    // The staged files hold what the process may open: they are finished
    // first, and the file is read again.
    FlushBatch(&run->batch);
    CollectRewriteResults(run);
    report = &run->reports[id - run->first_report];
    loaded = LoadBitmapFile(folder, name, &run->file, &error, &refusal);
  }
  if (loaded != 0) {
    SetFailure(report, error, refusal);
    return;
  }
  BitmapFile& file = run->file;
  if (UsesIndexPastPalette(file.counts, file.layout.entry_count)) {
    ReleaseBitmapFile(&file);
    SetFailure(report, FileError{}, Refusal::kIndexPastPalette);
    return;
  }
  const PaletteOrder order = UsageOrder(file.counts, file.layout.entry_count, run->kept);
  const PaletteChange change =
      ReorderPalette(file.data.data() + file.layout.palette_offset, file.layout, file.counts, order, run->kept);
  if (!change.changes_bytes) {
    ReleaseBitmapFile(&file);
    report->outcome = Outcome::kInOrder;
  } else if (run->check_only) {
    ReleaseBitmapFile(&file);
    report->outcome = Outcome::kWouldSort;
  } else {
    SaveBitmapFile(&run->batch, id, folder, name, &file, change.remap);
    CollectRewriteResults(run);
  }
}

void StopIfInterrupted(SortRun* run) {
  const int signal = InterruptSignal();
  if (signal == 0) return;
  AbandonBatch(&run->batch);
  DieOfSignal(signal);
}

void AddReport(SortRun* run, FileReport report) { run->reports.push_back(std::move(report)); }

void FinishPendingRewrites(SortRun* run) {
  StopIfInterrupted(run);
  if (run->shared_palettes) RewriteSharedSets(run);
  FlushBatch(&run->batch);
  CollectRewriteResults(run);
  // A signal during the last flush still ends the run as it asked.
  StopIfInterrupted(run);
}

std::vector<FileReport> TakeFinishedReports(SortRun* run) {
  std::vector<FileReport> finished;
  // Outcomes sorted, pending, failed yield only the first; the failed one waits behind the pending
  // one to keep the order.
  while (!run->reports.empty() && run->reports.front().outcome != Outcome::kPending) {
    finished.push_back(std::move(run->reports.front()));
    run->reports.pop_front();
    ++run->first_report;
  }
  return finished;
}
