#include "palette/palette_order.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "palette/test_task_runner.h"
#include "testing/bitmap_fixture.h"
#include "testing/bmp_picture.h"

namespace {

// Runs the in-memory reorder on a fixed-layout file and returns the result.
Bytes Ordered(Bytes file) {
  BitmapLayout layout;
  EXPECT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  EXPECT_EQ(SortBitmapInMemory(file.data(), layout), 0);
  return file;
}

Bytes Entry(const Bytes& file, int slot) {
  return Bytes(file.begin() + 54 + 4 * slot, file.begin() + 58 + 4 * slot);
}

FixtureShape Picture(int width, int height, Bytes pixels) {
  FixtureShape fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.pixels = std::move(pixels);
  return fixture;
}

TEST(SortBitmapInMemoryTest, MatchesExchangeSortOnRandomPictures) {
  std::mt19937 rng(20261222);
  const int heights[] = {1, 2, 3, 7, -1, -4};
  for (int width = 1; width <= 9; ++width) {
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

// The pixel indices of a fixed-layout file as stored, row padding left out.
Bytes PixelIndices(const Bytes& file, int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  Bytes indices;
  for (std::size_t row = 0; row < static_cast<std::size_t>(std::abs(height)); ++row) {
    const auto start = file.begin() + 1078 + static_cast<std::ptrdiff_t>(row * stride);
    indices.insert(indices.end(), start, start + width);
  }
  return indices;
}

// The row padding of a fixed-layout file, every row's in turn.
Bytes RowPaddingBytes(const Bytes& file, int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  Bytes padding;
  for (std::size_t row = 0; row < static_cast<std::size_t>(std::abs(height)); ++row) {
    const auto start = file.begin() + 1078 + static_cast<std::ptrdiff_t>(row * stride + width);
    padding.insert(padding.end(), start, start + static_cast<std::ptrdiff_t>(stride - width));
  }
  return padding;
}

struct SmallPictureCase {
  const char* what;
  int width, height;
  Bytes pixels;
  std::vector<int> kept;     // slots kept in place
  std::vector<int> entries;  // for each slot from 0, the slot its entry came
                             // from, -1 for zero bytes; every further slot
                             // holds zero bytes
  Bytes after;               // the pixel indices after, as stored
};

TEST(SortBitmapInMemoryTest, SmallPicturesTakeTheirEntriesInOrderOfUse) {
  const SmallPictureCase cases[] = {
      // Index 0 used twice, 2 and 3 seven times each, nothing else.
      {"worked example",
       4, 4, {0, 0, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3}, {}, {2, 3, 0},
       {2, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
      {"single colour 5, rows padded", 3, 2, Bytes(6, 5), {}, {5}, Bytes(6, 0)},
      {"single colour 200, one pixel", 1, 1, Bytes(1, 200), {}, {200}, Bytes(1, 0)},
      {"single colour 255, top-down", 4, -3, Bytes(12, 255), {}, {255}, Bytes(12, 0)},
      {"ties keep their order", 4, 1, {7, 3, 3, 7}, {}, {3, 7}, {1, 0, 0, 1}},
      // Pixels 2 2 1 0: kept slot 3 is unused, slot 4 unused and not kept.
      {"a kept slot is never cleared", 4, 1, {2, 2, 1, 0}, {3}, {2, 0, 1, 3}, {0, 0, 2, 1}},
  };
  for (const SmallPictureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = MakeFixedBitmap(Picture(c.width, c.height, c.pixels));
    Bytes after = before;
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapLayout(after.data(), after.size(), &layout), Refusal::kNone);
    KeptSlots kept;
    for (int slot : c.kept) kept.set(slot);
    bool changed = false;
    ASSERT_EQ(SortBitmapInMemory(after.data(), layout, &changed, {}, kept), 0);
    EXPECT_TRUE(changed);  // each of these pictures is out of order
    for (int slot = 0; slot < 256; ++slot) {
      const int from = slot < static_cast<int>(c.entries.size()) ? c.entries[slot] : -1;
      EXPECT_EQ(Entry(after, slot), from < 0 ? Bytes(4, 0) : Entry(before, from)) << "slot " << slot;
    }
    EXPECT_EQ(PixelIndices(after, c.width, c.height), c.after);
    // The headers and the row padding stay as they were.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 54), Bytes(before.begin(), before.begin() + 54));
    EXPECT_EQ(RowPaddingBytes(after, c.width, c.height), RowPaddingBytes(before, c.width, c.height));
    EXPECT_EQ(after.size(), before.size());
  }
}

TEST(SortBitmapInMemoryTest, OrderedPaletteStaysByteForByte) {
  // Every index used, index i by 256 - i pixels: already in order.
  Bytes pixels;
  for (int i = 0; i < 256; ++i) pixels.insert(pixels.end(), 256 - i, static_cast<std::uint8_t>(i));
  const Bytes before = MakeFixedBitmap(Picture(static_cast<int>(pixels.size()), 1, pixels));
  EXPECT_EQ(Ordered(before), before);
}

TEST(SortBitmapInMemoryTest, SecondRunChangesNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const Bytes once = Ordered(MakeFixedBitmap(RandomFixture(rng, 1 + round % 9, 1 + round % 5)));
    EXPECT_EQ(Ordered(once), once);
  }
}

// A picture of no pixels has nothing to sort its palette by: its header is
// damaged, and the file is left alone.
TEST(SortBitmapInMemoryTest, EmptyPictureIsRefused) {
  for (const FixtureShape& fixture : {Picture(0, 5, {}), Picture(6, 0, {})}) {
    const Bytes file = MakeFixedBitmap(fixture);
    BitmapLayout layout;
    EXPECT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kDamaged);
  }
}

// A pixel that names an entry the palette does not have: the file is left
// untouched.
TEST(SortBitmapInMemoryTest, IndexPastThePaletteIsRefused) {
  struct Case {
    const char* what;
    Bytes file;
    std::size_t entry_count;  // in place of the file's own, when not 0
  };
  const Case cases[] = {
      {"index 9 past a short palette of 4", MakeFixedBitmap(Picture(2, 1, {1, 9})), 4},
      {"index 2 past the file's 2 entries",
       MakeBitmap(Picture(2, 1, {1, 2}), {.header_size = 40, .colors_used = 2, .entries = 2}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.file;
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
    if (c.entry_count != 0) layout.entry_count = c.entry_count;
    EXPECT_TRUE(UsesIndexPastPalette(CountColorUse(file.data(), layout), layout.entry_count));
    const Bytes before = file;
    EXPECT_EQ(SortBitmapInMemory(file.data(), layout), -1);
    EXPECT_EQ(file, before);
  }
}

TEST(SortBitmapInMemoryTest, EveryLayoutKeepsItsPicture) {
  const LayoutShape layouts[] = {
      {.header_size = 40, .colors_used = 2, .entries = 2},
      {.header_size = 40, .colors_used = 17, .entries = 17, .gap = 3},
      {.header_size = 124, .colors_used = 200, .entries = 200},
      {.header_size = 108, .colors_used = 0, .entries = 256},
      {.header_size = 64, .colors_used = 16, .entries = 16},
      {.header_size = 12, .entries = 256},
      {.header_size = 12, .entries = 20, .gap = 2},
      {.header_size = 40, .colors_used = 300, .entries = 300},
      {.header_size = 40, .colors_used = 16, .entries = 16, .compression = 1},
      {.header_size = 124, .colors_used = 0, .entries = 256, .compression = 1},
  };
  std::mt19937 rng(99);
  for (const LayoutShape& base : layouts) {
    for (int round = 0; round < 10; ++round) {
      FixtureShape picture;
      picture.width = 1 + static_cast<int>(rng() % 40);
      picture.height = 1 + static_cast<int>(rng() % 6);
      if (base.header_size != 12 && base.compression == 0 && round % 2) picture.height = -picture.height;
      const std::size_t colors = std::min<std::size_t>(base.entries, 256);
      std::vector<std::uint8_t> used(1 + rng() % 6);
      for (auto& c : used) c = static_cast<std::uint8_t>(rng() % colors);
      for (int i = 0; i < picture.width * std::abs(picture.height); ++i) {
        // Runs of one colour, so that RLE8 has encoded runs to count.
        const std::uint8_t c = (i > 0 && rng() % 3) ? picture.pixels.back() : used[rng() % used.size()];
        picture.pixels.push_back(c);
      }
      picture.padding = static_cast<std::uint8_t>(rng());
      picture.trailer = {1, 2, 3};
      LayoutShape layout = base;
      if (layout.compression == 1) layout.rle = EncodeRle8(picture);
      Bytes file = MakeBitmap(picture, layout);
      const auto before = DecodePicture(file);
      ASSERT_TRUE(before) << layout.header_size;

      BitmapLayout found;
      ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &found), Refusal::kNone) << layout.header_size;
      const Bytes original = file;
      ASSERT_EQ(SortBitmapInMemory(file.data(), found), 0);
      const auto after = DecodePicture(file);
      ASSERT_TRUE(after);
      SCOPED_TRACE(testing::Message() << "header " << layout.header_size << ", " << layout.entries << " entries, "
                                      << picture.width << "x" << picture.height);
      EXPECT_EQ(SamePictureProblem(*before, *after), "");
      EXPECT_EQ(PaletteOrderProblem(*after), "");
      EXPECT_EQ(file.size(), original.size());
      // Headers, the gap, entries past 256 and the trailer stay as they were.
      const std::size_t palette_end = found.palette_offset + found.entry_count * found.entry_size;
      EXPECT_EQ(Bytes(file.begin(), file.begin() + found.palette_offset),
                Bytes(original.begin(), original.begin() + found.palette_offset));
      EXPECT_EQ(Bytes(file.begin() + palette_end, file.begin() + found.pixel_offset),
                Bytes(original.begin() + palette_end, original.begin() + found.pixel_offset));
      EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{1, 2, 3}));
      // A second run finds nothing to change.
      const Bytes once = file;
      ASSERT_EQ(SortBitmapInMemory(file.data(), found), 0);
      EXPECT_EQ(file, once);
    }
  }
}

// Every depth in every header kind, in rows (bottom-up and top-down) and in
// the run-length coding of its depth: the result is exactly the file a
// plain reference gives, the picture written anew with every pixel through
// the new order (the encoders make the same runs of a picture renumbered
// one to one) and the palette in order of use. So the headers, the row
// padding, the pad bits past a row's last pixel, the unused half of an RLE4
// byte, entries past 2^bits and the trailer all keep their bits.
TEST(SortBitmapInMemoryTest, EveryDepthLayoutAndCodingGivesThePlainResult) {
  struct Layout {
    const char* what;
    LayoutShape layout;  // entries 0: 2^bits of them
    bool top_down;
  };
  const Layout layouts[] = {
      {"40-byte header", {.header_size = 40}, false},
      {"40-byte header, top-down", {.header_size = 40}, true},
      {"OS/2 1.x core header", {.header_size = 12}, false},
      {"OS/2 2.x header", {.header_size = 64}, false},
      {"124-byte header, gap", {.header_size = 124, .gap = 5}, false},
      {"124-byte header, top-down", {.header_size = 124}, true},
      {"short palette", {.header_size = 40, .colors_used = 3, .entries = 3}, false},
      {"entries past 2^bits", {.header_size = 108, .colors_used = 300, .entries = 300}, false},
  };
  std::mt19937 rng(30);
  for (const unsigned bits : {1u, 2u, 4u, 8u}) {
    for (const Layout& base : layouts) {
      for (const bool rle : {false, true}) {
        if (rle && (base.top_down || (bits != 4 && bits != 8) || base.layout.header_size == 12)) continue;
        for (int round = 0; round < 12; ++round) {
          LayoutShape layout = base.layout;
          layout.bits = bits;
          if (layout.entries == 256) layout.entries = std::size_t{1} << bits;
          const std::size_t colors = std::min<std::size_t>(layout.entries, std::size_t{1} << bits);
          FixtureShape picture;
          picture.width = 1 + static_cast<int>(rng() % 37);
          picture.height = (1 + static_cast<int>(rng() % 5)) * (base.top_down ? -1 : 1);
          for (int i = 0; i < picture.width * std::abs(picture.height); ++i) {
            // Runs of one colour and of two in turn, for the RLE codings.
            const std::size_t n = picture.pixels.size();
            const std::uint8_t c = n >= 2 && rng() % 3 ? picture.pixels[n - 2] : static_cast<std::uint8_t>(rng() % colors);
            picture.pixels.push_back(c);
          }
          picture.padding = static_cast<std::uint8_t>(rng() | 1);
          picture.trailer = {1, 2, 3};
          const std::uint8_t unused_half = static_cast<std::uint8_t>(rng() % 16);
          auto encode = [&](const FixtureShape& p) {
            LayoutShape with = layout;
            if (rle) {
              with.compression = bits == 4 ? 2 : 1;
              with.rle = bits == 4 ? EncodeRle4(p, unused_half) : EncodeRle8(p);
            }
            return MakeBitmap(p, with);
          };
          Bytes file = encode(picture);
          SCOPED_TRACE(testing::Message() << bits << " bits, " << base.what << (rle ? ", RLE" : ", rows") << ", "
                                          << picture.width << "x" << picture.height);

          // The reference: slots by descending use, ties in slot order.
          std::vector<std::uint64_t> count(colors);
          for (std::uint8_t p : picture.pixels) ++count[p];
          std::vector<std::size_t> order(colors);
          std::iota(order.begin(), order.end(), 0);
          std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return count[a] > count[b]; });
          std::vector<std::uint8_t> new_slot(colors);
          for (std::size_t slot = 0; slot < colors; ++slot) new_slot[order[slot]] = static_cast<std::uint8_t>(slot);
          FixtureShape renumbered = picture;
          for (std::uint8_t& p : renumbered.pixels) p = new_slot[p];
          Bytes want = encode(renumbered);
          const std::size_t entry = layout.header_size == 12 ? 3 : 4;
          const std::size_t palette = 14 + layout.header_size;
          for (std::size_t slot = 0; slot < colors; ++slot) {
            for (std::size_t k = 0; k < entry; ++k) {
              want[palette + slot * entry + k] = count[order[slot]] == 0 ? 0 : file[palette + order[slot] * entry + k];
            }
          }

          BitmapLayout found;
          ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &found), Refusal::kNone);
          EXPECT_EQ(found.bits, bits);
          EXPECT_EQ(found.entry_count, colors);
          const auto before = DecodePicture(file);
          ASSERT_TRUE(before);
          ASSERT_EQ(SortBitmapInMemory(file.data(), found), 0);
          EXPECT_EQ(file, want);
          const auto after = DecodePicture(file);
          ASSERT_TRUE(after);
          EXPECT_EQ(SamePictureProblem(*before, *after), "");
          EXPECT_EQ(PaletteOrderProblem(*after), "");
          const Bytes once = file;
          ASSERT_EQ(SortBitmapInMemory(file.data(), found), 0);
          EXPECT_EQ(file, once);
        }
      }
    }
  }
}

// Below 8 bits, the kernels see only the indices a depth can hold: a
// 16-entry palette of a 4-bit file names no slot past 15, and a 2-entry
// 1-bit one none past 1.
TEST(SortBitmapInMemoryTest, LowDepthIndicesStayWithinTheirDepth) {
  for (const unsigned bits : {1u, 2u, 4u}) {
    FixtureShape picture = Picture(7, 2, {});
    const std::size_t colors = std::size_t{1} << bits;
    for (int i = 0; i < 14; ++i) picture.pixels.push_back(static_cast<std::uint8_t>((colors - 1) - i % colors));
    Bytes file = MakeBitmap(picture, {.header_size = 40, .entries = colors, .bits = bits});
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
    const ColorUseCount counts = CountColorUse(file.data(), layout);
    for (std::size_t i = colors; i < counts.size(); ++i) EXPECT_EQ(counts[i], 0u) << bits << " bits, index " << i;
    EXPECT_EQ(SortBitmapInMemory(file.data(), layout), 0);
    const auto after = DecodePicture(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(PaletteOrderProblem(*after), "") << bits << " bits";
  }
}

TEST(SortBitmapInMemoryTest, Rle8RunsCountAsTheirLength) {
  // Index 9 paints 5 pixels in two runs, index 5 three in one absolute run:
  // 9 comes first although it has fewer bytes in the stream.
  FixtureShape picture;
  picture.width = 4;
  picture.height = 2;
  Bytes file = MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .compression = 1,
                                    .rle = {4, 9, 0, 0, 0, 4, 5, 5, 5, 9, 0, 0, 0, 1}});
  const Bytes before = file;
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ASSERT_EQ(SortBitmapInMemory(file.data(), layout), 0);
  Bytes entries(before.begin() + 54 + 4 * 9, before.begin() + 54 + 4 * 10);
  entries.insert(entries.end(), before.begin() + 54 + 4 * 5, before.begin() + 54 + 4 * 6);
  EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62), entries);
  EXPECT_EQ(Bytes(file.begin() + layout.pixel_offset, file.end()), (Bytes{4, 0, 0, 0, 0, 4, 1, 1, 1, 0, 0, 0, 0, 1}));
}

TEST(SortBitmapInMemoryTest, Rle8PixelsInTheRowPaddingDoNotCount) {
  // 3 x 1 pixels, index 1 twice, then a run of two of index 2 of which one
  // lies in the row padding.
  FixtureShape picture;
  picture.width = 3;
  picture.height = 1;
  Bytes file = MakeBitmap(picture, {.header_size = 40, .colors_used = 8, .entries = 8, .compression = 1,
                                    .rle = {2, 1, 2, 2, 0, 0, 0, 1}});
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ColorUseCount counts = CountColorUse(file.data(), layout);
  EXPECT_EQ(counts[1], 2u);
  EXPECT_EQ(counts[2], 1u);

  // Index 7, past the three-entry palette, only in the padding: it stays.
  file = MakeBitmap(picture, {.header_size = 40, .colors_used = 3, .entries = 3, .compression = 1,
                              .rle = {1, 2, 2, 1, 1, 7, 0, 0, 0, 1}});
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ASSERT_EQ(SortBitmapInMemory(file.data(), layout), 0);
  EXPECT_EQ(Bytes(file.begin() + layout.pixel_offset, file.end()), (Bytes{1, 1, 2, 0, 1, 7, 0, 0, 0, 1}));
}

TEST(SortBitmapInMemoryTest, OsTwoEntriesMoveAsThreeBytes) {
  FixtureShape picture;
  picture.width = 2;
  picture.height = 1;
  picture.pixels = {200, 200};
  Bytes file = MakeBitmap(picture, {.header_size = 12, .entries = 256});
  const Bytes before = file;
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ASSERT_EQ(SortBitmapInMemory(file.data(), layout), 0);
  EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 29), Bytes(before.begin() + 26 + 600, before.begin() + 29 + 600));
  EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 794), Bytes(765, 0));
}

// Pictures large enough to be shared out among threads, in rows of odd
// widths with padding, give the counts and the bytes of one plain pass.
TEST(SortBitmapInMemoryTest, LargePicturesOnThreadsMatchOnePlainPass) {
  std::mt19937 rng(7);
  for (const int width : {2047, 4096}) {
    SCOPED_TRACE(width);
    FixtureShape fixture = Picture(width, 2101, Bytes(static_cast<std::size_t>(width) * 2101));
    std::geometric_distribution<int> skewed(0.05);
    for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(std::min(skewed(rng), 255));
    fixture.padding = 0xa5;
    const Bytes file = MakeFixedBitmap(fixture);
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
    Bytes plain = file;
    ASSERT_EQ(SortBitmapInMemory(plain.data(), layout), 0);
    ASSERT_NE(plain, file);

    const TaskRunner threads = ThreadedTestRunner(8);
    const std::size_t calls = ThreadedTestRunnerCalls();
    EXPECT_EQ(CountColorUse(file.data(), layout, threads), CountColorUse(file.data(), layout));
    Bytes shared = file;
    ASSERT_EQ(SortBitmapInMemory(shared.data(), layout, nullptr, threads), 0);
    EXPECT_TRUE(shared == plain);
    // Shared out indeed: counted twice, and remapped once.
    EXPECT_EQ(ThreadedTestRunnerCalls() - calls, 3u);
  }
}

TEST(UsageOrderTest, StableDescendingWithinTheEntryCount) {
  ColorUseCount counts{};
  counts[1] = 5;
  counts[2] = 9;
  counts[3] = 5;
  counts[6] = 100;  // outside the first five entries: stays in place
  const PaletteOrder order = UsageOrder(counts, 5);
  EXPECT_EQ((std::vector<int>(order.begin(), order.begin() + 7)), (std::vector<int>{2, 1, 3, 0, 4, 5, 6}));
}

// Uses too large to rank by one number (a set of huge pictures) are still
// ordered most used first, equal uses in slot order.
TEST(UsageOrderTest, HugeUsesStillMostUsedFirst) {
  ColorUseCount counts{};
  const std::uint64_t huge = std::uint64_t{1} << 60;
  counts[0] = 3;
  counts[1] = huge;
  counts[2] = huge + 1;
  counts[3] = huge;
  const PaletteOrder order = UsageOrder(counts, 5);
  EXPECT_EQ((std::vector<int>(order.begin(), order.begin() + 5)), (std::vector<int>{2, 1, 3, 0, 4}));
}

struct KeptOrderCase {
  const char* what;
  std::vector<std::pair<int, std::uint64_t>> counts;  // slot, count
  std::size_t entry_count;
  std::vector<int> kept;
  std::vector<int> order;  // the first slots of the order
};

TEST(UsageOrderTest, KeptSlotsStayAndTheOthersFillTheRestLowestFirst) {
  const KeptOrderCase cases[] = {
      {"nothing kept", {{1, 5}, {2, 9}}, 4, {}, {2, 1, 0, 3}},
      {"slot 0 kept though another is used more", {{0, 1}, {3, 7}, {1, 2}}, 5, {0}, {0, 3, 1, 2, 4}},
      {"kept slots in the middle are stepped over", {{4, 9}, {2, 8}, {0, 1}}, 6, {1, 3}, {4, 1, 2, 3, 0, 5}},
      {"an unused kept slot stays", {{0, 3}, {1, 3}}, 3, {2}, {0, 1, 2}},
      {"ties keep their order around kept slots", {{0, 2}, {2, 2}, {4, 2}, {5, 3}}, 6, {1}, {5, 1, 0, 2, 4, 3}},
      {"the Windows ranges",
       {{12, 4}, {245, 9}, {100, 4}},
       256,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 245, 12, 100, 10, 11, 13}},
      {"kept slots past the entry count change nothing", {{1, 5}}, 2, {0, 3, 200}, {0, 1, 2, 3}},
      {"every slot kept", {{1, 5}}, 3, {0, 1, 2}, {0, 1, 2}},
  };
  for (const KeptOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ColorUseCount counts{};
    for (const auto& [slot, count] : c.counts) counts[slot] = count;
    KeptSlots kept;
    for (int slot : c.kept) kept.set(slot);
    const PaletteOrder order = UsageOrder(counts, c.entry_count, kept);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + c.order.size()), c.order);
    std::vector<bool> seen(256);
    for (std::uint8_t slot : order) seen[slot] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "not a permutation";
  }
}

// Entries no pixel uses become zero bytes, but for those in kept slots,
// which keep their entry in their place whether used or not.
TEST(ReorderPaletteTest, UnusedEntriesAreClearedUnlessTheirSlotIsKept) {
  struct Case {
    const char* what;
    std::vector<int> kept;
    std::vector<int> entries;  // for each of the 4 slots, the slot its entry
                               // came from, -1 for zero bytes
    bool changes_bytes;
  };
  // Slots 0 and 2 used (5 and 3 pixels), 1 and 3 not.
  const Case cases[] = {
      {"nothing kept: both unused entries cleared", {}, {0, 2, -1, -1}, true},
      {"unused slot 1 kept, unused slot 3 cleared", {1}, {0, 1, 2, -1}, true},
      {"unused slot 3 kept, unused slot 1 cleared", {3}, {0, 2, -1, 3}, true},
      {"a used slot kept, both unused ones cleared", {2}, {0, -1, 2, -1}, true},
      {"both unused slots kept: nothing changes", {1, 3}, {0, 1, 2, 3}, false},
  };
  ColorUseCount counts{};
  counts[0] = 5;
  counts[2] = 3;
  BitmapLayout layout{};
  layout.entry_size = 4;
  layout.entry_count = 4;
  // Five entries of distinct bytes: the fifth lies past the palette.
  Bytes before;
  for (int slot = 0; slot < 5; ++slot) before.insert(before.end(), 4, static_cast<std::uint8_t>(0x10 + slot));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptSlots kept;
    for (int slot : c.kept) kept.set(slot);
    Bytes palette = before;
    const PaletteChange change =
        ReorderPalette(palette.data(), layout, counts, UsageOrder(counts, layout.entry_count, kept), kept);
    for (int slot = 0; slot < 4; ++slot) {
      const int from = c.entries[slot];
      const Bytes entry(palette.begin() + 4 * slot, palette.begin() + 4 * slot + 4);
      EXPECT_EQ(entry, from < 0 ? Bytes(4, 0) : Bytes(before.begin() + 4 * from, before.begin() + 4 * from + 4))
          << "slot " << slot;
    }
    EXPECT_EQ(Bytes(palette.begin() + 16, palette.end()), Bytes(before.begin() + 16, before.end()));
    EXPECT_EQ(change.changes_bytes, c.changes_bytes);
  }
}

TEST(ApplyPaletteOrderTest, CountsOfASetDecideForEachFile) {
  // One file uses 1 and 2 once each; over its set, 2 is used more and 5 too,
  // which this file does not use: its entry must stay, not be cleared.
  Bytes file = MakeFixedBitmap(Picture(2, 1, {1, 2}));
  const Bytes original = file;
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ColorUseCount set_counts{};
  set_counts[1] = 3;
  set_counts[2] = 10;
  set_counts[5] = 4;
  const PaletteOrder order = UsageOrder(set_counts, layout.entry_count);
  bool changed = false;
  ApplyPaletteOrder(file.data(), layout, order, set_counts, {}, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Entry(file, 0), Entry(original, 2));
  EXPECT_EQ(Entry(file, 1), Entry(original, 5));
  EXPECT_EQ(Entry(file, 2), Entry(original, 1));
  EXPECT_EQ(Entry(file, 3), Bytes(4, 0));
  EXPECT_EQ(Bytes(file.begin() + 1078, file.begin() + 1080), (Bytes{2, 0}));
  // Applied again, the order of a set in order changes nothing.
  const Bytes once = file;
  ColorUseCount now{};
  now[0] = 10;
  now[1] = 4;
  now[2] = 3;
  ApplyPaletteOrder(file.data(), layout, UsageOrder(now, layout.entry_count), now, {}, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(file, once);
}

}  // namespace
