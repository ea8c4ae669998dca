#include "palette/flat_table.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every key added is found with its value after the table grew many
// times, a key added twice yields both values, and keys that differ only
// in the lowest bit are one.
TEST(FlatTableTest, FindsWhatWasAddedThroughGrowth) {
  FlatTable table;
  EXPECT_EQ(Find(&table, 42), nullptr);
  for (std::uint64_t k = 0; k < 5000; ++k) Add(&table, k * 0x9e3779b97f4a7c15u + 2, k);
  for (std::uint64_t k = 0; k < 5000; ++k) {
    const std::size_t* value = Find(&table, k * 0x9e3779b97f4a7c15u + 2);
    ASSERT_NE(value, nullptr) << k;
    EXPECT_EQ(*value, k);
  }
  EXPECT_EQ(table.used, 5000u);
  Add(&table, 7, 1);
  Add(&table, 6, 2);  // 6 and 7 are one key
  std::vector<std::size_t> seen;
  ForEachValue(table, 7, [&](std::size_t v) {
    seen.push_back(v);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
  seen.clear();
  ForEachValue(table, 7, [&](std::size_t v) {
    seen.push_back(v);
    return true;
  });
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_GE(TableBytes(table), table.used * (sizeof(std::uint64_t) + sizeof(std::size_t)));
}

}  // namespace
