#include "palette/bitmap_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"

namespace {

Bytes SmallBitmap(int width = 5, int height = 3) {
  FixtureShape fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.pixels.assign(static_cast<std::size_t>(width) * std::abs(height), 7);
  return MakeFixedBitmap(fixture);
}

Refusal Recognize(const Bytes& data, BitmapLayout* layout) {
  return RecognizeBitmapLayout(data.data(), data.size(), layout);
}

TEST(RowPaddingTest, RoundsRowsUpToFourBytes) {
  const std::size_t expected[] = {0, 3, 2, 1, 0, 3, 2, 1, 0};
  for (std::size_t width = 0; width < 9; ++width) EXPECT_EQ(RowPadding(width), expected[width]);
}

TEST(RecognizeBitmapLayoutTest, FixedLayout) {
  BitmapLayout layout;
  ASSERT_EQ(Recognize(SmallBitmap(5, 3), &layout), Refusal::kNone);
  EXPECT_EQ(layout.palette_offset, 54u);
  EXPECT_EQ(layout.entry_size, 4u);
  EXPECT_EQ(layout.entry_count, 256u);
  EXPECT_EQ(layout.pixel_offset, 1078u);
  EXPECT_EQ(layout.width, 5u);
  EXPECT_EQ(layout.row_stride, 8u);
  EXPECT_EQ(layout.row_count, 3u);

  ASSERT_EQ(Recognize(SmallBitmap(4, -2), &layout), Refusal::kNone);
  EXPECT_EQ(layout.row_stride, 4u);
  EXPECT_EQ(layout.row_count, 2u);
}

struct Variant {
  const char* what;
  std::function<void(Bytes*)> change;
  Refusal why;  // kNone: accepted
};

TEST(RecognizeBitmapLayoutTest, AcceptsOnlyWhatItCanRewriteExactly) {
  const Variant variants[] = {
      {"256 colours declared", [](Bytes* b) { WriteU32(b, 46, 256); }, Refusal::kNone},
      {"other header fields carried", [](Bytes* b) { WriteU16(b, 26, 0); WriteU32(b, 2, 1); WriteU32(b, 34, 99); }, Refusal::kNone},
      {"bytes after the rows", [](Bytes* b) { b->push_back(1); }, Refusal::kNone},
      {"252 colours, a gap before the rows", [](Bytes* b) { WriteU32(b, 46, 252); }, Refusal::kNone},
      {"no BM signature", [](Bytes* b) { (*b)[1] = 'A'; }, Refusal::kNotBmp},
      {"24 bits per pixel", [](Bytes* b) { WriteU16(b, 28, 24); }, Refusal::kNotEightBit},
      {"8 in the high byte only", [](Bytes* b) { WriteU16(b, 28, 0x0800); }, Refusal::kNotEightBit},
      {"rows read as RLE8", [](Bytes* b) { WriteU32(b, 30, 1); }, Refusal::kRle8Incomplete},
      {"bit fields", [](Bytes* b) { WriteU32(b, 30, 3); }, Refusal::kUnknownLayout},
      {"embedded JPEG", [](Bytes* b) { WriteU32(b, 30, 4); }, Refusal::kUnknownLayout},
      {"embedded PNG", [](Bytes* b) { WriteU32(b, 30, 5); }, Refusal::kUnknownLayout},
      {"palette runs into the rows", [](Bytes* b) { WriteU32(b, 14, 108); }, Refusal::kDamaged},
      {"OS/2 16-byte header", [](Bytes* b) { WriteU32(b, 14, 16); }, Refusal::kUnknownLayout},
      {"unknown header size", [](Bytes* b) { WriteU32(b, 14, 44); }, Refusal::kUnknownLayout},
      {"header past the end", [](Bytes* b) { WriteU32(b, 14, 0xfffffff0u); }, Refusal::kDamaged},
      {"300 colours do not fit", [](Bytes* b) { WriteU32(b, 46, 300); }, Refusal::kDamaged},
      {"huge colour count", [](Bytes* b) { WriteU32(b, 46, 0x40000001u); }, Refusal::kDamaged},
      {"pixels inside the palette", [](Bytes* b) { WriteU32(b, 10, 1062); }, Refusal::kDamaged},
      {"pixels inside the header", [](Bytes* b) { WriteU32(b, 10, 20); }, Refusal::kDamaged},
      {"pixels past the end", [](Bytes* b) { WriteU32(b, 10, 0xffffffffu); }, Refusal::kDamaged},
      {"rows shifted past the end", [](Bytes* b) { WriteU32(b, 10, 1079); }, Refusal::kDamaged},
      {"negative width", [](Bytes* b) { WriteU32(b, 18, static_cast<std::uint32_t>(-5)); }, Refusal::kDamaged},
      {"last row cut short", [](Bytes* b) { b->pop_back(); }, Refusal::kDamaged},
      {"more rows than the file holds", [](Bytes* b) { WriteU32(b, 22, 4); }, Refusal::kDamaged},
      {"huge width", [](Bytes* b) { WriteU32(b, 18, 0x7fffffff); }, Refusal::kDamaged},
      {"huge height", [](Bytes* b) { WriteU32(b, 22, 0x7fffffff); }, Refusal::kDamaged},
      {"most negative height", [](Bytes* b) { WriteU32(b, 22, 0x80000000u); }, Refusal::kDamaged},
      {"width 0", [](Bytes* b) { WriteU32(b, 18, 0); }, Refusal::kDamaged},
      {"width 0, huge height", [](Bytes* b) { WriteU32(b, 18, 0); WriteU32(b, 22, 0x80000000u); }, Refusal::kDamaged},
      {"height 0", [](Bytes* b) { WriteU32(b, 22, 0); }, Refusal::kDamaged},
      {"width 0, RLE8", [](Bytes* b) { WriteU32(b, 18, 0); WriteU32(b, 30, 1); }, Refusal::kDamaged},
  };
  for (const Variant& v : variants) {
    Bytes data = SmallBitmap();
    v.change(&data);
    BitmapLayout layout;
    EXPECT_EQ(RecognizeBitmapLayout(data.data(), data.size(), &layout), v.why) << v.what;
    // The head alone gives the same judgement, but for an RLE8 stream's
    // completeness, which takes the stream.
    const Bytes head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kBitmapHeadBytes)));
    EXPECT_EQ(RecognizeBitmapHead(head.data(), head.size(), data.size(), &layout),
              v.why == Refusal::kRle8Incomplete ? Refusal::kNone : v.why)
        << v.what;
  }
}

struct LayoutCase {
  const char* what;
  LayoutShape written;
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
    FixtureShape picture;
    picture.width = 3;
    picture.height = 2;
    picture.pixels = {0, 1, 1, 0, 0, 1};
    const Bytes data = MakeBitmap(picture, c.written);
    BitmapLayout layout;
    ASSERT_EQ(Recognize(data, &layout), Refusal::kNone) << c.what;
    EXPECT_EQ(layout.palette_offset, c.palette_offset) << c.what;
    EXPECT_EQ(layout.entry_size, c.entry_size) << c.what;
    EXPECT_EQ(layout.entry_count, c.entry_count) << c.what;
    EXPECT_EQ(layout.pixel_offset, c.pixel_offset) << c.what;
    EXPECT_EQ(layout.coding, PixelCoding::kRows) << c.what;
    EXPECT_EQ(layout.row_stride, 4u) << c.what;
    EXPECT_EQ(layout.row_count, 2u) << c.what;
  }
}

// The depths below 8 bits: rows of packed indices padded to 4 bytes, each
// run-length coding at its own depth only, a palette of at most 2^bits
// addressable entries, and the Windows drop's 8 bits alone.
TEST(RecognizeBitmapLayoutTest, LowDepths) {
  struct Case {
    const char* what;
    unsigned bits;
    int width, height;
    LayoutShape written;
    IndexDepths depths;
    Refusal why;
    std::size_t entry_count = 0, row_stride = 0;
    PixelCoding coding = PixelCoding::kRows;
  };
  const Bytes rle4 = {8, 0x11, 0, 0, 8, 0x22, 0, 1};
  const Case cases[] = {
      {"1 bit, 33 pixels: 5 bytes, stride 8", 1, 33, 2, {.entries = 2}, IndexDepths::kAll, Refusal::kNone, 2, 8},
      {"1 bit, 32 pixels: stride 4", 1, 32, 2, {.entries = 2}, IndexDepths::kAll, Refusal::kNone, 2, 4},
      {"2 bits, 17 pixels: stride 8", 2, 17, 1, {.entries = 4}, IndexDepths::kAll, Refusal::kNone, 4, 8},
      {"4 bits, 9 pixels: stride 8", 4, 9, -3, {.entries = 16}, IndexDepths::kAll, Refusal::kNone, 16, 8},
      {"4 bits, no colour count: 16 entries", 4, 3, 1, {.colors_used = 0, .entries = 16}, IndexDepths::kAll,
       Refusal::kNone, 16, 4},
      {"4 bits, 256 entries declared: 16 sorted", 4, 3, 1, {.colors_used = 256, .entries = 256}, IndexDepths::kAll,
       Refusal::kNone, 16, 4},
      {"4 bits, 5 entries", 4, 3, 1, {.colors_used = 5, .entries = 5}, IndexDepths::kAll, Refusal::kNone, 5, 4},
      {"4 bits, core header", 4, 3, 1, {.header_size = 12, .entries = 16}, IndexDepths::kAll, Refusal::kNone, 16, 4},
      {"1 bit, core header with a gap", 1, 3, 1, {.header_size = 12, .entries = 2, .gap = 7}, IndexDepths::kAll,
       Refusal::kNone, 2, 4},
      {"4 bits, OS/2 2.x header", 4, 3, 1, {.header_size = 64, .entries = 16}, IndexDepths::kAll, Refusal::kNone, 16, 4},
      {"RLE4", 4, 8, 2, {.entries = 16, .compression = 2, .rle = rle4}, IndexDepths::kAll, Refusal::kNone, 16, 0,
       PixelCoding::kRle4},
      {"RLE4 that skips pixels", 4, 8, 2, {.entries = 16, .compression = 2, .rle = {8, 0x11, 0, 1}},
       IndexDepths::kAll, Refusal::kRle4Incomplete},
      {"RLE4 at 8 bits", 8, 8, 2, {.entries = 16, .compression = 2, .rle = rle4}, IndexDepths::kAll,
       Refusal::kUnknownLayout},
      {"RLE8 at 4 bits", 4, 8, 2, {.entries = 16, .compression = 1, .rle = rle4}, IndexDepths::kAll,
       Refusal::kUnknownLayout},
      {"top-down RLE4", 4, 8, -2, {.entries = 16, .compression = 2, .rle = rle4}, IndexDepths::kAll,
       Refusal::kUnknownLayout},
      {"compression 3 at 1 bit (bit fields, or OS/2 Huffman)", 1, 8, 2, {.entries = 2, .compression = 3}, IndexDepths::kAll, Refusal::kUnknownLayout},
      {"3 bits", 3, 8, 2, {.entries = 8}, IndexDepths::kAll, Refusal::kNotEightBit},
      {"4 bits, last row cut short", 4, 9, 2, {.entries = 16}, IndexDepths::kAll, Refusal::kDamaged},
      {"4 bits for the Windows drop", 4, 3, 1, {.entries = 16}, IndexDepths::kEightOnly, Refusal::kNotEightBit},
      {"1 bit for the Windows drop", 1, 3, 1, {.entries = 2}, IndexDepths::kEightOnly, Refusal::kNotEightBit},
      {"8 bits for the Windows drop", 8, 3, 1, {.entries = 256}, IndexDepths::kEightOnly, Refusal::kNone, 256, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureShape picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.pixels.assign(static_cast<std::size_t>(c.width) * std::abs(c.height), 1);
    LayoutShape written = c.written;
    written.bits = c.bits == 3 ? 8 : c.bits;
    Bytes data = MakeBitmap(picture, written);
    if (c.bits == 3) WriteU16(&data, 28, 3);
    if (std::string(c.what) == "4 bits, last row cut short") data.pop_back();
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapLayout(data.data(), data.size(), &layout, c.depths), c.why);
    if (c.why != Refusal::kNone) continue;
    EXPECT_EQ(layout.bits, c.bits);
    EXPECT_EQ(layout.entry_count, c.entry_count);
    EXPECT_EQ(layout.coding, c.coding);
    EXPECT_EQ(layout.row_count, static_cast<std::size_t>(std::abs(c.height)));
    if (c.coding == PixelCoding::kRows) {
      EXPECT_EQ(layout.row_stride, c.row_stride);
    }
  }
}

TEST(RecognizeBitmapLayoutTest, TopDownRle8IsRefused) {
  FixtureShape picture;
  picture.width = 4;
  picture.height = -2;
  const Bytes data = MakeBitmap(picture, {.header_size = 40, .colors_used = 16, .entries = 16, .gap = 0,
                                          .compression = 1, .rle = {4, 1, 0, 0, 4, 2, 0, 1}});
  BitmapLayout layout;
  EXPECT_EQ(Recognize(data, &layout), Refusal::kUnknownLayout);
  // The head alone says so: it takes no walk of the stream.
  EXPECT_EQ(RecognizeBitmapHead(data.data(), data.size(), data.size(), &layout), Refusal::kUnknownLayout);
}

TEST(RecognizeBitmapLayoutTest, ShortInputsAreRefused) {
  // One pixel, so that the whole file is accepted and each cut is refused
  // for being short. Shorter than a file header and the smallest info
  // header: no BMP at all; longer, a file cut inside the headers or the
  // palette.
  const Bytes full = SmallBitmap(1, 1);
  ASSERT_EQ(full.size(), 1082u);
  BitmapLayout whole;
  ASSERT_EQ(Recognize(full, &whole), Refusal::kNone);
  const struct {
    std::size_t size;
    Refusal why;
  } cases[] = {
      {0, Refusal::kNotBmp},   {1, Refusal::kNotBmp},   {2, Refusal::kNotBmp},     {25, Refusal::kNotBmp},
      {30, Refusal::kDamaged}, {54, Refusal::kDamaged}, {1077, Refusal::kDamaged},
  };
  for (const auto& c : cases) {
    Bytes data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size));
    BitmapLayout layout;
    EXPECT_EQ(Recognize(data, &layout), c.why) << c.size << " bytes";
  }
}

void ExpectSameLayout(const BitmapLayout& a, const BitmapLayout& b, const char* what) {
  EXPECT_EQ(a.palette_offset, b.palette_offset) << what;
  EXPECT_EQ(a.entry_size, b.entry_size) << what;
  EXPECT_EQ(a.entry_count, b.entry_count) << what;
  EXPECT_EQ(a.pixel_offset, b.pixel_offset) << what;
  EXPECT_EQ(a.coding, b.coding) << what;
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.row_count, b.row_count) << what;
  EXPECT_EQ(a.row_stride, b.row_stride) << what;
  EXPECT_EQ(a.bits, b.bits) << what;
  EXPECT_EQ(a.pixel_end, b.pixel_end) << what;
}

// Each file judged from its first kBitmapHeadBytes (a copy of just those,
// so that a read past them is caught) and its size: the layout judged from
// all of it.
TEST(RecognizeBitmapHeadTest, GivesTheLayoutOfTheWholeFile) {
  FixtureShape small;
  small.width = 3;
  small.height = 2;
  small.pixels = {0, 1, 1, 0, 0, 1};
  FixtureShape large;
  large.width = 61;
  large.height = -40;
  large.pixels.assign(61 * 40, 3);
  large.trailer = {1, 2, 3};
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"fixed layout", SmallBitmap(5, 3)},
      {"larger than the head, top-down", MakeFixedBitmap(large)},
      {"2 colours, shorter than the head", MakeBitmap(small, {.header_size = 40, .colors_used = 2, .entries = 2})},
      {"124-byte header, gap", MakeBitmap(small, {.header_size = 124, .colors_used = 17, .entries = 17, .gap = 5})},
      {"OS/2 1.x", MakeBitmap(small, {.header_size = 12, .entries = 256})},
      {"300 colours", MakeBitmap(large, {.header_size = 40, .colors_used = 300, .entries = 300})},
      {"RLE8", MakeBitmap(small, {.header_size = 124, .colors_used = 0, .entries = 256, .gap = 0, .compression = 1,
                                  .rle = {3, 1, 0, 0, 3, 2, 0, 1}})},
      {"4 bits", MakeBitmap(large, {.header_size = 40, .entries = 16, .bits = 4})},
      {"1 bit, OS/2 1.x", MakeBitmap(small, {.header_size = 12, .entries = 2, .bits = 1})},
      {"RLE4", MakeBitmap(small, {.header_size = 40, .entries = 16, .compression = 2,
                                  .rle = {3, 0x01, 0, 0, 3, 0x10, 0, 1}, .bits = 4})},
  };
  for (const auto& c : cases) {
    BitmapLayout whole, from_head;
    ASSERT_EQ(Recognize(c.file, &whole), Refusal::kNone) << c.what;
    const Bytes head(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(std::min(c.file.size(), kBitmapHeadBytes)));
    ASSERT_EQ(RecognizeBitmapHead(head.data(), head.size(), c.file.size(), &from_head), Refusal::kNone) << c.what;
    ExpectSameLayout(from_head, whole, c.what);
    // The palette entries that are sorted lie in the head.
    EXPECT_LE(from_head.palette_offset + from_head.entry_count * from_head.entry_size, head.size()) << c.what;
  }
}

TEST(RecognizeBitmapHeadTest, JudgesTheFileSizeWithoutThePixels) {
  const Bytes file = SmallBitmap(5, 30);  // 1078 + 30 rows of 8 bytes
  const Bytes head(file.begin(), file.begin() + kBitmapHeadBytes);
  BitmapLayout layout;
  struct Case {
    const char* what;
    std::size_t head_size;
    std::uint64_t file_size;
    Refusal why;
  };
  const Case cases[] = {
      {"the whole file's size", kBitmapHeadBytes, 1318, Refusal::kNone},
      {"longer than the rows", kBitmapHeadBytes, 5000, Refusal::kNone},
      {"last row cut short", kBitmapHeadBytes, 1317, Refusal::kDamaged},
      {"no rows", kBitmapHeadBytes, 1078, Refusal::kDamaged},
      {"a head shorter than the file and kBitmapHeadBytes", kBitmapHeadBytes - 1, 1318, Refusal::kDamaged},
      {"a head shorter than the headers", 20, 1318, Refusal::kDamaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecognizeBitmapHead(head.data(), c.head_size, c.file_size, &layout), c.why) << c.what;
  }
}

// Sizes past 4 GiB, as a file of them is judged from its head (what counts
// on a 32-bit build, where size_t cannot hold them).
TEST(RecognizeBitmapHeadTest, FilesPastFourGibibytes) {
  Bytes head = SmallBitmap(1, 1);
  head.resize(kBitmapHeadBytes);
  WriteU32(&head, 18, 70001);  // stride 70004
  WriteU32(&head, 22, 70000);
  const std::uint64_t rows_end = 1078 + std::uint64_t{70004} * 70000;
  ASSERT_GT(rows_end, std::uint64_t{1} << 32);
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapHead(head.data(), head.size(), rows_end + 7, &layout), Refusal::kNone);
  EXPECT_EQ(layout.row_stride, 70004u);
  EXPECT_EQ(layout.row_count, 70000u);
  EXPECT_EQ(layout.pixel_end, rows_end + 7);
  EXPECT_EQ(RowsEnd(layout), rows_end);
  EXPECT_EQ(RecognizeBitmapHead(head.data(), head.size(), rows_end - 1, &layout), Refusal::kDamaged);
  // Sizes that wrap around at 2^32 are no help either.
  EXPECT_EQ(RecognizeBitmapHead(head.data(), head.size(), rows_end - (std::uint64_t{1} << 32), &layout),
            Refusal::kDamaged);

  // The same rows of 140,001 4-bit pixels, and of 560,001 1-bit ones.
  for (const std::uint32_t bits : {4u, 1u}) {
    Bytes low = head;
    WriteU16(&low, 28, static_cast<std::uint16_t>(bits));
    WriteU32(&low, 18, 70001 * 8 / bits - (8 / bits - 1));
    ASSERT_EQ(RecognizeBitmapHead(low.data(), low.size(), rows_end + 7, &layout), Refusal::kNone) << bits;
    EXPECT_EQ(layout.row_stride, 70004u) << bits;
    EXPECT_EQ(RowsEnd(layout), rows_end) << bits;
    EXPECT_EQ(RecognizeBitmapHead(low.data(), low.size(), rows_end - 1, &layout), Refusal::kDamaged) << bits;
  }

  // An RLE8 stream needs two bytes a row.
  WriteU32(&head, 30, 1);
  WriteU32(&head, 22, 0x7fffffff);
  const std::uint64_t least = 1078 + std::uint64_t{2} * 0x7fffffff;
  ASSERT_EQ(RecognizeBitmapHead(head.data(), head.size(), least, &layout), Refusal::kNone);
  EXPECT_EQ(layout.coding, PixelCoding::kRle8);
  EXPECT_EQ(layout.pixel_end, least);
  EXPECT_EQ(RecognizeBitmapHead(head.data(), head.size(), least - 1, &layout), Refusal::kRle8Incomplete);
}

}  // namespace
