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
// part(bytes, n) for the n index bytes of a row that straddles pieces; the
// row padding is passed over.
template <typename Byte, typename Whole, typename Part>
void WalkRows(const PixelStream& stream, Byte* piece, std::uint64_t offset, std::size_t size, Whole whole,
              Part part) {
  const BitmapLayout& layout = stream.layout;
  Byte* p;
  std::size_t n;
  if (!Clip(piece, offset, size, layout.pixel_offset, RowsEnd(layout), &p, &n)) return;
  const std::size_t width = layout.width, stride = layout.row_stride;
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
      part(p, m);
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

// Takes the next piece of a pass: for an RLE8 stream, visit(i, pixels) for
// each index byte piece[i]; for rows, whole and part as WalkRows calls them.
// 0, or -1 once the pass has failed.
template <typename Byte, typename Visit, typename Whole, typename Part>
int TakePixelPiece(PixelStream* stream, Byte* piece, std::uint64_t offset, std::size_t size, Visit visit,
                   Whole whole, Part part) {
  if (!TakePiece(stream, offset, size)) return -1;
  if (stream->layout.coding == PixelCoding::kRle8) {
    Byte* p;
    std::size_t n;
    if (Clip(piece, offset, size, stream->layout.pixel_offset, stream->layout.pixel_end, &p, &n)) {
      const std::size_t skip = static_cast<std::size_t>(p - piece);
      StepRle8(&stream->rle, stream->layout, p, n, [&](std::size_t i, std::size_t pixels) { visit(skip + i, pixels); });
    }
    if (stream->rle.phase == Rle8Walk::kFailed) stream->failed = true;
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
  stream->rle = Rle8Walk{};
}

int CountPixelPiece(PixelStream* stream, const std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    ColorUseCount* counts) {
  const std::size_t width = stream->layout.width, stride = stream->layout.row_stride;
  return TakePixelPiece(
      stream, piece, offset, size, [&](std::size_t i, std::size_t pixels) { (*counts)[piece[i]] += pixels; },
      [&](const std::uint8_t* rows, std::size_t row_count) {
        AddIndexCountsShared(rows, width, stride, row_count, counts, stream->runner);
      },
      [&](const std::uint8_t* bytes, std::size_t n) { AddIndexCounts(bytes, n, n, 1, counts); });
}

int RemapPixelPiece(PixelStream* stream, std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    const RemapTable& remap) {
  const std::size_t width = stream->layout.width, stride = stream->layout.row_stride;
  return TakePixelPiece(
      stream, piece, offset, size, [&](std::size_t i, std::size_t) { piece[i] = remap[piece[i]]; },
      [&](std::uint8_t* rows, std::size_t row_count) {
        RemapIndicesShared(rows, width, stride, row_count, remap, stream->runner);
      },
      [&](std::uint8_t* bytes, std::size_t n) { RemapIndices(bytes, n, n, 1, remap); });
}

int FinishPixelStream(const PixelStream& stream) {
  if (stream.failed || !stream.started) return -1;
  if (stream.layout.coding == PixelCoding::kRle8) return Rle8WalkResult(stream.rle);
  return stream.next >= RowsEnd(stream.layout) ? 0 : -1;
}
