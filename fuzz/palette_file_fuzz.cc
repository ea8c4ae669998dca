// Arbitrary bytes read as a palette file. What must always hold: an
// accepted file written back with other colours (drawn from the input) in
// another order reads back as exactly those colours, in the same format,
// and its length changes only by the digits of its numbers; written back
// with its own colours, a file with no leading zeros in its numbers is
// byte for byte what it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "palette/palette_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PaletteFile file;
  if (ParsePaletteFile(data, size, &file) != 0) return 0;
  if (file.colors.empty()) std::abort();
  // New colours from the input's bytes, and an order that turns it around.
  std::vector<PaletteColor> colors(file.colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    colors[i] = {data[(3 * i) % size], data[(3 * i + 1) % size], data[(3 * i + 2) % size]};
  }
  PaletteOrder order;
  for (std::size_t slot = 0; slot < 256; ++slot) {
    order[slot] = static_cast<std::uint8_t>(slot < file.colors.size() && file.colors.size() <= 256
                                                ? file.colors.size() - 1 - slot
                                                : slot);
  }
  const std::vector<std::uint8_t> written = WritePaletteFile(data, size, file, colors, order);
  PaletteFile again;
  if (ParsePaletteFile(written.data(), written.size(), &again) != 0) std::abort();
  if (again.format != file.format || again.colors != colors) std::abort();
  if ((file.format == PaletteFormat::kRaw || file.format == PaletteFormat::kAct) && written.size() != size) std::abort();
  // Its own colours: the same bytes, unless a number had leading zeros.
  const std::vector<std::uint8_t> same = WritePaletteFile(data, size, file, file.colors, order);
  bool zeros = false;
  for (const ColorFields& fields : file.fields) {
    for (int k = 0; k < 3; ++k) {
      std::size_t digit = fields.start[k];
      while (data[digit] == ' ' || data[digit] == '\t') ++digit;
      zeros = zeros || (data[digit] == '0' && digit + 1 < fields.end[k]);
    }
  }
  const bool act_moved = file.format == PaletteFormat::kAct && file.transparent < file.colors.size();
  if (!zeros && !act_moved && same != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
