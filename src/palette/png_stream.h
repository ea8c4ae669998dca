// The pixel stream of an indexed PNG: the rows of each pass of its
// picture, each after its filter byte, deflated into the IDAT chunks.
// Inflated and unfiltered into packed rows (DecodePngPixels, png_file.h),
// and made again from them. Knows the format only; reads no file.
#ifndef PALSORT_PALETTE_PNG_STREAM_H_
#define PALSORT_PALETTE_PNG_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/png_file.h"

// The type of the chunks that carry the pixel stream: "IDAT".
constexpr std::uint32_t kPngIdat = 0x49444154;

// Where the data of chunk starts in the file at data: past its length and
// type fields, four bytes each.
inline const std::uint8_t* PngChunkData(const std::uint8_t* data, const PngChunk& chunk) {
  return data + chunk.offset + 8;
}

// Bytes of a packed row of width indices of bits bits.
inline std::uint64_t PackedRowBytes(std::uint64_t width, unsigned bits) { return (width * bits + 7) / 8; }

// The size of png's pixel stream once inflated: each pass's rows, each with
// its filter byte. Width and height below 2^31 keep it below 2^63.
std::uint64_t FilteredSize(const PngFile& png);

// At most the bytes CompressPicture makes of png's picture.
std::uint64_t MostCompressedSize(const PngFile& png);

// The pixel stream of rows (png's picture, png.row_bytes a row) made and
// compressed small, into *out: 0, or -1 when memory runs out.
int CompressPicture(const PngFile& png, const std::uint8_t* rows, std::vector<std::uint8_t>* out);

#endif  // PALSORT_PALETTE_PNG_STREAM_H_
