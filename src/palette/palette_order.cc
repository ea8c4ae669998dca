#include "palette/palette_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "palette/rle.h"
#include "palette/row_parts.h"

ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout, const TaskRunner& runner) {
  ColorUseCount counts{};
  if (layout.coding != PixelCoding::kRows) {
    WalkRle(
        data, layout, [&](std::size_t offset, std::size_t pixels) { counts[data[offset]] += pixels; },
        [&](std::size_t offset, std::size_t high, std::size_t low, bool) {
          counts[data[offset] >> 4] += high;
          counts[data[offset] & 15] += low;
        });
    return counts;
  }
  AddPackedIndexCountsShared(data + layout.pixel_offset, layout.bits, layout.width, layout.row_stride,
                             layout.row_count, &counts, runner);
  return counts;
}

PaletteOrder UsageOrder(const ColorUseCount& counts, std::size_t entry_count, const KeptSlots& kept) {
  PaletteOrder order;
  std::iota(order.begin(), order.end(), 0);
  // The slots that move, in slot order; sorted, they go back into the same
  // slots.
  std::uint8_t moving[256];
  std::size_t count = 0;
  for (std::size_t slot = 0; slot < entry_count; ++slot) {
    if (!kept[slot]) moving[count++] = static_cast<std::uint8_t>(slot);
  }
  // Most used first, equal uses in slot order. Each slot is ranked by one
  // number, its use turned round above its slot, where every use leaves
  // room for that (any picture there is); else the uses are compared.
  constexpr std::uint64_t kRankedUse = std::uint64_t{1} << 55;
  const bool small = std::all_of(moving, moving + count, [&](std::uint8_t slot) { return counts[slot] < kRankedUse; });
  std::uint8_t sorted[256];
  if (small) {
    std::uint64_t ranks[256];
    for (std::size_t i = 0; i < count; ++i) ranks[i] = (kRankedUse - 1 - counts[moving[i]]) << 8 | moving[i];
    std::sort(ranks, ranks + count);
    for (std::size_t i = 0; i < count; ++i) sorted[i] = static_cast<std::uint8_t>(ranks[i] & 0xff);
  } else {
    std::copy(moving, moving + count, sorted);
    std::stable_sort(sorted, sorted + count, [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
  }
  for (std::size_t i = 0; i < count; ++i) order[moving[i]] = sorted[i];
  return order;
}

PaletteChange ReorderPalette(std::uint8_t* palette, const BitmapLayout& layout, const ColorUseCount& counts,
                             const PaletteOrder& order, const KeptSlots& kept) {
  PaletteChange change;
  // Indices past the palette occur only where no pixel shows them (the
  // clipped part of an RLE run); they stay as they are.
  std::iota(change.remap.begin(), change.remap.end(), 0);
  change.moves_pixels = false;
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    change.remap[order[slot]] = static_cast<std::uint8_t>(slot);
    change.moves_pixels = change.moves_pixels || order[slot] != slot;
  }
  // Permute the palette through a copy; unused entries end up as zeros,
  // but for those in kept slots.
  const std::size_t entry = layout.entry_size;
  const std::size_t palette_bytes = layout.entry_count * entry;
  std::uint8_t old_palette[256 * 4];
  std::memcpy(old_palette, palette, palette_bytes);
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    std::uint8_t* target = palette + slot * entry;
    if (counts[order[slot]] == 0 && !kept[slot]) {
      std::memset(target, 0, entry);
    } else {
      std::memcpy(target, old_palette + order[slot] * entry, entry);
    }
  }
  change.changes_bytes = change.moves_pixels || std::memcmp(old_palette, palette, palette_bytes) != 0;
  return change;
}

bool UsesIndexPastPalette(const ColorUseCount& counts, std::size_t entry_count) {
  for (std::size_t index = entry_count; index < counts.size(); ++index) {
    if (counts[index] != 0) return true;
  }
  return false;
}

void ApplyPaletteOrder(std::uint8_t* data, const BitmapLayout& layout, const PaletteOrder& order,
                       const ColorUseCount& counts, const KeptSlots& kept, bool* changed, const TaskRunner& runner) {
  const PaletteChange change = ReorderPalette(data + layout.palette_offset, layout, counts, order, kept);
  if (changed != nullptr) *changed = change.changes_bytes;
  if (change.moves_pixels) RemapPixels(data, layout, change.remap, runner);
}

int SortBitmapInMemory(std::uint8_t* data, const BitmapLayout& layout, bool* changed, const TaskRunner& runner,
                      const KeptSlots& kept) {
  const ColorUseCount counts = CountColorUse(data, layout, runner);
  if (UsesIndexPastPalette(counts, layout.entry_count)) return -1;
  ApplyPaletteOrder(data, layout, UsageOrder(counts, layout.entry_count, kept), counts, kept, changed, runner);
  return 0;
}

void RemapPixels(std::uint8_t* data, const BitmapLayout& layout, const RemapTable& remap, const TaskRunner& runner) {
  if (layout.coding != PixelCoding::kRows) {
    const RemapTable pairs = PackedByteRemap(4, remap);
    WalkRle(
        data, layout, [&](std::size_t offset, std::size_t) { data[offset] = remap[data[offset]]; },
        [&](std::size_t offset, std::size_t, std::size_t, bool both) { data[offset] = RemapRle4Byte(data[offset], pairs, both); });
  } else {
    RemapPackedIndicesShared(data + layout.pixel_offset, layout.bits, layout.width, layout.row_stride,
                             layout.row_count, remap, runner);
  }
}
