#include "run/plan.h"

namespace {

ScannedPalette PaletteOf(const ScannedFile& scanned) {
  ScannedPalette palette;
  palette.entry_size = scanned.layout.entry_size;
  palette.entry_count = scanned.layout.entry_count;
  palette.entries = scanned.palette.data();
  palette.counts = &scanned.counts;
  return palette;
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
  const std::size_t number = plan->planned++;
  const auto [found, first_time] =
      plan->file_of.try_emplace({scanned.stamp.volume, scanned.stamp.file}, number, scanned.stamp);
  if (!first_time) {
    if (found->second.second == scanned.stamp) {
      planned.same_as = found->second.first;
      return planned;
    }
    // Another version of a file planned before: it is counted as a file of
    // its own, and the earlier one will be found changed at its rewrite.
    found->second = {number, scanned.stamp};
  }
  planned.group = CatalogPalette(&plan->catalog, PaletteOf(scanned), plan->kept);
  return planned;
}

std::vector<std::size_t> GroupsToScanAgain(const SetPlan& plan) { return GroupsToRefill(plan.catalog); }

void RefillPlan(SetPlan* plan, std::size_t group, const ScannedFile& scanned) {
  RefillGroup(&plan->catalog, group, PaletteOf(scanned));
}

void FormPlannedSets(SetPlan* plan) { FormSets(&plan->catalog, plan->kept); }

GroupOrder PlannedOrder(const SetPlan& plan, std::size_t group) {
  return OrderForGroup(plan.catalog, group, plan.kept);
}
