#include "palette/palette_order.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// The file being worked on. Kept for the whole run so that its buffer is
// reused from one file to the next.
BitmapFile g_bitmap;

// Counts the index bytes of padded rows.
ColorUseCount CountRows(const std::uint8_t* data, const BitmapLayout& layout) {
  // Four tables take turns so that runs of one colour do not wait on the
  // same counter; they are summed at the end.
  std::uint64_t partial[4][256] = {};
  if (layout.width != 0) {
    for (std::size_t row = 0; row < layout.row_count; ++row) {
      const std::uint8_t* p = data + layout.pixel_offset + row * layout.row_stride;
      std::size_t x = 0;
      for (; x + 4 <= layout.width; x += 4) {
        ++partial[0][p[x]];
        ++partial[1][p[x + 1]];
        ++partial[2][p[x + 2]];
        ++partial[3][p[x + 3]];
      }
      for (; x < layout.width; ++x) ++partial[0][p[x]];
    }
  }
  ColorUseCount counts;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts[i] = partial[0][i] + partial[1][i] + partial[2][i] + partial[3][i];
  }
  return counts;
}

// Maps every index byte of the pixel data through remap.
void RemapPixels(std::uint8_t* data, const BitmapLayout& layout, const SlotTable& remap) {
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data, layout, [&](std::size_t offset, std::size_t) { data[offset] = remap[data[offset]]; });
    return;
  }
  if (layout.width == 0) return;
  for (std::size_t row = 0; row < layout.row_count; ++row) {
    std::uint8_t* p = data + layout.pixel_offset + row * layout.row_stride;
    for (std::size_t x = 0; x < layout.width; ++x) p[x] = remap[p[x]];
  }
}

}  // namespace

ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout) {
  if (layout.coding == PixelCoding::kRows) return CountRows(data, layout);
  ColorUseCount counts{};
  WalkRle8(data, layout, [&](std::size_t offset, std::size_t pixels) { counts[data[offset]] += pixels; });
  return counts;
}

SlotTable UsageOrder(const ColorUseCount& counts, std::size_t entry_count) {
  SlotTable order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.begin() + entry_count,
                   [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
  return order;
}

int OrderPaletteByUse(std::uint8_t* data, const BitmapLayout& layout) {
  const ColorUseCount counts = CountColorUse(data, layout);
  for (std::size_t index = layout.entry_count; index < counts.size(); ++index) {
    if (counts[index] != 0) return -1;
  }

  const SlotTable order = UsageOrder(counts, layout.entry_count);
  // Indices past the palette occur only where no pixel shows them (the
  // clipped part of an RLE8 run); they stay as they are.
  SlotTable remap;
  std::iota(remap.begin(), remap.end(), 0);
  bool identity = true;
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    remap[order[slot]] = static_cast<std::uint8_t>(slot);
    identity = identity && order[slot] == slot;
  }

  // Permute the palette through a copy; unused entries end up as zeros.
  std::uint8_t* palette = data + layout.palette_offset;
  const std::size_t entry = layout.entry_size;
  std::uint8_t old_palette[256 * 4];
  std::memcpy(old_palette, palette, layout.entry_count * entry);
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    std::uint8_t* target = palette + slot * entry;
    if (counts[order[slot]] == 0) {
      std::memset(target, 0, entry);
    } else {
      std::memcpy(target, old_palette + order[slot] * entry, entry);
    }
  }

  if (!identity) RemapPixels(data, layout, remap);
  return 0;
}

int ReorderPaletteByUse(const PathChar* path) {
  if (LoadBitmapFile(path, &g_bitmap) != 0) return -1;
  if (OrderPaletteByUse(g_bitmap.data.data(), g_bitmap.layout) != 0) return -1;
  return SaveBitmapFile(path, g_bitmap);
}
