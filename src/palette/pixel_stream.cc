#include "palette/pixel_stream.h"

#include <algorithm>

#include "palette/row_parts.h"

namespace {

// The part of piece [offset, offset + size) that lies in [begin, end), as
// *at and *length; false when there is none.
template <typename Byte>
bool Clip(Byte* piece, std::uint64_t offset, std::size_t size, std::uint64_t begin, std::uint64_t end, Byte** at,
          std::size_t* length) {
  const std::uint64_t from = std::max(offset, begin);
  const std::uint64_t to = std::min(offset + size, end);
  if (from >= to) return false;
  *at = piece + static_cast<std::size_t>(from - offset);
  *length = static_cast<std::size_t>(to - from);
  return true;
}

// Takes piece if it is the next one: returns false (failing the pass) when
// it is out of order or the pass has failed already.
bool TakePiece(PixelStream* stream, std::uint64_t offset, std::size_t size) {
  if (stream->failed) return false;
  if (stream->started ? offset != stream->next : offset > stream->layout.pixel_offset) {
    stream->failed = true;
    return false;
  }
  stream->started = true;
  stream->next = offset + size;
  return true;
}

// Calls whole(rows, count) for runs of count whole rows of the piece, and
// part(bytes, n, pixels) for the n index bytes of a row that straddles
// pieces, which hold pixels pixels (below 8 bits, the last byte of a row may
// hold fewer than it could); the row padding is passed over.
template <typename Byte, typename Whole, typename Part>
void WalkRows(const PixelStream& stream, Byte* piece, std::uint64_t offset, std::size_t size, Whole whole,
              Part part) {
  const BitmapLayout& layout = stream.layout;
  Byte* p;
  std::size_t n;
  if (!Clip(piece, offset, size, layout.pixel_offset, RowsEnd(layout), &p, &n)) return;
  const std::size_t width = RowIndexBytes(layout.width, layout.bits), stride = layout.row_stride;
  const std::size_t per_byte = 8 / layout.bits;
  // The place of the piece's first byte in its stored row.
  std::size_t column = static_cast<std::size_t>((offset + static_cast<std::uint64_t>(p - piece) -
                                                 layout.pixel_offset) % stride);
  while (n > 0) {
    if (column == 0 && n >= stride) {
      const std::size_t rows = n / stride;
      whole(p, rows);
      p += rows * stride;
      n -= rows * stride;
      continue;
    }
    if (column < width) {
      const std::size_t m = std::min(width - column, n);
      part(p, m, std::min(m * per_byte, layout.width - column * per_byte));
      column += m;
      p += m;
      n -= m;
    }
    const std::size_t m = std::min(stride - column, n);
    column = (column + m) % stride;
    p += m;
    n -= m;
  }
}

// Takes the next piece of a pass: for an RLE stream, visit8 and visit4 as
// StepRle calls them, for index bytes piece[i]; for rows, whole and part as
// WalkRows calls them. 0, or -1 once the pass has failed.
template <typename Byte, typename Visit8, typename Visit4, typename Whole, typename Part>
int TakePixelPiece(PixelStream* stream, Byte* piece, std::uint64_t offset, std::size_t size, Visit8 visit8,
                   Visit4 visit4, Whole whole, Part part) {
  if (!TakePiece(stream, offset, size)) return -1;
  if (stream->layout.coding != PixelCoding::kRows) {
    Byte* p;
    std::size_t n;
    if (Clip(piece, offset, size, stream->layout.pixel_offset, stream->layout.pixel_end, &p, &n)) {
      const std::size_t skip = static_cast<std::size_t>(p - piece);
      StepRle(
          &stream->rle, stream->layout, p, n, [&](std::size_t i, std::size_t pixels) { visit8(skip + i, pixels); },
          [&](std::size_t i, std::size_t high, std::size_t low, bool both) { visit4(skip + i, high, low, both); });
    }
    if (stream->rle.phase == RleWalk::kFailed) stream->failed = true;
    return stream->failed ? -1 : 0;
  }
  WalkRows(*stream, piece, offset, size, whole, part);
  return 0;
}

}  // namespace

void StartPixelStream(PixelStream* stream, const BitmapLayout& layout, const TaskRunner& runner) {
  stream->layout = layout;
  stream->runner = runner;
  stream->started = false;
  stream->failed = false;
  stream->next = 0;
  stream->rle = RleWalk{};
}

int CountPixelPiece(PixelStream* stream, const std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    ColorUseCount* counts) {
  const BitmapLayout& layout = stream->layout;
  return TakePixelPiece(
      stream, piece, offset, size, [&](std::size_t i, std::size_t pixels) { (*counts)[piece[i]] += pixels; },
      [&](std::size_t i, std::size_t high, std::size_t low, bool) {
        (*counts)[piece[i] >> 4] += high;
        (*counts)[piece[i] & 15] += low;
      },
      [&](const std::uint8_t* rows, std::size_t row_count) {
        AddPackedIndexCountsShared(rows, layout.bits, layout.width, layout.row_stride, row_count, counts,
                                   stream->runner);
      },
      [&](const std::uint8_t* bytes, std::size_t n, std::size_t pixels) {
        AddPackedIndexCounts(bytes, layout.bits, pixels, n, 1, counts);
      });
}

int RemapPixelPiece(PixelStream* stream, std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    const RemapTable& remap) {
  const BitmapLayout& layout = stream->layout;
  const RemapTable pairs = layout.coding == PixelCoding::kRle4 ? PackedByteRemap(4, remap) : RemapTable{};
  return TakePixelPiece(
      stream, piece, offset, size, [&](std::size_t i, std::size_t) { piece[i] = remap[piece[i]]; },
      [&](std::size_t i, std::size_t, std::size_t, bool both) { piece[i] = RemapRle4Byte(piece[i], pairs, both); },
      [&](std::uint8_t* rows, std::size_t row_count) {
        RemapPackedIndicesShared(rows, layout.bits, layout.width, layout.row_stride, row_count, remap,
                                 stream->runner);
      },
      [&](std::uint8_t* bytes, std::size_t n, std::size_t pixels) {
        RemapPackedIndices(bytes, layout.bits, pixels, n, 1, remap);
      });
}

int FinishPixelStream(const PixelStream& stream) {
  if (stream.failed || !stream.started) return -1;
  if (stream.layout.coding != PixelCoding::kRows) return RleWalkResult(stream.rle);
  return stream.next >= RowsEnd(stream.layout) ? 0 : -1;
}
