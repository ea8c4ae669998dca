#include "report/palette_show.h"

#include <algorithm>

namespace {

constexpr std::size_t kMostCellsPerRow = 16;
constexpr const char* kReset = "\x1b[0m";

// The columns a UTF-8 text takes on a terminal: two for each character of
// three bytes or more from U+1100 on (the wide CJK blocks, near enough for
// headings), one for any other.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE1 ? 2 : 1;
  }
  return columns;
}

// text right-aligned (PadLeft) or left-aligned (PadRight) in width columns.
std::string PadLeft(const std::string& text, std::size_t width) {
  const std::size_t columns = Columns(text);
  return columns >= width ? text : std::string(width - columns, ' ') + text;
}

std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t columns = Columns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

// The pixels of new slot j (of old slot order[j]), or of old slot j.
std::uint64_t CountOf(const PaletteChangeView& view, bool after, std::size_t slot) {
  return (*view.counts)[after ? (*view.order)[slot] : slot];
}

// The widest count of a palette, before or after (the same counts).
std::size_t CountWidth(const PaletteChangeView& view) {
  std::size_t width = 1;
  for (std::size_t slot = 0; slot < view.entry_count; ++slot) {
    width = std::max(width, std::to_string(CountOf(view, false, slot)).size());
  }
  return width;
}

// The cells of a grid's row: 16, or the most of 8, 4, 2 and 1 that fit
// columns with their counts beside them (each row: its first slot in 3
// columns and a blank, 2 columns a cell, a blank and count_width a count).
std::size_t CellsPerRow(std::size_t columns, std::size_t count_width) {
  std::size_t cells = kMostCellsPerRow;
  if (columns == 0) return cells;
  while (cells > 1 && 4 + cells * (2 + 1 + count_width) > columns) cells /= 2;
  return cells;
}

// One grid: a heading, then rows of cells, each row followed by its slots'
// counts right-aligned in one width.
void AppendGrid(const PaletteChangeView& view, bool after, const std::string& heading, std::size_t cells_per_row,
                std::size_t width, std::string* out) {
  const std::uint8_t* entries = after ? view.after : view.before;
  *out += heading;
  *out += '\n';
  for (std::size_t row = 0; row * cells_per_row < view.entry_count; ++row) {
    *out += PadLeft(std::to_string(row * cells_per_row), 3);
    *out += ' ';
    std::string counts;
    for (std::size_t column = 0; column < cells_per_row; ++column) {
      const std::size_t slot = row * cells_per_row + column;
      if (slot >= view.entry_count) {
        *out += kReset;
        *out += "  ";
        continue;
      }
      const std::uint8_t* entry = entries + slot * view.entry_size;
      *out += "\x1b[48;2;" + std::to_string(entry[2]) + ";" + std::to_string(entry[1]) + ";" +
              std::to_string(entry[0]) + "m  ";
      counts += ' ';
      counts += PadLeft(std::to_string(CountOf(view, after, slot)), width);
    }
    *out += kReset;
    *out += counts;
    *out += '\n';
  }
}

}  // namespace

std::string HexColor(const std::uint8_t* entry, bool alpha) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  auto add = [&](std::uint8_t part) {
    text += kDigits[part >> 4];
    text += kDigits[part & 15];
  };
  for (const std::uint8_t part : {entry[2], entry[1], entry[0]}) add(part);
  if (alpha && entry[3] != 0) add(static_cast<std::uint8_t>(255 - entry[3]));
  return text;
}

std::string ShowPaletteChange(const std::string& title, const PaletteChangeView& view, ShowStyle style,
                              const ShowLabels& labels, std::size_t columns) {
  std::string out = title + "\n";
  if (style == ShowStyle::kTerminal) {
    const std::size_t width = CountWidth(view);
    const std::size_t cells = CellsPerRow(columns, width);
    AppendGrid(view, false, labels.before, cells, width, &out);
    AppendGrid(view, true, labels.after, cells, width, &out);
    return out;
  }
  // Columns as wide as their heading or their widest value.
  std::size_t count_width = Columns(labels.count);
  for (std::size_t slot = 0; slot < view.entry_count; ++slot) {
    count_width = std::max(count_width, std::to_string(CountOf(view, false, slot)).size());
  }
  const std::size_t slot_width = std::max<std::size_t>(Columns(labels.slot), 3);
  const std::size_t color_width =
      std::max<std::size_t>({Columns(labels.before), Columns(labels.after), view.alpha ? 9u : 7u});
  std::string heading = PadLeft(labels.slot, slot_width) + "  " + PadRight(labels.before, color_width) + "  " +
                        PadLeft(labels.count, count_width) + "  " + PadRight(labels.after, color_width) + "  " +
                        PadLeft(labels.count, count_width);
  out += heading + "\n";
  for (std::size_t slot = 0; slot < view.entry_count; ++slot) {
    out += PadLeft(std::to_string(slot), slot_width) + "  " +
           PadRight(HexColor(view.before + slot * view.entry_size, view.alpha), color_width) + "  " +
           PadLeft(std::to_string(CountOf(view, false, slot)), count_width) + "  " +
           PadRight(HexColor(view.after + slot * view.entry_size, view.alpha), color_width) + "  " +
           PadLeft(std::to_string(CountOf(view, true, slot)), count_width) + "\n";
  }
  return out;
}
