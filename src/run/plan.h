// The third stage of a run: the files scanned turned into the order each is
// to be given, by its own use alone, or by the use of its set, the files of
// the run whose palettes are one (palette_sets.h).
#ifndef PALSORT_RUN_PLAN_H_
#define PALSORT_RUN_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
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
// every file's palette catalogued as it is scanned, the sets formed once
// all are.
struct SetPlan {
  explicit SetPlan(const KeptSlots& kept) : kept(kept) {}
  KeptSlots kept;
  PaletteCatalog catalog;
  // Each file planned so far by (volume, file): the last one planned of it,
  // and its stamp then.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::size_t, FileStamp>> file_of;
  std::size_t planned = 0;  // files planned so far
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

// Once every file is planned: the groups whose files must be scanned again
// and handed back (RefillPlan, once for each file of the group) before
// FormPlannedSets. Usually none.
std::vector<std::size_t> GroupsToScanAgain(const SetPlan& plan);
void RefillPlan(SetPlan* plan, std::size_t group, const ScannedFile& scanned);

// Forms the sets (numbered 1, 2, ... in the order their first files were
// planned), once.
void FormPlannedSets(SetPlan* plan);

// What a file of group gets, once the sets are formed (see GroupOrder):
// alone, it is sorted by its own counts, read again at its rewrite.
GroupOrder PlannedOrder(const SetPlan& plan, std::size_t group);

#endif  // PALSORT_RUN_PLAN_H_
