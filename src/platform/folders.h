// Paths and folders: what a path names, and the folders palsort reaches
// files through (folders-posix.cc, folders-win32.cc).
#ifndef PALSORT_PLATFORM_FOLDERS_H_
#define PALSORT_PLATFORM_FOLDERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

enum class PathKind {
  kFolder,  // a folder, or a link to one
  kFile,    // anything else that exists
};
// How the user knows folder: the path it was named by, or reached by from
// one, in the system's own form ("." for the current folder).
const PathString& FolderPath(const Folder& folder);

// Resolves path once, as the user wrote it, links followed: what it names,
// and the folder that holds it with its name there. For a folder, *folder is
// the folder itself and *name is empty; for a file behind a link, the
// folder and name of the file the link leads to. Works at any length of
// path. A symbolic link, anywhere in the path, is followed only when it is
// the user's own or root's, or sits in a folder that no other user may
// change (POSIX); another is refused with kForeignLink, and *name is then
// the link's own path, as the user would write it. 0, or -1 with error set
// when path does not exist or cannot be queried.
int OpenPath(const PathChar* path, PathKind* kind, Folder* folder, PathString* name, FileError* error);

// Opens the folder called name inside parent, following no link: a link
// (or anything but a real folder) in its place is refused (kNotRegular).
// Its files, like those of a folder OpenPath gives, are found in a sweep
// (see OpenForReading). 0, or -1 with error set.
int OpenSubfolder(const Folder& parent, const PathString& name, Folder* folder, FileError* error);

// Makes path the process's current folder. 0, or -1 with error set.
int SetCurrentFolder(const PathChar* path, FileError* error);

enum class EntryKind {
  kFile,    // anything that is not a folder or a link
  kFolder,  // a real folder
  kLink,    // a symbolic link, junction or other reparse point, whatever it
            // leads to; a sweep never follows it
};

struct FolderEntry {
  PathString name;  // name inside the folder, no folder part
  EntryKind kind;
};

// Fills entries with every entry of folder, "." and ".." left out, in the
// order the system lists them. Returns 0 when the whole listing was read,
// -1 with error set when it could not start or failed midway (entries then
// holds what was listed before the failure).
int ListFolder(const Folder& folder, std::vector<FolderEntry>* entries, FileError* error);

// Which folder an open folder is: the same numbers for the same folder as
// long as it exists, so that one opened again can be checked to be the one
// opened before (device and inode on POSIX; on Windows, where a folder is
// reached by its path, both 0).
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderIdentity&) const = default;
};
FolderIdentity IdentifyFolder(const Folder& folder);

// Whether a and b are the same folder.
bool SameFolder(const Folder& a, const Folder& b);

// Whether users other than this one and root may create files in folder
// (a shared one such as /tmp, or another user's), as it was when opened:
// a name there may be anyone's making. false on Windows, where the
// folders palsort looks through for its own files are the user's.
bool OthersMayWrite(const Folder& folder);

// How many of the files the process holds open are folders (Folder
// records alive).
std::size_t OpenFolderCount();

#endif  // PALSORT_PLATFORM_FOLDERS_H_
