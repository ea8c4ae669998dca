// Where the palette and the pixel indices of an indexed (1-, 2-, 4- or
// 8-bit) bitmap lie in its bytes, as a plain record that the format's parts
// share (the headers in bitmap_file.h, the RLE8 and RLE4 streams in rle.h).
#ifndef PALSORT_PALETTE_BITMAP_LAYOUT_H_
#define PALSORT_PALETTE_BITMAP_LAYOUT_H_

#include <cstddef>
#include <cstdint>

// How the pixel indices are stored.
enum class PixelCoding {
  kRows,  // rows of indices of `bits` bits each, the first pixel in the
          // high bits of a byte, each row padded to 4 bytes
  kRle8,  // a run-length stream of 8-bit indices that paints every pixel
  kRle4,  // a run-length stream of 4-bit indices that paints every pixel
};

// Where the parts that palsort changes lie in a file's bytes. Everything
// outside the palette entries and the pixel indices is carried through.
// Offsets into the file are 64-bit, so that they hold for files past 4 GiB
// where size_t has 32 bits; the header's own fields (a width below 2^31, at
// most 2^31 rows, a row stride below 2^31 + 4) fit any size_t.
struct BitmapLayout {
  std::size_t palette_offset;  // first byte of palette entry 0 (inside the head)
  std::size_t entry_size;      // bytes per entry, moved as one unit (4, or 3 for OS/2 1.x)
  std::size_t entry_count;     // entries that pixel indices address (1 to 2^bits)
  unsigned bits;               // bits per pixel index: 1, 2, 4 or 8
  std::uint64_t pixel_offset;  // first byte of the pixel data
  PixelCoding coding;
  std::size_t width;           // pixels per row, at least 1
  std::size_t row_count;       // rows, at least 1
  std::size_t row_stride;      // kRows: bytes from one stored row to the next
  std::uint64_t pixel_end;     // the file's size: the pixel data lies before it
};

// Filler bytes after each row of width index bytes, so that rows take a
// multiple of 4 bytes.
inline std::size_t RowPadding(std::size_t width) { return (4 - width % 4) % 4; }

// The bytes that hold the indices of a row of width pixels of bits bits (the
// last one partly, when the row ends inside it).
inline std::size_t RowIndexBytes(std::size_t width, unsigned bits) {
  return width / 8 * bits + (width % 8 * bits + 7) / 8;
}

// The end of the rows of a kRows layout: the offset just past the last
// row's padding.
inline std::uint64_t RowsEnd(const BitmapLayout& layout) {
  return layout.pixel_offset + static_cast<std::uint64_t>(layout.row_stride) * layout.row_count;
}

#endif  // PALSORT_PALETTE_BITMAP_LAYOUT_H_
