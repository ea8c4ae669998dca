// Ordering a bitmap's palette by how many pixels use each entry, on its bytes
// in memory. Reads and writes no file: the run over files (src/run/) does that.
#ifndef PALSORT_PALETTE_PALETTE_ORDER_H_
#define PALSORT_PALETTE_PALETTE_ORDER_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"
#include "palette/task_runner.h"

// The new order of the palette: order[new slot] = old slot.
using PaletteOrder = std::array<std::uint8_t, 256>;

// Slots whose entry stays where it is and whose pixels keep their index
// (a transparent slot 0, the Windows static colours). Slots past a
// bitmap's palette are ignored.
using KeptSlots = std::bitset<256>;

// Counts the pixels of each index in the bitmap at data: each index of
// a row (row padding and pad bits are not counted), each pixel of an RLE run.
ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout, const TaskRunner& runner = {});

// The first entry_count slots in descending order of counts: order[0] is the
// most used slot, and slots with equal counts keep their relative order.
// Slots from entry_count on stay where they are. Kept slots stay where they
// are too; the others are ordered among themselves into the slots that are
// not kept, lowest first.
PaletteOrder UsageOrder(const ColorUseCount& counts, std::size_t entry_count, const KeptSlots& kept = {});

// Rewrites the bitmap at data in memory with its palette in the given order
// (order[new slot] = old slot, a permutation of the first entry_count slots
// that leaves those past them in place): every pixel index follows its
// entry, so that the picture is unchanged, and each entry whose count is 0
// becomes zero bytes unless its slot is kept. counts need not be the
// bitmap's own (a set of files shares one order and one count table), but
// must not be 0 for an index the bitmap uses. Every other byte stays as it
// was. *changed (when given) tells whether any byte changed.
void ApplyPaletteOrder(std::uint8_t* data, const BitmapLayout& layout, const PaletteOrder& order,
                       const ColorUseCount& counts, const KeptSlots& kept, bool* changed = nullptr,
                       const TaskRunner& runner = {});

// Whether counts holds a pixel of an index past entry_count.
bool UsesIndexPastPalette(const ColorUseCount& counts, std::size_t entry_count);

// What putting a palette in a new order does to a file.
struct PaletteChange {
  RemapTable remap;     // each pixel index's new value
  bool moves_pixels;    // some index changes (remap is not the identity)
  bool changes_bytes;   // some byte of the file changes, palette or pixels
};

// Puts the palette entries at palette (the layout's entry_count entries of
// entry_size bytes) in order (order[new slot] = old slot, a permutation of
// the first entry_count slots), clearing to zero bytes those whose count is
// 0 unless their slot is kept, and says how the pixel indices must follow.
// counts need not be the bitmap's own (a set of files shares one order and
// one count table), but must not be 0 for an index the bitmap uses.
PaletteChange ReorderPalette(std::uint8_t* palette, const BitmapLayout& layout, const ColorUseCount& counts,
                             const PaletteOrder& order, const KeptSlots& kept = {});

// Rewrites the bitmap at data in memory: palette entries that no pixel uses
// become zero bytes (kept slots excepted), the entries move into
// UsageOrder, and every pixel index follows its entry, so that the picture
// is unchanged. Every other byte stays as it was. Returns 0, with *changed
// (when given) telling whether any byte changed, or -1 with data untouched
// when a pixel names an index past the palette.
int SortBitmapInMemory(std::uint8_t* data, const BitmapLayout& layout, bool* changed = nullptr,
                      const TaskRunner& runner = {}, const KeptSlots& kept = {});

// Replaces every pixel index b of the bitmap at data (held whole, in a
// layout RecognizeBitmapLayout accepted) by remap[b]; nothing else changes.
void RemapPixels(std::uint8_t* data, const BitmapLayout& layout, const RemapTable& remap,
                 const TaskRunner& runner = {});

#endif  // PALSORT_PALETTE_PALETTE_ORDER_H_
