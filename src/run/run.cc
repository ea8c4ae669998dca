#include "run/run.h"

#include <utility>

#include "run/driver.h"

namespace {

// Scans the sweep's next file to look at into job, whole, to be written in
// the same pass. The files the sweep settled itself, and those that could
// not be scanned, are handed out on the way. false at the end of the sweep,
// or when a signal came (driver->result.signal says which).
bool ScanNext(Driver* driver, Stages* stages, ScanJob* job) {
  while (NextArrival(driver, stages, job)) {
    job->trouble = ReadThrough(stages, job->found.route, &job->folder, [&](const Folder& at) {
      return ScanFile(at, job->found.name, true, &stages->buffer, &job->scanned);
    });
    if (!TakeMark(driver, stages, job, &stages->buffer, true)) continue;
    if (!Troubled(job->trouble)) return true;
    Settle(&driver->queue, job->id, TroubleOutcome(job->trouble));
    Settle(&driver->queue, TakeLanded(&stages->writer));
  }
  return false;
}

}  // namespace

void RunEach(Driver* driver, Stages* stages) {
  ScanJob job;
  while (ScanNext(driver, stages, &job)) {
    const std::size_t entries = job.scanned.layout.entry_count;
    Settle(&driver->queue, WriteFile(&stages->writer, job.id, job.folder, job.found.name, &stages->buffer,
                                     OrderAlone(job.scanned.counts, entries, driver->options.kept), kNoSet));
  }
  if (driver->result.signal == 0 && !Interrupted(driver, &stages->writer)) Finish(driver, &stages->writer);
}

namespace {

// Between the run and its sink while there are palette files to match:
// every file's outcome is shown to them on its way to the sink.
class PaletteRelay : public ReportSink {
 public:
  PaletteRelay(ReportSink* sink, PaletteFileRun* palette_files) : sink_(sink), palette_files_(palette_files) {}
  void FilesFound(std::size_t count) override { sink_->FilesFound(count); }
  void SetFormed(const SetInfo& set) override { sink_->SetFormed(set); }
  void Notice(const RunNotice& notice) override { sink_->Notice(notice); }
  void FileDone(const FileOutcome& outcome) override {
    const SlotPlan* plan = outcome.plan.get();
    if (plan != nullptr) {
      NoteRunFile(palette_files_, outcome.path, outcome.set, *plan);
    } else if (outcome.set != kNoSet) {
      // A file of a set that was not sorted holds back its set's palette file.
      NoteBrokenSet(palette_files_, outcome.set, outcome.path);
    }
    sink_->FileDone(outcome);
  }

 private:
  ReportSink* sink_;
  PaletteFileRun* palette_files_;
};

// Settles the palette files once every file is told, tells the sink of
// each and counts them into summary.
void SettlePaletteFiles(PaletteFileRun* palette_files, bool check_only, ReportSink* sink, RunSummary* summary) {
  // A run stopped for palette files that could not be read tells of those
  // only: the others were matched to nothing.
  const bool ran = AllPaletteFilesRead(*palette_files);
  if (ran) FinishPaletteFiles(palette_files, check_only);
  for (const PaletteFileJob& job : palette_files->jobs) {
    if (!ran && job.parsed) continue;
    PaletteFileCounts& counts = summary->palette_files;
    switch (job.result) {
      case PaletteFileResult::kSorted: ++counts.sorted; break;
      case PaletteFileResult::kInOrder: ++counts.in_order; break;
      case PaletteFileResult::kWouldSort: ++counts.would_sort; break;
      case PaletteFileResult::kLeftAlone: ++counts.left_alone; break;
      case PaletteFileResult::kFailed: ++counts.failed; break;
    }
    sink->PaletteFileDone(job);
  }
}

}  // namespace

RunResult RunOverPaths(const RunOptions& options, const std::vector<const PathChar*>& paths, ReportSink* sink) {
  // The palette files are read before any file is written.
  PaletteFileRun palette_files = LoadPaletteFiles(options.palette_files);
  PaletteRelay relay(sink, &palette_files);
  ReportSink* told = WantsMatches(palette_files) ? &relay : sink;
  Driver driver{options, MakeOutcomeQueue(told), {}, 0, nullptr};
  driver.queue.summary.by_sets = !options.each;
  if (WantsMatches(palette_files)) driver.palette_files = &palette_files;
  Stages stages{StartArrivals(paths, options.sweep, !options.each, !options.check_only), {}, {}};
  stages.writer.check_only = options.check_only;
  stages.writer.kept = options.kept;
  // The palette files are matched to the plans of the files of the run.
  stages.writer.plans = sink->WantsPlans() || WantsMatches(palette_files);
  stages.buffer.limits = options.limits;
  stages.buffer.depths = options.depths;
  // A palette file that could not be read as one would be left out of
  // step with its set: then no file is looked at, and nothing is written.
  const bool palette_files_read = AllPaletteFilesRead(palette_files);
  if (!palette_files_read) {
  } else if (options.each) {
    RunEach(&driver, &stages);
  } else {
    RunSets(&driver, &stages);
  }
  ReleaseBitmapFile(&stages.buffer);
  for (const PathString& folder : stages.arrivals.sweep.only_subfolders) {
    RunNotice told;
    told.kind = NoticeKind::kOnlySubfolders;
    told.path = folder;
    sink->Notice(told);
  }
  RunResult result = driver.result;
  result.stopped_early = stages.arrivals.sweep.stopped || !palette_files_read;
  result.summary = driver.queue.summary;
  result.summary.stopped = result.stopped_early || result.signal != 0;
  result.summary.signal = result.signal;
  result.summary.check_only = options.check_only;
  // A run a signal stopped rewrites no palette file: it is told of none.
  if (result.signal == 0) SettlePaletteFiles(&palette_files, options.check_only, sink, &result.summary);
  sink->Finished(result.summary);
  return result;
}
