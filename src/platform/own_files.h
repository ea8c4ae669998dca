// palsort's own files beside the user's: the temporary files of staged
// rewrites and the undo copies of files written in place, named so that a
// later run tells them from any other program's, knows which process made
// them and, for an undo copy, which file it holds the old bytes of; and
// claiming one whose maker is gone (own_files.cc for the names,
// own_files-posix.cc, own_files-win32.cc for the claim).
//
// The names (PID: the maker's process ID; UNIQUE: letters and digits that
// no other file of that process has; NAME: the file's own name, or as much
// of its start as fits):
//   .palsort-PID-UNIQUE (POSIX), palsort-PID-UNIQUE.tmp (Windows)
//       a temporary file: a staged rewrite's new bytes, an original just
//       swapped out, or an undo copy still being made
//   [.]palsort-undo-PID-UNIQUE-SIZE-VOLUME-FILE-NAME
//       an undo copy whose bytes are whole and flushed: the old bytes of
//       the file of that size and identity (FileStamp's volume and file),
//       beside it (with the dot on POSIX) or in the temporary folder
//   [.]palsort-kept-PID-UNIQUE-NAME
//       an undo copy left for the user, which no run touches
// (palsort-PID-UNIQUE.old on Windows, an original moved aside for a
// moment, is left alone too.)
#ifndef PALSORT_PLATFORM_OWN_FILES_H_
#define PALSORT_PLATFORM_OWN_FILES_H_

#include <cstdint>

#include "platform/owned_file.h"
#include "platform/platform.h"

// What an undo copy's name records of the file whose old bytes it holds.
struct UndoRecord {
  std::uint64_t size = 0;    // the file's size, and so the copy's
  std::uint64_t volume = 0;  // the file's identity: FileStamp's volume
  std::uint64_t file = 0;    // and file
  bool operator==(const UndoRecord&) const = default;
};

enum class OwnFileKind {
  kNone,       // no name of a file palsort leaves to be found again (another
               // program's, one kept for the user, an earlier version's)
  kTemporary,  // a temporary file
  kUndoCopy,   // an undo copy, whole, of the file it records
};

// One of palsort's own names taken apart.
struct OwnFileName {
  OwnFileKind kind = OwnFileKind::kNone;
  std::uint64_t process = 0;  // the process that made it
  UndoRecord record;          // for kUndoCopy
  PathString original;        // for kUndoCopy: the file's name, or its start
};

// What name says of the file it names (see above).
OwnFileName ParseOwnFileName(const PathString& name);

// The name the undo copy made as the temporary file called temporary takes
// once its bytes are whole: the maker and unique part of temporary, record,
// and as much of original as fits in limit characters of name in all;
// without the leading dot when beside is false (in the temporary folder).
PathString UndoCopyName(const PathString& temporary, const UndoRecord& record, const PathString& original,
                        bool beside, std::size_t limit);

// The name of the temporary file that the undo copy called undo was made
// as, in the same folder, before it was named: its maker and unique part;
// undo itself when it is no undo copy's name.
PathString UndoTemporaryName(const PathString& undo);

// The name an undo copy called undo takes when it is left for the user:
// its maker, unique part and file's name, the record dropped.
PathString KeptCopyName(const PathString& undo);

// Claims palsort's own file of kind called name in folder, made by process
// (which its name tells), when that maker is gone: opens it, no link
// followed and nothing but a regular file (kNotRegular), and holds it so
// that no other run claims it meanwhile. Its maker holds a lock on it
// while it lives, and that lock tells, never the process ID alone: a file
// whose lock another process holds (its maker, here or on another system,
// or another run claiming it) is not claimed, nor one whose maker only its
// process ID could rule out (where there are no locks, or on a network
// file system) while a process here has that ID. A temporary file (and on
// Windows any file), which its maker lets go of for a moment to rename
// it, is not claimed either while a process has its maker's ID.
// kClaimed with *file holding it; kInUse when it is or may be in use, or is
// gone; kFailed with error set.
enum class Claim { kClaimed, kInUse, kFailed };
Claim ClaimOwnFile(const Folder& folder, const PathString& name, OwnFileKind kind, std::uint64_t process,
                 OwnedFile* file, FileError* error);

// Whether process may still run on this system: its ID is in use, by it,
// by another process since (another user's included), or is none this
// system gives.
bool ProcessMayRun(std::uint64_t process);

// Removes the file called name in folder that *file claimed, if the name
// still holds it, and lets go of it. 0, or -1 with error set.
int RemoveClaimed(const Folder& folder, const PathString& name, OwnedFile* file, FileError* error);

#endif  // PALSORT_PLATFORM_OWN_FILES_H_
