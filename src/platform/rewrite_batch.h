// Rewrites of many files made durable together: each file's new bytes go to
// a temporary file whose write-back starts at once; when the batch is full
// or the run ends, each file is flushed (many at once), then each takes its
// original's place, then each folder involved is flushed once, then the
// replaced originals are deleted (many at once). A file is never replaced
// by bytes that are not yet on stable storage. A failure says where it left
// the bytes (RewriteResult::landing): nearly always the original as it was
// and nothing behind.
#ifndef PALSORT_PLATFORM_REWRITE_BATCH_H_
#define PALSORT_PLATFORM_REWRITE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/owned_file.h"
#include "platform/platform.h"
#include "platform/rewrite_in_place.h"
#include "platform/staged_rewrite.h"

// How many staged files, and how many of their bytes, a batch holds before
// it is flushed: what a crash can leave behind stays bounded, and so do the
// open files and the disk space taken twice.
struct BatchLimits {
  std::size_t files = 256;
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

struct RewriteBatch {
  BatchLimits limits;
  std::vector<StagedRewrite> staged;   // waiting for the flush
  std::vector<std::size_t> staged_ids;
  std::uint64_t staged_bytes = 0;
  // Rewrites of a staged file as it was staged, named again: (id, index
  // into staged); they get its result.
  std::vector<std::pair<std::size_t, std::size_t>> followers;
  std::vector<RewriteResult> results;  // known results not yet taken
};

// Rewrites the file called name in folder (stamp: as it was read) with the
// bytes of source; *read_file is taken over as StageRewrite does. The
// rewrite is staged for the next FlushBatch when the file may be replaced;
// it is done at once in place when replacing would lose
// something, and refused at once when the file may not be written. Its
// result, named by id, is added to batch->results as soon as it is known.
// A file staged already, unchanged since, is not staged twice: it shares
// the first rewrite's result. A full batch, or one that holds the same file
// in another version, is flushed first.
void AddRewrite(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                const FileStamp& stamp, OwnedFile* read_file, const ByteSource& source);

// Flushes every staged rewrite (each file on its own, several at once),
// puts each in its original's place, flushes each folder involved, deletes
// the originals swapped out (several at once), and adds their results to
// batch->results.
void FlushBatch(RewriteBatch* batch);

// Removes the temporary file of every staged rewrite and commits none of
// them: the run is being given up. Their originals stay as they were, and
// their results are not given.
void AbandonBatch(RewriteBatch* batch);

// Runs attempt(), which returns its FileError (kNone when it went
// through), and, when it failed because the process ran out of files while
// batch holds staged rewrites, flushes batch, which closes their files, and
// runs it once more. The error of the last attempt.
template <typename Attempt>
FileError RetryWithFilesFreed(RewriteBatch* batch, const Attempt& attempt) {
  FileError error = attempt();
  if (IsOutOfFiles(error) && !batch->staged.empty()) {
    FlushBatch(batch);
    error = attempt();
  }
  return error;
}

#endif  // PALSORT_PLATFORM_REWRITE_BATCH_H_
