#include "palette/bitmap_file.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"

namespace {

Bytes SmallBitmap(int width = 5, int height = 3) {
  FixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pixels.assign(static_cast<std::size_t>(width) * std::abs(height), 7);
  return MakeFixedBitmap(spec);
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
};

TEST(RecognizeBitmapLayoutTest, AcceptsOnlyWhatItCanRewriteExactly) {
  const Variant variants[] = {
      {"256 colours declared", [](Bytes* b) { WriteU32(b, 46, 256); }, 0},
      {"other header fields carried", [](Bytes* b) { WriteU16(b, 26, 0); WriteU32(b, 2, 1); WriteU32(b, 34, 99); }, 0},
      {"bytes after the rows", [](Bytes* b) { b->push_back(1); }, 0},
      {"no BM signature", [](Bytes* b) { (*b)[1] = 'A'; }, -1},
      {"24 bits per pixel", [](Bytes* b) { WriteU16(b, 28, 24); }, -1},
      {"8 in the high byte only", [](Bytes* b) { WriteU16(b, 28, 0x0800); }, -1},
      {"RLE8", [](Bytes* b) { WriteU32(b, 30, 1); }, -1},
      {"108-byte header", [](Bytes* b) { WriteU32(b, 14, 108); }, -1},
      {"252 colours", [](Bytes* b) { WriteU32(b, 46, 252); }, -1},
      {"pixels elsewhere", [](Bytes* b) { WriteU32(b, 10, 1062); }, -1},
      {"negative width", [](Bytes* b) { WriteU32(b, 18, static_cast<std::uint32_t>(-5)); }, -1},
      {"last row cut short", [](Bytes* b) { b->pop_back(); }, -1},
      {"more rows than the file holds", [](Bytes* b) { WriteU32(b, 22, 4); }, -1},
      {"huge width", [](Bytes* b) { WriteU32(b, 18, 0x7fffffff); }, -1},
      {"huge height", [](Bytes* b) { WriteU32(b, 22, 0x7fffffff); }, -1},
      {"most negative height", [](Bytes* b) { WriteU32(b, 22, 0x80000000u); }, -1},
      {"width 0", [](Bytes* b) { WriteU32(b, 18, 0); }, 0},
      {"width 0, huge height", [](Bytes* b) { WriteU32(b, 18, 0); WriteU32(b, 22, 0x80000000u); }, 0},
      {"height 0", [](Bytes* b) { WriteU32(b, 22, 0); }, 0},
  };
  for (const Variant& v : variants) {
    Bytes data = SmallBitmap();
    v.change(&data);
    BitmapLayout layout;
    EXPECT_EQ(Recognize(data, &layout), v.expected) << v.what;
  }
}

TEST(RecognizeBitmapLayoutTest, ShortInputsAreRefused) {
  const Bytes full = SmallBitmap(0, 0);
  ASSERT_EQ(full.size(), 1078u);
  for (std::size_t size : {0, 1, 2, 30, 54, 1077}) {
    Bytes data(full.begin(), full.begin() + size);
    BitmapLayout layout;
    EXPECT_EQ(Recognize(data, &layout), -1) << size << " bytes";
  }
}

}  // namespace
