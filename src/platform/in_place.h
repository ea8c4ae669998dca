// Writing a file in place and its undo copy: the steps of RewriteInPlace
// (rewrite_in_place.h) that each system does its own way (in_place-posix.cc,
// in_place-win32.cc).
#ifndef PALSORT_PLATFORM_IN_PLACE_H_
#define PALSORT_PLATFORM_IN_PLACE_H_

#include <cstdint>
#include <map>
#include <string>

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
};

// Opens the file called name in folder (no link followed) to be written in
// place, after the checks that StageRewrite makes, and where the system
// allows, keeps other programs from opening it until it is closed, or lets
// them interrupt that (Undisturbed); refused with kChanged when it is not
// the file of stamp, size bytes long, and with kOpenElsewhere when another
// program has it open already, where the system tells. 0, or -1 with error
// set.
int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, std::uint64_t size,
                InPlaceFile* target, FileError* error);

// An undo copy: the old bytes of a file written in place.
struct UndoCopy {
  OwnedFile file;             // open to read and write
  Folder folder;              // where it is (POSIX)
  PathString name;            // its name there (on Windows, its whole path)
};

// Creates an empty undo copy for target, beside it when its folder may be
// written, else in the user's temporary folder, named ".palsort-undo-" or
// "palsort-undo-", a unique part and the file's name; refused with kNoRoom,
// nothing left, where an ordinary user lacks the room there to write
// target's size bytes (RoomToWrite). 0, or -1 with error set.
int CreateUndoCopy(const Folder& folder, const InPlaceFile& target, UndoCopy* undo, FileError* error);

// Makes the undo copy's name durable, as its bytes are. 0, or -1 with
// error set.
int FlushUndoName(const UndoCopy& undo, FileError* error);

// Closes and deletes the undo copy.
void RemoveUndoCopy(UndoCopy* undo);

// Closes the undo copy and leaves it where it is, for the user.
void KeepUndoCopy(UndoCopy* undo);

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
