// Ordering a bitmap's palette by how many pixels use each entry, and the
// run that does it for one file after another.
#ifndef PALSORT_PALETTE_PALETTE_ORDER_H_
#define PALSORT_PALETTE_PALETTE_ORDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"
#include "platform/platform.h"
#include "platform/rewrite_batch.h"

// The new order of the palette: order[new slot] = old slot.
using PaletteOrder = std::array<std::uint8_t, 256>;

// Counts the pixels of each index in the bitmap at data: each index byte of
// a row (row padding is not counted), each pixel of an RLE8 run.
ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout);

// The first entry_count slots in descending order of counts: order[0] is the
// most used slot, and slots with equal counts keep their relative order.
// Slots from entry_count on stay where they are.
PaletteOrder UsageOrder(const ColorUseCount& counts, std::size_t entry_count);

// Rewrites the bitmap at data in memory: palette entries that no pixel uses
// become zero bytes, the entries move into UsageOrder, and every pixel index
// follows its entry, so that the picture is unchanged. Every other byte stays
// as it was. Returns 0, with *changed (when given) telling whether any byte
// changed, or -1 with data untouched when a pixel names an index past the
// palette.
int OrderPaletteByUse(std::uint8_t* data, const BitmapLayout& layout, bool* changed = nullptr);

// What became of one file (or folder) of a run.
enum class Outcome {
  kPending,    // its rewrite waits for the flush of its batch
  kSorted,     // rewritten with its palette in order of use
  kInOrder,    // its palette was in order already (and it was rewritten the
               // same, unless the run only checks)
  kWouldSort,  // the run only checks, and its palette is not in order
  kLeftAlone,  // not a file palsort handles, or protected from writing on
               // purpose: refusal or error says which
  kFailed,     // could not be read, written or listed: error says why
};

struct FileReport {
  PathString path;                   // as it was handed in
  Outcome outcome = Outcome::kPending;
  Refusal refusal = Refusal::kNone;  // for kLeftAlone
  FileError error;                   // for kLeftAlone and kFailed
  bool in_order = false;             // its bytes did not need to change
};

// The state of one run over many files: the buffer reused from one file to
// the next, the rewrites waiting for their flush, and the reports not yet
// taken, in the order in which their files were handed in.
struct SortRun {
  bool check_only = false;          // change nothing; report what would change
  BitmapFile file;
  RewriteBatch batch;
  std::deque<FileReport> reports;   // reports of files first_report onwards
  std::size_t first_report = 0;
};

// Loads the bitmap at path, orders its palette by use and has it written
// back in place through the run's batch. The file's report is added to the
// run; its outcome may stay kPending until the batch is flushed.
void ReorderPaletteByUse(SortRun* run, const PathChar* path);

// Adds a report made elsewhere (a folder that could not be listed) behind
// those of the files handed in so far.
void AddReport(SortRun* run, FileReport report);

// Flushes the run's batch, so that no report stays pending.
void FinishPendingRewrites(SortRun* run);

// Removes and returns the reports whose outcome is known, in order, up to
// the first one still pending.
std::vector<FileReport> TakeFinishedReports(SortRun* run);

#endif  // PALSORT_PALETTE_PALETTE_ORDER_H_
