#include "run/shared_sets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A group of 3-byte entries, each named by one letter ('.' for a cleared
// entry, all zero bytes), with the use of each slot.
PaletteGroup Group(const std::string& entries, std::vector<std::uint64_t> use) {
  PaletteGroup group;
  group.entry_size = 3;
  group.entry_count = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t b = 0; b < 3; ++b) group.palette[i * 3 + b] = entries[i] == '.' ? 0 : static_cast<std::uint8_t>(entries[i]);
    group.counts[i] = use[i];
  }
  return group;
}

std::vector<std::size_t> SetsOf(const std::vector<PaletteGroup>& groups) {
  std::vector<std::size_t> sets;
  for (const PaletteGroup& group : groups) sets.push_back(group.set);
  return sets;
}

TEST(FormPaletteSetsTest, WhichGroupsJoin) {
  struct Case {
    const char* what;
    std::vector<PaletteGroup> groups;
    std::vector<int> kept;
    std::vector<std::size_t> sets;
  };
  const std::vector<Case> cases = {
      {"the same entries in another order", {Group("rgbk", {1, 2, 0, 3}), Group("kgrb", {4, 0, 1, 0})}, {}, {0, 0}},
      // What a run stopped midway leaves: files rewritten in the set's order
      // with the unused entries cleared, and files not yet rewritten.
      {"a palette sorted with its unused entries cleared",
       {Group("rgbk", {5, 0, 2, 7}), Group("krb.", {3, 1, 1, 0})}, {}, {0, 0}},
      {"the same, the sorted one met first", {Group("krb.", {3, 1, 1, 0}), Group("rgbk", {5, 0, 2, 7})}, {}, {0, 0}},
      {"an entry used by one group that the other lacks", {Group("rgbk", {1, 1, 1, 1}), Group("rgbw", {0, 0, 0, 1})},
       {}, {0, 1}},
      {"an entry that the set uses and the group lacks", {Group("rgbk", {1, 1, 1, 1}), Group("rgbw", {1, 0, 0, 0})},
       {}, {0, 1}},
      {"differences only where no file looks are one set", {Group("rgbk", {1, 0, 0, 0}), Group("rgbw", {1, 0, 0, 0})},
       {}, {0, 0}},
      // The second group joins with x where the first holds b; no group may
      // then use b there, which the second group's files would show as x.
      {"a slot the set left unsettled",
       {Group("rgb", {1, 0, 0}), Group("rgx", {1, 0, 0}), Group("brg", {1, 1, 0})}, {}, {0, 0, 1}},
      {"another number of entries", {Group("rgb", {1, 1, 1}), Group("rgbk", {1, 1, 1, 0})}, {}, {0, 1}},
      {"a kept slot must not move", {Group("rgbk", {1, 1, 1, 1}), Group("grbk", {1, 1, 1, 1})}, {0}, {0, 1}},
      {"a kept slot must hold the same entry, used or not", {Group("rgbk", {1, 1, 0, 1}), Group("rgwk", {1, 1, 0, 1})},
       {2}, {0, 1}},
      {"the other slots may move around kept ones", {Group("rgbk", {1, 1, 1, 1}), Group("rbgk", {1, 1, 1, 1})},
       {0, 3}, {0, 0}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    KeptSlots kept;
    for (int slot : c.kept) kept.set(slot);
    const std::vector<PaletteSet> sets = FormPaletteSets(&c.groups, kept);
    EXPECT_EQ(SetsOf(c.groups), c.sets);
    // Every group's slots map one to one onto the set's, each used slot
    // onto one with its entry, kept slots onto themselves.
    for (const PaletteGroup& group : c.groups) {
      const PaletteSet& set = sets[group.set];
      const PaletteGroup& first = c.groups[set.first_group];
      std::vector<bool> hit(group.entry_count);
      for (std::size_t x = 0; x < group.entry_count; ++x) {
        const std::size_t t = group.to_set[x];
        ASSERT_LT(t, group.entry_count);
        EXPECT_FALSE(hit[t]) << "slot " << t << " taken twice";
        hit[t] = true;
        if (kept[x]) {
          EXPECT_EQ(t, x);
        }
        if (group.counts[x] != 0 || set.counts[t] != 0) {
          EXPECT_EQ(group.palette[x * 3], first.palette[t * 3]) << "slot " << x;
        }
      }
    }
  }
}

TEST(FormPaletteSetsTest, CountsAddUpInTheFirstGroupsSlots) {
  std::vector<PaletteGroup> groups = {Group("rgbk", {5, 0, 2, 7}), Group("krb.", {3, 1, 1, 0})};
  const std::vector<PaletteSet> sets = FormPaletteSets(&groups, {});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].counts[0], 6u);  // r
  EXPECT_EQ(sets[0].counts[1], 0u);  // g
  EXPECT_EQ(sets[0].counts[2], 3u);  // b
  EXPECT_EQ(sets[0].counts[3], 10u);  // k
  // In the set's order, k r b g: the sorted group's slots are in order.
  const PaletteOrder order = UsageOrder(sets[0].counts, 4);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{3, 0, 2, 1}));
  for (std::size_t slot = 0; slot < 3; ++slot) EXPECT_EQ(groups[1].to_set[slot], order[slot]);
}

}  // namespace
