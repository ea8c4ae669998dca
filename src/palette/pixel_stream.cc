#include "palette/pixel_stream.h"

#include <algorithm>
#include <array>

namespace {

// Whole rows of fewer index bytes than this are counted or remapped on one
// thread; above it they are shared out, in parts of at least half as many.
// A runner may start its threads anew for each piece, which takes some tens
// of microseconds: worth it only for parts of some hundreds of KiB.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxParts = 8;

// Whole rows of a piece, shared out among tasks in parts of about equal size.
struct RowParts {
  std::uint8_t* rows;
  std::size_t width;
  std::size_t stride;
  std::size_t row_count;
  std::size_t parts;
  ColorUseCount* counts;    // counting: one table per part
  const RemapTable* remap;  // remapping
};

std::size_t PartsFor(const TaskRunner& runner, std::size_t width, std::size_t row_count) {
  if (runner.run == nullptr || row_count < 2) return 1;
  const std::size_t bytes = row_count > SIZE_MAX / width ? SIZE_MAX : row_count * width;
  if (bytes < kParallelBytes) return 1;
  return std::max<std::size_t>(1, std::min({runner.workers, kMaxParts, row_count, bytes / (kParallelBytes / 2)}));
}

// The first row and the number of rows of part.
void RowsOf(const RowParts& parts, std::size_t part, std::size_t* first, std::size_t* count) {
  const std::size_t rows = parts.row_count;
  *first = rows / parts.parts * part + std::min(part, rows % parts.parts);
  *count = rows / parts.parts + (part < rows % parts.parts ? 1 : 0);
}

void CountPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  std::size_t first, count;
  RowsOf(parts, part, &first, &count);
  AddIndexCounts(parts.rows + first * parts.stride, parts.width, parts.stride, count, &parts.counts[part]);
}

void RemapPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  std::size_t first, count;
  RowsOf(parts, part, &first, &count);
  RemapIndices(parts.rows + first * parts.stride, parts.width, parts.stride, count, *parts.remap);
}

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
  if (!TakePiece(stream, offset, size)) return -1;
  const BitmapLayout& layout = stream->layout;
  if (layout.coding == PixelCoding::kRle8) {
    const std::uint8_t* p;
    std::size_t n;
    if (stream->rle.phase == Rle8Walk::kEnded) return 0;
    if (!Clip(piece, offset, size, layout.pixel_offset, layout.pixel_end, &p, &n)) return 0;
    StepRle8(&stream->rle, layout, p, n, [&](std::size_t i, std::size_t pixels) { (*counts)[p[i]] += pixels; });
    if (stream->rle.phase == Rle8Walk::kFailed) stream->failed = true;
    return stream->failed ? -1 : 0;
  }
  const std::size_t width = layout.width, stride = layout.row_stride;
  WalkRows(
      *stream, piece, offset, size,
      [&](const std::uint8_t* rows, std::size_t row_count) {
        const std::size_t parts = PartsFor(stream->runner, width, row_count);
        if (parts == 1) {
          AddIndexCounts(rows, width, stride, row_count, counts);
          return;
        }
        std::array<ColorUseCount, kMaxParts> partial{};
        // The tasks only read the rows.
        RowParts job{const_cast<std::uint8_t*>(rows), width, stride, row_count, parts, partial.data(), nullptr};
        stream->runner.run(parts, CountPart, &job);
        for (std::size_t k = 0; k < parts; ++k) {
          for (std::size_t i = 0; i < counts->size(); ++i) (*counts)[i] += partial[k][i];
        }
      },
      [&](const std::uint8_t* bytes, std::size_t n) { AddIndexCounts(bytes, n, n, 1, counts); });
  return 0;
}

int RemapPixelPiece(PixelStream* stream, std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    const RemapTable& remap) {
  if (!TakePiece(stream, offset, size)) return -1;
  const BitmapLayout& layout = stream->layout;
  if (layout.coding == PixelCoding::kRle8) {
    std::uint8_t* p;
    std::size_t n;
    if (stream->rle.phase == Rle8Walk::kEnded) return 0;
    if (!Clip(piece, offset, size, layout.pixel_offset, layout.pixel_end, &p, &n)) return 0;
    StepRle8(&stream->rle, layout, p, n, [&](std::size_t i, std::size_t) { p[i] = remap[p[i]]; });
    if (stream->rle.phase == Rle8Walk::kFailed) stream->failed = true;
    return stream->failed ? -1 : 0;
  }
  const std::size_t width = layout.width, stride = layout.row_stride;
  WalkRows(
      *stream, piece, offset, size,
      [&](std::uint8_t* rows, std::size_t row_count) {
        const std::size_t parts = PartsFor(stream->runner, width, row_count);
        if (parts == 1) {
          RemapIndices(rows, width, stride, row_count, remap);
          return;
        }
        RowParts job{rows, width, stride, row_count, parts, nullptr, &remap};
        stream->runner.run(parts, RemapPart, &job);
      },
      [&](std::uint8_t* bytes, std::size_t n) { RemapIndices(bytes, n, n, 1, remap); });
  return 0;
}

int FinishPixelStream(const PixelStream& stream) {
  if (stream.failed || !stream.started) return -1;
  if (stream.layout.coding == PixelCoding::kRle8) return Rle8WalkResult(stream.rle);
  return stream.next >= RowsEnd(stream.layout) ? 0 : -1;
}
