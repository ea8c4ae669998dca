#include "run/plan.h"

#include "palette/mix.h"

namespace {

constexpr std::size_t kNoPlannedFile = static_cast<std::size_t>(-1);

std::size_t FileSlot(const FileStamp& stamp, std::size_t slots) {
  return static_cast<std::size_t>(Mix(stamp.volume * 0x9e3779b97f4a7c15u ^ stamp.file)) & (slots - 1);
}

// The slot of plan->file_slots that holds the number of the file (volume,
// file) of stamp, or the empty one where it goes.
std::size_t* SlotOf(SetPlan* plan, const FileStamp& stamp) {
  std::vector<std::size_t>& slots = plan->file_slots;
  std::size_t at = FileSlot(stamp, slots.size());
  while (slots[at] != kNoPlannedFile && !SameFile(plan->stamps[slots[at]], stamp)) at = (at + 1) & (slots.size() - 1);
  return &slots[at];
}

// Doubles the table once it would be more than four fifths full.
void MakeRoom(SetPlan* plan) {
  if ((plan->files_held + 1) * 5 <= plan->file_slots.size() * 4) return;
  std::vector<std::size_t> old = std::move(plan->file_slots);
  plan->file_slots.assign(old.empty() ? 64 : old.size() * 2, kNoPlannedFile);
  for (const std::size_t number : old) {
    if (number != kNoPlannedFile) *SlotOf(plan, plan->stamps[number]) = number;
  }
}

}  // namespace

FileOrder OrderAlone(const ColorUseCount& counts, std::size_t entry_count, const KeptSlots& kept) {
  FileOrder order;
  order.order = UsageOrder(counts, entry_count, kept);
  order.counts = counts;
  return order;
}

PlannedFile PlanFile(SetPlan* plan, const ScannedFile& scanned) {
  PlannedFile planned;
  const std::size_t number = plan->stamps.size();
  MakeRoom(plan);
  std::size_t* slot = SlotOf(plan, scanned.stamp);
  plan->stamps.push_back(scanned.stamp);
  if (*slot == kNoPlannedFile) {
    ++plan->files_held;
  } else if (plan->stamps[*slot] == scanned.stamp) {
    planned.same_as = *slot;
    return planned;
  }
  // A file planned for the first time, or another version of one planned
  // before: that is counted as a file of its own, and the earlier one will
  // be found changed at its rewrite.
  *slot = number;
  planned.group = CatalogPalette(&plan->catalog, PaletteOfScan(scanned));
  return planned;
}

const FileStamp& PlannedStamp(const SetPlan& plan, std::size_t number) { return plan.stamps[number]; }

ScannedPalette PaletteOfScan(const ScannedFile& scanned) {
  ScannedPalette palette;
  palette.entry_size = scanned.layout.entry_size;
  palette.entry_count = scanned.layout.entry_count;
  palette.entries = scanned.palette.data();
  palette.counts = &scanned.counts;
  return palette;
}


