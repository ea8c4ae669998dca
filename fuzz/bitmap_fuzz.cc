// Arbitrary bytes through recognition, counting, sorting and remapping, in
// memory. What must always hold: a refused input is left as it was; an
// accepted one changes only palette entries and pixel index bytes, and a
// second pass changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"

namespace {

// Marks the bytes that reordering may change.
std::vector<bool> MutableBytes(const std::vector<std::uint8_t>& data, const BitmapLayout& layout) {
  std::vector<bool> may_change(data.size(), false);
  for (std::size_t i = 0; i < layout.entry_count * layout.entry_size; ++i) may_change.at(layout.palette_offset + i) = true;
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data.data(), layout, [&](std::size_t offset, std::size_t) { may_change.at(offset) = true; });
  } else if (layout.width != 0) {
    for (std::size_t row = 0; row < layout.row_count; ++row)
      for (std::size_t x = 0; x < layout.width; ++x)
        may_change.at(layout.pixel_offset + row * layout.row_stride + x) = true;
  }
  return may_change;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  // A private copy of exactly size bytes, so that any read or write past
  // the input is caught.
  std::vector<std::uint8_t> data(input, input + size);
  BitmapLayout layout;
  if (RecognizeBitmapLayout(data.data(), data.size(), &layout) != 0) return 0;
  if (layout.width != 0 && layout.row_count > (1u << 16)) return 0;  // keep each run quick
  const std::vector<bool> may_change = MutableBytes(data, layout);
  const int result = OrderPaletteByUse(data.data(), layout);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != input[i] && (result != 0 || !may_change[i])) std::abort();
  }
  if (result != 0) return 0;
  const std::vector<std::uint8_t> once = data;
  if (OrderPaletteByUse(data.data(), layout) != 0 || data != once) std::abort();
  return 0;
}
