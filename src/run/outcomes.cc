#include "run/outcomes.h"

#include <utility>

namespace {

OutcomeQueue::Entry& EntryOf(OutcomeQueue* queue, std::size_t id) { return queue->entries[id - queue->first_id]; }

FileOutcome& OutcomeOf(OutcomeQueue::Entry* entry) {
  if (!entry->outcome) entry->outcome = std::make_unique<FileOutcome>();
  return *entry->outcome;
}

void Count(RunSummary* summary, Outcome outcome) {
  switch (outcome) {
    case Outcome::kSorted: ++summary->sorted; break;
    case Outcome::kInOrder: ++summary->in_order; break;
    case Outcome::kWouldSort:
    case Outcome::kWouldRestore: ++summary->would_sort; break;
    case Outcome::kLeftAlone: ++summary->left_alone; break;
    case Outcome::kFailed: ++summary->failed; break;
    case Outcome::kRestored: ++summary->restored; break;
  }
}

}  // namespace

OutcomeQueue MakeOutcomeQueue(ReportSink* sink) {
  OutcomeQueue queue;
  queue.sink = sink;
  return queue;
}

std::size_t AddOutcome(OutcomeQueue* queue, FileOutcome outcome, bool pending) {
  OutcomeQueue::Entry entry;
  entry.path = std::move(outcome.path);
  if (!pending) entry.outcome = std::make_unique<FileOutcome>(std::move(outcome));
  entry.pending = pending;
  queue->entries.push_back(std::move(entry));
  return queue->first_id + queue->entries.size() - 1;
}

FileOutcome* PendingOutcome(OutcomeQueue* queue, std::size_t id) { return &OutcomeOf(&EntryOf(queue, id)); }

const PathString& PendingPath(const OutcomeQueue& queue, std::size_t id) {
  return queue.entries[id - queue.first_id].path;
}

void Settle(OutcomeQueue* queue, std::size_t id) {
  OutcomeQueue::Entry& entry = EntryOf(queue, id);
  entry.pending = false;
  if (queue->followers.empty()) return;
  const auto [first, last] = queue->followers.equal_range(id);
  for (auto it = first; it != last; ++it) {
    OutcomeQueue::Entry& other = EntryOf(queue, it->second);
    OutcomeOf(&other) = OutcomeOf(&entry);
    other.pending = false;
  }
  queue->followers.erase(first, last);
}

void SettleTrouble(OutcomeQueue* queue, std::size_t id, const FileTrouble& trouble) {
  FileOutcome& outcome = OutcomeOf(&EntryOf(queue, id));
  // A file found that is gone by the time it is read is told as such.
  outcome.error = NotFoundAsSuch(trouble.error);
  outcome.refusal = trouble.refusal;
  const bool deliberate = trouble.refusal != Refusal::kNone || trouble.error.problem == FileProblem::kNotRegular ||
                          trouble.error.problem == FileProblem::kReadOnly ||
                          trouble.error.problem == FileProblem::kForeignHardLink;
  outcome.outcome = deliberate ? Outcome::kLeftAlone : Outcome::kFailed;
  outcome.plan.reset();
  Settle(queue, id);
}

void SettleLandings(OutcomeQueue* queue, const std::vector<RewriteResult>& landed) {
  for (const RewriteResult& result : landed) {
    if (!Succeeded(result)) {
      FileOutcome& outcome = OutcomeOf(&EntryOf(queue, result.id));
      outcome.landing = result.landing;
      outcome.kept = result.kept;
      SettleTrouble(queue, result.id, FileTrouble{Refusal::kNone, result.error});
      continue;
    }
    OutcomeOf(&EntryOf(queue, result.id)).outcome = Outcome::kSorted;
    Settle(queue, result.id);
  }
}

void Follow(OutcomeQueue* queue, std::size_t id, std::size_t leader) {
  OutcomeQueue::Entry& first = EntryOf(queue, leader);
  if (!first.pending) {
    OutcomeOf(&EntryOf(queue, id)) = OutcomeOf(&first);
    Settle(queue, id);
    return;
  }
  queue->followers.emplace(leader, id);
}

void HandOut(OutcomeQueue* queue) {
  while (!queue->entries.empty() && !queue->entries.front().pending) {
    OutcomeQueue::Entry& entry = queue->entries.front();
    FileOutcome& outcome = OutcomeOf(&entry);
    outcome.path = std::move(entry.path);
    Count(&queue->summary, outcome.outcome);
    queue->sink->FileDone(outcome);
    queue->entries.pop_front();
    ++queue->first_id;
  }
}
