#include "palette/bitmap_file.h"

#include <algorithm>
#include <iterator>

#include "palette/rle.h"

namespace {

// File header (BITMAPFILEHEADER), 14 bytes. All fields are little-endian.
constexpr std::size_t kSignatureOffset = 0;   // "BM"
constexpr std::size_t kPixelOffsetField = 10; // bfOffBits, u32: first byte of the pixel data
constexpr std::size_t kInfoHeaderOffset = 14; // the info header follows
constexpr std::size_t kInfoSizeField = 14;    // biSize, u32: info header length, tells its kind

// OS/2 1.x core header (BITMAPCOREHEADER), 12 bytes.
constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kCoreWidthField = 18;    // bcWidth, u16
constexpr std::size_t kCoreHeightField = 20;   // bcHeight, u16, rows bottom-up
constexpr std::size_t kCoreBitCountField = 24; // bcBitCount, u16
constexpr std::size_t kCoreEntrySize = 3;      // RGBTRIPLE: blue, green, red

// Windows info headers (40 bytes and the longer ones that extend it) and the
// OS/2 2.x 64-byte header share these fields.
constexpr std::size_t kWidthField = 18;        // biWidth, s32
constexpr std::size_t kHeightField = 22;       // biHeight, s32; negative: rows top-down
constexpr std::size_t kBitCountField = 28;     // biBitCount, u16
constexpr std::size_t kCompressionField = 30;  // biCompression, u32
constexpr std::size_t kColorsUsedField = 46;   // biClrUsed, u32: palette entries, 0 = all 256
constexpr std::size_t kEntrySize = 4;          // RGBQUAD: blue, green, red, reserved
constexpr std::uint32_t kHeaderSizes[] = {40, 52, 56, 64, 108, 124};

constexpr std::uint32_t kCompressionNone = 0;  // BI_RGB
constexpr std::uint32_t kCompressionRle8 = 1;  // BI_RLE8, 8 bits per pixel only
constexpr std::uint32_t kCompressionRle4 = 2;  // BI_RLE4, 4 bits per pixel only

// Reads an unsigned little-endian value of bytes bytes (at most 4).
std::uint32_t ReadLe(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// What the file header and the first fields of the info header give.
struct HeadStart {
  std::size_t palette_offset = 0;  // the palette follows the info header
  std::uint64_t pixel_offset = 0;  // bfOffBits
  std::uint32_t bits = 0;          // bits per pixel: 1, 2, 4 or 8
  std::size_t addressable = 0;     // 2^bits, the entries the pixels can name
  bool core = false;               // an OS/2 1.x core header
};

// Judges the signature, the info header's size and kind, the bit count and
// the pixel offset of the size bytes at data: kNone with start filled.
Refusal JudgeHeadStart(const std::uint8_t* data, std::uint64_t size, IndexDepths depths, HeadStart* start) {
  // The shortest header a bitmap can have; every field read below lies in
  // the header that biSize, checked against size, says is there.
  if (size < kInfoHeaderOffset + kCoreHeaderSize) return Refusal::kNotBmp;
  if (data[kSignatureOffset] != 'B' || data[kSignatureOffset + 1] != 'M') return Refusal::kNotBmp;
  const std::uint32_t header_size = ReadLe(data + kInfoSizeField, 4);
  if (header_size > size - kInfoHeaderOffset) return Refusal::kDamaged;
  const std::size_t palette_offset = kInfoHeaderOffset + header_size;
  const std::uint64_t pixel_offset = ReadLe(data + kPixelOffsetField, 4);
  // The bit count first, so that a bitmap of another depth is named as such
  // whatever else is wrong with it.
  const bool core = header_size == kCoreHeaderSize;
  const std::size_t bit_count_field = core ? kCoreBitCountField : kBitCountField;
  if (header_size < kCoreHeaderSize || palette_offset < bit_count_field + 2) return Refusal::kUnknownLayout;
  const std::uint32_t bits = ReadLe(data + bit_count_field, 2);
  if (bits != 8 && (depths == IndexDepths::kEightOnly || (bits != 1 && bits != 2 && bits != 4))) {
    return Refusal::kNotEightBit;
  }
  if (!core && std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), header_size) == std::end(kHeaderSizes)) {
    return Refusal::kUnknownLayout;
  }
  if (pixel_offset < palette_offset || pixel_offset > size) return Refusal::kDamaged;
  start->palette_offset = palette_offset;
  start->pixel_offset = pixel_offset;
  start->bits = bits;
  start->addressable = std::size_t{1} << bits;
  start->core = core;
  return Refusal::kNone;
}

// The picture's size, coding and palette as the info header declares them.
struct HeadInfo {
  std::uint64_t width = 0, rows = 0;
  std::uint64_t declared_entries = 0;  // palette entries the header declares
  std::uint64_t entry_size = 0;        // bytes of one palette entry
  std::uint32_t compression = kCompressionNone;
  bool top_down = false;
};

// Reads the core header or the longer info header that start names:
// kNone with info filled, kDamaged for a negative width.
Refusal ReadHeadInfo(const std::uint8_t* data, const HeadStart& start, HeadInfo* info) {
  if (start.core) {
    info->width = ReadLe(data + kCoreWidthField, 2);
    info->rows = ReadLe(data + kCoreHeightField, 2);
    info->compression = kCompressionNone;
    info->entry_size = kCoreEntrySize;
    // The core header has no count: the palette fills the gap before the
    // pixels, up to a full one.
    info->declared_entries = (start.pixel_offset - start.palette_offset) / kCoreEntrySize;
    if (info->declared_entries > start.addressable) info->declared_entries = start.addressable;
    return Refusal::kNone;
  }
  const auto signed_width = static_cast<std::int32_t>(ReadLe(data + kWidthField, 4));
  const auto signed_height = static_cast<std::int32_t>(ReadLe(data + kHeightField, 4));
  if (signed_width < 0) return Refusal::kDamaged;
  info->width = static_cast<std::uint64_t>(signed_width);
  info->top_down = signed_height < 0;
  info->rows = info->top_down ? -static_cast<std::int64_t>(signed_height) : signed_height;
  info->compression = ReadLe(data + kCompressionField, 4);
  info->entry_size = kEntrySize;
  const std::uint32_t colors_used = ReadLe(data + kColorsUsedField, 4);
  info->declared_entries = colors_used == 0 ? start.addressable : colors_used;
  return Refusal::kNone;
}

// Sets layout's pixel coding and rows for the available bytes from its
// pixel offset on: kNone, or the refusal for pixel data too short for them.
Refusal SetPixelRows(const HeadInfo& info, bool rle4, std::uint64_t available, BitmapLayout* layout) {
  if (info.compression == kCompressionNone) {
    // Rows of width pixels of bits bits, padded to 4 bytes; width is below
    // 2^31, so the bits of a row fit 64 bits.
    const std::uint64_t stride = (info.width * layout->bits + 31) / 32 * 4;
    if (info.rows > available / stride) return Refusal::kDamaged;
    layout->coding = PixelCoding::kRows;
    layout->row_stride = static_cast<std::size_t>(stride);
    layout->row_count = static_cast<std::size_t>(info.rows);
    return Refusal::kNone;
  }
  // Every encoded row takes at least two bytes; a larger picture cannot be
  // painted by the data at hand.
  layout->coding = rle4 ? PixelCoding::kRle4 : PixelCoding::kRle8;
  if (info.rows > available / 2) return RleIncomplete(layout->coding);
  layout->row_stride = 0;
  layout->row_count = static_cast<std::size_t>(info.rows);
  return Refusal::kNone;
}

}  // namespace

Refusal RecognizeBitmapHead(const std::uint8_t* head, std::size_t head_size, std::uint64_t file_size,
                            BitmapLayout* layout, IndexDepths depths) {
  // The bytes of the file at hand: what the head holds of it. Every field
  // and palette entry read below lies in the first kBitmapHeadBytes.
  if (head_size < kBitmapHeadBytes && head_size < file_size) return Refusal::kDamaged;
  HeadStart start;
  const Refusal judged = JudgeHeadStart(head, file_size, depths, &start);
  if (judged != Refusal::kNone) return judged;
  HeadInfo info;
  const Refusal read = ReadHeadInfo(head, start, &info);
  if (read != Refusal::kNone) return read;
  // Each run-length coding belongs to one depth; neither runs top-down.
  const bool rle8 = info.compression == kCompressionRle8 && start.bits == 8;
  const bool rle4 = info.compression == kCompressionRle4 && start.bits == 4;
  if (info.compression != kCompressionNone && (!(rle8 || rle4) || info.top_down)) return Refusal::kUnknownLayout;
  // The whole declared palette lies before the pixels; only the first
  // 2^bits entries can be addressed, any further ones are carried through.
  if (info.declared_entries == 0 ||
      info.declared_entries > (start.pixel_offset - start.palette_offset) / info.entry_size) {
    return Refusal::kDamaged;
  }
  // A picture without pixels has nothing to sort a palette by; with such a
  // header, whatever follows it is not what the header says.
  if (info.width == 0 || info.rows == 0) return Refusal::kDamaged;

  layout->palette_offset = start.palette_offset;
  layout->entry_size = static_cast<std::size_t>(info.entry_size);
  layout->entry_count = static_cast<std::size_t>(
      info.declared_entries < start.addressable ? info.declared_entries : start.addressable);
  layout->bits = start.bits;
  layout->pixel_offset = start.pixel_offset;
  layout->width = static_cast<std::size_t>(info.width);
  layout->pixel_end = file_size;
  return SetPixelRows(info, rle4, file_size - start.pixel_offset, layout);
}

Refusal RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout,
                              IndexDepths depths) {
  const Refusal head = RecognizeBitmapHead(data, size, size, layout, depths);
  if (head != Refusal::kNone) return head;
  if (layout->coding != PixelCoding::kRows && CheckRleStream(data, *layout) != 0) {
    return RleIncomplete(layout->coding);
  }
  return Refusal::kNone;
}
