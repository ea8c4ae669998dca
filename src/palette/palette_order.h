// Ordering a bitmap's palette by how many pixels use each entry.
#ifndef PALSORT_PALETTE_PALETTE_ORDER_H_
#define PALSORT_PALETTE_PALETTE_ORDER_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "platform/platform.h"

// Pixels that use each palette index. 64 bits: no image that fits in memory
// can overflow a counter.
using ColorUseCount = std::array<std::uint64_t, 256>;

// A permutation of palette slots: order[new slot] = old slot, or, as a remap
// table, remap[old index] = new index.
using SlotTable = std::array<std::uint8_t, 256>;

// Counts the pixels of each index in the bitmap at data: each index byte of
// a row (row padding is not counted), each pixel of an RLE8 run.
ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout);

// The first entry_count slots in descending order of counts: order[0] is the
// most used slot, and slots with equal counts keep their relative order.
// Slots from entry_count on stay where they are.
SlotTable UsageOrder(const ColorUseCount& counts, std::size_t entry_count);

// Rewrites the bitmap at data in memory: palette entries that no pixel uses
// become zero bytes, the entries move into UsageOrder, and every pixel index
// follows its entry, so that the picture is unchanged. Every other byte stays
// as it was. Returns 0, or -1 with data untouched when a pixel names an
// index past the palette.
int OrderPaletteByUse(std::uint8_t* data, const BitmapLayout& layout);

// Loads the bitmap at path, orders its palette by use and writes it back in
// place. 0 when the file was rewritten; -1 when it was refused or could not
// be written, and is then as it was.
int ReorderPaletteByUse(const PathChar* path);

#endif  // PALSORT_PALETTE_PALETTE_ORDER_H_
