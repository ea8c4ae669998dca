#include "run/sort_run.h"

#include <utility>

#include "palette/palette_order.h"

void SetFailure(FileReport* report, const FileError& error, Refusal refusal) {
  report->error = error;
  report->refusal = refusal;
  const bool deliberate = refusal != Refusal::kNone || error.problem == FileProblem::kNotRegular ||
                          error.problem == FileProblem::kReadOnly;
  report->outcome = deliberate ? Outcome::kLeftAlone : Outcome::kFailed;
}

void CollectRewriteResults(SortRun* run) {
  for (const RewriteResult& result : run->batch.results) {
    FileReport& report = run->reports[result.id - run->first_report];
    if (result.status == 0) {
      report.outcome = report.in_order ? Outcome::kInOrder : Outcome::kSorted;
    } else if (report.in_order && (result.error.problem == FileProblem::kReadOnly ||
                                   (result.error.problem == FileProblem::kSystem && IsPermissionError(result.error.code)))) {
      // Nothing needed to change: a file that may not be written loses
      // nothing by keeping its bytes.
      report.outcome = Outcome::kInOrder;
    } else {
      SetFailure(&report, result.error, Refusal::kNone);
    }
  }
  run->batch.results.clear();
}

TaskRunner Processors() {
  TaskRunner runner;
  runner.run = RunTasks;
  runner.workers = ProcessorCount();
  return runner;
}

void ReorderPaletteByUse(SortRun* run, const PathChar* path) {
  const std::size_t id = run->first_report + run->reports.size();
  run->reports.emplace_back();
  FileReport* report = &run->reports.back();
  report->path = path;
  if (run->shared_palettes) {
    ScanIntoSharedSets(run, path, id, report);
    return;
  }
  FileError error;
  Refusal refusal;
  if (LoadBitmapFile(path, &run->file, &error, &refusal) != 0) {
    SetFailure(report, error, refusal);
    return;
  }
  bool changed = false;
  if (OrderPaletteByUse(run->file.data.data(), run->file.layout, &changed, Processors(), run->kept) != 0) {
    SetFailure(report, FileError{}, Refusal::kIndexPastPalette);
    return;
  }
  report->in_order = !changed;
  if (run->check_only) {
    report->outcome = changed ? Outcome::kWouldSort : Outcome::kInOrder;
    return;
  }
  SaveBitmapFile(&run->batch, id, path, run->file);
  CollectRewriteResults(run);
}

void AddReport(SortRun* run, FileReport report) { run->reports.push_back(std::move(report)); }

void FinishPendingRewrites(SortRun* run) {
  if (run->shared_palettes) RewriteSharedSets(run);
  FlushBatch(&run->batch);
  CollectRewriteResults(run);
}

std::vector<FileReport> TakeFinishedReports(SortRun* run) {
  std::vector<FileReport> finished;
  while (!run->reports.empty() && run->reports.front().outcome != Outcome::kPending) {
    finished.push_back(std::move(run->reports.front()));
    run->reports.pop_front();
    ++run->first_report;
  }
  return finished;
}
