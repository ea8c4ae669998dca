#include "palette/palette_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A raw palette whose entry i is (i, 255 - i, i / 2), with an .act trailer
// when count is given.
std::vector<std::uint8_t> RawPalette(int count = -1, int transparent = 0xFFFF) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.push_back(static_cast<std::uint8_t>(255 - i));
    bytes.push_back(static_cast<std::uint8_t>(i / 2));
  }
  if (count >= 0) {
    for (int value : {count, transparent}) {
      bytes.push_back(static_cast<std::uint8_t>(value >> 8));
      bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
  }
  return bytes;
}

struct ParseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  PaletteFileProblem problem;
  PaletteFormat format = PaletteFormat::kRaw;
  std::vector<PaletteColor> colors = {};  // the first ones, when problem is kNone
  std::size_t count = 0;             // all of them
};

class PaletteFileParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PaletteFileParse, ReadsColorsOrSaysWhy) {
  const ParseCase& c = GetParam();
  PaletteFile file;
  PaletteFileProblem why = PaletteFileProblem::kNone;
  const int result = ParsePaletteFile(c.bytes.data(), c.bytes.size(), &file, &why);
  EXPECT_EQ(why, c.problem);
  if (c.problem != PaletteFileProblem::kNone) {
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(file.colors.empty());
    return;
  }
  ASSERT_EQ(result, 0);
  EXPECT_EQ(file.format, c.format);
  ASSERT_EQ(file.colors.size(), c.count);
  for (std::size_t i = 0; i < c.colors.size(); ++i) EXPECT_EQ(file.colors[i], c.colors[i]) << "entry " << i;
}

const PaletteColor kRed{255, 0, 0}, kGreen{0, 128, 0}, kBlue{0, 0, 255};

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteFileParse,
    testing::Values(
        ParseCase{"JascLf", Bytes("JASC-PAL\n0100\n3\n255 0 0\n0 128 0\n0 0 255\n"), PaletteFileProblem::kNone,
                  PaletteFormat::kJasc, {kRed, kGreen, kBlue}, 3},
        ParseCase{"JascCrLfNoLastLineEnd", Bytes("JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 128 0"),
                  PaletteFileProblem::kNone, PaletteFormat::kJasc, {kRed, kGreen}, 2},
        ParseCase{"JascCrOnly", Bytes("JASC-PAL\r0100\r2\r255 0 0\r0 128 0\r"), PaletteFileProblem::kNone,
                  PaletteFormat::kJasc, {kRed, kGreen}, 2},
        ParseCase{"JascBlankLinesAfter", Bytes("JASC-PAL\n0100\n1\n255 0 0\n\n \n"), PaletteFileProblem::kNone,
                  PaletteFormat::kJasc, {kRed}, 1},
        ParseCase{"JascFewerLinesThanCount", Bytes("JASC-PAL\n0100\n3\n255 0 0\n0 128 0\n"),
                  PaletteFileProblem::kDamaged},
        ParseCase{"JascMoreLinesThanCount", Bytes("JASC-PAL\n0100\n1\n255 0 0\n0 128 0\n"),
                  PaletteFileProblem::kDamaged},
        ParseCase{"JascValuePast255", Bytes("JASC-PAL\n0100\n1\n256 0 0\n"), PaletteFileProblem::kDamaged},
        ParseCase{"JascHugeCount", Bytes("JASC-PAL\n0100\n99999999999999999999999\n0 0 0\n"),
                  PaletteFileProblem::kDamaged},
        ParseCase{"JascTwoNumbers", Bytes("JASC-PAL\n0100\n1\n255 0\n"), PaletteFileProblem::kDamaged},
        ParseCase{"JascOtherVersion", Bytes("JASC-PAL\n0200\n1\n255 0 0\n"), PaletteFileProblem::kDamaged},
        ParseCase{"JascZeroCount", Bytes("JASC-PAL\n0100\n0\n"), PaletteFileProblem::kDamaged},
        ParseCase{"Gimp",
                  Bytes("GIMP Palette\nName: Sprites\nColumns: 16\n#\n# made by hand\n255   0   0\tRed\n"
                        "  0 128   0\tGreen leaf\n\n  0   0 255\n"),
                  PaletteFileProblem::kNone, PaletteFormat::kGimp, {kRed, kGreen, kBlue}, 3},
        ParseCase{"GimpCrLf", Bytes("GIMP Palette\r\nName: x\r\n255 0 0 Red\r\n"), PaletteFileProblem::kNone,
                  PaletteFormat::kGimp, {kRed}, 1},
        ParseCase{"GimpNameGluedToNumber", Bytes("GIMP Palette\n255 0 0Red\n"), PaletteFileProblem::kDamaged},
        ParseCase{"GimpWordLine", Bytes("GIMP Palette\nred\n"), PaletteFileProblem::kDamaged},
        ParseCase{"GimpNoColors", Bytes("GIMP Palette\nName: empty\n"), PaletteFileProblem::kDamaged},
        ParseCase{"Raw", RawPalette(), PaletteFileProblem::kNone, PaletteFormat::kRaw,
                  {{0, 255, 0}, {1, 254, 0}, {2, 253, 1}}, 256},
        ParseCase{"ActSixteenInUse", RawPalette(16, 3), PaletteFileProblem::kNone, PaletteFormat::kAct,
                  {{0, 255, 0}, {1, 254, 0}}, 16},
        ParseCase{"ActNoneInUse", RawPalette(0), PaletteFileProblem::kDamaged},
        ParseCase{"ActCountPast256", RawPalette(257), PaletteFileProblem::kDamaged},
        ParseCase{"ActTransparentPast256", RawPalette(256, 300), PaletteFileProblem::kDamaged},
        ParseCase{"RawOneByteShort", std::vector<std::uint8_t>(767, 0), PaletteFileProblem::kUnknownFormat},
        ParseCase{"Empty", {}, PaletteFileProblem::kUnknownFormat},
        ParseCase{"Bitmap", Bytes("BM\x36\x04\0\0"), PaletteFileProblem::kUnknownFormat}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The order that swaps the first two of count entries.
PaletteOrder SwapFirstTwo() {
  PaletteOrder order;
  for (int i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  order[0] = 1;
  order[1] = 0;
  return order;
}

struct WriteCase {
  const char* name;
  std::string before;
  std::vector<PaletteColor> colors;
  std::string after;
};

class PaletteFileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(PaletteFileWrite, ChangesOnlyTheColors) {
  const WriteCase& c = GetParam();
  const std::vector<std::uint8_t> before = Bytes(c.before);
  PaletteFile file;
  ASSERT_EQ(ParsePaletteFile(before.data(), before.size(), &file), 0);
  const std::vector<std::uint8_t> after = WritePaletteFile(before.data(), before.size(), file, c.colors, SwapFirstTwo());
  EXPECT_EQ(Text(after), c.after);
  // What was written reads back as the colours given.
  PaletteFile again;
  ASSERT_EQ(ParsePaletteFile(after.data(), after.size(), &again), 0);
  EXPECT_EQ(again.colors, c.colors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteFileWrite,
    testing::Values(
        WriteCase{"JascCrOnly", "JASC-PAL\r0100\r2\r255 0 0\r0 128 0\r", {kGreen, kRed},
                  "JASC-PAL\r0100\r2\r0 128 0\r255 0 0\r"},
        WriteCase{"JascCrLf", "JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 128 0\r\n0 0 255\r\n", {kGreen, kRed, {}},
                  "JASC-PAL\r\n0100\r\n3\r\n0 128 0\r\n255 0 0\r\n0 0 0\r\n"},
        // GIMP's own columns stay aligned; names, comments and blank lines stay
        // on their lines.
        WriteCase{"GimpColumns",
                  "GIMP Palette\nName: Sprites\n# keep me\n255   0   0\tRed\n  0 128   0\tLeaf\n\n  7   7   7 x\n",
                  {kGreen, kRed, {10, 200, 3}},
                  "GIMP Palette\nName: Sprites\n# keep me\n  0 128   0\tRed\n255   0   0\tLeaf\n\n 10 200   3 x\n"},
        WriteCase{"GimpTabsAndNarrowFields", "GIMP Palette\n1\t2\t3\n4 5 6\n",
                  {{100, 200, 250}, {255, 255, 255}},
                  "GIMP Palette\n100\t200\t250\n255 255 255\n"},
        WriteCase{"GimpNoLastLineEnd", "GIMP Palette\n0 0 0 black", {kBlue}, "GIMP Palette\n0 0 255 black"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(PaletteFileWrite, RawAndActKeepTheBytesPastTheColors) {
  for (const int count : {-1, 16}) {
    SCOPED_TRACE(count < 0 ? "raw" : "act");
    // Entry 1 is transparent; it goes to slot 0 and entry 0 to slot 1.
    const std::vector<std::uint8_t> before = RawPalette(count, 1);
    PaletteFile file;
    ASSERT_EQ(ParsePaletteFile(before.data(), before.size(), &file), 0);
    std::vector<PaletteColor> colors = file.colors;
    std::swap(colors[0], colors[1]);
    colors.back() = {};  // an unused entry, cleared
    const std::vector<std::uint8_t> after = WritePaletteFile(before.data(), before.size(), file, colors, SwapFirstTwo());
    std::vector<std::uint8_t> expected = before;
    for (std::size_t i = 0; i < colors.size(); ++i) {
      expected[3 * i] = colors[i].red;
      expected[3 * i + 1] = colors[i].green;
      expected[3 * i + 2] = colors[i].blue;
    }
    if (count >= 0) expected[768 + 3] = 0;  // the transparent index: 1 -> 0
    EXPECT_EQ(after, expected);
  }
}

TEST(PaletteFileMatches, ComparesColorsEntryForEntry) {
  const std::vector<std::uint8_t> text = Bytes("JASC-PAL\n0100\n2\n255 0 0\n0 128 0\n");
  PaletteFile file;
  ASSERT_EQ(ParsePaletteFile(text.data(), text.size(), &file), 0);
  // Blue, green, red and a reserved byte that is not looked at.
  const std::uint8_t quads[] = {0, 0, 255, 9, 0, 128, 0, 0};
  const std::uint8_t triples[] = {0, 0, 255, 0, 128, 0};
  const std::uint8_t swapped[] = {0, 128, 0, 0, 0, 255};
  EXPECT_TRUE(PaletteFileMatches(file, quads, 2, 4));
  EXPECT_TRUE(PaletteFileMatches(file, triples, 2, 3));
  EXPECT_FALSE(PaletteFileMatches(file, swapped, 2, 3));
  EXPECT_FALSE(PaletteFileMatches(file, triples, 1, 3));
}

}  // namespace
