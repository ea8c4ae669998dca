// The fourth stage of a run: each file's order put into its bytes and the
// file handed to a batch of durable rewrites, or, where not a byte would
// change or the run only checks, written not at all. The writer yields each
// file's outcome, settled, once it is known: at once, or when its rewrite
// lands.
#ifndef PALSORT_RUN_WRITE_H_
#define PALSORT_RUN_WRITE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "palette/palette_order.h"
#include "platform/platform.h"
#include "platform/rewrite_batch.h"
#include "run/bitmap_io.h"
#include "run/outcomes.h"
#include "run/plan.h"
#include "run/report_sink.h"

struct Writer {
  bool check_only = false;  // change nothing: only tell what would change
  KeptSlots kept;           // slots that keep their entry
  bool plans = true;        // WriteStart::plan is made
  RewriteBatch batch;
  // The outcomes of the files handed to the batch (WriteFile), by id, until
  // their rewrites land.
  std::map<std::size_t, FileOutcome> waiting;
};

// What WriteOrdered did with a file at once.
struct WriteStart {
  Outcome outcome = Outcome::kInOrder;  // kInOrder or kWouldSort; kSorted
                                        // once the batch lands it (pending)
  bool pending = false;                 // handed to the batch under its id
  std::shared_ptr<const SlotPlan> plan;  // the order and the new palette,
                                         // when the writer makes plans
};

// Puts file's palette (loaded in buffer from the file called name in
// folder, by ScanFile or ScanAgain) in order, and unless not a byte
// changes or the writer only checks, hands the file to the batch under id
// (SaveBitmapFile); the file loaded is let go of in every case.
WriteStart WriteOrdered(Writer* writer, std::size_t id, const Folder& folder, const PathString& name,
                        BitmapFile* buffer, const FileOrder& order);

// The rewrites the batch finished since the last call, each under its id.
std::vector<RewriteResult> TakeLandings(Writer* writer);

// Writes file id, of set, as WriteOrdered does, and returns the outcomes the
// writer settled since it was last asked: this file's, unless its rewrite
// is still to land, and those of the rewrites landed (TakeLanded).
std::vector<Settled> WriteFile(Writer* writer, std::size_t id, const Folder& folder, const PathString& name,
                               BitmapFile* buffer, const FileOrder& order, std::size_t set);

// The outcomes of the files of WriteFile whose rewrites the batch finished
// since the last call: sorted, or failed with where the bytes were left.
std::vector<Settled> TakeLanded(Writer* writer);

// Finishes every rewrite handed to the batch (TakeLandings tells how).
void FlushWrites(Writer* writer);

// Gives up every rewrite the batch still holds: their temporary files are
// removed and the originals stay as they were.
void AbandonWrites(Writer* writer);

#endif  // PALSORT_RUN_WRITE_H_
