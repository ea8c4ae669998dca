// What the files of the Windows backend share: the folder record, waiting
// out other programs' brief holds on a file, and the helpers more than one
// of them calls. Private to the backend.
#ifndef PALSORT_PLATFORM_WIN32_INTERNAL_H_
#define PALSORT_PLATFORM_WIN32_INTERNAL_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/owned_file.h"
#include "platform/platform.h"

// A folder, by the path its files are reached by: JoinPath of it and a
// file's name gives the file's path.
struct FolderRecord {
  std::wstring path;
};

// Attributes of files the program leaves alone: the user protected them, or
// they are no file at all.
constexpr DWORD kProtectedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// Sharing for handles that only look at a file: they must not stand in the
// way of anyone, nor be refused by anyone.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline FileError Problem(FileProblem problem) { return FileError{problem}; }

// The stamp of the file whose information is info.
FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info);

// Paths and folders (folders-win32.cc).

// The full path of path, with the "\\?\" prefix when it is too long for the
// ordinary form, so that long paths work where the system allows them.
// Short paths keep their ordinary form and meaning.
std::wstring SystemPath(const wchar_t* path);

// The file that path names, links resolved: its path in a form that works
// at any length, and its state. Where the system cannot tell the final path
// (some network and virtual file systems), target is the full path itself,
// and *behind_link says whether that is a link rather than the file.
int ResolveTarget(const wchar_t* path, std::wstring* target, BY_HANDLE_FILE_INFORMATION* info,
                  bool* behind_link, FileError* error);

// The folder part of path, with its final separator.
std::wstring FolderPartOf(const std::wstring& path);

// Other programs' brief holds (reading-win32.cc).

// When the work on one file stops waiting for other programs, shared by
// every step of it: opening, replacing, and removing what it leaves.
struct Deadline {
  ULONGLONG end;
};

// A deadline kHoldPatienceMs from now.
Deadline DeadlineFromNow();

// deadline, or a little later when it is about to pass or has passed: for
// the removal of palsort's own files at the end of a file's work.
Deadline ForRemoval(const Deadline& deadline);

// Whether a call failed with code because another program has the file
// open for a moment, so that trying again later may succeed. Access denied
// is such a refusal only for palsort's own files (own), which it just made
// and may delete: Windows gives it for a file whose deletion another
// program's handle still holds up. On the user's files it means what it
// says.
bool IsHeldBriefly(DWORD code, bool own);

// Waits before the next attempt after a refusal that may pass, each time
// twice as long as the time before (*wait, 0 before the first), never past
// deadline. false, without waiting, once deadline has passed.
bool WaitToRetry(const Deadline& deadline, DWORD* wait);

// Calls attempt, which returns whether it succeeded and leaves the system's
// error code set when it did not, until it succeeds, fails for a reason
// other than a brief hold by another program (IsHeldBriefly with own), or
// deadline passes. Returns what the last attempt returned, its error code
// still set.
template <typename Attempt>
bool RetryWhileHeld(const Deadline& deadline, bool own, Attempt attempt) {
  DWORD wait = 0;
  for (;;) {
    if (attempt()) return true;
    const DWORD code = GetLastError();
    if (!IsHeldBriefly(code, own) || !WaitToRetry(deadline, &wait)) {
      SetLastError(code);
      return false;
    }
  }
}

// CreateFileW of an existing file, tried again while another program holds
// it for a moment.
HANDLE OpenWhileHeld(const Deadline& deadline, bool own, const std::wstring& path, DWORD access, DWORD sharing,
                     DWORD flags);

// The staged rewrite (staged_rewrite-win32.cc).

// Creates a new file in folder (which ends in a separator) named prefix,
// this process's id, a number no other file of this process has, and
// suffix, and opens it with access and sharing. A suffix too long for the
// file system is cut short, down to nothing, rather than given up on.
OwnedFile CreateUniqueFile(const std::wstring& folder, const wchar_t* prefix, std::wstring suffix, DWORD access,
                           DWORD sharing, std::wstring* path, FileError* error);

// Refuses (kNoRoom) writing out a whole file of size bytes in folder (which
// ends in a separator) when the user has less room on its volume than
// RoomToWrite(size) (GetDiskFreeSpaceExW's bytes free to the caller, which
// heed disk quotas). 0 where the system cannot tell.
int CheckRoom(const std::wstring& folder, std::uint64_t size, FileError* error);

// Closes palsort's own file and removes it: through the open handle when
// there is one, where nobody else can hold it up, else by path.
void CloseAndRemoveOwnFile(const Deadline& deadline, OwnedFile* file, std::wstring* path);

// Whether a system error code says a name is too long for the file system.
bool IsNameTooLong(DWORD code);

// Gives the file open as file, with DELETE access, the whole path path in
// its own folder, unless a file has that name. 0, or -1 with error set.
int RenameHeld(HANDLE file, const std::wstring& path, FileError* error);

// Attributes (attributes-win32.cc).

// Gives the file behind handle the attributes that are not the system's
// own doing; attributes of 0 would leave them as they are.
int SetAttributes(HANDLE file, DWORD attributes, FileError* error);

// In place (in_place-win32.cc).

// Waits until everything written to file is on stable storage.
int Flush(HANDLE file, FileError* error);

#endif  // PALSORT_PLATFORM_WIN32_INTERNAL_H_
