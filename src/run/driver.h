// The driver of a run and the steps both ways of running take (run.cc:
// each file as it is found; run_sets.cc: files that share a palette as
// sets). The driver holds its own record (what it tells, and how the run
// ends) and the records its stages keep, and strings the stages together:
// it hands each stage its own record and takes back values, arrivals,
// scans, orders and the outcomes the writer settled, which it queues. No
// stage is handed the driver's record. Private to the run.
#ifndef PALSORT_RUN_DRIVER_H_
#define PALSORT_RUN_DRIVER_H_

#include <cstddef>

#include "platform/platform.h"
#include "platform/rewrite_batch.h"
#include "run/arrivals.h"
#include "run/bitmap_io.h"
#include "run/outcomes.h"
#include "run/palette_files.h"
#include "run/run.h"
#include "run/scan.h"
#include "run/write.h"

// What the driver holds of its own while it strings the stages together.
struct Driver {
  const RunOptions& options;
  OutcomeQueue queue;
  RunResult result;
  std::size_t found_told = 0;  // files found that the sink was told of
  // The palette files of the run, matched to its sets before any file is
  // written; null when there are none to match.
  PaletteFileRun* palette_files = nullptr;
};

// The records the stages keep, each handed to its own stage alone.
struct Stages {
  Arrivals arrivals;   // the sweep, the routes of its folders, its mending
  BitmapFile buffer;   // the file read on the run's thread, loaded for its rewrite
  Writer writer;
};

// A file of the sweep as the run scans it.
struct ScanJob {
  std::size_t id = 0;  // its outcome
  FoundFile found;
  Folder folder;
  ScannedFile scanned;
  FileTrouble trouble;
};

// Whether a signal asked the run to stop: then every rewrite the writer
// staged is given up and the signal noted in the result.
bool Interrupted(Driver* driver, Writer* writer);

// The sweep's next file to scan, into *job (found; its outcome pending as
// job->id, the rest of job as new). The outcomes the sweep knew, or
// mending settled, are queued on the way, and what mending did is told.
// false at the end of the sweep, or when a signal came
// (driver->result.signal says which).
bool NextArrival(Driver* driver, Stages* stages, ScanJob* job);

// Takes up the mark of a write in place stopped short that the scan of
// job (through buffer) found on its file, met by another of its names than
// the one its undo copy records (MendMark): the file is put back from the
// copy, which is told, and scanned again (into job, with keep_loaded as
// ScanFile takes it); or its outcome, that it would be put back, is
// refused or its folder cannot be reached, is settled, and then false.
bool TakeMark(Driver* driver, Stages* stages, ScanJob* job, BitmapFile* buffer, bool keep_loaded);

// The end of a run that was not interrupted: every rewrite of writer
// finished and its outcome settled.
void Finish(Driver* driver, Writer* writer);

// Reaches the folder of route and reads a file in it with read(folder),
// which returns its FileTrouble; once more after flushing the writer's
// batch when the process ran out of files meanwhile.
template <typename Read>
FileTrouble ReadThrough(Stages* stages, std::size_t route, Folder* folder, const Read& read) {
  FileTrouble trouble;
  RetryWithFilesFreed(&stages->writer.batch, [&] {
    trouble = FileTrouble{};
    if (ReachRoute(&stages->arrivals.routes, route, folder, &trouble.error) != 0) return trouble.error;
    trouble = read(*folder);
    return trouble.error;
  });
  return trouble;
}

// Every file sorted by its own use, written as soon as it is read.
void RunEach(Driver* driver, Stages* stages);

// Files whose palettes are one sorted as sets: every file scanned and
// planned first, then each rewritten (run_sets.cc).
void RunSets(Driver* driver, Stages* stages);

#endif  // PALSORT_RUN_DRIVER_H_
