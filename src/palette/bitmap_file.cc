#include "palette/bitmap_file.h"

namespace {

// File layout. All fields are little-endian.
constexpr std::size_t kSignatureOffset = 0;     // "BM"
constexpr std::size_t kPixelOffsetField = 10;   // bfOffBits, u32: first pixel byte
constexpr std::size_t kInfoSizeField = 14;      // biSize, u32: info header length
constexpr std::size_t kWidthField = 18;         // biWidth, s32: pixels per row
constexpr std::size_t kHeightField = 22;        // biHeight, s32: rows; < 0 top-down
constexpr std::size_t kBitCountField = 28;      // biBitCount, u16: bits per pixel
constexpr std::size_t kCompressionField = 30;   // biCompression, u32: 0 none
constexpr std::size_t kColorsUsedField = 46;    // biClrUsed, u32: palette entries, 0 = all

constexpr std::size_t kInfoHeaderSize = 40;     // BITMAPINFOHEADER
constexpr std::size_t kPaletteOffset = 54;      // right after the two headers
constexpr std::size_t kEntryCount = 256;        // entries of an 8-bit palette
constexpr std::size_t kEntrySize = 4;           // RGBQUAD: blue, green, red, reserved
constexpr std::size_t kPixelOffset = 1078;      // right after the palette

// Reads an unsigned little-endian value of bytes bytes (at most 4).
std::uint32_t ReadLe(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::size_t RowPadding(std::size_t width) {
  return (4 - width % 4) % 4;
}

int RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout) {
  // Every header field read below lies before the first pixel.
  if (size < kPixelOffset) return -1;
  if (data[kSignatureOffset] != 'B' || data[kSignatureOffset + 1] != 'M') return -1;
  if (ReadLe(data + kInfoSizeField, 4) != kInfoHeaderSize) return -1;
  if (ReadLe(data + kBitCountField, 2) != 8) return -1;
  if (ReadLe(data + kCompressionField, 4) != 0) return -1;
  const std::uint32_t colors_used = ReadLe(data + kColorsUsedField, 4);
  if (colors_used != 0 && colors_used != kEntryCount) return -1;
  if (ReadLe(data + kPixelOffsetField, 4) != kPixelOffset) return -1;

  const auto width = static_cast<std::int32_t>(ReadLe(data + kWidthField, 4));
  const auto height = static_cast<std::int32_t>(ReadLe(data + kHeightField, 4));
  if (width < 0) return -1;
  // A negative height stores the rows top-down; there are as many of them.
  const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  const std::uint64_t stride = static_cast<std::uint64_t>(width) + RowPadding(width);
  const std::uint64_t available = size - kPixelOffset;
  if (stride != 0 && rows > available / stride) return -1;

  layout->palette_offset = kPaletteOffset;
  layout->entry_size = kEntrySize;
  layout->entry_count = kEntryCount;
  layout->pixel_offset = kPixelOffset;
  layout->width = static_cast<std::size_t>(width);
  layout->row_stride = static_cast<std::size_t>(stride);
  layout->row_count = static_cast<std::size_t>(rows);
  return 0;
}

int LoadBitmapFile(const PathChar* path, BitmapFile* file) {
  if (ReadWholeFile(path, &file->data) != 0) return -1;
  return RecognizeBitmapLayout(file->data.data(), file->data.size(), &file->layout);
}

int SaveBitmapFile(const PathChar* path, const BitmapFile& file) {
  return ReplaceFileContents(path, file.data.data(), file.data.size());
}
