// What --show prints of a palette's change: the palette before and after,
// with the pixels that use each slot. On a terminal, grids of 16 by 16
// cells in 24-bit colour; elsewhere a plain table. Makes text only.
#ifndef PALSORT_REPORT_PALETTE_SHOW_H_
#define PALSORT_REPORT_PALETTE_SHOW_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "palette/palette_order.h"
#include "palette/pixel_scan.h"

// One palette's change, as --show draws it. Entries are entry_size bytes
// (3 or 4: blue, green, red[, reserved]).
struct PaletteChangeView {
  std::size_t entry_count = 0;           // 1 to 256
  std::size_t entry_size = 4;
  const std::uint8_t* before = nullptr;  // the entries as they were
  const std::uint8_t* after = nullptr;   // the entries in their new order
  const ColorUseCount* counts = nullptr; // pixels of each old slot
  const PaletteOrder* order = nullptr;   // order[new slot] = old slot
  bool alpha = false;                    // entries carry alpha (HexColor)
};

enum class ShowStyle {
  kTerminal,  // cells drawn with ESC[48;2;R;G;Bm, counts beside each row
  kPlain,     // one line per slot: slot, #rrggbb and count, before and after
};

// The words of the headings, in the user's language.
struct ShowLabels {
  std::string before = "before";
  std::string after = "after";
  std::string slot = "slot";
  std::string count = "count";
};

// The text that shows view: title on a line of its own, then with
// kTerminal a grid for the palette before and one for after, each row of
// 16 cells (two columns each, an empty cell past the palette) followed by
// the counts of its slots, or of 8, 4, 2 or 1 where a row of 16 would not
// fit in columns (0: no limit); with kPlain a heading and one line per
// slot. Every line ends in "\n"; each coloured row ends in ESC[0m.
std::string ShowPaletteChange(const std::string& title, const PaletteChangeView& view, ShowStyle style,
                              const ShowLabels& labels = {}, std::size_t columns = 0);

// The colour of an entry (blue, green, red) as "#rrggbb"; with alpha (a
// PNG's entry, whose fourth byte is its transparency, 255 - alpha), as
// "#rrggbbaa" where it is not opaque.
std::string HexColor(const std::uint8_t* entry, bool alpha = false);

#endif  // PALSORT_REPORT_PALETTE_SHOW_H_
