/*
 * Reorders a loaded bitmap's palette in memory, then either drops the buffer or passes it to the
 * batch with the remap for its pixels. A file passed on has its outcome parked in the writer's
 * waiting map, and TakeLanded later joins it by id to the batch's result. So an id must stay
 * unique while its rewrite is pending, and after FlushWrites a last TakeLanded is needed to
 * collect what landed.
 */
#include "run/write.h"

#include <cstring>
#include <utility>

WriteStart WriteOrdered(Writer* writer, std::size_t id, const Folder& folder, const PathString& name,
                        BitmapFile* buffer, const FileOrder& order) {
  const BitmapLayout& layout = buffer->layout;
  std::uint8_t* palette = buffer->data.data() + layout.palette_offset;
  // The palette as it was, before the reorder below changes it in place.
  std::shared_ptr<SlotPlan> plan;
  if (writer->plans) {
    plan = std::make_shared<SlotPlan>();
    std::memcpy(plan->before.data(), palette, layout.entry_count * layout.entry_size);
  }
  const PaletteChange change = ReorderPalette(palette, layout, order.counts, order.order, writer->kept);
  WriteStart start;
  // Filled in before the buffer is released or handed on, because layout and palette both point
  // into it.
  if (plan) {
    plan->entry_count = layout.entry_count;
    plan->entry_size = layout.entry_size;
    plan->alpha = buffer->png.taken;
    plan->order = order.order;
    plan->counts = order.counts;
    std::memcpy(plan->palette.data(), palette, layout.entry_count * layout.entry_size);
    start.plan = std::move(plan);
  }
  // A check-only run has reordered the palette too, but only in the buffer, which is dropped here
  // unsaved.
  if (!change.changes_bytes || writer->check_only) {
    ReleaseBitmapFile(buffer);
    start.outcome = change.changes_bytes ? Outcome::kWouldSort : Outcome::kInOrder;
    return start;
  }
  SaveBitmapFile(&writer->batch, id, folder, name, buffer, change.remap);
  start.outcome = Outcome::kSorted;
  start.pending = true;
  return start;
}

std::vector<Settled> WriteFile(Writer* writer, std::size_t id, const Folder& folder, const PathString& name,
                               BitmapFile* buffer, const FileOrder& order, std::size_t set) {
  const WriteStart start = WriteOrdered(writer, id, folder, name, buffer, order);
  FileOutcome outcome;
  outcome.outcome = start.outcome;
  outcome.set = set;
  outcome.plan = start.plan;
  if (start.pending) {
    // Parked before TakeLanded runs: if this rewrite has already landed, its result must find the
    // set and plan here.
    writer->waiting[id] = std::move(outcome);
    return TakeLanded(writer);
  }
  std::vector<Settled> settled = TakeLanded(writer);
  settled.push_back(Settled{id, std::move(outcome)});
  return settled;
}

std::vector<Settled> TakeLanded(Writer* writer) {
  std::vector<Settled> settled;
  for (RewriteResult& result : TakeLandings(writer)) {
    const auto waiting = writer->waiting.find(result.id);
    FileOutcome outcome;
    if (waiting != writer->waiting.end()) {
      outcome = std::move(waiting->second);
      writer->waiting.erase(waiting);
    }
    if (Succeeded(result)) {
      outcome.outcome = Outcome::kSorted;
    } else {
      // A failure keeps the set but drops the plan, as the new order did not take effect.
      FileOutcome failed = TroubleOutcome(FileTrouble{Refusal::kNone, result.error}, outcome.set);
      failed.landing = result.landing;
      failed.kept = std::move(result.kept);
      outcome = std::move(failed);
    }
    settled.push_back(Settled{result.id, std::move(outcome)});
  }
  return settled;
}

std::vector<RewriteResult> TakeLandings(Writer* writer) {
  std::vector<RewriteResult> landed = std::move(writer->batch.results);
  // A moved-from vector has unspecified contents; clearing it ensures no result is handed out
  // twice.
  writer->batch.results.clear();
  return landed;
}

void FlushWrites(Writer* writer) { FlushBatch(&writer->batch); }

void AbandonWrites(Writer* writer) { AbandonBatch(&writer->batch); }
