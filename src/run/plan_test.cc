#include "run/plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A scanned file of 3-byte entries, each named by one letter ('.' for a
// cleared entry, all zero bytes), with the use of each slot.
ScannedFile Scanned(const std::string& entries, std::vector<std::uint64_t> use, std::uint64_t inode) {
  ScannedFile scanned;
  scanned.stamp.file = inode;
  scanned.layout.entry_size = 3;
  scanned.layout.entry_count = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t b = 0; b < 3; ++b) {
      scanned.palette[i * 3 + b] = entries[i] == '.' ? 0 : static_cast<std::uint8_t>(entries[i]);
    }
    scanned.counts[i] = use[i];
  }
  return scanned;
}

// The palette file gets from order: its entries in their new slots, those
// no file of its set uses cleared.
std::string NewPalette(const ScannedFile& file, const PaletteOrder& order, const ColorUseCount& counts,
                       const KeptSlots& kept) {
  std::string palette;
  for (std::size_t slot = 0; slot < file.layout.entry_count; ++slot) {
    const std::size_t old = order[slot];
    palette += counts[old] == 0 && !kept[slot] ? '.' : (file.palette[old * 3] == 0 ? '.' : char(file.palette[old * 3]));
  }
  return palette;
}

TEST(PlanTest, WhichFilesShareASet) {
  struct Case {
    const char* what;
    std::vector<ScannedFile> files;
    std::vector<int> kept;
    std::vector<std::size_t> sets;  // each file's set, 0 for alone
  };
  const std::vector<Case> cases = {
      {"the same entries in another order", {Scanned("rgbk", {1, 2, 0, 3}, 1), Scanned("kgrb", {4, 0, 1, 0}, 2)}, {},
       {1, 1}},
      // What a run stopped midway leaves: files rewritten in the set's order
      // with the unused entries cleared, and files not yet rewritten.
      {"a palette sorted with its unused entries cleared",
       {Scanned("rgbk", {5, 0, 2, 7}, 1), Scanned("krb.", {3, 1, 1, 0}, 2)}, {}, {1, 1}},
      {"the same, the sorted one met first", {Scanned("krb.", {3, 1, 1, 0}, 1), Scanned("rgbk", {5, 0, 2, 7}, 2)}, {},
       {1, 1}},
      {"an entry used by one file that the other lacks",
       {Scanned("rgbk", {1, 1, 1, 1}, 1), Scanned("rgbw", {0, 0, 0, 1}, 2)}, {}, {0, 0}},
      {"an entry that the set uses and the file lacks",
       {Scanned("rgbk", {1, 1, 1, 1}, 1), Scanned("rgbw", {1, 0, 0, 0}, 2)}, {}, {0, 0}},
      {"differences only where no file looks are one set",
       {Scanned("rgbk", {1, 0, 0, 0}, 1), Scanned("rgbw", {1, 0, 0, 0}, 2)}, {}, {1, 1}},
      // The second file joins with x where the first holds b; no file may
      // then use b there, which the second file's pixels would show as x.
      {"a slot the set left unsettled",
       {Scanned("rgb", {1, 0, 0}, 1), Scanned("rgx", {1, 0, 0}, 2), Scanned("brg", {1, 1, 0}, 3)}, {}, {1, 1, 0}},
      {"another number of entries", {Scanned("rgb", {1, 1, 1}, 1), Scanned("rgbk", {1, 1, 1, 0}, 2)}, {}, {0, 0}},
      {"a kept slot must not move", {Scanned("rgbk", {1, 1, 1, 1}, 1), Scanned("grbk", {1, 1, 1, 1}, 2)}, {0},
       {0, 0}},
      {"a kept slot must hold the same entry, used or not",
       {Scanned("rgbk", {1, 1, 0, 1}, 1), Scanned("rgwk", {1, 1, 0, 1}, 2)}, {2}, {0, 0}},
      {"the other slots may move around kept ones",
       {Scanned("rgbk", {1, 1, 1, 1}, 1), Scanned("rbgk", {1, 1, 1, 1}, 2)}, {0, 3}, {1, 1}},
      {"identical palettes, and a second set after a file alone",
       {Scanned("rgb", {1, 0, 2}, 1), Scanned("xyz", {1, 1, 1}, 2), Scanned("rgb", {0, 3, 0}, 3),
        Scanned("xyz", {2, 0, 0}, 4), Scanned("uvw", {1, 1, 1}, 5)},
       {}, {1, 2, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptSlots kept;
    for (int slot : c.kept) kept.set(slot);
    SetPlan plan(kept);
    std::vector<std::size_t> groups;
    for (const ScannedFile& file : c.files) {
      const PlannedFile planned = PlanFile(&plan, file);
      EXPECT_EQ(planned.same_as, kNotPlannedBefore);
      groups.push_back(planned.group);
    }
    EXPECT_TRUE(GroupsToRefill(plan.catalog).empty());
    FormSets(&plan.catalog);
    // The files of one set end with one palette; kept slots keep their
    // entries.
    std::vector<std::string> palette_of_set(c.files.size() + 1);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const GroupOrder order = OrderForGroup(plan.catalog, groups[i]);
      EXPECT_EQ(order.alone ? 0 : order.set, c.sets[i]);
      if (order.alone) continue;
      const std::string palette = NewPalette(c.files[i], order.order, order.counts, kept);
      for (int slot : c.kept) EXPECT_EQ(order.order[slot], slot);
      if (palette_of_set[order.set].empty()) palette_of_set[order.set] = palette;
      EXPECT_EQ(palette, palette_of_set[order.set]);
    }
  }
}

TEST(PlanTest, UseAddsUpAndASortedFileStaysInOrder) {
  SetPlan plan({});
  const std::size_t first = PlanFile(&plan, Scanned("rgbk", {5, 0, 2, 7}, 1)).group;
  const std::size_t sorted = PlanFile(&plan, Scanned("krb.", {3, 1, 1, 0}, 2)).group;
  FormSets(&plan.catalog);
  // Over both: k 10, r 6, b 3, g 0.
  const GroupOrder order = OrderForGroup(plan.catalog, first);
  EXPECT_EQ(std::vector<int>(order.order.begin(), order.order.begin() + 4), (std::vector<int>{3, 0, 2, 1}));
  // Only g, which no file uses, is cleared.
  for (std::size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(order.counts[slot] == 0, slot == 1) << slot;
  const GroupOrder in_order = OrderForGroup(plan.catalog, sorted);
  for (std::size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(in_order.order[slot], slot);
  EXPECT_EQ(SummarizeCatalog(plan.catalog).sets, 1u);
}

TEST(PlanTest, AFileNamedAgainIsCountedOnce) {
  SetPlan plan({});
  const ScannedFile file = Scanned("rgb", {1, 2, 3}, 7);
  EXPECT_EQ(PlanFile(&plan, file).same_as, kNotPlannedBefore);
  EXPECT_EQ(PlanFile(&plan, file).same_as, 0u);
  // The same file in another version counts as a file of its own.
  ScannedFile changed = file;
  changed.stamp.modified = 1;
  EXPECT_EQ(PlanFile(&plan, changed).same_as, kNotPlannedBefore);
  FormSets(&plan.catalog);
  EXPECT_EQ(SummarizeCatalog(plan.catalog).sets, 1u);
}

TEST(PlanTest, AloneFollowsTheFilesOwnUse) {
  const FileOrder order = OrderAlone(ColorUseCount{1, 5, 0, 3}, 4, {});
  EXPECT_EQ(std::vector<int>(order.order.begin(), order.order.begin() + 4), (std::vector<int>{1, 3, 0, 2}));
}

}  // namespace
