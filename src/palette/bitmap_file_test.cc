#include "palette/bitmap_file.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"

namespace {

Bytes SmallBitmap(int width = 5, int height = 3) {
  FixtureSpec fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.pixels.assign(static_cast<std::size_t>(width) * std::abs(height), 7);
  return MakeFixedBitmap(fixture);
}

int Recognize(const Bytes& data, BitmapLayout* layout) {
  return RecognizeBitmapLayout(data.data(), data.size(), layout);
}

TEST(RowPaddingTest, RoundsRowsUpToFourBytes) {
  const std::size_t expected[] = {0, 3, 2, 1, 0, 3, 2, 1, 0};
  for (std::size_t width = 0; width < 9; ++width) EXPECT_EQ(RowPadding(width), expected[width]);
}

TEST(RecognizeBitmapLayoutTest, FixedLayout) {
  BitmapLayout layout;
  ASSERT_EQ(Recognize(SmallBitmap(5, 3), &layout), 0);
  EXPECT_EQ(layout.palette_offset, 54u);
  EXPECT_EQ(layout.entry_size, 4u);
  EXPECT_EQ(layout.entry_count, 256u);
  EXPECT_EQ(layout.pixel_offset, 1078u);
  EXPECT_EQ(layout.width, 5u);
  EXPECT_EQ(layout.row_stride, 8u);
  EXPECT_EQ(layout.row_count, 3u);

  ASSERT_EQ(Recognize(SmallBitmap(4, -2), &layout), 0);
  EXPECT_EQ(layout.row_stride, 4u);
  EXPECT_EQ(layout.row_count, 2u);
}

struct Variant {
  const char* what;
  std::function<void(Bytes*)> change;
  int expected;
  Refusal why;  // the reason given for a refusal
};

TEST(RecognizeBitmapLayoutTest, AcceptsOnlyWhatItCanRewriteExactly) {
  const Variant variants[] = {
      {"256 colours declared", [](Bytes* b) { WriteU32(b, 46, 256); }, 0, Refusal::kNone},
      {"other header fields carried", [](Bytes* b) { WriteU16(b, 26, 0); WriteU32(b, 2, 1); WriteU32(b, 34, 99); }, 0, Refusal::kNone},
      {"bytes after the rows", [](Bytes* b) { b->push_back(1); }, 0, Refusal::kNone},
      {"252 colours, a gap before the rows", [](Bytes* b) { WriteU32(b, 46, 252); }, 0, Refusal::kNone},
      {"no BM signature", [](Bytes* b) { (*b)[1] = 'A'; }, -1, Refusal::kNotBmp},
      {"24 bits per pixel", [](Bytes* b) { WriteU16(b, 28, 24); }, -1, Refusal::kNotEightBit},
      {"8 in the high byte only", [](Bytes* b) { WriteU16(b, 28, 0x0800); }, -1, Refusal::kNotEightBit},
      {"rows read as RLE8", [](Bytes* b) { WriteU32(b, 30, 1); }, -1, Refusal::kRle8Incomplete},
      {"bit fields", [](Bytes* b) { WriteU32(b, 30, 3); }, -1, Refusal::kUnknownLayout},
      {"embedded JPEG", [](Bytes* b) { WriteU32(b, 30, 4); }, -1, Refusal::kUnknownLayout},
      {"embedded PNG", [](Bytes* b) { WriteU32(b, 30, 5); }, -1, Refusal::kUnknownLayout},
      {"palette runs into the rows", [](Bytes* b) { WriteU32(b, 14, 108); }, -1, Refusal::kDamaged},
      {"OS/2 16-byte header", [](Bytes* b) { WriteU32(b, 14, 16); }, -1, Refusal::kUnknownLayout},
      {"unknown header size", [](Bytes* b) { WriteU32(b, 14, 44); }, -1, Refusal::kUnknownLayout},
      {"header past the end", [](Bytes* b) { WriteU32(b, 14, 0xfffffff0u); }, -1, Refusal::kDamaged},
      {"300 colours do not fit", [](Bytes* b) { WriteU32(b, 46, 300); }, -1, Refusal::kDamaged},
      {"huge colour count", [](Bytes* b) { WriteU32(b, 46, 0x40000001u); }, -1, Refusal::kDamaged},
      {"pixels inside the palette", [](Bytes* b) { WriteU32(b, 10, 1062); }, -1, Refusal::kDamaged},
      {"pixels inside the header", [](Bytes* b) { WriteU32(b, 10, 20); }, -1, Refusal::kDamaged},
      {"pixels past the end", [](Bytes* b) { WriteU32(b, 10, 0xffffffffu); }, -1, Refusal::kDamaged},
      {"rows shifted past the end", [](Bytes* b) { WriteU32(b, 10, 1079); }, -1, Refusal::kDamaged},
      {"negative width", [](Bytes* b) { WriteU32(b, 18, static_cast<std::uint32_t>(-5)); }, -1, Refusal::kDamaged},
      {"last row cut short", [](Bytes* b) { b->pop_back(); }, -1, Refusal::kDamaged},
      {"more rows than the file holds", [](Bytes* b) { WriteU32(b, 22, 4); }, -1, Refusal::kDamaged},
      {"huge width", [](Bytes* b) { WriteU32(b, 18, 0x7fffffff); }, -1, Refusal::kDamaged},
      {"huge height", [](Bytes* b) { WriteU32(b, 22, 0x7fffffff); }, -1, Refusal::kDamaged},
      {"most negative height", [](Bytes* b) { WriteU32(b, 22, 0x80000000u); }, -1, Refusal::kDamaged},
      {"width 0", [](Bytes* b) { WriteU32(b, 18, 0); }, 0, Refusal::kNone},
      {"width 0, huge height", [](Bytes* b) { WriteU32(b, 18, 0); WriteU32(b, 22, 0x80000000u); }, 0, Refusal::kNone},
      {"height 0", [](Bytes* b) { WriteU32(b, 22, 0); }, 0, Refusal::kNone},
  };
  for (const Variant& v : variants) {
    Bytes data = SmallBitmap();
    v.change(&data);
    BitmapLayout layout;
    Refusal why;
    EXPECT_EQ(RecognizeBitmapLayout(data.data(), data.size(), &layout, &why), v.expected) << v.what;
    EXPECT_EQ(why, v.why) << v.what;
  }
}

struct LayoutCase {
  const char* what;
  LayoutSpec written;
  std::size_t palette_offset, entry_size, entry_count, pixel_offset;
};

TEST(RecognizeBitmapLayoutTest, HeadersPalettesAndGaps) {
  const LayoutCase cases[] = {
      {"40-byte header, 2 colours", {.header_size = 40, .colors_used = 2, .entries = 2}, 54, 4, 2, 62},
      {"52-byte header", {.header_size = 52, .colors_used = 0, .entries = 256}, 66, 4, 256, 1090},
      {"56-byte header", {.header_size = 56, .colors_used = 16, .entries = 16}, 70, 4, 16, 134},
      {"OS/2 2.x 64-byte header", {.header_size = 64, .colors_used = 252, .entries = 252}, 78, 4, 252, 1086},
      {"108-byte header", {.header_size = 108, .colors_used = 200, .entries = 200}, 122, 4, 200, 922},
      {"124-byte header, gap", {.header_size = 124, .colors_used = 17, .entries = 17, .gap = 5}, 138, 4, 17, 211},
      {"OS/2 1.x, 256 entries", {.header_size = 12, .entries = 256}, 26, 3, 256, 794},
      {"OS/2 1.x, 252 entries", {.header_size = 12, .entries = 252}, 26, 3, 252, 782},
      {"300 colours: 256 sorted", {.header_size = 40, .colors_used = 300, .entries = 300}, 54, 4, 256, 1254},
  };
  for (const LayoutCase& c : cases) {
    FixtureSpec picture;
    picture.width = 3;
    picture.height = 2;
    picture.pixels = {0, 1, 1, 0, 0, 1};
    const Bytes data = MakeBitmap(picture, c.written);
    BitmapLayout layout;
    ASSERT_EQ(Recognize(data, &layout), 0) << c.what;
    EXPECT_EQ(layout.palette_offset, c.palette_offset) << c.what;
    EXPECT_EQ(layout.entry_size, c.entry_size) << c.what;
    EXPECT_EQ(layout.entry_count, c.entry_count) << c.what;
    EXPECT_EQ(layout.pixel_offset, c.pixel_offset) << c.what;
    EXPECT_EQ(layout.coding, PixelCoding::kRows) << c.what;
    EXPECT_EQ(layout.row_stride, 4u) << c.what;
    EXPECT_EQ(layout.row_count, 2u) << c.what;
  }
}

struct RleCase {
  const char* what;
  Bytes stream;
  int expected;
  int width = 4;
};

TEST(RecognizeBitmapLayoutTest, Rle8StreamsThatPaintEveryPixel) {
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
    FixtureSpec picture;
    picture.width = c.width;
    picture.height = 2;
    const Bytes data = MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .gap = 0,
                                            .compression = 1, .rle = c.stream});
    BitmapLayout layout;
    Refusal why;
    ASSERT_EQ(RecognizeBitmapLayout(data.data(), data.size(), &layout, &why), c.expected) << c.what;
    EXPECT_EQ(why, c.expected == 0 ? Refusal::kNone : Refusal::kRle8Incomplete) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(layout.coding, PixelCoding::kRle8);
      EXPECT_EQ(layout.pixel_offset, 118u);
    }
  }
}

TEST(RecognizeBitmapLayoutTest, TopDownRle8IsRefused) {
  FixtureSpec picture;
  picture.width = 4;
  picture.height = -2;
  const Bytes data = MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .gap = 0,
                                          .compression = 1, .rle = {4, 1, 0, 0, 4, 2, 0, 1}});
  BitmapLayout layout;
  EXPECT_EQ(Recognize(data, &layout), -1);
}

TEST(RecognizeBitmapLayoutTest, ShortInputsAreRefused) {
  const Bytes full = SmallBitmap(0, 0);
  ASSERT_EQ(full.size(), 1078u);
  for (std::size_t size : {0, 1, 2, 25, 30, 54, 1077}) {
    Bytes data(full.begin(), full.begin() + size);
    BitmapLayout layout;
    EXPECT_EQ(Recognize(data, &layout), -1) << size << " bytes";
  }
}

}  // namespace
