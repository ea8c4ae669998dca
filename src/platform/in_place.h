// Writing a file in place and its undo copy: the steps of RewriteInPlace
// (rewrite_in_place.h) that each system does its own way (in_place-posix.cc,
// in_place-win32.cc).
#ifndef PALSORT_PLATFORM_IN_PLACE_H_
#define PALSORT_PLATFORM_IN_PLACE_H_

#include <cstdint>
#include <map>
#include <string>

#include "platform/own_files.h"
#include "platform/owned_file.h"
#include "platform/platform.h"

// A file opened to be written in place, and what a write of it may clear
// that must be put back afterwards.
struct InPlaceFile {
  OwnedFile file;             // open to read and write
  PathString path;            // its name in its folder (on Windows, its whole
                              // path, links resolved)
  std::uint64_t size = 0;     // its size in bytes
  std::uint32_t mode = 0;     // its mode bits (POSIX): a write by another
                              // user than root clears the set-ID ones
  std::map<std::string, std::string> attributes;  // its extended attributes
                                                  // (POSIX): a write clears
                                                  // file capabilities
  bool guarded = false;       // others' opens of it wait while it is written
                              // (a write lease on Linux; on Windows the file
                              // is shared with nobody)
  std::int64_t guarded_at = 0;  // when the guard was set, in milliseconds
                                // of the system's steady clock
  std::uint64_t links = 1;    // its names (POSIX)
};

// Opens the file called name in folder (no link followed) to be written in
// place, after the checks that StageRewrite makes, and where the system
// allows, keeps other programs from opening it until it is closed, or lets
// them interrupt that (Undisturbed); refused with kChanged when it is not
// the file of stamp (its size included), and with kOpenElsewhere when another
// program has it open already, where the system tells. 0, or -1 with error
// set.
int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp,
                InPlaceFile* target, FileError* error);

// An undo copy: the old bytes of a file written in place.
struct UndoCopy {
  OwnedFile file;             // open to read and write, and so held for
                              // this process (own_files.h)
  Folder folder;              // where it is (POSIX)
  PathString name;            // its name there (on Windows, its whole path)
  PathString file_name;       // the name of the file it is the copy of
  bool beside = true;         // in the file's own folder, not the user's
                              // temporary folder
};

// Opens the user's temporary folder, where an undo copy goes when its
// file's folder may not be written: $TMPDIR when it is an absolute path,
// else /tmp; on Windows the one GetTempPathW names. 0, or -1 with error
// set.
int OpenTemporaryFolder(Folder* folder, FileError* error);

// Creates an empty undo copy for target, beside it when its folder may be
// written and beside is true, else in the user's temporary folder, under the name of a
// temporary file (own_files.h): until NameUndoCopy, a crash leaves it as
// one, to be removed, and the file untouched. Refused with kNoRoom, nothing
// left, where an ordinary user lacks the room there to write target's size
// bytes (RoomToWrite). 0, or -1 with error set.
int CreateUndoCopy(const Folder& folder, const InPlaceFile& target, bool beside, UndoCopy* undo, FileError* error);

// Whether target can bear the mark of a write in place (MarkInPlace): the
// file system keeps user extended attributes (POSIX; never on Windows).
bool CanMark(const InPlaceFile& target);

// Marks target as written in place, as soon as its undo copy undo is
// made, before its first byte changes: an extended attribute naming the
// whole path the copy takes once named for record (NameUndoCopy), which
// travels with the file by whatever name it is met (POSIX). Taken off only
// once the copy is gone, so that no named copy is ever left that a run
// meeting the file by another name could miss; a mark that names no copy
// (the run stopped before it named it, or after it removed it) is none
// (UnmarkIfStale). 0, or -1 with error set where the file cannot bear one
// (Windows, a file system without user attributes).
int MarkInPlace(const InPlaceFile& target, const UndoCopy& undo, const UndoRecord& record, FileError* error);

// Takes the mark off file (MarkInPlace), once the undo copy it names is
// gone.
void UnmarkInPlace(NativeFile file);

// Takes the mark off file when the undo copy it names, copy_name in
// copy_folder, is gone and so is the temporary file that copy was made as
// (UndoTemporaryName): a run stopped after it marked the file and before it
// named the copy, or after it removed the copy and before it took the mark
// off, left nothing the mark could lead to. A copy still being made keeps
// its mark. Nothing on Windows, where files bear no mark.
void UnmarkIfStale(NativeFile file, const Folder& copy_folder, const PathString& copy_name);

// Once the undo copy's bytes are on stable storage, gives it the name of a
// whole undo copy of the file of record (own_files.h), and makes that name
// durable before the first byte of the file changes. 0, or -1 with error
// set.
int NameUndoCopy(UndoCopy* undo, const UndoRecord& record, FileError* error);

// Closes and deletes the undo copy.
void RemoveUndoCopy(UndoCopy* undo);

// Leaves the undo copy for the user: renames it (where it can) to the name
// of a copy kept (own_files.h), which no later run restores from, as the
// file now holds what another program wrote or what could not be undone,
// and closes it.
void KeepUndoCopy(UndoCopy* undo);

// Checks that copy, an undo copy found after a crash and claimed
// (ClaimOwnFile), is one palsort made for file, the file record names:
// a regular file with one link, record's size, and (POSIX) the owner of
// the file or of this process (as root, of the file only). kUntrustedCopy
// when it is not. 0, or -1 with error set.
int CheckFoundUndoCopy(NativeFile copy, const UndoRecord& record, NativeFile file, FileError* error);

// The same check by name, before the copy is opened: copy_name in
// copy_folder (no link followed) against the file called name in folder.
// Where the system cannot tell without opening (Windows), 0. 0, or -1
// with error set.
int CheckUndoCopyNamed(const Folder& copy_folder, const PathString& copy_name, const UndoRecord& record,
                       const Folder& folder, const PathString& name, FileError* error);

// Has the undo copy witness every change made so far to the file it is
// the copy of: its change time moves to now, at or past the file's (POSIX;
// nothing on Windows, where the file's change time is not kept). Cheap,
// and called after each piece written.
void WitnessWrite(NativeFile copy);

// The whole path of the undo copy, as a user finds it.
PathString UndoCopyPath(const UndoCopy& undo);

// Checks that the file has room for all its size bytes before they are
// written over it (a sparse file needs blocks for its holes, RoomToWrite
// of them), so that a full disk is found before the first byte changes,
// without changing anything about the file (kNoRoom). Only where the system
// can tell. 0, or -1 with error set.
int ReserveSpace(const InPlaceFile& target, std::uint64_t size, FileError* error);

// Whether no other program has opened or changed target since OpenInPlace,
// as far as the system can tell (true when it cannot).
bool Undisturbed(const InPlaceFile& target);

// Puts back what writing target cleared. 0, or -1 with error set.
int RestoreAfterWrite(InPlaceFile* target, FileError* error);

// Waits until everything written to file is on stable storage. 0, or -1
// with error set.
int FlushFile(NativeFile file, FileError* error);

// Makes file end at its position. 0, or -1 with error set.
int EndFileHere(NativeFile file, FileError* error);

#endif  // PALSORT_PLATFORM_IN_PLACE_H_
