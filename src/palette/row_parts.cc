/*
 * Counts or renumbers the packed indices of a picture's rows, split over a task runner when there
 * are enough bytes to share. Both operations ask RowPartCount for the number of parts; with one
 * part they do the work directly, else each task finds its own rows through RowsOf. Counting gives
 * each part a table of its own and sums them after the run, while remapping changes the rows in
 * place.
 */
#include "palette/row_parts.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "palette/bitmap_layout.h"

namespace {

// The least index bytes of a part (see kSharedRowBytes).
constexpr std::size_t kMinRowPartBytes = kSharedRowBytes / 4;

// Rows cut into parts, one task each.
struct Parts {
  std::uint8_t* rows;  // only read when counting
  unsigned bits;       // bits per index
  std::size_t width, stride, row_count, parts;  // width in pixels
  ColorUseCount* counts;    // counting: one table a part
  const RemapTable* remap;  // remapping
};

// The first row of part and the number of rows it takes: the first
// row_count % parts parts take one row more than the others.
void RowsOf(const Parts& parts, std::size_t part, std::size_t* first, std::size_t* count) {
  // Ten rows in four parts give each = 2 and more = 2: the parts start at rows 0, 3, 6 and 8 and
  // take 3, 3, 2 and 2 rows.
  const std::size_t each = parts.row_count / parts.parts, more = parts.row_count % parts.parts;
  *first = each * part + std::min(part, more);
  *count = each + (part < more ? 1 : 0);
}

void CountPart(void* context, std::size_t part) {
  const Parts& parts = *static_cast<const Parts*>(context);
  std::size_t first, count;
  RowsOf(parts, part, &first, &count);
  AddPackedIndexCounts(parts.rows + first * parts.stride, parts.bits, parts.width, parts.stride, count,
                       &parts.counts[part]);
}

void RemapPart(void* context, std::size_t part) {
  const Parts& parts = *static_cast<const Parts*>(context);
  std::size_t first, count;
  RowsOf(parts, part, &first, &count);
  RemapPackedIndices(parts.rows + first * parts.stride, parts.bits, parts.width, parts.stride, count, *parts.remap);
}

}  // namespace

// Here width is the index bytes of a row, not its pixels. A null run or a width of 0 gives 1,
// which also keeps the division below from dividing by zero.
std::size_t RowPartCount(const TaskRunner& runner, std::size_t width, std::size_t row_count) {
  if (runner.run == nullptr || width == 0 || row_count < 2) return 1;
  // A product too large for size_t is held at SIZE_MAX, as a wrapped one could look too small to
  // share.
  const std::size_t bytes = row_count > SIZE_MAX / width ? SIZE_MAX : row_count * width;
  if (bytes < kSharedRowBytes) return 1;
  // No more parts than rows, so none is empty; the outer max covers a runner with 0 workers.
  return std::max<std::size_t>(1, std::min({runner.workers, kMaxRowParts, row_count, bytes / kMinRowPartBytes}));
}

void AddIndexCountsShared(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                          ColorUseCount* counts, const TaskRunner& runner) {
  AddPackedIndexCountsShared(rows, 8, width, stride, row_count, counts, runner);
}

void RemapIndicesShared(std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                        const RemapTable& remap, const TaskRunner& runner) {
  RemapPackedIndicesShared(rows, 8, width, stride, row_count, remap, runner);
}

void AddPackedIndexCountsShared(const std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                                std::size_t row_count, ColorUseCount* counts, const TaskRunner& runner) {
  const std::size_t parts = RowPartCount(runner, RowIndexBytes(width, bits), row_count);
  if (parts == 1) {
    AddPackedIndexCounts(rows, bits, width, stride, row_count, counts);
    return;
  }
  // One zeroed table a part, so that no two tasks add to the same counter; RowPartCount never
  // exceeds kMaxRowParts.
  std::array<ColorUseCount, kMaxRowParts> partial{};
  // The tasks only read the rows.
  Parts job{const_cast<std::uint8_t*>(rows), bits, width, stride, row_count, parts, partial.data(), nullptr};
  // The job and its tables live on this stack and are summed next, so run must not return before
  // every part is done.
  runner.run(parts, CountPart, &job);
  for (std::size_t part = 0; part < parts; ++part) {
    for (std::size_t i = 0; i < counts->size(); ++i) (*counts)[i] += partial[part][i];
  }
}

void RemapPackedIndicesShared(std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                              std::size_t row_count, const RemapTable& remap, const TaskRunner& runner) {
  const std::size_t parts = RowPartCount(runner, RowIndexBytes(width, bits), row_count);
  if (parts == 1) {
    RemapPackedIndices(rows, bits, width, stride, row_count, remap);
    return;
  }
  Parts job{rows, bits, width, stride, row_count, parts, nullptr, &remap};
  runner.run(parts, RemapPart, &job);
}
