// The layout of an indexed PNG file (colour type 3): its chunks judged, its
// pixel stream inflated into packed rows, and the file built again with a
// new palette and new pixels, every other chunk byte for byte in its place.
// Knows the format only; reads no file. zlib inflates, libdeflate deflates.
#ifndef PALSORT_PALETTE_PNG_FILE_H_
#define PALSORT_PALETTE_PNG_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"

// The eight bytes every PNG file starts with.
constexpr std::size_t kPngSignatureSize = 8;

// Whether the size bytes at data start with the PNG signature.
bool HasPngSignature(const std::uint8_t* data, std::size_t size);

// One chunk of a file: where it starts (its length field) and what it is.
struct PngChunk {
  std::size_t offset = 0;   // the chunk's first byte, its length field
  std::uint32_t length = 0; // bytes of data, between the type and the CRC
  std::uint32_t type = 0;   // the four type letters, big-endian
};

// An indexed PNG file as palsort works on it.
struct PngFile {
  std::size_t width = 0, height = 0;  // pixels, at least 1 each
  unsigned bits = 0;                  // bits per index: 1, 2, 4 or 8
  bool interlaced = false;            // Adam7
  std::size_t row_bytes = 0;          // bytes of one packed row of the picture
  std::size_t entry_count = 0;        // PLTE entries, 1 to 2^bits
  // The palette as entries of four bytes: blue, green, red and transparency
  // (255 - the tRNS alpha, 0 where tRNS gives none), so that an opaque
  // entry holds the same bytes as a BMP entry of that colour.
  std::array<std::uint8_t, 256 * 4> palette{};
  int background = -1;                // the index bKGD names, or -1
  std::vector<PngChunk> chunks;       // every chunk, in file order
  std::size_t end = 0;                // just past IEND; bytes after it are carried through
  std::size_t size = 0;               // the file's size
  std::uint64_t inflated_size = 0;    // bytes the pixel stream inflates to, filter bytes included
};

// Bytes of one palette entry as PngFile::palette holds it.
constexpr std::size_t kPngEntrySize = 4;

// Judges the size bytes at data as an indexed PNG: the signature, each
// chunk's length and CRC, the header, the chunks that carry palette indices
// (PLTE, tRNS, bKGD, hIST) and their order, and every other chunk palsort
// must keep. kNone with png filled when the file is one palsort rewrites;
// kNotIndexedPng for another colour type (or no PNG signature);
// kUnsafeChunk for a chunk unknown to palsort that an editor of the palette
// or the pixels must not copy; kAnimatedPng for APNG chunks; kDamagedPng for a
// file that breaks the format, or whose pixel stream cannot inflate to the
// picture the header describes. The pixel stream itself is judged by
// DecodePngPixels.
Refusal ReadPngChunks(const std::uint8_t* data, std::size_t size, PngFile* png);

// What DecodePngPixels found.
enum class PngDecode {
  kDecoded,   // rows holds the picture
  kDamaged,   // the stream does not inflate to exactly the picture's bytes,
              // or a row names an unknown filter
  kTooLarge,  // no memory for the picture
};

// Inflates the pixel stream of the file at data (judged by ReadPngChunks
// into png) into rows: png.height rows of png.row_bytes bytes, the pixels
// packed as the file packs them (the first in the high bits of a byte),
// unfiltered and, for an interlaced file, put in their places. Never
// inflates past the size the header implies.
PngDecode DecodePngPixels(const std::uint8_t* data, const PngFile& png, std::vector<std::uint8_t>* rows);

// Bytes of one chunk's head (length and type) and tail (CRC).
constexpr std::size_t kPngChunkOverhead = 12;

// Builds the file at data (judged by ReadPngChunks into png) again into
// *out: PLTE, tRNS and hIST with the entries of palette (png.entry_count
// entries of kPngEntrySize bytes, in their new slots; remap[old slot] is
// the new slot, a permutation of the entries), bKGD's index through remap,
// and, when rows is not
// null, the pixel stream encoded anew from rows (laid out as
// DecodePngPixels gives them), unfiltered and deflated by libdeflate at
// its strongest level; with rows null the pixel stream stays as it was. A
// tRNS takes the length that its last transparent entry needs, and goes
// when no entry is transparent any more. Every other byte comes back as it
// was, in its place. 0, or -1 when memory runs out.
int BuildPngFile(const std::uint8_t* data, const PngFile& png, const std::uint8_t* palette, const RemapTable& remap,
                 const std::uint8_t* rows, std::vector<std::uint8_t>* out);

// At most the bytes that BuildPngFile builds of the file png describes.
std::uint64_t MostBuiltPngSize(const PngFile& png);

#endif  // PALSORT_PALETTE_PNG_FILE_H_
