#include "palette/palette_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Pictures with fewer index bytes than this are counted and remapped on one
// thread; above it, the rows are shared out among the processors.
constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
// At most this many parts, each of at least kParallelBytes / 2 bytes.
constexpr std::size_t kMaxParts = 8;

// The rows of a picture in parts of about equal size, one per task.
struct RowParts {
  const std::uint8_t* rows;        // for counting
  std::uint8_t* writable_rows;     // for remapping
  const BitmapLayout* layout;
  std::size_t parts;
  ColorUseCount* counts;    // one table per part, for counting
  const RemapTable* remap;  // for remapping
};

std::size_t PartsFor(const BitmapLayout& layout, const TaskRunner& runner) {
  if (runner.run == nullptr || layout.width == 0 || layout.row_count < 2) return 1;
  const std::size_t bytes = layout.row_count > SIZE_MAX / layout.width ? SIZE_MAX : layout.row_count * layout.width;
  if (bytes < kParallelBytes) return 1;
  return std::max<std::size_t>(
      1, std::min({runner.workers, kMaxParts, layout.row_count, bytes / (kParallelBytes / 2)}));
}

// Runs task for every part, through runner where there is more than one.
void RunParts(const TaskRunner& runner, std::size_t parts, void (*task)(void*, std::size_t), void* context) {
  if (parts > 1) {
    runner.run(parts, task, context);
  } else {
    task(context, 0);
  }
}

// The first row and the number of rows of part.
std::pair<std::size_t, std::size_t> RowsOf(const RowParts& parts, std::size_t part) {
  const std::size_t rows = parts.layout->row_count;
  const std::size_t first = rows / parts.parts * part + std::min(part, rows % parts.parts);
  const std::size_t count = rows / parts.parts + (part < rows % parts.parts ? 1 : 0);
  return {first, count};
}

void CountPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  const auto [first, count] = RowsOf(parts, part);
  const BitmapLayout& layout = *parts.layout;
  AddIndexCounts(parts.rows + first * layout.row_stride, layout.width, layout.row_stride, count, &parts.counts[part]);
}

void RemapPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  const auto [first, count] = RowsOf(parts, part);
  const BitmapLayout& layout = *parts.layout;
  RemapIndices(parts.writable_rows + first * layout.row_stride, layout.width, layout.row_stride, count, *parts.remap);
}

}  // namespace

ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout, const TaskRunner& runner) {
  ColorUseCount counts{};
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data, layout, [&](std::size_t offset, std::size_t pixels) { counts[data[offset]] += pixels; });
    return counts;
  }
  std::vector<ColorUseCount> partial(PartsFor(layout, runner), ColorUseCount{});
  RowParts parts{data + layout.pixel_offset, nullptr, &layout, partial.size(), partial.data(), nullptr};
  RunParts(runner, parts.parts, CountPart, &parts);
  for (const ColorUseCount& part : partial) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += part[i];
  }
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
  std::uint8_t sorted[256];
  std::copy(moving, moving + count, sorted);
  std::stable_sort(sorted, sorted + count, [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
  for (std::size_t i = 0; i < count; ++i) order[moving[i]] = sorted[i];
  return order;
}

PaletteChange ReorderPalette(std::uint8_t* palette, const BitmapLayout& layout, const ColorUseCount& counts,
                             const PaletteOrder& order, const KeptSlots& kept) {
  PaletteChange change;
  // Indices past the palette occur only where no pixel shows them (the
  // clipped part of an RLE8 run); they stay as they are.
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
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data, layout, [&](std::size_t offset, std::size_t) { data[offset] = remap[data[offset]]; });
  } else {
    RowParts parts{nullptr, data + layout.pixel_offset, &layout, PartsFor(layout, runner), nullptr, &remap};
    RunParts(runner, parts.parts, RemapPart, &parts);
  }
}
