// The layout of an indexed (1-, 2-, 4- or 8-bit) bitmap file: where its
// palette and pixel indices lie in its bytes. Knows the format only; reads
// no file.
#ifndef PALSORT_PALETTE_BITMAP_FILE_H_
#define PALSORT_PALETTE_BITMAP_FILE_H_

#include <cstddef>
#include <cstdint>

#include "palette/bitmap_layout.h"

// The bytes at the start of a file that hold every header palsort reads and
// the palette entries it reorders: the file header, the longest info header
// and 256 four-byte entries. RecognizeBitmapHead needs this many bytes of a
// file, or the whole file when it is shorter.
constexpr std::size_t kBitmapHeadBytes = 14 + 124 + 256 * 4;

// Why a file is not one palsort rewrites.
enum class Refusal {
  kNone,
  kNotBmp,             // no BMP signature, or shorter than any BMP header
  kNotEightBit,        // a number of bits per pixel palsort does not
                       // rewrite: not 1, 2, 4 or 8 (the Windows drop: not 8)
  kUnknownLayout,      // an indexed layout palsort does not rewrite: another
                       // header, bit fields, embedded JPEG or PNG, Huffman,
                       // RLE of another depth, top-down RLE
  kDamaged,            // headers, palette or rows that do not fit the file;
                       // a width or height of 0
  kRle8Incomplete,     // an RLE8 stream that skips pixels or is damaged
  kIndexPastPalette,   // a pixel names an entry the palette does not have
  kNotIndexedPng,      // a PNG file of another colour type than indexed
  kUnsafeChunk,        // a PNG chunk palsort does not know and may not copy
                       // into a file whose palette or pixels change
  kAnimatedPng,        // an animated PNG (APNG)
  kDamagedPng,         // a PNG file that breaks the format, or whose pixels
                       // are not the picture its header describes
  kRle4Incomplete,     // an RLE4 stream that skips pixels or is damaged
  kRefusalCount,       // how many there are: a new refusal goes above, and
                       // has its row in the table of reasons (report/reasons.cc)
};

// Which depths a program rewrites: every indexed one (the Linux program), or
// 8 bits per pixel alone (the Windows drop, which has always passed over the
// others); a file of another depth is refused as kNotEightBit.
enum class IndexDepths {
  kAll,
  kEightOnly,
};

// The refusal of a layout's RLE stream that does not paint every pixel.
inline Refusal RleIncomplete(PixelCoding coding) {
  return coding == PixelCoding::kRle4 ? Refusal::kRle4Incomplete : Refusal::kRle8Incomplete;
}

// Judges a file from its head: head holds the file's first head_size bytes
// and file_size is the file's length. head_size must be at least
// min(file_size, kBitmapHeadBytes); a shorter head is refused as kDamaged.
// Returns kNone and fills layout when the headers describe an indexed
// bitmap of one of depths in a layout palsort can rewrite exactly (rows of
// 1-, 2-, 4- or 8-bit indices, RLE8 at 8 bits, RLE4 at 4), with its palette
// and every row inside file_size bytes (an RLE stream: at least two bytes
// for each row); for anything else, the reason it is refused. Everything is
// judged but whether an RLE stream paints every pixel: that takes the
// stream itself (WalkRle in rle.h, or a PixelStream over the file's pieces).
Refusal RecognizeBitmapHead(const std::uint8_t* head, std::size_t head_size, std::uint64_t file_size,
                            BitmapLayout* layout, IndexDepths depths = IndexDepths::kAll);

// Returns kNone and fills layout when the size bytes at data hold an indexed
// bitmap of one of depths in a layout palsort can rewrite exactly, with
// every row inside the data; for anything else (other bit depths, layouts,
// damaged or short files), the reason it is refused. RecognizeBitmapHead on
// data, then for RLE the walk over the whole stream.
Refusal RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout,
                              IndexDepths depths = IndexDepths::kAll);

#endif  // PALSORT_PALETTE_BITMAP_FILE_H_
