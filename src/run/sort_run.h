// The run over many files: each file is loaded, its palette ordered by use
// in memory, and the result written back through a batch of durable
// rewrites; what became of each file is reported in the order the files
// were handed in.
#ifndef PALSORT_RUN_SORT_RUN_H_
#define PALSORT_RUN_SORT_RUN_H_

#include <cstddef>
#include <deque>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "platform/platform.h"
#include "platform/rewrite_batch.h"
#include "run/bitmap_io.h"
#include "run/mend.h"
#include "run/shared_sets.h"

// What became of one file (or folder) of a run.
enum class Outcome {
  kPending,    // its rewrite waits for the flush of its batch
  kSorted,     // rewritten with its palette in order of use
  kInOrder,    // its palette was in order already: nothing was written
  kWouldSort,  // the run only checks, and its palette is not in order
  kLeftAlone,  // not a file palsort handles, or protected from writing on
               // purpose: refusal or error says which
  kFailed,     // could not be read, written or listed: error says why
  // What mending a folder did (run/mend.h), reported beside the outcomes of
  // the files:
  kRestored,     // a file half written in place by a run that was stopped
                 // got its old bytes back from its undo copy (kept names
                 // it), which is removed; the file's own outcome follows
  kWouldRestore,  // the run only checks, and so would a file (kept: its undo
                  // copy): the file's only outcome
  kRemoved,      // a temporary file of palsort's that a stopped run left
};

struct FileReport {
  PathString path;                   // as it was handed in
  Outcome outcome = Outcome::kPending;
  Refusal refusal = Refusal::kNone;  // for kLeftAlone
  FileError error;                   // for kLeftAlone and kFailed
  Landing landing = Landing::kOldBytes;  // for kFailed: where the bytes are
  PathString kept;                   // for Landing::kKept: palsort's file left
};

// The state of one run over many files: the buffer reused from one file to
// the next, the rewrites waiting for their flush, and the reports not yet
// taken, in the order in which their files were handed in.
struct SortRun {
  bool check_only = false;          // change nothing; report what would change
  bool shared_palettes = false;     // files that share a palette are sorted as
                                    // one set (shared_sets.h), once all are counted
  KeptSlots kept;                   // slots that keep their entry
  SharedSets shared;                // the sets counted so far
  MendState mend;                   // what mending folders keeps (run/mend.h)
  BitmapFile file;
  RewriteBatch batch;
  std::deque<FileReport> reports;   // reports of files first_report onwards
  std::size_t first_report = 0;
};

// Loads the bitmap called name in folder (no link followed), orders its
// palette by use and has it written back in place through the run's batch,
// unless not a byte would change: such a file is not written at all. The
// file's report, which names it as shown, is added to the run; its outcome
// may stay kPending until the batch is flushed. With shared_palettes, the
// file is only counted into its set, and its report stays kPending until
// FinishPendingRewrites. First ends the run, as StopIfInterrupted does,
// when a signal asked for that.
void ReorderPaletteByUse(SortRun* run, const Folder& folder, const PathString& name, const PathString& shown);

// When a signal that asked the process to end has come (see
// CatchInterrupts), removes every staged temporary file and ends the
// process as that signal would have; otherwise does nothing. Called
// between files, where nothing is half done.
void StopIfInterrupted(SortRun* run);

// Adds a report made elsewhere (a folder that could not be listed) behind
// those of the files handed in so far.
void AddReport(SortRun* run, FileReport report);

// Adds the reports of what mending a folder did (run/mend.h) behind those
// of the files handed in so far: a file that could not be restored from
// its undo copy fails, and its report names the copy (Landing::kKept).
void AddMends(SortRun* run, const std::vector<Mend>& mends);

// Rewrites the sets counted so far (shared_palettes) and flushes the run's
// batch, so that no report stays pending.
void FinishPendingRewrites(SortRun* run);

// Removes and returns the reports whose outcome is known, in order, up to
// the first one still pending.
std::vector<FileReport> TakeFinishedReports(SortRun* run);

// Sets a file's report for a load or a write that did not succeed: refused
// files and files protected on purpose are left alone; the rest failed.
void SetFailure(FileReport* report, const FileError& error, Refusal refusal);

// Fills in the pending reports whose rewrites the run's batch has finished.
void CollectRewriteResults(SortRun* run);

// The processors, for the passes over a large picture.
TaskRunner Processors();

#endif  // PALSORT_RUN_SORT_RUN_H_
