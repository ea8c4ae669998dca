// The staged rewrite: a file's new bytes in a temporary file beside it,
// flushed, then put in its place (staged_rewrite-posix.cc,
// staged_rewrite-win32.cc).
#ifndef PALSORT_PLATFORM_STAGED_REWRITE_H_
#define PALSORT_PLATFORM_STAGED_REWRITE_H_

#include "platform/owned_file.h"
#include "platform/platform.h"

// One rewrite that waits for the flush of its batch: the new bytes are in
// a private temporary file beside the original, which has not been touched.
struct StagedRewrite {
  Folder folder;              // the folder of the file and of temp
  PathString name;            // the file's name in folder (on Windows, its
                              // whole path, links resolved)
  PathString temp;            // the temporary file's name in folder (on
                              // Windows, its whole path)
  OwnedFile file;             // open on temp until it is committed or
                              // discarded (POSIX: held for this process;
                              // Windows: shared for deletion only)
  FileStamp stamp;            // the original as it was read
  bool replaced = false;      // after CommitStaged: temp names the original,
                              // which RemoveReplaced deletes
  PathString kept;            // after a failed CommitStaged: a file of
                              // palsort's that it had to leave, holding
                              // another program's bytes, or (Windows) its
                              // own new bytes, which another program held
                              // past palsort's patience (the whole path);
                              // empty when it left none
};

// How StageRewrite went.
enum class StageResult {
  kStaged,   // the new bytes are staged: FlushStaged, then CommitStaged
  kInPlace,  // replacing the file by another would lose something (more
             // than one link, an owner, attributes or extended attributes
             // that cannot be given to a new file, a folder that may not be
             // written): call RewriteInPlace instead; nothing was left behind
  kFailed,   // error says why; the original and its folder are untouched
};

// Prepares replacing the file called name in folder (no link followed)
// with the bytes of source, stamp being the file as it was read: checks
// that the file may be written, creates a temporary file in the same
// folder named so that a user can tell it, and a later run whose process
// made it (own_files.h: ".palsort-" on POSIX, "palsort-" on Windows, never
// ending in ".bmp"), gives it everything of
// the original's that is not its bytes (owner and group, mode bits,
// extended attributes and ACLs on POSIX; attributes and creation time on
// Windows), writes the bytes (source reading the original) and starts
// their write-back without waiting for it. Refused (kNoRoom) before the
// temporary file is made where an ordinary user lacks the room to write it
// whole (RoomToWrite); given up (kInterrupted) between two pieces once a
// signal asked the process to end. *read_file is the file as
// OpenForReading opened it to be read, or holds none; StageRewrite takes it
// over (it may read through it, and closes it) and leaves it holding none.
StageResult StageRewrite(const Folder& folder, const PathString& name, const FileStamp& stamp,
                         OwnedFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error);

// Waits until the staged bytes are on stable storage. The temporary file
// stays open until CommitStaged or DiscardStaged: on POSIX that holds it for
// this process, on Windows it is shared for deletion only, so that no other
// program can hold it meanwhile. May run on any thread, for different
// rewrites at once. 0, or -1 with error set (the rewrite must then be
// discarded).
int FlushStaged(StagedRewrite* staged, FileError* error);

// Puts the flushed temporary file in the original's place, unless the
// original changed since it was read (kChanged: it is left as the other
// program wrote it). Where the system can swap two names at once, the file
// swapped out is checked to be the one that was read, and swapped back if
// another program put its own in place just before; it then keeps the
// temporary name (staged->replaced) until RemoveReplaced. The folder's own
// record of the change is made durable by FlushFolder. 0, or -1 with error
// set and the temporary file removed, unless it had to keep a file of its
// own (staged->kept says which).
int CommitStaged(StagedRewrite* staged, FileError* error);

// Deletes the original that a committed rewrite swapped out, if any. May
// run on any thread, for different rewrites at once.
void RemoveReplaced(StagedRewrite* staged);

// Closes and removes the temporary file of a rewrite that will not be
// committed.
void DiscardStaged(StagedRewrite* staged);

// Makes the renames done in folder durable. 0, or -1 with error set. A
// no-op where the system makes renames durable itself.
int FlushFolder(const Folder& folder, FileError* error);

#endif  // PALSORT_PLATFORM_STAGED_REWRITE_H_
