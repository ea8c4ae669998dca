// The layout of an 8-bit (palette-indexed) bitmap file: where its palette
// and pixel indices lie in its bytes. Knows the format only; reads no file.
#ifndef PALSORT_PALETTE_BITMAP_FILE_H_
#define PALSORT_PALETTE_BITMAP_FILE_H_

#include <cstddef>
#include <cstdint>

// How the pixel indices are stored.
enum class PixelCoding {
  kRows,  // rows of one index byte per pixel, padded to 4 bytes
  kRle8,  // a run-length stream that paints every pixel
};

// Where the parts that palsort changes lie in a file's bytes. Everything
// outside the palette entries and the pixel indices is carried through.
struct BitmapLayout {
  std::size_t palette_offset;  // first byte of palette entry 0
  std::size_t entry_size;      // bytes per entry, moved as one unit (4, or 3 for OS/2 1.x)
  std::size_t entry_count;     // entries that pixel indices address (1 to 256)
  std::size_t pixel_offset;    // first byte of the pixel data
  PixelCoding coding;
  std::size_t width;           // pixels per row
  std::size_t row_count;       // rows
  std::size_t row_stride;      // kRows: bytes from one stored row to the next
  std::size_t pixel_end;       // kRle8: the stream lies before this offset
};

// Calls visit(offset, pixels) for each index byte of the RLE8 stream that
// layout describes, with the number of pixels it paints inside the picture:
// the length of an encoded run, 1 for each byte of an absolute run. A run
// may reach into the row's padding, up to the next multiple of 4 pixels, as
// some writers encode the padded row; viewers clip those pixels, so they do
// not count. Returns 0 when the stream is well formed and paints every pixel
// of the picture with no skips; -1 (after visiting some bytes, perhaps)
// otherwise. visit may change the index bytes: the stream's structure does
// not depend on them.
template <typename Visit>
int WalkRle8(const std::uint8_t* data, const BitmapLayout& layout, Visit visit);

// Filler bytes after each row of width index bytes, so that rows take a
// multiple of 4 bytes.
std::size_t RowPadding(std::size_t width);

// Why a file is not one palsort rewrites.
enum class Refusal {
  kNone,
  kNotBmp,             // no BMP signature, or shorter than any BMP header
  kNotEightBit,        // another number of bits per pixel
  kUnknownLayout,      // an 8-bit layout palsort does not rewrite: another
                       // header, bit fields, embedded JPEG or PNG, top-down RLE8
  kDamaged,            // headers, palette or rows that do not fit the file
  kRle8Incomplete,     // an RLE8 stream that skips pixels or is damaged
  kIndexPastPalette,   // a pixel names an entry the palette does not have
};

// Fills layout and returns 0 when the size bytes at data hold an 8-bit
// bitmap in a layout palsort can rewrite exactly, with every row inside the
// data. Returns -1 for anything else: other bit depths, layouts, damaged or
// short files; *why (when given) says which.
int RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout,
                          Refusal* why = nullptr);

template <typename Visit>
int WalkRle8(const std::uint8_t* data, const BitmapLayout& layout, Visit visit) {
  const std::size_t width = layout.width;
  const std::size_t padded = width + RowPadding(width);
  // Pixels of a run of length n from x that lie inside the picture.
  auto shown = [width](std::size_t x, std::size_t n) { return x >= width ? 0 : (n < width - x ? n : width - x); };
  std::size_t p = layout.pixel_offset;
  std::size_t x = 0, y = 0;
  for (;;) {
    if (layout.pixel_end - p < 2) return -1;  // no end of bitmap
    const std::size_t count = data[p], value = data[p + 1];
    if (count > 0) {
      // Encoded run: count pixels of the index at p + 1.
      if (y >= layout.row_count || count > padded - x) return -1;
      visit(p + 1, shown(x, count));
      x += count;
      p += 2;
    } else if (value == 0) {
      // End of line: a line left short would leave pixels unpainted.
      if (y >= layout.row_count || x < width) return -1;
      x = 0;
      ++y;
      p += 2;
    } else if (value == 1) {
      // End of bitmap, after the last row, closed by an end of line or not.
      const bool complete = (y == layout.row_count && x == 0) || (y + 1 == layout.row_count && x >= width);
      return complete ? 0 : -1;
    } else if (value == 2) {
      return -1;  // delta: skips pixels
    } else {
      // Absolute run of value index bytes, padded to an even length.
      const std::size_t length = value + (value & 1);
      if (y >= layout.row_count || value > padded - x || layout.pixel_end - p - 2 < length) return -1;
      for (std::size_t i = 0; i < value; ++i) visit(p + 2 + i, shown(x + i, 1));
      x += value;
      p += 2 + length;
    }
  }
}

#endif  // PALSORT_PALETTE_BITMAP_FILE_H_
