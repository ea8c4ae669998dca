// Writing a file's new bytes into the file itself, with an undo copy, once
// for both systems on top of each backend's steps (in_place.h).
#ifndef PALSORT_PLATFORM_REWRITE_IN_PLACE_H_
#define PALSORT_PLATFORM_REWRITE_IN_PLACE_H_

#include "platform/own_files.h"
#include "platform/owned_file.h"
#include "platform/platform.h"

// Where a rewrite left a file's bytes.
enum class Landing {
  kNewBytes,  // the file holds its new bytes
  kOldBytes,  // the file is as it was (or as another program left it), and
              // nothing of palsort's is left beside it
  kKept,      // a file of palsort's was left (kept names it), holding bytes
              // that are not where they belong: the old ones of a file that
              // could be neither written nor put back, or those of another
              // program that put its file in place meanwhile
};

// Why an in-place rewrite failed, and where it left the file's bytes.
struct InPlaceFailure {
  FileError error;
  Landing landing = Landing::kOldBytes;
  PathString kept;  // for kKept: the whole path of palsort's file left
};

// Writes the bytes of source into the file called name in folder itself
// (no link followed), keeping its identity and everything about it but its
// bytes and its modification time: first an undo copy of the old bytes
// (CreateUndoCopy), flushed with its name; then the bytes into the file
// (source reading the undo copy), flushed; then the undo copy is removed.
// After a crash the undo copy holds the old bytes. Takes over *read_file as
// StageRewrite does. Refused with kChanged when the file no longer matches
// stamp. 0, or -1 with *failure saying why and where the bytes are: nearly
// always the file as it was (after a failed write, restored from the undo
// copy); the undo copy kept when even that fails or another program changed
// the file; the new bytes when only the last close failed.
int RewriteInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, OwnedFile* read_file,
                   const ByteSource& source, InPlaceFailure* failure);

// What RestoreFromUndoCopy did, or JudgeUndoCopy found.
enum class Restoration {
  kNotItsCopy,  // the file by that name is not the one the copy records:
                // nothing was done
  kUnchanged,   // the file held the copy's bytes already: nothing was
                // written, and the copy is removed (when asked to change)
  kToRestore,   // the file is as the stopped write left it: the copy's
                // bytes go back (JudgeUndoCopy, or asked not to change)
  kRestored,    // the copy's bytes are back in the file, on stable storage,
                // and the copy is removed
  kFailed,      // error says why (kUntrustedCopy: the copy, or the file, is
                // not as palsort left it; kChanged: the file was changed
                // since the stopped write, by another program); the copy
                // stays, and the file as it was or, after a failed write,
                // perhaps half put back
};

// Judges the file called name in folder against copy, an undo copy found
// after a crash and claimed (ClaimOwnFile), its name's record being
// record, without changing either: whether the file is the one record
// names (kNotItsCopy), the copy one palsort made for it (CheckFoundUndoCopy)
// and the file of the size it records (kUntrustedCopy), the file still as
// the stopped write left it (kChanged: changed after the last change the
// copy witnessed), and whether it holds the copy's bytes already
// (kUnchanged) or would get them back (kToRestore). Sets *stamp to the
// version of the file judged.
Restoration JudgeUndoCopy(const Folder& folder, const PathString& name, NativeFile copy, const UndoRecord& record,
                          FileStamp* stamp, FileError* error);

// Puts the old bytes of the file called name in folder back from an undo
// copy that a run stopped in the middle of writing it in place left:
// copy_name in copy_folder, claimed (ClaimOwnFile) as *copy, its name's
// record being record. Only what JudgeUndoCopy finds is to be restored,
// and only into that version of the file; written in place, as the stopped
// run wrote it, the copy witnessing each change, and flushed before the
// copy is removed, so that a crash meanwhile leaves what it found. With
// change false, nothing is changed and the judgement returned.
Restoration RestoreFromUndoCopy(const Folder& folder, const PathString& name, const Folder& copy_folder,
                                const PathString& copy_name, OwnedFile* copy, const UndoRecord& record, bool change,
                                FileError* error);

#endif  // PALSORT_PLATFORM_REWRITE_IN_PLACE_H_
