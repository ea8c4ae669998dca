#include "platform/rewrite_batch.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/reading.h"

namespace {

// At most this many threads wait for files' flushes, or delete replaced
// files, at once: each mostly waits for the disk.
constexpr std::size_t kMaxDiskTasks = 16;

// Descriptors a run holds besides those of its staged files: the standard
// streams, the folders being swept, the file being read and what staging
// one more file opens for a moment.
constexpr std::size_t kReservedFiles = 8;

// The stagers take files of at most this many bytes, and at most this many
// of them wait for a stager: the copies of their bytes stay a few MiB.
constexpr std::uint64_t kMostStagedAside = std::uint64_t{256} << 10;
constexpr std::size_t kMostWaiting = 16;

// At most this many threads put files in their originals' places at once:
// the system makes the renames in one folder take turns (we hold no lock
// for them), the checks of the names around them need not. (The Windows
// program, which waits for other programs to let go of a file, does one at
// a time.)
#ifdef _WIN32
constexpr std::size_t kMostCommitTasks = 1;
#else
constexpr std::size_t kMostCommitTasks = 4;
#endif

std::size_t TasksFor(std::size_t n, std::size_t most) {
  return std::min({ProcessorCount() * 2, most, std::max<std::size_t>(n, 1)});
}

// Calls work(i) for every i below n, shared out among at most most tasks:
// task t takes every tasks-th one from the t-th on.
template <typename Work>
void ForEach(std::size_t n, const Work& work, std::size_t most = kMaxDiskTasks) {
  const std::size_t tasks = TasksFor(n, most);
  RunTasks(tasks, [&](std::size_t task) {
    for (std::size_t i = task; i < n; i += tasks) work(i);
  });
}

FileKey KeyOf(const FileStamp& stamp) { return FileKey{stamp.volume, stamp.file}; }

void ClearStaged(RewriteBatch* batch) {
  batch->places.clear();
  batch->followers.clear();
  batch->staged.clear();
  batch->staged_bytes = 0;
}

// Whether a rewrite that could not be staged is worth staging again once
// the batch is flushed: fewer files may be open than the limit said, or
// the disk holds the batch's new files beside their old ones, and the
// flush closes the one and removes the other.
bool WorthAnotherTry(const BatchEntry& entry) {
  return entry.stage == StageResult::kFailed && !entry.unmade &&
         (IsOutOfFiles(entry.error) || IsOutOfRoom(entry.error));
}

// A stager's work: stages one entry from its own copy of the bytes, made
// first when the entry holds their maker.
void StageEntry(void* context) {
  BatchEntry& entry = *static_cast<BatchEntry*>(context);
  if (entry.make) {
    const int made = entry.make(&entry.bytes, &entry.error);
    MakeBytes().swap(entry.make);
    if (made != 0) {
      entry.stage = StageResult::kFailed;
      entry.unmade = true;
      entry.read_file.reset();
      FileBytes().swap(entry.bytes);
      return;
    }
  }
  entry.stage = StageRewrite(entry.folder, entry.name, entry.stamp, &entry.read_file,
                             BytesInMemory(entry.bytes.data(), entry.bytes.size()), &entry.staged, &entry.error);
  // The bytes are kept only for a write in place or another try.
  if (entry.stage == StageResult::kStaged || (entry.stage == StageResult::kFailed && !WorthAnotherTry(entry))) {
    FileBytes().swap(entry.bytes);
  }
}

// Writes the file of entry in place (it could not be replaced). Its result.
RewriteResult WriteInPlace(BatchEntry* entry, const ByteSource& source) {
  RewriteResult result;
  result.id = entry->id;
  result.in_place = true;
  InPlaceFailure failure;
  if (RewriteInPlace(entry->folder, entry->name, entry->stamp, &entry->read_file, source, &failure) != 0) {
    result.error = failure.error;
    result.landing = failure.landing;
    result.kept = failure.kept;
  }
  return result;
}

// Lands the staged rewrites of batch at the given indices into staged:
// flushes each, puts each in its original's place, flushes their folders,
// deletes the originals swapped out; their results go to results (by
// index into staged).
void Land(RewriteBatch* batch, const std::vector<std::size_t>& landing, std::vector<RewriteResult>* results) {
  const std::size_t n = landing.size();
  auto staged = [&](std::size_t k) -> StagedRewrite& { return batch->staged[landing[k]].staged; };
  auto result = [&](std::size_t k) -> RewriteResult& { return (*results)[landing[k]]; };
  auto fail = [&](std::size_t k, const FileError& error, Landing where) {
    result(k).error = error;
    result(k).landing = where;
  };
  // Write-back of every file is under way already; each file's flush waits
  // for its own bytes, several at once. A file that cannot be flushed is
  // not committed.
  ForEach(n, [&](std::size_t k) {
    FileError error;
    if (FlushStaged(&staged(k), &error) != 0) fail(k, error, Landing::kOldBytes);
  });
  for (std::size_t k = 0; k < n; ++k) {
    if (!Succeeded(result(k))) DiscardStaged(&staged(k));
  }
  // Each file takes its original's place, a few at once.
  ForEach(
      n,
      [&](std::size_t k) {
        if (!Succeeded(result(k))) return;
        StagedRewrite& rewrite = staged(k);
        FileError error;
        if (CommitStaged(&rewrite, &error) != 0) {
          fail(k, error, rewrite.kept.empty() ? Landing::kOldBytes : Landing::kKept);
          result(k).kept = rewrite.kept;
        }
      },
      kMostCommitTasks);
  std::vector<Folder> folders;
  for (std::size_t k = 0; k < n; ++k) {
    if (!Succeeded(result(k))) continue;
    const StagedRewrite& rewrite = staged(k);
    // The folder last added is nearly always the one.
    const auto same = [&](const Folder& folder) { return SameFolder(folder, rewrite.folder); };
    if (std::none_of(folders.rbegin(), folders.rend(), same)) folders.push_back(rewrite.folder);
  }
  // The renames themselves: until its folder is flushed, a name may still
  // show the old file after a power loss.
  for (const Folder& folder : folders) {
    FileError error;
    if (FlushFolder(folder, &error) == 0) continue;
    for (std::size_t k = 0; k < n; ++k) {
      // The new bytes are in place, but their name may not survive a
      // power loss.
      if (Succeeded(result(k)) && SameFolder(staged(k).folder, folder)) fail(k, error, Landing::kNewBytes);
    }
  }
  // Deleting a replaced file frees its blocks, which takes a while for each.
  ForEach(n, [&](std::size_t k) { RemoveReplaced(&staged(k)); });
}

// Stages the file of entry at once, on the run's thread, from source.
void StageNow(BatchEntry* entry, const ByteSource& source) {
  entry->stage = StageRewrite(entry->folder, entry->name, entry->stamp, &entry->read_file, source, &entry->staged,
                              &entry->error);
}

}  // namespace

bool Succeeded(const RewriteResult& result) { return result.error.problem == FileProblem::kNone; }

namespace {

// Rewrites the batch may hold at once (see BatchLimits): each keeps up to
// two files open, and the folders held open count too.
std::size_t MostHeld(const RewriteBatch& batch) {
  const std::size_t limit = OpenFileLimit();
  const std::size_t reserved = kReservedFiles + OpenFolderCount();
  return std::min(batch.limits.files, limit > reserved + 2 ? (limit - reserved) / 2 : std::size_t{1});
}

// Whether the stagers take a file of size bytes, all in memory. Staging
// aside takes files of its own while the run opens the next: not where the
// process may open only a few.
bool StagedAside(const RewriteBatch& batch, std::uint64_t size) {
  return size <= kMostStagedAside && batch.stagers > 0 && MostHeld(batch) >= 4 * batch.stagers;
}

// The first steps of a rewrite of size bytes handed in. The same file
// again, by another name or the same one, as it was when it was staged: it
// was read unchanged, so its new bytes are the ones staged already, and it
// shares their result (false: nothing more to do). The same file in another
// version: two rewrites would both start from bytes that are no longer
// there, so the first is finished first; and so is a full batch. Else the
// new entry, the batch's last.
BatchEntry* TakeIn(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                   const FileStamp& stamp, OwnedFile* read_file, std::uint64_t size) {
  const auto held = batch->places.find(KeyOf(stamp));
  const bool again = held != batch->places.end();
  if (again && batch->staged[held->second].stamp == stamp) {
    read_file->reset();
    batch->followers.push_back({id, held->second});
    return nullptr;
  }
  if (again || batch->staged.size() >= MostHeld(*batch) ||
      (!batch->staged.empty() && batch->staged_bytes + size > batch->limits.bytes)) {
    FlushBatch(batch);
  }
  batch->places[KeyOf(stamp)] = batch->staged.size();
  BatchEntry& entry = batch->staged.emplace_back();
  entry.id = id;
  entry.stamp = stamp;
  entry.folder = folder;
  entry.name = name;
  entry.read_file = std::move(*read_file);
  batch->staged_bytes += size;
  return &entry;
}

// Hands entry, which holds its bytes or their maker, to the stagers.
void HandToStagers(RewriteBatch* batch, BatchEntry* entry) {
  WaitForWork(batch->queue.get(), kMostWaiting);
  QueueWork(batch->queue.get(), StageEntry, entry);
}

// Whether the stagers are there for a file of size bytes, started now if
// they must be.
bool StagersTake(RewriteBatch* batch, std::uint64_t size) {
  if (!StagedAside(*batch, size)) return false;
  if (!batch->queue) {
    // Room for every file the batch may hold open, made before the stagers
    // share the table of open files, while it grows at no cost.
    ReserveOpenFiles(kReservedFiles + OpenFolderCount() + 2 * MostHeld(*batch));
    batch->queue = StartWorkQueue(batch->stagers);
  }
  return batch->queue != nullptr;
}

}  // namespace

void AddMadeRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    const FileStamp& stamp, OwnedFile* read_file, std::uint64_t most, MakeBytes make) {
  if (StagersTake(batch, most)) {
    BatchEntry* entry = TakeIn(batch, id, folder, name, stamp, read_file, most);
    if (entry == nullptr) return;
    entry->make = std::move(make);
    HandToStagers(batch, entry);
    return;
  }
  FileBytes bytes;
  RewriteResult result;
  if (make(&bytes, &result.error) != 0) {
    read_file->reset();
    result.id = id;
    result.landing = Landing::kOldBytes;
    batch->results.push_back(result);
    return;
  }
  AddRewrite(batch, id, folder, name, stamp, read_file, BytesInMemory(bytes.data(), bytes.size()));
}

void AddRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                const FileStamp& stamp, OwnedFile* read_file, const ByteSource& source) {
  const bool aside = source.bytes != nullptr && StagersTake(batch, source.size);
  BatchEntry* entry = TakeIn(batch, id, folder, name, stamp, read_file, source.size);
  if (entry == nullptr) return;
  if (aside) {
    entry->bytes.assign(source.bytes, source.bytes + source.size);
    HandToStagers(batch, entry);
    return;
  }
  // The entry is the batch's last, before a flush of the rest and after.
  FlushAndTryAgain(
      batch, 1, source.size,
      [&] {
        BatchEntry& last = batch->staged.back();
        last.error = FileError{};
        StageNow(&last, source);
        return last.stage;
      },
      [&](StageResult) { return WorthAnotherTry(batch->staged.back()); });
  BatchEntry& done = batch->staged.back();
  if (done.stage == StageResult::kStaged) return;
  // Written in place or refused at once: the batch holds it no longer.
  RewriteResult result;
  if (done.stage == StageResult::kInPlace) {
    // No room for its undo copy beside the batch's new files: once they
    // have replaced their old ones, there may be.
    result = FlushAndTryAgain(
        batch, 1, source.size, [&] { return WriteInPlace(&batch->staged.back(), source); },
        [](const RewriteResult& tried) {
          return !Succeeded(tried) && IsOutOfRoom(tried.error) && tried.landing == Landing::kOldBytes;
        });
  } else {
    result.id = id;
    result.error = done.error;
    result.landing = Landing::kOldBytes;
  }
  batch->places.erase(KeyOf(stamp));
  batch->staged.pop_back();
  batch->staged_bytes -= source.size;
  batch->results.push_back(result);
}

void FlushAllBut(RewriteBatch* batch, std::size_t keep, std::uint64_t bytes) {
  if (keep == 0) {
    FlushBatch(batch);
    return;
  }
  BatchEntry last = std::move(batch->staged.back());
  batch->staged.pop_back();
  batch->staged_bytes -= bytes;
  FlushBatch(batch);
  batch->places[KeyOf(last.stamp)] = batch->staged.size();
  batch->staged.push_back(std::move(last));
  batch->staged_bytes += bytes;
}

void FinishStaging(RewriteBatch* batch) {
  if (batch->queue) WaitForWork(batch->queue.get(), 0);
}

void FlushBatch(RewriteBatch* batch) {
  FinishStaging(batch);
  const std::size_t n = batch->staged.size();
  std::vector<RewriteResult> results(n);
  std::vector<std::size_t> landing;
  for (std::size_t i = 0; i < n; ++i) {
    BatchEntry& entry = batch->staged[i];
    results[i].id = entry.id;
    if (entry.stage == StageResult::kStaged) {
      landing.push_back(i);
    } else if (entry.stage == StageResult::kFailed && !WorthAnotherTry(entry)) {
      results[i].error = entry.error;
      results[i].landing = Landing::kOldBytes;
    }
  }
  Land(batch, landing, &results);
  // What the stagers could not stage, now that the batch's files are
  // closed: written in place, or staged again and landed alone.
  for (std::size_t i = 0; i < n; ++i) {
    BatchEntry& entry = batch->staged[i];
    const ByteSource source = BytesInMemory(entry.bytes.data(), entry.bytes.size());
    if (WorthAnotherTry(entry)) {
      entry.error = FileError{};
      StageNow(&entry, source);
      if (entry.stage == StageResult::kStaged) {
        Land(batch, {i}, &results);
      } else if (entry.stage == StageResult::kFailed) {
        results[i].error = entry.error;
        results[i].landing = Landing::kOldBytes;
      }
    }
    if (entry.stage == StageResult::kInPlace) results[i] = WriteInPlace(&entry, source);
  }
  batch->results.insert(batch->results.end(), results.begin(), results.end());
  for (const auto& [follower, leader] : batch->followers) {
    batch->results.push_back(results[leader]);
    batch->results.back().id = follower;
  }
  ClearStaged(batch);
}

void AbandonBatch(RewriteBatch* batch) {
  FinishStaging(batch);
  for (BatchEntry& entry : batch->staged) {
    if (entry.stage == StageResult::kStaged) DiscardStaged(&entry.staged);
  }
  ClearStaged(batch);
}
