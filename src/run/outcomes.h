// The last stage of a run: what became of each file handed to a sink
// (report_sink.h) in the order the files were found, each as soon as it and
// every one before it is known, and the counts of the whole run.
#ifndef PALSORT_RUN_OUTCOMES_H_
#define PALSORT_RUN_OUTCOMES_H_

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/rewrite_batch.h"
#include "run/bitmap_io.h"
#include "run/report_sink.h"

// The outcomes of a run not yet handed to its sink, by id: the files' ids
// are 0, 1, ... in the order they were found.
struct OutcomeQueue {
  // A run over sets holds an entry for every file from its first pass to
  // its rewrite, so an entry holds the path alone until more of its
  // outcome is known.
  struct Entry {
    PathString path;
    std::unique_ptr<FileOutcome> outcome;  // the rest (its path empty), once
                                           // any of it is set
    bool pending = true;                   // not known yet
  };
  ReportSink* sink = nullptr;
  std::deque<Entry> entries;  // ids first_id onwards
  // For a pending file, the files that get its outcome (named again): few
  // runs have any, so they are not held in every entry.
  std::multimap<std::size_t, std::size_t> followers;
  std::size_t first_id = 0;
  RunSummary summary;
};

// A queue that hands outcomes to sink, which must outlive it.
OutcomeQueue MakeOutcomeQueue(ReportSink* sink);

// Adds the next file's outcome, pending or known; returns its id.
std::size_t AddOutcome(OutcomeQueue* queue, FileOutcome outcome, bool pending);

// The outcome of file id, while it is pending, to be filled in (all but
// its path, which stays empty here).
FileOutcome* PendingOutcome(OutcomeQueue* queue, std::size_t id);

// The path of file id, while it is pending.
const PathString& PendingPath(const OutcomeQueue& queue, std::size_t id);

// Makes the outcome of file id known; its followers get it too.
void Settle(OutcomeQueue* queue, std::size_t id);

// Settles the outcome of file id as trouble says: a file refused, or
// protected on purpose, is left alone; any other trouble failed.
void SettleTrouble(OutcomeQueue* queue, std::size_t id, const FileTrouble& trouble);

// Settles each rewrite landed: sorted, or failed with where it left the
// bytes.
void SettleLandings(OutcomeQueue* queue, const std::vector<RewriteResult>& landed);

// File id (pending, found after leader) gets leader's outcome once it is
// known: the same file, named again.
void Follow(OutcomeQueue* queue, std::size_t id, std::size_t leader);

// Hands the known outcomes at the front of the queue to the sink, in order,
// and counts them.
void HandOut(OutcomeQueue* queue);

#endif  // PALSORT_RUN_OUTCOMES_H_
