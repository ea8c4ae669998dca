#include "palette/palette_order.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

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
    report.in_place = result.in_place;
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
  } else {
    AddIndexCounts(data + layout.pixel_offset, layout.width, layout.row_stride, layout.row_count, &counts);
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
    RemapIndices(data + layout.pixel_offset, layout.width, layout.row_stride, layout.row_count, remap);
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
