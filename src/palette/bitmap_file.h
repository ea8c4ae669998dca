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
// Offsets into the file are 64-bit, so that they hold for files past 4 GiB
// where size_t has 32 bits; the header's own fields (a width below 2^31, at
// most 2^31 rows, a row stride below 2^31 + 4) fit any size_t.
struct BitmapLayout {
  std::size_t palette_offset;  // first byte of palette entry 0 (inside the head)
  std::size_t entry_size;      // bytes per entry, moved as one unit (4, or 3 for OS/2 1.x)
  std::size_t entry_count;     // entries that pixel indices address (1 to 256)
  std::uint64_t pixel_offset;  // first byte of the pixel data
  PixelCoding coding;
  std::size_t width;           // pixels per row, at least 1
  std::size_t row_count;       // rows, at least 1
  std::size_t row_stride;      // kRows: bytes from one stored row to the next
  std::uint64_t pixel_end;     // the file's size: the pixel data lies before it
};

// The bytes at the start of a file that hold every header palsort reads and
// the palette entries it reorders: the file header, the longest info header
// and 256 four-byte entries. RecognizeBitmapHead needs this many bytes of a
// file, or the whole file when it is shorter.
constexpr std::size_t kBitmapHeadBytes = 14 + 124 + 256 * 4;

// Filler bytes after each row of width index bytes, so that rows take a
// multiple of 4 bytes.
std::size_t RowPadding(std::size_t width);

// The end of the rows of a kRows layout: the offset just past the last
// row's padding.
inline std::uint64_t RowsEnd(const BitmapLayout& layout) {
  return layout.pixel_offset + static_cast<std::uint64_t>(layout.row_stride) * layout.row_count;
}

// Why a file is not one palsort rewrites.
enum class Refusal {
  kNone,
  kNotBmp,             // no BMP signature, or shorter than any BMP header
  kNotEightBit,        // another number of bits per pixel
  kUnknownLayout,      // an 8-bit layout palsort does not rewrite: another
                       // header, bit fields, embedded JPEG or PNG, top-down RLE8
  kDamaged,            // headers, palette or rows that do not fit the file;
                       // a width or height of 0
  kRle8Incomplete,     // an RLE8 stream that skips pixels or is damaged
  kIndexPastPalette,   // a pixel names an entry the palette does not have
};

// Judges a file from its head: head holds the file's first head_size bytes
// and file_size is the file's length. head_size must be at least
// min(file_size, kBitmapHeadBytes); a shorter head is refused as kDamaged.
// Returns kNone and fills layout when the headers describe an 8-bit bitmap
// in a layout palsort can rewrite exactly, with its palette and every row
// inside file_size bytes (an RLE8 stream: at least two bytes for each row);
// for anything else, the reason it is refused. Everything is judged but
// whether an RLE8 stream paints every pixel: that takes the stream itself
// (WalkRle8 in rle8.h, or a PixelStream over the file's pieces).
Refusal RecognizeBitmapHead(const std::uint8_t* head, std::size_t head_size, std::uint64_t file_size,
                            BitmapLayout* layout);

// Returns kNone and fills layout when the size bytes at data hold an 8-bit
// bitmap in a layout palsort can rewrite exactly, with every row inside the
// data; for anything else (other bit depths, layouts, damaged or short
// files), the reason it is refused. RecognizeBitmapHead on data, then for
// RLE8 the walk over the whole stream.
Refusal RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout);

#endif  // PALSORT_PALETTE_BITMAP_FILE_H_
