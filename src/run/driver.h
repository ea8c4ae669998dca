// The driver of a run and the steps both ways of running take (run.cc:
// each file as it is found; run_sets.cc: files that share a palette as
// sets): what it holds while it strings the stages together. Private to
// the run.
#ifndef PALSORT_RUN_DRIVER_H_
#define PALSORT_RUN_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/platform.h"
#include "platform/rewrite_batch.h"
#include "run/bitmap_io.h"
#include "run/folder_routes.h"
#include "run/outcomes.h"
#include "run/palette_files.h"
#include "run/plan.h"
#include "run/run.h"
#include "run/scan.h"
#include "run/sweep.h"
#include "run/write.h"

// What the driver holds while it strings the stages together.
struct Driver {
  const RunOptions& options;
  FolderRoutes routes;
  Sweep sweep;
  OutcomeQueue queue;
  Writer writer;
  BitmapFile buffer;
  std::size_t found_told = 0;  // files found that the sink was told of
  std::uint64_t kept_bytes = 0;  // the bytes of files kept from the first pass
  RunResult result;
  // The palette files of the run, matched to its sets before any file is
  // written (MatchPaletteFiles) from a scan of each group's palette; null
  // when there are none to match.
  PaletteFileRun* palette_files = nullptr;
  std::map<std::size_t, ScannedFile> group_scans;
};

// What the sweep hands the run next.
enum class Arrival {
  kFile,         // a file to look at
  kEnd,          // the sweep is over
  kInterrupted,  // a signal came (driver->result.signal says which)
};

// Tells the sink of the files the sweep found since it was last told.
void TellFound(Driver* driver);

// Whether a signal asked the run to stop: then every staged rewrite is
// given up and the signal noted in the result.
bool Interrupted(Driver* driver);

// Writes the file loaded in the driver's buffer in order, as file id.
void Write(Driver* driver, std::size_t id, const Folder& folder, const PathString& name, const FileOrder& order);

// Settles the rewrites landed and hands out what is known.
void HandOutLanded(Driver* driver);

// Takes up the mark of a write in place stopped short on file id (found,
// scanned into *scanned through buffer, with *trouble), met by another of
// its names than the one its undo copy records (mend.h): the file is put
// back from the copy, which is told, and scanned again (into *folder, with
// keep_loaded as ScanFile takes it); or its outcome, that it would be put
// back or is refused, settled, and then false.
bool TakeMark(Driver* driver, std::size_t id, const FoundFile& found, bool keep_loaded, BitmapFile* buffer,
              Folder* folder, FileTrouble* trouble, ScannedFile* scanned);

// The sweep's next file to look at, into *found, its outcome pending as
// *id. The files whose outcome the sweep knew, or mending settled, are
// added to the outcomes on the way, and what mending did is told.
Arrival NextArrival(Driver* driver, FoundFile* found, std::size_t* id);

// The end of a run that was not interrupted: every rewrite finished.
void Finish(Driver* driver);

// Reaches the folder of route and reads a file in it with read(folder),
// which returns its FileTrouble; once more after flushing the batch when
// the process ran out of files meanwhile.
template <typename Read>
FileTrouble ReadThrough(Driver* driver, std::size_t route, Folder* folder, const Read& read) {
  FileTrouble trouble;
  RetryWithFilesFreed(&driver->writer.batch, [&] {
    trouble = FileTrouble{};
    if (ReachRoute(&driver->routes, route, folder, &trouble.error) != 0) return trouble.error;
    trouble = read(*folder);
    return trouble.error;
  });
  return trouble;
}

// Every file sorted by its own use, written as soon as it is read.
void RunEach(Driver* driver);

// Files whose palettes are one sorted as sets: every file scanned and
// planned first, then each rewritten (run_sets.cc).
void RunSets(Driver* driver);

#endif  // PALSORT_RUN_DRIVER_H_
