#include "report/palette_show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Three entries (blue, green, red, reserved): red used 5 times, green not
// at all, blue 12 times. Sorted, blue goes first, red second, and the
// unused green is cleared.
struct ThreeColors {
  std::uint8_t before[12] = {0, 0, 255, 0, 0, 128, 0, 0, 255, 0, 0, 0};
  std::uint8_t after[12] = {255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0};
  ColorUseCount counts{5, 0, 12};
  PaletteOrder order{2, 0, 1};
  PaletteChangeView View() const { return {3, 4, before, after, &counts, &order}; }
};

TEST(ShowPaletteChange, PlainTableListsEachSlotBeforeAndAfter) {
  const ThreeColors colors;
  EXPECT_EQ(ShowPaletteChange("sprites/a.bmp", colors.View(), ShowStyle::kPlain),
            "sprites/a.bmp\n"
            "slot  before   count  after    count\n"
            "   0  #ff0000      5  #0000ff     12\n"
            "   1  #008000      0  #ff0000      5\n"
            "   2  #0000ff     12  #000000      0\n");
}

TEST(ShowPaletteChange, PlainTableWidensForWideHeadingsAndCounts) {
  ThreeColors colors;
  colors.counts[2] = 1234567;
  const ShowLabels labels{"前", "後", "番号", "画素数"};
  const std::string text = ShowPaletteChange("t", colors.View(), ShowStyle::kPlain, labels);
  // The count columns take 7 digits; "画素数" takes 6 columns, "番号" 4.
  EXPECT_NE(text.find("番号  前        画素数  後        画素数\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   2  #0000ff  1234567  #000000        0\n"), std::string::npos) << text;
}

TEST(ShowPaletteChange, TerminalGridsDrawEachCellInItsColor) {
  const ThreeColors colors;
  const std::string empty13 = [] {
    std::string cells;
    for (int i = 0; i < 13; ++i) cells += "\x1b[0m  ";
    return cells;
  }();
  EXPECT_EQ(ShowPaletteChange("sprites/a.bmp", colors.View(), ShowStyle::kTerminal),
            "sprites/a.bmp\n"
            "before\n"
            "  0 \x1b[48;2;255;0;0m  \x1b[48;2;0;128;0m  \x1b[48;2;0;0;255m  " + empty13 + "\x1b[0m  5  0 12\n"
            "after\n"
            "  0 \x1b[48;2;0;0;255m  \x1b[48;2;255;0;0m  \x1b[48;2;0;0;0m  " + empty13 + "\x1b[0m 12  5  0\n");
}

TEST(ShowPaletteChange, TerminalGridHasSixteenRowsOfSixteenForAFullPalette) {
  std::uint8_t entries[256 * 3];
  ColorUseCount counts{};
  PaletteOrder order;
  for (int i = 0; i < 256; ++i) {
    entries[3 * i] = entries[3 * i + 1] = entries[3 * i + 2] = static_cast<std::uint8_t>(i);
    counts[i] = static_cast<std::uint64_t>(i);
    order[i] = static_cast<std::uint8_t>(i);
  }
  const PaletteChangeView view{256, 3, entries, entries, &counts, &order};
  const std::string text = ShowPaletteChange("t", view, ShowStyle::kTerminal);
  // Title, then per grid a heading and 16 rows.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * 17);
  EXPECT_NE(text.find("\n240 \x1b[48;2;240;240;240m  "), std::string::npos);
  EXPECT_NE(text.find("\x1b[48;2;255;255;255m  \x1b[0m 240 241 242 243 244 245 246 247 248 249 250 251 252 253 254 255\n"),
            std::string::npos);
}

// Rows narrow to fit the width given, halving the cells until they do.
TEST(ShowPaletteChange, TerminalGridFitsTheColumnsGiven) {
  std::uint8_t entries[256 * 3] = {};
  ColorUseCount counts{};
  PaletteOrder order;
  for (int i = 0; i < 256; ++i) {
    counts[i] = 100000;  // six digits a count
    order[i] = static_cast<std::uint8_t>(i);
  }
  const PaletteChangeView view{256, 3, entries, entries, &counts, &order};
  for (const auto& [columns, rows] : std::vector<std::pair<std::size_t, int>>{{0, 16}, {200, 16}, {80, 32}, {40, 64}, {5, 256}}) {
    const std::string text = ShowPaletteChange("t", view, ShowStyle::kTerminal, {}, columns);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * (rows + 1)) << columns;
  }
}

TEST(HexColor, WritesRedGreenBlueOfABlueGreenRedEntry) {
  const std::uint8_t entry[] = {0x0a, 0xb0, 0xff};
  EXPECT_EQ(HexColor(entry), "#ffb00a");
  // A PNG's entry: its fourth byte is its transparency, told where not opaque.
  const std::uint8_t opaque[] = {0x0a, 0xb0, 0xff, 0}, faint[] = {0x0a, 0xb0, 0xff, 0xf0};
  EXPECT_EQ(HexColor(opaque, true), "#ffb00a");
  EXPECT_EQ(HexColor(faint, true), "#ffb00a0f");
}

}  // namespace
