// Arbitrary bytes through the PNG reader and rewriter, in memory: the file
// as given, and again with the CRC of every chunk made right, so that the
// fuzzer reaches past the checksums into the chunks and the pixel stream.
// What must always hold: nothing is read or written outside a buffer, and
// no more memory is taken than the picture the header describes; a file
// accepted and sorted comes back accepted, with every pixel showing the
// colour (alpha included) it showed, every chunk that names no entry byte
// for byte in its place, and a second sort changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "palette/palette_order.h"
#include "palette/pixel_scan.h"
#include "palette/png_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The input with the CRC of each whole chunk made right.
Bytes WithRightCrcs(const std::uint8_t* data, std::size_t size) {
  Bytes out(data, data + size);
  for (std::size_t at = kPngSignatureSize; size >= at + kPngChunkOverhead;) {
    const std::uint32_t length = Be32(out.data() + at);
    if (length > size - at - kPngChunkOverhead) break;
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + at + 4, length + 4);
    for (int i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += kPngChunkOverhead + length;
  }
  return out;
}

unsigned IndexAt(const Bytes& rows, const PngFile& png, std::size_t x, std::size_t y) {
  const std::size_t bit = x * png.bits;
  return (rows[y * png.row_bytes + bit / 8] >> (8 - png.bits - bit % 8)) & ((1u << png.bits) - 1);
}

// Sorts the file at data by its own use into *out. false when it is not
// one palsort rewrites.
bool Sort(const Bytes& data, PngFile* png, Bytes* rows, Bytes* out, bool* changed) {
  if (ReadPngChunks(data.data(), data.size(), png) != Refusal::kNone) return false;
  if (DecodePngPixels(data.data(), *png, rows) != PngDecode::kDecoded) return false;
  ColorUseCount counts{};
  AddPackedIndexCounts(rows->data(), png->bits, png->width, png->row_bytes, png->height, &counts);
  if (UsesIndexPastPalette(counts, png->entry_count)) return false;
  if (png->background >= 0 && counts[png->background] == 0) counts[png->background] = 1;
  BitmapLayout layout{};
  layout.entry_size = kPngEntrySize;
  layout.entry_count = png->entry_count;
  std::array<std::uint8_t, 256 * 4> palette = png->palette;
  const PaletteChange change = ReorderPalette(palette.data(), layout, counts, UsageOrder(counts, png->entry_count));
  *changed = change.changes_bytes;
  Bytes remapped = *rows;
  if (change.moves_pixels) {
    RemapPackedIndices(remapped.data(), png->bits, png->width, png->row_bytes, png->height, change.remap);
  }
  if (BuildPngFile(data.data(), *png, palette.data(), change.remap, change.moves_pixels ? remapped.data() : nullptr,
                   out) != 0) {
    abort();
  }
  return true;
}

void Check(const Bytes& data) {
  PngFile png, again;
  Bytes rows, rows_again, sorted, twice;
  bool changed = false, changed_twice = false;
  if (!Sort(data, &png, &rows, &sorted, &changed)) return;
  if (!Sort(sorted, &again, &rows_again, &twice, &changed_twice)) abort();
  if (changed_twice) abort();
  if (again.width != png.width || again.height != png.height || again.bits != png.bits) abort();
  for (std::size_t y = 0; y < png.height; ++y) {
    for (std::size_t x = 0; x < png.width; ++x) {
      const unsigned before = IndexAt(rows, png, x, y), after = IndexAt(rows_again, again, x, y);
      if (std::memcmp(&png.palette[before * 4], &again.palette[after * 4], 4) != 0) abort();
    }
  }
  // Every chunk that names no entry, byte for byte and in its order.
  auto kept = [](const Bytes& file, const PngFile& p) {
    Bytes out;
    for (const PngChunk& chunk : p.chunks) {
      const std::uint8_t* type = file.data() + chunk.offset + 4;
      if (!std::memcmp(type, "PLTE", 4) || !std::memcmp(type, "tRNS", 4) || !std::memcmp(type, "bKGD", 4) ||
          !std::memcmp(type, "hIST", 4) || !std::memcmp(type, "IDAT", 4)) {
        continue;
      }
      out.insert(out.end(), file.begin() + chunk.offset, file.begin() + chunk.offset + kPngChunkOverhead + chunk.length);
    }
    out.insert(out.end(), file.begin() + p.end, file.end());
    return out;
  };
  if (kept(data, png) != kept(sorted, again)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(Bytes(data, data + size));
  Check(WithRightCrcs(data, size));
  return 0;
}
