// Whole rows of index bytes counted or remapped by several threads at once:
// the rows cut into parts of about equal size, a task each, run through the
// runner that the run over files gives. Used by the pass over a picture in
// memory and by the pass over a file's pieces alike.
#ifndef PALSORT_PALETTE_ROW_PARTS_H_
#define PALSORT_PALETTE_ROW_PARTS_H_

#include <cstddef>
#include <cstdint>

#include "palette/pixel_scan.h"
#include "palette/task_runner.h"

// Rows of fewer index bytes than this are taken on the calling thread; from
// it on they are shared out in parts of at least a quarter as many
// (512 KiB), one a worker and at most kMaxRowParts. A runner may start its
// threads anew for each call (RunTasks does), and a thread started and
// waited for costs some 60 us; one core counts 512 KiB of indices that are
// all about as common (the slowest case) in some 220 us and remaps them in
// some 150 us, so a part pays for its thread two to four times over. A
// picture of 1 MiB shared out in two parts took half as long again as on
// one thread, and one of 2 MiB in four no longer than on one: below this,
// sharing out does not pay. Measured with palsort_bench core (pictures of
// 1 and 16 MiB in memory) and stream (a file's pieces of 64 KiB, 1 and
// 4 MiB), which keep the speed they had with the two thresholds (4 MiB for
// pictures in memory, 1 MiB for pieces) this one replaces.
constexpr std::size_t kSharedRowBytes = std::size_t{2} << 20;
constexpr std::size_t kMaxRowParts = 8;

// How many parts row_count rows of width index bytes are cut into on
// runner: 1 when they are taken on the calling thread (a runner without a
// run, fewer than two rows, fewer than kSharedRowBytes index bytes).
std::size_t RowPartCount(const TaskRunner& runner, std::size_t width, std::size_t row_count);

// AddIndexCounts(rows, width, stride, row_count, counts), the rows shared out
// through runner as RowPartCount says; the same counts, however they are cut.
void AddIndexCountsShared(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                          ColorUseCount* counts, const TaskRunner& runner);

// RemapIndices(rows, width, stride, row_count, remap), the rows shared out
// through runner as RowPartCount says; the row padding is never touched.
void RemapIndicesShared(std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                        const RemapTable& remap, const TaskRunner& runner);

// AddPackedIndexCounts and RemapPackedIndices (pixel_scan.h) on rows of
// width pixels of bits bits, shared out as RowPartCount says of the bytes
// a row's indices take.
void AddPackedIndexCountsShared(const std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                                std::size_t row_count, ColorUseCount* counts, const TaskRunner& runner);
void RemapPackedIndicesShared(std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                              std::size_t row_count, const RemapTable& remap, const TaskRunner& runner);

#endif  // PALSORT_PALETTE_ROW_PARTS_H_
