// The third stage of a run: the files scanned turned into the order each is
// to be given, by its own use alone, or by the use of its set, the files of
// the run whose palettes are one (palette_sets.h).
#ifndef PALSORT_RUN_PLAN_H_
#define PALSORT_RUN_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "palette/palette_order.h"
#include "palette/palette_sets.h"
#include "palette/pixel_scan.h"
#include "platform/platform.h"
#include "run/scan.h"

// The order a file is to be given: order[new slot] = old slot, and the
// counts it follows (its own, or its set's in its own slots), which say
// which entries no pixel uses.
struct FileOrder {
  PaletteOrder order{};
  ColorUseCount counts{};
};

// The order of a file sorted by its own use alone.
FileOrder OrderAlone(const ColorUseCount& counts, std::size_t entry_count, const KeptSlots& kept);

// The plan of a run that sorts the files that share a palette as one set:
// every file's palette catalogued as it is scanned (PlanFile), each file
// counted once however often it is named; the catalogue's own calls do the
// rest (GroupsToRefill and RefillGroup with PaletteOfScan, FormSets,
// OrderForGroup).
struct SetPlan {
  explicit SetPlan(const KeptSlots& kept, std::size_t budget = kPaletteCatalogBudget) : catalog(kept, budget) {}
  PaletteCatalog catalog;
  // The stamp of each file planned so far, by its number.
  std::deque<FileStamp> stamps;
  // An open-addressed table of file numbers (kNoPlannedFile: empty), one for each
  // file (volume, file) planned so far: the last one planned of it. Some
  // 10 to 20 bytes a file, where a tree of nodes would take 96.
  std::vector<std::size_t> file_slots;
  std::size_t files_held = 0;  // numbers in file_slots
};

// A file that is one planned before.
inline constexpr std::size_t kNotPlannedBefore = static_cast<std::size_t>(-1);

// Where a file scanned goes in the plan.
struct PlannedFile {
  std::size_t group = 0;                  // its palette's group
  std::size_t same_as = kNotPlannedBefore;  // the file planned before that this
                                          // very file is, unchanged (named
                                          // again): counted once, and given
                                          // that one's outcome
};

// Adds a file scanned to the plan, as the next file (numbered 0, 1, ... in
// the order of the calls). A file named again, unchanged, is not counted
// twice.
PlannedFile PlanFile(SetPlan* plan, const ScannedFile& scanned);

// The stamp of the file planned as number (0, 1, ... in the order of the
// PlanFile calls).
const FileStamp& PlannedStamp(const SetPlan& plan, std::size_t number);

// A scanned file's palette and counts as the catalogue takes them (they
// point into scanned).
ScannedPalette PaletteOfScan(const ScannedFile& scanned);

#endif  // PALSORT_RUN_PLAN_H_
