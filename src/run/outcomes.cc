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

}  // namespace

OutcomeQueue MakeOutcomeQueue(const ReportSink& sink) {
  OutcomeQueue queue;
  queue.sink = sink;
  return queue;
}

std::size_t AddOutcome(OutcomeQueue* queue, FileOutcome outcome, bool pending) {
  OutcomeQueue::Entry entry;
  entry.outcome = std::move(outcome);
  entry.pending = pending;
  queue->entries.push_back(std::move(entry));
  return queue->first_id + queue->entries.size() - 1;
}

FileOutcome* PendingOutcome(OutcomeQueue* queue, std::size_t id) { return &EntryOf(queue, id).outcome; }

void Settle(OutcomeQueue* queue, std::size_t id) {
  OutcomeQueue::Entry& entry = EntryOf(queue, id);
  entry.pending = false;
  for (const std::size_t follower : entry.followers) {
    OutcomeQueue::Entry& other = EntryOf(queue, follower);
    PathString path = std::move(other.outcome.path);
    other.outcome = entry.outcome;
    other.outcome.path = std::move(path);
    other.pending = false;
  }
  entry.followers.clear();
}

void SettleTrouble(OutcomeQueue* queue, std::size_t id, const FileTrouble& trouble) {
  FileOutcome& outcome = EntryOf(queue, id).outcome;
  outcome.error = trouble.error;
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
      FileOutcome& outcome = EntryOf(queue, result.id).outcome;
      outcome.landing = result.landing;
      outcome.kept = result.kept;
      SettleTrouble(queue, result.id, FileTrouble{Refusal::kNone, result.error});
      continue;
    }
    EntryOf(queue, result.id).outcome.outcome = Outcome::kSorted;
    Settle(queue, result.id);
  }
}

void Follow(OutcomeQueue* queue, std::size_t id, std::size_t leader) {
  OutcomeQueue::Entry& first = EntryOf(queue, leader);
  if (!first.pending) {
    OutcomeQueue::Entry& entry = EntryOf(queue, id);
    PathString path = std::move(entry.outcome.path);
    entry.outcome = first.outcome;
    entry.outcome.path = std::move(path);
    Settle(queue, id);
    return;
  }
  first.followers.push_back(id);
}

void HandOut(OutcomeQueue* queue) {
  while (!queue->entries.empty() && !queue->entries.front().pending) {
    const FileOutcome& outcome = queue->entries.front().outcome;
    Count(&queue->summary, outcome.outcome);
    if (queue->sink.file_done != nullptr) queue->sink.file_done(queue->sink.context, outcome);
    queue->entries.pop_front();
    ++queue->first_id;
  }
}
