// A run over the paths a user gave: the stages strung together. Each file
// to scan that arrives (arrivals.h: found by the sweep, mended as it comes)
// is scanned (scan.h), given its order (plan.h), written (write.h), and
// what became of it handed to a sink (outcomes.h), in the order the files
// were found. By default the files whose palettes are one are sorted as
// sets, so that they still share a palette afterwards: every
// file is scanned first, and read again for its rewrite once the sets are
// formed. With each, every file is sorted by its own use alone, in one pass.
// The palette files given are read first (one that cannot be read as one
// stops the run before it looks at any file), matched against the sets
// before any file is written (one that fits no set, or more than one,
// stops the run there), and settled once the files are (palette_files.h).
#ifndef PALSORT_RUN_RUN_H_
#define PALSORT_RUN_RUN_H_

#include <vector>

#include "palette/palette_order.h"
#include "palette/palette_sets.h"
#include "platform/platform.h"
#include "run/bitmap_io.h"
#include "run/report_sink.h"
#include "run/sweep.h"

struct RunOptions {
  bool check_only = false;  // change nothing; tell what would change
  bool each = false;        // each file sorted by its own use alone
  KeptSlots kept;           // slots that keep their entry
  // Palette files to keep in step (--palette-file): each rewritten, after
  // the files, in the new order of the one set (or file alone) whose
  // palette it holds.
  std::vector<const PathChar*> palette_files;
  SweepOptions sweep;
  StreamLimits limits;      // how files are read (tests make them small)
  // The bytes the first pass of a run over sets may spend on the palettes
  // and counts it holds (tests make it small, so that groups are let go
  // and read again).
  std::size_t palette_budget = kPaletteCatalogBudget;
  IndexDepths depths = IndexDepths::kAll;  // the bit depths rewritten
};

// How a run ended.
struct RunResult {
  RunSummary summary;
  int signal = 0;              // the signal that asked the run to stop (see
                               // CatchInterrupts), which the caller is to
                               // end the process with; 0 when none came
  bool stopped_early = false;  // a path could not be found, or its folder
                               // entered or listed: the paths after it were
                               // not looked at (the files before it were
                               // finished)
};

// Runs over paths as options say, telling sink all the while. Between
// files, and after the last flush, it looks for a signal that asked the
// process to end: then the run stops at once, every staged temporary file
// removed (a file being written in place is finished first), and the
// signal is handed back. The run itself never ends the process.
RunResult RunOverPaths(const RunOptions& options, const std::vector<const PathChar*>& paths, ReportSink* sink);

#endif  // PALSORT_RUN_RUN_H_
