#include "palette/palette_order.h"

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"

namespace {

// Runs the in-memory reorder on a fixed-layout file and returns the result.
Bytes Ordered(Bytes file) {
  BitmapLayout layout;
  EXPECT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), 0);
  EXPECT_EQ(OrderPaletteByUse(file.data(), layout), 0);
  return file;
}

Bytes Entry(const Bytes& file, int slot) {
  return Bytes(file.begin() + 54 + 4 * slot, file.begin() + 58 + 4 * slot);
}

FixtureSpec Picture(int width, int height, Bytes pixels) {
  FixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pixels = std::move(pixels);
  return spec;
}

TEST(OrderPaletteByUseTest, MatchesExchangeSortOnRandomPictures) {
  std::mt19937 rng(20261222);
  const int heights[] = {0, 1, 2, 3, 7, -1, -4};
  for (int width = 0; width <= 9; ++width) {
    for (int height : heights) {
      for (int round = 0; round < 8; ++round) {
        const Bytes file = MakeFixedBitmap(RandomFixture(rng, width, height));
        ASSERT_EQ(Ordered(file), ExchangeSorted(file)) << width << "x" << height << " round " << round;
      }
    }
  }
  for (int round = 0; round < 20; ++round) {
    const int width = 1 + static_cast<int>(rng() % 67);
    const int height = 1 + static_cast<int>(rng() % 31);
    const Bytes file = MakeFixedBitmap(RandomFixture(rng, width, height));
    ASSERT_EQ(Ordered(file), ExchangeSorted(file)) << width << "x" << height;
  }
}

TEST(OrderPaletteByUseTest, WorkedExample) {
  // Index 0 used twice, 2 and 3 seven times each, nothing else.
  Bytes pixels = {0, 0, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};
  const Bytes before = MakeFixedBitmap(Picture(4, 4, pixels));
  const Bytes after = Ordered(before);
  EXPECT_EQ(Entry(after, 0), Entry(before, 2));
  EXPECT_EQ(Entry(after, 1), Entry(before, 3));
  EXPECT_EQ(Entry(after, 2), Entry(before, 0));
  for (int slot = 3; slot < 256; ++slot) EXPECT_EQ(Entry(after, slot), Bytes(4, 0)) << slot;
  EXPECT_EQ(Bytes(after.begin() + 1078, after.end()),
            (Bytes{2, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(OrderPaletteByUseTest, SingleColourPictures) {
  struct Case {
    int width, height;
    std::uint8_t index;
  };
  for (const Case& c : {Case{3, 2, 5}, Case{1, 1, 200}, Case{4, -3, 255}}) {
    const Bytes before = MakeFixedBitmap(Picture(c.width, c.height, Bytes(c.width * std::abs(c.height), c.index)));
    const Bytes after = Ordered(before);
    EXPECT_EQ(Entry(after, 0), Entry(before, c.index));
    for (int slot = 1; slot < 256; ++slot) ASSERT_EQ(Entry(after, slot), Bytes(4, 0)) << slot;
    for (int r = 0; r < std::abs(c.height); ++r)
      for (int x = 0; x < c.width; ++x) EXPECT_EQ(after[1078 + r * ((c.width + 3) / 4 * 4) + x], 0);
  }
}

TEST(OrderPaletteByUseTest, TiesKeepTheirOrder) {
  const Bytes before = MakeFixedBitmap(Picture(4, 1, {7, 3, 3, 7}));
  const Bytes after = Ordered(before);
  EXPECT_EQ(Entry(after, 0), Entry(before, 3));
  EXPECT_EQ(Entry(after, 1), Entry(before, 7));
  EXPECT_EQ(Bytes(after.begin() + 1078, after.end()), (Bytes{1, 0, 0, 1}));
}

TEST(OrderPaletteByUseTest, OrderedPaletteStaysByteForByte) {
  // Every index used, index i by 256 - i pixels: already in order.
  Bytes pixels;
  for (int i = 0; i < 256; ++i) pixels.insert(pixels.end(), 256 - i, static_cast<std::uint8_t>(i));
  const Bytes before = MakeFixedBitmap(Picture(static_cast<int>(pixels.size()), 1, pixels));
  EXPECT_EQ(Ordered(before), before);
}

TEST(OrderPaletteByUseTest, SecondRunChangesNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const Bytes once = Ordered(MakeFixedBitmap(RandomFixture(rng, 1 + round % 9, 1 + round % 5)));
    EXPECT_EQ(Ordered(once), once);
  }
}

TEST(OrderPaletteByUseTest, EmptyPictureClearsThePalette) {
  for (const FixtureSpec& spec : {Picture(0, 5, {}), Picture(6, 0, {})}) {
    const Bytes after = Ordered(MakeFixedBitmap(spec));
    EXPECT_EQ(Bytes(after.begin() + 54, after.begin() + 1078), Bytes(1024, 0));
  }
}

TEST(OrderPaletteByUseTest, IndexPastAShortPaletteIsRefused) {
  Bytes file = MakeFixedBitmap(Picture(2, 1, {1, 9}));
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), 0);
  layout.entry_count = 4;
  const Bytes before = file;
  EXPECT_EQ(OrderPaletteByUse(file.data(), layout), -1);
  EXPECT_EQ(file, before);
}

TEST(UsageOrderTest, StableDescendingWithinTheEntryCount) {
  ColorUseCount counts{};
  counts[1] = 5;
  counts[2] = 9;
  counts[3] = 5;
  counts[6] = 100;  // outside the first five entries: stays in place
  const SlotTable order = UsageOrder(counts, 5);
  EXPECT_EQ((std::vector<int>(order.begin(), order.begin() + 7)), (std::vector<int>{2, 1, 3, 0, 4, 5, 6}));
}

}  // namespace
