#include "palette/palette_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

// Pictures with fewer index bytes than this are counted and remapped on one
// thread; above it, the rows are shared out among the processors.
constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
// At most this many parts, each of at least kParallelBytes / 2 bytes.
constexpr std::size_t kMaxParts = 8;

// The rows of a picture in parts of about equal size, one per task.
struct RowParts {
  const std::uint8_t* rows;        // for counting
  std::uint8_t* writable_rows;     // for remapping
  const BitmapLayout* layout;
  std::size_t parts;
  ColorUseCount* counts;    // one table per part, for counting
  const RemapTable* remap;  // for remapping
};

std::size_t PartsFor(const BitmapLayout& layout) {
  if (layout.width == 0 || layout.row_count < 2) return 1;
  const std::size_t bytes = layout.row_count > SIZE_MAX / layout.width ? SIZE_MAX : layout.row_count * layout.width;
  if (bytes < kParallelBytes) return 1;
  return std::min({ProcessorCount(), kMaxParts, layout.row_count, bytes / (kParallelBytes / 2)});
}

// The first row and the number of rows of part.
std::pair<std::size_t, std::size_t> RowsOf(const RowParts& parts, std::size_t part) {
  const std::size_t rows = parts.layout->row_count;
  const std::size_t first = rows / parts.parts * part + std::min(part, rows % parts.parts);
  const std::size_t count = rows / parts.parts + (part < rows % parts.parts ? 1 : 0);
  return {first, count};
}

void CountPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  const auto [first, count] = RowsOf(parts, part);
  const BitmapLayout& layout = *parts.layout;
  AddIndexCounts(parts.rows + first * layout.row_stride, layout.width, layout.row_stride, count, &parts.counts[part]);
}

void RemapPart(void* context, std::size_t part) {
  const RowParts& parts = *static_cast<const RowParts*>(context);
  const auto [first, count] = RowsOf(parts, part);
  const BitmapLayout& layout = *parts.layout;
  RemapIndices(parts.writable_rows + first * layout.row_stride, layout.width, layout.row_stride, count, *parts.remap);
}

// A file's report for a load or a write that did not succeed: refused
// files and files protected on purpose are left alone; the rest failed.
void SetFailure(FileReport* report, const FileError& error, Refusal refusal) {
  report->error = error;
  report->refusal = refusal;
  const bool deliberate = refusal != Refusal::kNone || error.problem == FileProblem::kNotRegular ||
                          error.problem == FileProblem::kReadOnly;
  report->outcome = deliberate ? Outcome::kLeftAlone : Outcome::kFailed;
}

// Fills in the pending reports whose rewrites the batch has finished.
void CollectRewriteResults(SortRun* run) {
  for (const RewriteResult& result : run->batch.results) {
    FileReport& report = run->reports[result.id - run->first_report];
    if (result.status == 0) {
      report.outcome = report.in_order ? Outcome::kInOrder : Outcome::kSorted;
    } else if (report.in_order && (result.error.problem == FileProblem::kReadOnly ||
                                   (result.error.problem == FileProblem::kSystem && IsPermissionError(result.error.code)))) {
      // Nothing needed to change: a file that may not be written loses
      // nothing by keeping its bytes.
      report.outcome = Outcome::kInOrder;
    } else {
      SetFailure(&report, result.error, Refusal::kNone);
    }
  }
  run->batch.results.clear();
}

}  // namespace

ColorUseCount CountColorUse(const std::uint8_t* data, const BitmapLayout& layout) {
  ColorUseCount counts{};
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data, layout, [&](std::size_t offset, std::size_t pixels) { counts[data[offset]] += pixels; });
    return counts;
  }
  std::vector<ColorUseCount> partial(PartsFor(layout), ColorUseCount{});
  RowParts parts{data + layout.pixel_offset, nullptr, &layout, partial.size(), partial.data(), nullptr};
  RunTasks(parts.parts, CountPart, &parts);
  for (const ColorUseCount& part : partial) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += part[i];
  }
  return counts;
}

PaletteOrder UsageOrder(const ColorUseCount& counts, std::size_t entry_count) {
  PaletteOrder order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.begin() + entry_count,
                   [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
  return order;
}

int OrderPaletteByUse(std::uint8_t* data, const BitmapLayout& layout, bool* changed) {
  const ColorUseCount counts = CountColorUse(data, layout);
  for (std::size_t index = layout.entry_count; index < counts.size(); ++index) {
    if (counts[index] != 0) return -1;
  }

  const PaletteOrder order = UsageOrder(counts, layout.entry_count);
  // Indices past the palette occur only where no pixel shows them (the
  // clipped part of an RLE8 run); they stay as they are.
  RemapTable remap;
  std::iota(remap.begin(), remap.end(), 0);
  bool identity = true;
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    remap[order[slot]] = static_cast<std::uint8_t>(slot);
    identity = identity && order[slot] == slot;
  }

  // Permute the palette through a copy; unused entries end up as zeros.
  std::uint8_t* palette = data + layout.palette_offset;
  const std::size_t entry = layout.entry_size;
  const std::size_t palette_bytes = layout.entry_count * entry;
  std::uint8_t old_palette[256 * 4];
  std::memcpy(old_palette, palette, palette_bytes);
  for (std::size_t slot = 0; slot < layout.entry_count; ++slot) {
    std::uint8_t* target = palette + slot * entry;
    if (counts[order[slot]] == 0) {
      std::memset(target, 0, entry);
    } else {
      std::memcpy(target, old_palette + order[slot] * entry, entry);
    }
  }
  if (changed != nullptr) *changed = !identity || std::memcmp(old_palette, palette, palette_bytes) != 0;

  if (identity) return 0;
  if (layout.coding == PixelCoding::kRle8) {
    WalkRle8(data, layout, [&](std::size_t offset, std::size_t) { data[offset] = remap[data[offset]]; });
  } else {
    RowParts parts{nullptr, data + layout.pixel_offset, &layout, PartsFor(layout), nullptr, &remap};
    RunTasks(parts.parts, RemapPart, &parts);
  }
  return 0;
}

void ReorderPaletteByUse(SortRun* run, const PathChar* path) {
  const std::size_t id = run->first_report + run->reports.size();
  run->reports.emplace_back();
  FileReport* report = &run->reports.back();
  report->path = path;
  FileError error;
  Refusal refusal;
  if (LoadBitmapFile(path, &run->file, &error, &refusal) != 0) {
    SetFailure(report, error, refusal);
    return;
  }
  bool changed = false;
  if (OrderPaletteByUse(run->file.data.data(), run->file.layout, &changed) != 0) {
    SetFailure(report, FileError{}, Refusal::kIndexPastPalette);
    return;
  }
  report->in_order = !changed;
  if (run->check_only) {
    report->outcome = changed ? Outcome::kWouldSort : Outcome::kInOrder;
    return;
  }
  SaveBitmapFile(&run->batch, id, path, run->file);
  CollectRewriteResults(run);
}

void AddReport(SortRun* run, FileReport report) { run->reports.push_back(std::move(report)); }

void FinishPendingRewrites(SortRun* run) {
  FlushBatch(&run->batch);
  CollectRewriteResults(run);
}

std::vector<FileReport> TakeFinishedReports(SortRun* run) {
  std::vector<FileReport> finished;
  while (!run->reports.empty() && run->reports.front().outcome != Outcome::kPending) {
    finished.push_back(std::move(run->reports.front()));
    run->reports.pop_front();
    ++run->first_report;
  }
  return finished;
}
