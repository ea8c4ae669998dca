// The last stage of a run: what became of each file handed to a sink
// (report_sink.h) in the order the files were found, each as soon as it and
// every one before it is known, and the counts of the whole run. The queue
// is given settled outcomes, whole: the stages make them, and the driver
// queues them.
#ifndef PALSORT_RUN_OUTCOMES_H_
#define PALSORT_RUN_OUTCOMES_H_

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "run/bitmap_io.h"
#include "run/report_sink.h"

// The outcomes of a run not yet handed to its sink, by id: the files' ids
// are 0, 1, ... in the order they were found.
struct OutcomeQueue {
  // A run over sets holds an entry for every file from its first pass to
  // its rewrite, so an entry holds the path alone until its outcome is
  // known.
  struct Entry {
    PathString path;
    std::unique_ptr<FileOutcome> outcome;  // once known (its path empty)
  };
  ReportSink* sink = nullptr;
  std::deque<Entry> entries;  // ids first_id onwards
  // For a pending file, the files that get its outcome (named again): few
  // runs have any, so they are not held in every entry.
  std::multimap<std::size_t, std::size_t> followers;
  std::size_t first_id = 0;
  RunSummary summary;
};

// The outcome of file id, settled.
struct Settled {
  std::size_t id = 0;
  FileOutcome outcome;  // its path empty: the queue has it
};

// A queue that hands outcomes to sink, which must outlive it.
OutcomeQueue MakeOutcomeQueue(ReportSink* sink);

// Adds the next file, its outcome pending, as found at path; returns its id.
std::size_t AddPending(OutcomeQueue* queue, PathString path);

// Adds the next file's outcome, known already (its path set), and hands out
// what is known.
void AddSettled(OutcomeQueue* queue, FileOutcome outcome);

// The path of file id, while it is pending.
const PathString& PendingPath(const OutcomeQueue& queue, std::size_t id);

// Makes each outcome known (its followers get it too), then hands out
// what is known.
void Settle(OutcomeQueue* queue, std::vector<Settled> settled);

// Settle for one outcome.
void Settle(OutcomeQueue* queue, std::size_t id, FileOutcome outcome);

// The outcome of a file, of set, that trouble stopped: a file refused, or
// protected on purpose, is left alone; any other trouble failed.
FileOutcome TroubleOutcome(const FileTrouble& trouble, std::size_t set = kNoSet);

// File id (pending, found after leader) gets leader's outcome once it is
// known: the same file, named again.
void Follow(OutcomeQueue* queue, std::size_t id, std::size_t leader);

#endif  // PALSORT_RUN_OUTCOMES_H_
