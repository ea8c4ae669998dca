#include "platform/rewrite_batch.h"

#include <algorithm>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/reading.h"

namespace {

bool SameFile(const FileStamp& a, const FileStamp& b) { return a.volume == b.volume && a.file == b.file; }

// At most this many threads wait for files' flushes, or delete replaced
// files, at once: each mostly waits for the disk.
constexpr std::size_t kMaxDiskTasks = 16;

// Descriptors a run holds besides those of its staged files: the standard
// streams, the folders being swept, the file being read and what staging
// one more file opens for a moment.
constexpr std::size_t kReservedFiles = 8;

std::size_t TasksFor(std::size_t n) { return std::min({ProcessorCount() * 2, kMaxDiskTasks, std::max<std::size_t>(n, 1)}); }

// Calls work(staged) for every staged rewrite of batch, shared out among
// tasks: task t takes every tasks-th one from the t-th on.
template <typename Work>
void ForEachStaged(RewriteBatch* batch, const Work& work) {
  const std::size_t tasks = TasksFor(batch->staged.size());
  RunTasks(tasks, [&](std::size_t task) {
    for (std::size_t i = task; i < batch->staged.size(); i += tasks) work(i);
  });
}

void ClearStaged(RewriteBatch* batch) {
  batch->followers.clear();
  batch->staged.clear();
  batch->staged_ids.clear();
  batch->staged_bytes = 0;
}

}  // namespace

bool Succeeded(const RewriteResult& result) { return result.error.problem == FileProblem::kNone; }

void AddRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                const FileStamp& stamp, OwnedFile* read_file, const ByteSource& source) {
  // The same file again, by another name or the same one, as it was when it
  // was staged: it was read unchanged, so its new bytes are the ones staged
  // already, and it shares their result. The same file in another version:
  // two rewrites would both start from bytes that are no longer there, so
  // the first is finished first.
  bool again = false;
  for (std::size_t i = 0; i < batch->staged.size(); ++i) {
    if (batch->staged[i].stamp == stamp) {
      read_file->reset();
      batch->followers.push_back({id, i});
      return;
    }
    again = again || SameFile(batch->staged[i].stamp, stamp);
  }
  // Each staged file holds its temporary file open until the flush, and
  // perhaps its folder; the folders held open besides count too.
  const std::size_t limit = OpenFileLimit();
  const std::size_t reserved = kReservedFiles + OpenFolderCount();
  const std::size_t files =
      std::min(batch->limits.files, limit > reserved + 2 ? (limit - reserved) / 2 : std::size_t{1});
  if (again || batch->staged.size() >= files ||
      (!batch->staged.empty() && batch->staged_bytes + source.size > batch->limits.bytes)) {
    FlushBatch(batch);
  }
  RewriteResult result;
  result.id = id;
  StagedRewrite staged;
  StageResult stage = StageResult::kFailed;
  // Fewer files may be open than the limit said: then the batch so far is
  // finished, which closes its files, and the file is staged alone.
  const FileError error = RetryWithFilesFreed(batch, [&] {
    FileError attempt_error;
    stage = StageRewrite(folder, name, stamp, read_file, source, &staged, &attempt_error);
    return attempt_error;
  });
  switch (stage) {
    case StageResult::kStaged:
      batch->staged.push_back(std::move(staged));
      batch->staged_ids.push_back(id);
      batch->staged_bytes += source.size;
      return;
    case StageResult::kInPlace: {
      result.in_place = true;
      FileError write_error;
      Landing landing = Landing::kNewBytes;
      if (RewriteInPlace(folder, name, stamp, read_file, source, &write_error, &landing, &result.kept) != 0) {
        result.error = write_error;
        result.landing = landing;
      }
      break;
    }
    case StageResult::kFailed:
      result.error = error;
      result.landing = Landing::kOldBytes;
      break;
  }
  batch->results.push_back(result);
}

void FlushBatch(RewriteBatch* batch) {
  const std::size_t n = batch->staged.size();
  std::vector<RewriteResult> results(n);
  // Write-back of every file is under way already; each file's flush waits
  // for its own bytes, several at once. A file that cannot be flushed is
  // not committed.
  auto fail = [&](std::size_t i, const FileError& error, Landing landing) {
    results[i].error = error;
    results[i].landing = landing;
  };
  ForEachStaged(batch, [&](std::size_t i) {
    FileError error;
    if (FlushStaged(&batch->staged[i], &error) != 0) fail(i, error, Landing::kOldBytes);
  });
  for (std::size_t i = 0; i < n; ++i) {
    results[i].id = batch->staged_ids[i];
    if (!Succeeded(results[i])) DiscardStaged(&batch->staged[i]);
  }
  std::vector<Folder> folders;
  for (std::size_t i = 0; i < n; ++i) {
    if (!Succeeded(results[i])) continue;
    StagedRewrite& staged = batch->staged[i];
    FileError error;
    if (CommitStaged(&staged, &error) != 0) {
      fail(i, error, staged.kept.empty() ? Landing::kOldBytes : Landing::kKept);
      results[i].kept = staged.kept;
      continue;
    }
    const auto same = [&](const Folder& folder) { return SameFolder(folder, staged.folder); };
    if (std::none_of(folders.begin(), folders.end(), same)) folders.push_back(staged.folder);
  }
  // The renames themselves: until its folder is flushed, a name may still
  // show the old file after a power loss.
  for (const Folder& folder : folders) {
    FileError error;
    if (FlushFolder(folder, &error) == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      // The new bytes are in place, but their name may not survive a
      // power loss.
      if (Succeeded(results[i]) && SameFolder(batch->staged[i].folder, folder)) fail(i, error, Landing::kNewBytes);
    }
  }
  // Deleting a replaced file frees its blocks, which takes a while for each.
  ForEachStaged(batch, [&](std::size_t i) { RemoveReplaced(&batch->staged[i]); });
  batch->results.insert(batch->results.end(), results.begin(), results.end());
  for (const auto& [follower, leader] : batch->followers) {
    batch->results.push_back(results[leader]);
    batch->results.back().id = follower;
  }
  ClearStaged(batch);
}

void AbandonBatch(RewriteBatch* batch) {
  for (StagedRewrite& staged : batch->staged) DiscardStaged(&staged);
  ClearStaged(batch);
}
