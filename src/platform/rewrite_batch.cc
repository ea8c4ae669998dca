#include "platform/rewrite_batch.h"

#include <algorithm>

namespace {

bool SameFile(const FileStamp& a, const FileStamp& b) { return a.volume == b.volume && a.file == b.file; }

// At most this many threads wait for files' flushes at once.
constexpr std::size_t kMaxFlushTasks = 8;

// The flushes of a batch, shared out among tasks: task t takes every
// tasks-th file from the t-th on.
struct FlushWork {
  RewriteBatch* batch;
  std::vector<RewriteResult>* results;
  const std::vector<std::uint64_t>* flushed;  // file systems flushed whole
  std::size_t tasks;
};

void FlushEvery(void* context, std::size_t task) {
  const FlushWork& work = *static_cast<const FlushWork*>(context);
  for (std::size_t i = task; i < work.batch->staged.size(); i += work.tasks) {
    StagedRewrite& staged = work.batch->staged[i];
    const bool covered = std::find(work.flushed->begin(), work.flushed->end(), staged.stamp.volume) != work.flushed->end();
    if (FlushStaged(&staged, covered, &(*work.results)[i].error) != 0) (*work.results)[i].status = -1;
  }
}

}  // namespace

void AddRewrite(RewriteBatch* batch, std::size_t id, const PathChar* path, const FileStamp& stamp,
                const std::uint8_t* data, std::size_t size) {
  // The same file again, by another name or the same one, as it was when it
  // was staged: it was read unchanged, so its new bytes are the ones staged
  // already, and it shares their result. The same file in another version:
  // two rewrites would both start from bytes that are no longer there, so
  // the first is finished first.
  bool again = false;
  for (std::size_t i = 0; i < batch->staged.size(); ++i) {
    if (batch->staged[i].stamp == stamp) {
      batch->followers.push_back({id, i});
      return;
    }
    again = again || SameFile(batch->staged[i].stamp, stamp);
  }
  // Each staged file holds one open file until the flush.
  const std::size_t files = std::min(batch->limits.files, std::max<std::size_t>(OpenFileLimit() / 2, 1));
  if (again || batch->staged.size() >= files ||
      (!batch->staged.empty() && batch->staged_bytes + size > batch->limits.bytes)) {
    FlushBatch(batch);
  }
  RewriteResult result;
  result.id = id;
  StagedRewrite staged;
  switch (StageRewrite(path, stamp, data, size, &staged, &result.error)) {
    case StageResult::kStaged:
      batch->staged.push_back(std::move(staged));
      batch->staged_ids.push_back(id);
      batch->staged_bytes += size;
      return;
    case StageResult::kInPlace:
      result.in_place = true;
      result.status = RewriteInPlace(path, stamp, data, size, &result.error);
      break;
    case StageResult::kFailed:
      result.status = -1;
      break;
  }
  batch->results.push_back(result);
}

void FlushBatch(RewriteBatch* batch) {
  const std::size_t n = batch->staged.size();
  std::vector<RewriteResult> results(n);
  // Write-back of every file is under way already. One flush of each file
  // system involved, made through the first file staged on it, covers them
  // all where the system can say so; the others are flushed one by one. A
  // file that cannot be flushed is not committed.
  std::vector<std::uint64_t> volumes, flushed;
  for (const StagedRewrite& staged : batch->staged) {
    if (std::find(volumes.begin(), volumes.end(), staged.stamp.volume) != volumes.end()) continue;
    volumes.push_back(staged.stamp.volume);
    if (FlushFileSystemOf(staged) == 0) flushed.push_back(staged.stamp.volume);
  }
  // A file's own flush mostly waits for the disk, so several wait at once
  // where some file is not covered by its file system's flush.
  const bool all_covered = flushed.size() == volumes.size();
  FlushWork work{batch, &results, &flushed,
                 all_covered ? 1 : std::min({ProcessorCount(), kMaxFlushTasks, std::max<std::size_t>(n, 1)})};
  RunTasks(work.tasks, FlushEvery, &work);
  for (std::size_t i = 0; i < n; ++i) {
    results[i].id = batch->staged_ids[i];
    if (results[i].status != 0) DiscardStaged(&batch->staged[i]);
  }
  std::vector<PathString> folders;
  for (std::size_t i = 0; i < n; ++i) {
    if (results[i].status != 0) continue;
    if (CommitStaged(&batch->staged[i], &results[i].error) != 0) {
      results[i].status = -1;
      continue;
    }
    PathString folder = FolderOf(batch->staged[i].target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  // The renames themselves: until its folder is flushed, a name may still
  // show the old file after a power loss.
  for (const PathString& folder : folders) {
    FileError error;
    if (FlushFolder(folder, &error) == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (results[i].status == 0 && FolderOf(batch->staged[i].target) == folder) {
        results[i].status = -1;
        results[i].error = error;
      }
    }
  }
  batch->results.insert(batch->results.end(), results.begin(), results.end());
  for (const auto& [follower, leader] : batch->followers) {
    batch->results.push_back(results[leader]);
    batch->results.back().id = follower;
  }
  batch->followers.clear();
  batch->staged.clear();
  batch->staged_ids.clear();
  batch->staged_bytes = 0;
}

