#include "palette/slot_counts.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts read back as given, and sums as added, through every width: a
// sum that outgrows its width widens all the slots, the others keep their
// counts, and a slot that had none gets its sum.
TEST(SlotCountsTest, KeepsEveryCountThroughWidening) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> first, added;
    std::uint8_t width;  // after the addition
  };
  const std::vector<Case> cases = {
      {"one byte each", {0, 1, 255}, {0, 0, 0}, 1},
      {"a slot that had none", {0, 1, 0}, {4, 0, 0}, 1},
      {"a sum past a byte", {255, 7, 0}, {1, 0, 0}, 2},
      {"a sum past two bytes", {0xffff, 3, 9}, {0, 0xffff, 1}, 4},
      {"a sum past four bytes", {0xffffffffu, 1, 2}, {1, 0, 0}, 8},
      {"eight bytes to begin with", {std::uint64_t{1} << 40, 5, 0}, {3, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotCounts counts;
    AssignCounts(&counts, c.first.data(), c.first.size());
    ASSERT_EQ(counts.Size(), c.first.size());
    for (std::size_t x = 0; x < c.first.size(); ++x) EXPECT_EQ(counts[x], c.first[x]) << x;
    AddCounts(&counts, c.added.data(), c.added.size());
    EXPECT_EQ(counts.width, c.width);
    for (std::size_t x = 0; x < c.first.size(); ++x) EXPECT_EQ(counts[x], c.first[x] + c.added[x]) << x;
    EXPECT_EQ(counts[c.first.size()], 0u);  // past the slots
  }
}

// Small counts take a byte each, and only the slots used take any:
// 256 slots of counts below 256 take 256 bytes, 8 of them used 8 bytes
// (past a word of the used slots, and the last slot too); cleared, none.
TEST(SlotCountsTest, HoldsOneByteForEachSmallCountUsed) {
  const std::vector<std::uint64_t> small(256, 200);
  SlotCounts counts;
  AssignCounts(&counts, small.data(), small.size());
  EXPECT_EQ(CountsBytes(counts), 256u);
  std::vector<std::uint64_t> few(256, 0);
  for (const std::size_t x : {0, 63, 64, 100, 128, 200, 254, 255}) few[x] = x / 2 + 1;
  AssignCounts(&counts, few.data(), few.size());
  EXPECT_EQ(CountsBytes(counts), 8u);
  for (std::size_t x = 0; x < 256; ++x) EXPECT_EQ(counts[x], few[x]) << x;
  ClearCounts(&counts);
  EXPECT_EQ(counts.Size(), 0u);
  EXPECT_EQ(CountsBytes(counts), 0u);
}

}  // namespace
