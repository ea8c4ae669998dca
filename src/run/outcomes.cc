#include "run/outcomes.h"

#include <utility>

namespace {

OutcomeQueue::Entry& EntryOf(OutcomeQueue* queue, std::size_t id) { return queue->entries[id - queue->first_id]; }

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

// Makes the outcome of file id known; its followers get it too.
void SettleOne(OutcomeQueue* queue, std::size_t id, FileOutcome outcome) {
  OutcomeQueue::Entry& entry = EntryOf(queue, id);
  entry.outcome = std::make_unique<FileOutcome>(std::move(outcome));
  if (queue->followers.empty()) return;
  const auto [first, last] = queue->followers.equal_range(id);
  for (auto it = first; it != last; ++it) {
    EntryOf(queue, it->second).outcome = std::make_unique<FileOutcome>(*entry.outcome);
  }
  queue->followers.erase(first, last);
}

// Hands the known outcomes at the front of the queue to the sink, in order,
// and counts them.
void HandOut(OutcomeQueue* queue) {
  while (!queue->entries.empty() && queue->entries.front().outcome) {
    OutcomeQueue::Entry& entry = queue->entries.front();
    FileOutcome& outcome = *entry.outcome;
    outcome.path = std::move(entry.path);
    Count(&queue->summary, outcome.outcome);
    queue->sink->FileDone(outcome);
    queue->entries.pop_front();
    ++queue->first_id;
  }
}

}  // namespace

OutcomeQueue MakeOutcomeQueue(ReportSink* sink) {
  OutcomeQueue queue;
  queue.sink = sink;
  return queue;
}

std::size_t AddPending(OutcomeQueue* queue, PathString path) {
  OutcomeQueue::Entry entry;
  entry.path = std::move(path);
  queue->entries.push_back(std::move(entry));
  return queue->first_id + queue->entries.size() - 1;
}

void AddSettled(OutcomeQueue* queue, FileOutcome outcome) {
  OutcomeQueue::Entry entry;
  entry.path = std::move(outcome.path);
  entry.outcome = std::make_unique<FileOutcome>(std::move(outcome));
  queue->entries.push_back(std::move(entry));
  HandOut(queue);
}

const PathString& PendingPath(const OutcomeQueue& queue, std::size_t id) {
  return queue.entries[id - queue.first_id].path;
}

void Settle(OutcomeQueue* queue, std::vector<Settled> settled) {
  for (Settled& one : settled) SettleOne(queue, one.id, std::move(one.outcome));
  HandOut(queue);
}

void Settle(OutcomeQueue* queue, std::size_t id, FileOutcome outcome) {
  SettleOne(queue, id, std::move(outcome));
  HandOut(queue);
}

FileOutcome TroubleOutcome(const FileTrouble& trouble, std::size_t set) {
  FileOutcome outcome;
  // A file found that is gone by the time it is read is told as such.
  outcome.error = NotFoundAsSuch(trouble.error);
  outcome.refusal = trouble.refusal;
  const bool deliberate = trouble.refusal != Refusal::kNone || trouble.error.problem == FileProblem::kNotRegular ||
                          trouble.error.problem == FileProblem::kReadOnly ||
                          trouble.error.problem == FileProblem::kForeignHardLink;
  outcome.outcome = deliberate ? Outcome::kLeftAlone : Outcome::kFailed;
  outcome.set = set;
  return outcome;
}

void Follow(OutcomeQueue* queue, std::size_t id, std::size_t leader) {
  const OutcomeQueue::Entry& first = EntryOf(queue, leader);
  if (first.outcome) {
    SettleOne(queue, id, *first.outcome);
    return;
  }
  queue->followers.emplace(leader, id);
}
