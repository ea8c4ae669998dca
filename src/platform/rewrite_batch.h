// Rewrites of many files made durable together: each file's new bytes go to
// a temporary file whose write-back starts at once (a small file's on a few
// threads beside the run, while the run reads the next ones; there too its
// bytes are made, when the run hands over how to make them); when the
// batch is full or the run ends, each file is flushed (many at once), then
// each takes its original's place, then each folder involved is flushed
// once, then the replaced originals are deleted (many at once). A file is
// never replaced by bytes that are not yet on stable storage. A failure
// says where it left the bytes (RewriteResult::landing): nearly always the
// original as it was and nothing behind.
#ifndef PALSORT_PLATFORM_REWRITE_BATCH_H_
#define PALSORT_PLATFORM_REWRITE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/owned_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/rewrite_in_place.h"
#include "platform/staged_rewrite.h"

// How many rewrites, and how many of their bytes, a batch holds before it
// is flushed. Each one held keeps up to two files open (the original until
// it is staged, the temporary file until it is flushed), so a batch holds
// no more than half the files the process may still open, whatever files
// says. What a crash can leave behind is bounded by the same figures: the
// temporary files of one batch (at most files of them, of bytes in all,
// plus one file), or, after its renames, the originals it swapped out, under
// palsort's temporary names; never both for more than one batch.
struct BatchLimits {
  std::size_t files = std::size_t{1} << 13;
  std::uint64_t bytes = std::uint64_t{64} << 20;
};

// What became of one rewrite.
struct RewriteResult {
  std::size_t id = 0;     // as given to AddRewrite
  bool in_place = false;  // written into the file itself, not replaced
  FileError error;        // kNone exactly when the new bytes are in place
                          // and on stable storage
  Landing landing = Landing::kNewBytes;
  PathString kept;        // for kKept, the whole path of palsort's file
};

// Whether the rewrite is done: the new bytes in place, on stable storage.
bool Succeeded(const RewriteResult& result);

// Makes the new bytes of a rewrite into *bytes (empty): 0, or -1 with
// *error set, the file then left as it was.
using MakeBytes = std::function<int(FileBytes* bytes, FileError* error)>;

// One rewrite a batch holds until its flush: staged, or handed to the
// stagers and what they need for it.
struct BatchEntry {
  std::size_t id = 0;
  FileStamp stamp;             // the file as it was read
  StageResult stage = StageResult::kStaged;  // once staged
  StagedRewrite staged;        // for kStaged
  FileError error;             // for kFailed
  // What staging takes (let go of once staged) and what writing in place
  // or staging again needs.
  Folder folder;
  PathString name;
  OwnedFile read_file;
  FileBytes bytes;
  MakeBytes make;      // for bytes the stager makes first (AddMadeRewrite)
  bool unmade = false;  // make failed: kFailed for good, not tried again
};

// A file by its volume and its number there, whatever its version.
struct FileKey {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return static_cast<std::size_t>(key.file * 0x9E3779B97F4A7C15u ^ key.volume);
  }
};

struct RewriteBatch {
  BatchLimits limits;
  // Threads that stage the small files handed in whole in memory; 0 stages
  // every file at once in AddRewrite.
  std::size_t stagers = 4;
  std::deque<BatchEntry> staged;  // every rewrite held for the flush
  std::uint64_t staged_bytes = 0;
  // Where each file held is among staged: a batch holds each file once.
  std::unordered_map<FileKey, std::size_t, FileKeyHash> places;
  // Rewrites of a staged file as it was staged, named again: (id, index
  // into staged); they get its result.
  std::vector<std::pair<std::size_t, std::size_t>> followers;
  std::vector<RewriteResult> results;  // known results not yet taken
  OwnedWorkQueue queue;  // the stagers' (last: it ends first, while the
                         // entries its work fills are still there)
};

// Rewrites the file called name in folder (stamp: as it was read) with the
// bytes of source; *read_file is taken over as StageRewrite does. The
// rewrite is staged for the next FlushBatch when the file may be replaced:
// a small file whose bytes are all in memory by the batch's stagers, on
// their own copy of the bytes, which need not outlive the call; any other
// at once. It is done in place when replacing would lose something, and
// refused when the file may not be written: at once, or by FlushBatch for
// one the stagers took. Its result, named by id, is added to
// batch->results as soon as the run's thread knows it. A file staged
// already, unchanged since, is not staged twice: it shares the first
// rewrite's result. A full batch, or one that holds the same file in
// another version, is flushed first. A file that finds no room (or no file
// left to open) while the batch holds other rewrites is tried once more
// after they are flushed, which frees the room their old files took: at
// once, or by FlushBatch for one the stagers took.
void AddRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                const FileStamp& stamp, OwnedFile* read_file, const ByteSource& source);

// AddRewrite for bytes not made yet: make makes them (at most most bytes),
// on a stager when the stagers take a file of that size, so that the
// run's thread goes on meanwhile, else at once on the calling thread. When
// make fails, its error is the rewrite's result, the file left as it was.
void AddMadeRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    const FileStamp& stamp, OwnedFile* read_file, std::uint64_t most, MakeBytes make);

// Waits until the stagers have staged, or found out that they cannot stage,
// every rewrite handed to them.
void FinishStaging(RewriteBatch* batch);

// Flushes every staged rewrite (each file on its own, several at once),
// puts each in its original's place, flushes each folder involved, deletes
// the originals swapped out (several at once), writes in place those that
// the stagers found must be, and adds all their results to batch->results.
void FlushBatch(RewriteBatch* batch);

// Removes the temporary file of every staged rewrite and commits none of
// them: the run is being given up. Their originals stay as they were, and
// their results are not given.
void AbandonBatch(RewriteBatch* batch);

// Lands every rewrite batch holds (FlushBatch) but its last keep ones (0
// or 1, of bytes in all), which stay held as they were.
void FlushAllBut(RewriteBatch* batch, std::size_t keep, std::uint64_t bytes);

// Flushes the batch and tries once more: runs attempt(), and when
// worth(its result) says that what the batch holds stood in its way (the
// files it keeps open, the room its new files take beside their old ones)
// and the batch holds rewrites besides the attempt's own (its last keep, of
// bytes), lands those and runs attempt() again. The last attempt's result.
template <typename Attempt, typename Worth>
auto FlushAndTryAgain(RewriteBatch* batch, std::size_t keep, std::uint64_t bytes, const Attempt& attempt,
                      const Worth& worth) {
  auto result = attempt();
  if (worth(result) && batch->staged.size() > keep) {
    FlushAllBut(batch, keep, bytes);
    result = attempt();
  }
  return result;
}

// Runs attempt(), which returns its FileError (kNone when it went
// through), once more after the batch is flushed, which closes the files of
// its rewrites, when it failed because the process ran out of files. The
// error of the last attempt.
template <typename Attempt>
FileError RetryWithFilesFreed(RewriteBatch* batch, const Attempt& attempt) {
  return FlushAndTryAgain(batch, 0, 0, attempt, [](const FileError& error) { return IsOutOfFiles(error); });
}

#endif  // PALSORT_PLATFORM_REWRITE_BATCH_H_
