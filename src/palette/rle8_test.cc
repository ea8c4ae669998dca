#include "palette/rle8.h"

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

// Which streams are well formed, and the pixels they paint: every pixel of
// the picture once, those clipped in the row padding not counted.
TEST(WalkRle8Test, StreamsThatPaintEveryPixel) {
  // A picture of 4 x 2 pixels, unless the case says otherwise.
  const RleCase cases[] = {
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
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureSpec picture;
    picture.width = c.width;
    picture.height = 2;
    const Bytes data = MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .gap = 0,
                                            .compression = 1, .rle = c.stream});
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapHead(data.data(), data.size(), data.size(), &layout), Refusal::kNone);
    ASSERT_EQ(layout.coding, PixelCoding::kRle8);
    std::size_t painted = 0;
    EXPECT_EQ(WalkRle8(data.data(), layout, [&](std::size_t, std::size_t pixels) { painted += pixels; }), c.expected);
    EXPECT_EQ(CheckRle8Stream(data.data(), layout), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(painted, static_cast<std::size_t>(c.width) * 2);
    }
  }
}

}  // namespace
