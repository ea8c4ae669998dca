// Arbitrary bytes through recognition, counting, sorting and remapping, in
// memory. What must always hold: a refused input is left as it was; an
// accepted one changes only the bits of palette entries and pixel indices
// (1, 2, 4 or 8 bits each; not a row's pad bits, not the unused half of an
// RLE4 byte), and a second pass changes nothing. Judged from its head, the
// input gets the same judgement (but for an RLE stream's completeness); walked in pieces, cut
// where a hash of the input says, its pixels fail where the whole walk fails
// and give the same counts and the same remapped bytes. With kept slots
// (drawn from the input) and with counts of a set that the bitmap is one
// file of: every pixel shows the entry it showed, kept slots keep their
// entry and their pixels, and a second pass changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "palette/pixel_stream.h"
#include "palette/rle.h"

namespace {

// A pixel index in the file: the bits bits of the byte at offset from bit
// shift up.
struct IndexPlace {
  std::size_t offset;
  unsigned shift, bits;
  unsigned Of(const std::vector<std::uint8_t>& data) const { return (data[offset] >> shift) & ((1u << bits) - 1); }
};

// Calls place(index, shown) for each pixel index of the file: each index of
// a row, each index of an RLE run's bytes (shown: whether a pixel of the
// picture shows it, not one clipped in the row padding).
template <typename Place>
void ForEachIndex(const std::vector<std::uint8_t>& data, const BitmapLayout& layout, Place place) {
  if (layout.coding != PixelCoding::kRows) {
    WalkRle(
        data.data(), layout, [&](std::size_t offset, std::size_t pixels) { place(IndexPlace{offset, 0, 8}, pixels != 0); },
        [&](std::size_t offset, std::size_t high, std::size_t low, bool both) {
          place(IndexPlace{offset, 4, 4}, high != 0);
          if (both) place(IndexPlace{offset, 0, 4}, low != 0);
        });
    return;
  }
  const unsigned bits = layout.bits;
  for (std::size_t row = 0; row < layout.row_count; ++row) {
    for (std::size_t x = 0; x < layout.width; ++x) {
      const std::size_t bit = x * bits;
      place(IndexPlace{static_cast<std::size_t>(layout.pixel_offset) + row * layout.row_stride + bit / 8,
                       static_cast<unsigned>(8 - bits - bit % 8), bits},
            true);
    }
  }
}

// The bits of each byte that reordering may change: the palette entries
// and the pixel indices.
std::vector<std::uint8_t> MutableBits(const std::vector<std::uint8_t>& data, const BitmapLayout& layout) {
  std::vector<std::uint8_t> may_change(data.size(), 0);
  for (std::size_t i = 0; i < layout.entry_count * layout.entry_size; ++i) may_change.at(layout.palette_offset + i) = 0xff;
  ForEachIndex(data, layout, [&](const IndexPlace& at, bool) {
    may_change.at(at.offset) |= static_cast<std::uint8_t>(((1u << at.bits) - 1) << at.shift);
  });
  return may_change;
}

// The length of each next piece, from a generator seeded by the input.
struct Cutter {
  std::uint64_t state;
  std::size_t longest;
  std::size_t Next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return 1 + static_cast<std::size_t>(state >> 33) % longest;
  }
};

Cutter CutterFor(const std::uint8_t* input, std::size_t size) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ input[i]) * 1099511628211u;
  const std::size_t longest[] = {1, 2, 3, 7, 64, 4096};
  return Cutter{hash, longest[hash % (sizeof longest / sizeof longest[0])]};
}

// Counts through pieces; returns what FinishPixelStream says.
int StreamCount(const std::vector<std::uint8_t>& data, const BitmapLayout& layout, Cutter cut, ColorUseCount* counts) {
  PixelStream stream;
  StartPixelStream(&stream, layout);
  *counts = ColorUseCount{};
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t size = std::min(cut.Next(), data.size() - at);
    CountPixelPiece(&stream, data.data() + at, at, size, counts);
    at += size;
  }
  return FinishPixelStream(stream);
}

int StreamRemap(std::vector<std::uint8_t>* data, const BitmapLayout& layout, Cutter cut, const RemapTable& remap) {
  PixelStream stream;
  StartPixelStream(&stream, layout);
  for (std::size_t at = 0; at < data->size();) {
    const std::size_t size = std::min(cut.Next(), data->size() - at);
    RemapPixelPiece(&stream, data->data() + at, at, size, remap);
    at += size;
  }
  return FinishPixelStream(stream);
}

bool SameLayout(const BitmapLayout& a, const BitmapLayout& b) {
  return a.palette_offset == b.palette_offset && a.entry_size == b.entry_size && a.entry_count == b.entry_count &&
         a.pixel_offset == b.pixel_offset && a.coding == b.coding && a.width == b.width &&
         a.row_count == b.row_count && a.row_stride == b.row_stride && a.pixel_end == b.pixel_end &&
         a.bits == b.bits;
}

// The places of the indices that pixels of the picture show.
std::vector<IndexPlace> ShownIndices(const std::vector<std::uint8_t>& data, const BitmapLayout& layout) {
  std::vector<IndexPlace> places;
  ForEachIndex(data, layout, [&](const IndexPlace& at, bool shown) {
    if (shown) places.push_back(at);
  });
  return places;
}

// Orders data (accepted, with no index past its palette) with kept slots,
// by its own use or, with extra, by the use of a set it is one file of, and
// checks the picture and the kept slots.
void CheckKeptOrder(std::vector<std::uint8_t> data, const BitmapLayout& layout, const KeptSlots& kept,
                    std::uint64_t extra) {
  const std::vector<std::uint8_t> before = data;
  ColorUseCount counts = CountColorUse(data.data(), layout);
  // Use that other files of the set add, on slots this file may not use.
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) counts[slot] += (extra >> (slot % 64)) & 1;
  ApplyPaletteOrder(data.data(), layout, UsageOrder(counts, layout.entry_count, kept), counts, kept);
  const std::size_t entry = layout.entry_size;
  auto entry_at = [&](const std::vector<std::uint8_t>& bytes, std::size_t slot) {
    return bytes.data() + layout.palette_offset + slot * entry;
  };
  for (const IndexPlace& at : ShownIndices(before, layout)) {
    const std::size_t was = at.Of(before), now = at.Of(data);
    if (std::memcmp(entry_at(before, was), entry_at(data, now), entry) != 0) std::abort();
    if ((kept[was] || kept[now]) && was != now) std::abort();
  }
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    if (kept[slot] && std::memcmp(entry_at(before, slot), entry_at(data, slot), entry) != 0) std::abort();
  }
  // In order now, in the set's order too.
  const std::vector<std::uint8_t> once = data;
  ColorUseCount now{};
  const PaletteOrder order = UsageOrder(counts, layout.entry_count, kept);
  for (std::size_t slot = 0; slot < 256; ++slot) now[slot] = counts[order[slot]];
  bool changed = true;
  ApplyPaletteOrder(data.data(), layout, UsageOrder(now, layout.entry_count, kept), now, kept, &changed);
  if (changed || data != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  // A private copy of exactly size bytes, so that any read or write past
  // the input is caught.
  std::vector<std::uint8_t> data(input, input + size);
  BitmapLayout layout;
  const Refusal why = RecognizeBitmapLayout(data.data(), data.size(), &layout);
  const int recognized = why == Refusal::kNone ? 0 : -1;

  // The same judgement from the head alone, a copy of just its bytes.
  const std::vector<std::uint8_t> head(input, input + std::min(size, kBitmapHeadBytes));
  BitmapLayout head_layout;
  const Refusal head_why = RecognizeBitmapHead(head.data(), head.size(), size, &head_layout);
  if (head_why != Refusal::kNone) {
    if (head_why != why) std::abort();
    return 0;
  }
  if (recognized == 0 ? !SameLayout(head_layout, layout)
                      : why != RleIncomplete(head_layout.coding) || head_layout.coding == PixelCoding::kRows) {
    std::abort();
  }
  if (head_layout.row_count > (1u << 16)) return 0;  // keep each run quick

  // Pixels in pieces: accepted exactly when the whole walk accepts them.
  const Cutter cut = CutterFor(input, size);
  ColorUseCount streamed_counts;
  if (StreamCount(data, head_layout, cut, &streamed_counts) != recognized) std::abort();
  if (recognized != 0) return 0;
  const ColorUseCount counts = CountColorUse(data.data(), layout);
  if (streamed_counts != counts) std::abort();

  const std::vector<std::uint8_t> may_change = MutableBits(data, layout);
  const int result = SortBitmapInMemory(data.data(), layout);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != input[i] && (result != 0 || ((data[i] ^ input[i]) & ~may_change[i]) != 0)) std::abort();
  }
  if (result != 0) return 0;

  // The pixels remapped in pieces as SortBitmapInMemory remapped them.
  const PaletteOrder order = UsageOrder(counts, layout.entry_count);
  RemapTable remap;
  for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(i);
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) remap[order[slot]] = static_cast<std::uint8_t>(slot);
  std::vector<std::uint8_t> remapped(input, input + size);
  if (StreamRemap(&remapped, layout, cut, remap) != 0) std::abort();
  const auto pixels = static_cast<std::size_t>(layout.pixel_offset);
  if (!std::equal(remapped.begin(), remapped.begin() + pixels, input) ||
      !std::equal(remapped.begin() + pixels, remapped.end(), data.begin() + pixels)) {
    std::abort();
  }
  const std::vector<std::uint8_t> once = data;
  if (SortBitmapInMemory(data.data(), layout) != 0 || data != once) std::abort();

  KeptSlots kept;
  std::uint64_t extra = 0;
  for (std::size_t i = 0; i < 8 && size > 0; ++i) {
    kept.set(input[i * size / 8]);
    extra = extra << 8 | input[size - 1 - i * size / 8];
  }
  const std::vector<std::uint8_t> original(input, input + size);
  CheckKeptOrder(original, layout, kept, 0);
  CheckKeptOrder(original, layout, kept, extra);
  return 0;
}
