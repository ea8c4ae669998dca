#include "palette/rle.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "palette/bitmap_file.h"
#include "testing/bitmap_fixture.h"

namespace {

struct RleCase {
  const char* what;
  Bytes stream;
  int expected;
  int width = 4;
};

// An RLE8 (bits 8) or RLE4 (bits 4) bitmap of width x 2 pixels with stream.
Bytes RleBitmap(unsigned bits, int width, const Bytes& stream) {
  FixtureShape picture;
  picture.width = width;
  picture.height = 2;
  return MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .gap = 0,
                              .compression = bits == 8 ? 1u : 2u, .rle = stream, .bits = bits});
}

// Walks each case's stream, checking the result and that a stream accepted
// paints every pixel once.
void ExpectWalks(unsigned bits, const std::vector<RleCase>& cases) {
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = RleBitmap(bits, c.width, c.stream);
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapHead(data.data(), data.size(), data.size(), &layout), Refusal::kNone);
    ASSERT_EQ(layout.coding, bits == 8 ? PixelCoding::kRle8 : PixelCoding::kRle4);
    std::size_t painted = 0;
    EXPECT_EQ(WalkRle(
                  data.data(), layout, [&](std::size_t, std::size_t pixels) { painted += pixels; },
                  [&](std::size_t, std::size_t high, std::size_t low, bool) { painted += high + low; }),
              c.expected);
    EXPECT_EQ(CheckRleStream(data.data(), layout), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(painted, static_cast<std::size_t>(c.width) * 2);
    }
  }
}

// Which streams are well formed, and the pixels they paint: every pixel of
// the picture once, those clipped in the row padding not counted.
TEST(WalkRleTest, Rle8StreamsThatPaintEveryPixel) {
  // A picture of 4 x 2 pixels, unless the case says otherwise.
  ExpectWalks(8, {
      {"encoded runs", {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, 0},
      {"no end of line before the end", {4, 1, 0, 0, 2, 2, 2, 3, 0, 1}, 0},
      {"absolute runs, odd one padded", {0, 4, 1, 2, 3, 4, 0, 0, 0, 3, 5, 6, 7, 0, 1, 8, 0, 1}, 0},
      {"bytes after the end", {4, 1, 0, 0, 4, 2, 0, 1, 9, 9}, 0},
      {"run past the row end", {3, 1, 2, 2, 0, 0, 4, 2, 0, 1}, -1},
      {"runs into the row padding", {2, 1, 2, 2, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}, 0, 3},
      {"run past the row padding", {2, 1, 3, 2, 0, 0, 4, 2, 0, 1}, -1, 3},
      {"absolute run past the row padding", {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 2, 0, 1}, -1},
      {"delta", {2, 1, 0, 2, 2, 0, 0, 0, 4, 2, 0, 1}, -1},
      {"end of bitmap before the last row", {4, 1, 0, 0, 0, 1}, -1},
      {"short line", {3, 1, 0, 0, 4, 2, 0, 1}, -1},
      {"more rows than the picture", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}, -1},
      {"no end of bitmap", {4, 1, 0, 0, 4, 2, 0, 0}, -1},
      {"cut inside an absolute run", {4, 1, 0, 0, 0, 4, 1, 2}, -1},
      {"cut inside an escape", {4, 1, 0, 0, 4, 2, 0}, -1},
  });
}

// The same rules with two indices to a byte: an absolute run of n pixels
// takes (n + 1) / 2 bytes, padded to an even number, and the row padding
// holds up to 8 pixels a word.
TEST(WalkRleTest, Rle4StreamsThatPaintEveryPixel) {
  ExpectWalks(4, {
      {"encoded runs", {4, 0x12, 0, 0, 4, 0x34, 0, 1}, 0},
      {"odd encoded runs", {3, 0x12, 1, 0x3f, 0, 0, 4, 0x11, 0, 1}, 0},
      {"absolute runs of 3 and 4, in two bytes", {0, 3, 0x12, 0x30, 1, 0x40, 0, 0, 0, 4, 0x12, 0x34, 0, 1}, 0},
      {"absolute run of 6, three bytes padded", {0, 6, 0x12, 0x34, 0x56, 0, 0, 0, 6, 0x11, 0, 1}, 0, 6},
      {"absolute run of 5, three bytes padded", {0, 5, 0x12, 0x34, 0x5f, 0, 0, 0, 5, 0x22, 0, 1}, 0, 5},
      {"bytes after the end", {4, 0x12, 0, 0, 4, 0x34, 0, 1, 9, 9}, 0},
      {"runs into the row padding", {8, 0x12, 0, 0, 3, 0x11, 0, 1}, 0, 3},
      {"run past the row padding", {9, 0x12, 0, 0, 3, 0x11, 0, 1}, -1, 3},
      {"absolute run past the row padding", {0, 9, 1, 2, 3, 4, 5, 0, 0, 0, 3, 2, 0, 1}, -1, 3},
      {"run past the row end", {5, 0x12, 0, 0, 4, 0x34, 0, 1}, 0},
      {"delta", {2, 0x12, 0, 2, 2, 0, 0, 0, 4, 0x22, 0, 1}, -1},
      {"end of bitmap before the last row", {4, 0x12, 0, 0, 0, 1}, -1},
      {"short line", {3, 0x12, 0, 0, 4, 0x22, 0, 1}, -1},
      {"more rows than the picture", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}, -1},
      {"no end of bitmap", {4, 0x12, 0, 0, 4, 0x34, 0, 0}, -1},
      {"cut inside an absolute run", {4, 0x12, 0, 0, 0, 4, 0x12}, -1},
      {"cut before an absolute run's pad byte", {4, 0x12, 0, 0, 0, 5, 0x12, 0x34, 0x50}, -1},
  });
}

// What each RLE4 byte paints: both halves of an encoded run of two or more,
// the high half alone of a run of one and of the last byte of an odd
// absolute run, none of those clipped in the row padding.
TEST(WalkRleTest, Rle4VisitsEachHalf) {
  // 3 x 2: a run of 3 and a run of 1 past the row end; an absolute run of 3.
  const Bytes data = RleBitmap(4, 3, {3, 0x12, 1, 0x3f, 0, 0, 0, 3, 0x45, 0x6f, 0, 1});
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(data.data(), data.size(), &layout), Refusal::kNone);
  using Visit = std::tuple<std::size_t, std::size_t, std::size_t, bool>;
  std::vector<Visit> visits;
  const std::size_t start = static_cast<std::size_t>(layout.pixel_offset);
  WalkRle(
      data.data(), layout, [](std::size_t, std::size_t) { FAIL() << "an RLE8 visit"; },
      [&](std::size_t at, std::size_t high, std::size_t low, bool both) { visits.emplace_back(at - start, high, low, both); });
  const std::vector<Visit> want = {{1, 2, 1, true}, {3, 0, 0, false}, {8, 1, 1, true}, {9, 1, 0, false}};
  EXPECT_EQ(visits, want);
}

}  // namespace
