// The staged rewrite on Windows: a new file beside the original, put in its
// place by ReplaceFileW, which keeps the original's security descriptor,
// streams and attributes.
#include "platform/staged_rewrite.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/win32_internal.h"

namespace {

// Numbers the temporary and undo files of this process, across threads.
std::atomic<unsigned long long> next_file_number{0};

// How palsort holds its temporary file from its creation on: to write it
// and, in the end, delete it, sharing only deletion (see StageRewrite).
constexpr DWORD kTempAccess = GENERIC_WRITE | DELETE;
constexpr DWORD kTempSharing = FILE_SHARE_DELETE;

// palsort's own handle on its temporary file at path, taken again; not open
// while another program has the file.
OwnedFile HoldOwnFile(const std::wstring& path) {
  return OwnedFile(CreateFileW(path.c_str(), kTempAccess, kTempSharing, nullptr, OPEN_EXISTING, 0, nullptr));
}

// How long palsort waits for another program to let go of its own new file,
// caught in the moment before its replacement: to take it back for the
// replacement, and again, should that be given up, to remove it.
constexpr ULONGLONG kRegainPatienceMs = 10000;

// palsort's own handle on its temporary file at path, taken again once the
// program that holds it lets go, tried until deadline; not open when it
// has not let go by then. It is tried again at once, never after a pause:
// a program that looks at files over and over takes the file again as soon
// as its next look at the folder shows it, and a pause of a millisecond
// would leave it that moment more often than not, until palsort's
// patience ran out with the file in that program's hands.
OwnedFile RegainOwnFile(const Deadline& deadline, const std::wstring& path) {
  for (;;) {
    OwnedFile file = HoldOwnFile(path);
    if (file.is_open() || GetTickCount64() >= deadline.end) return file;
    SwitchToThread();
  }
}

// Whether path names nothing at all (as opposed to a file, or a name that
// cannot be looked at just now).
bool IsMissing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Whether path names the very file and version that stamp describes.
bool IsOriginal(const std::wstring& path, const FileStamp& stamp) {
  const OwnedFile file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)};
  BY_HANDLE_FILE_INFORMATION info;
  return file.is_open() && GetFileInformationByHandle(file.get(), &info) &&
         StampOf(info) == stamp;
}

// A name in folder (which ends in a separator) that no file has: prefix,
// this process's id, a number, suffix.
int FreeName(const std::wstring& folder, const wchar_t* prefix, const wchar_t* suffix, std::wstring* path,
             FileError* error) {
  const std::wstring process = std::to_wstring(GetCurrentProcessId());
  for (;;) {
    *path = folder + prefix + process + L"-" + std::to_wstring(next_file_number++) + suffix;
    if (GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
    *error = SystemError("GetFileAttributesW");
    return -1;
  }
}

// Marks the file behind handle, which was opened with DELETE access, for
// deletion once the last handle on it is closed. No other program can stand
// in the way: one that did not share deletion could not have opened the
// file while palsort held this handle.
bool DeleteWhenClosed(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes palsort's own file at path, tried again until deadline while
// another program holds it. A program that holds it sharing deletion does
// not stop the removal: the file vanishes once it lets go. true when the
// file is gone or will be.
bool RemoveOwnFile(const Deadline& deadline, const std::wstring& path) {
  return RetryWhileHeld(ForRemoval(deadline), true, [&] {
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  });
}

// Closes and removes the temporary file of a rewrite that will not be
// committed. palsort may have let go of it for its replacement, and another
// program may have taken it meanwhile, shared with nobody, which keeps any
// removal out: palsort then takes it back as soon as that program lets go
// (RegainOwnFile) and removes it through that handle. Should that program
// hold it past palsort's patience, the file stays, and staged->kept names
// it, so that the failure tells where it is.
void Discard(StagedRewrite* staged, const Deadline& deadline) {
  if (!staged->file.is_open() && !staged->temp.empty() && !DeleteFileW(staged->temp.c_str()) &&
      GetLastError() == ERROR_SHARING_VIOLATION) {
    staged->file = RegainOwnFile(Deadline{GetTickCount64() + kRegainPatienceMs}, staged->temp);
    if (!staged->file.is_open()) {
      staged->kept = std::move(staged->temp);
      staged->temp.clear();
      return;
    }
  }
  CloseAndRemoveOwnFile(deadline, &staged->file, &staged->temp);
}

// Moves the file at from to the name to, which no file has, durably; tried
// again while another program holds the file for a moment.
bool MoveWhileHeld(const Deadline& deadline, const std::wstring& from, const std::wstring& to) {
  return RetryWhileHeld(deadline, true,
                        [&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

// Removes the original that a replacement of target swapped out to the name
// backup, and closes *original, a handle on it with DELETE access that no
// program which does not share deletion can have stood beside: by name
// while that handle still keeps such programs out, else through the handle
// (once target names another file, so that the handle's file is the one
// swapped out). Wine removes a file marked through a handle only under the
// name it was opened by.
void RemoveSwappedOut(const Deadline& deadline, OwnedFile* original, const std::wstring& target,
                      const FileStamp& stamp, const std::wstring& backup) {
  if (!RemoveOwnFile(deadline, backup)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(original->get(), &info) && StampOf(info) == stamp && !IsOriginal(target, stamp)) {
      DeleteWhenClosed(original->get());
    }
  }
  original->reset();
}

}  // namespace

OwnedFile CreateUniqueFile(const std::wstring& folder, const wchar_t* prefix, std::wstring suffix, DWORD access,
                           DWORD sharing, std::wstring* path, FileError* error) {
  const std::wstring process = std::to_wstring(GetCurrentProcessId());
  for (;;) {
    *path = folder + prefix + process + L"-" + std::to_wstring(next_file_number++) + suffix;
    OwnedFile file(CreateFileW(path->c_str(), access, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_open()) return file;
    *error = SystemError("CreateFileW");
    const DWORD code = static_cast<DWORD>(error->code);
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    if (!IsNameTooLong(code) || suffix.empty()) break;
    // Half as much of it, never splitting a surrogate pair.
    std::size_t keep = suffix.size() / 2;
    if (keep > 0 && IS_HIGH_SURROGATE(suffix[keep - 1])) --keep;
    suffix.resize(keep);
  }
  path->clear();
  return OwnedFile();
}

int CheckRoom(const std::wstring& folder, std::uint64_t size, FileError* error) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
  if (RoomToWrite(size) <= available.QuadPart) return 0;
  *error = Problem(FileProblem::kNoRoom);
  return -1;
}

void CloseAndRemoveOwnFile(const Deadline& deadline, OwnedFile* file, std::wstring* path) {
  if (file->is_open()) {
    const bool marked = DeleteWhenClosed(file->get());
    file->reset();
    if (marked) {
      path->clear();
      return;
    }
  }
  if (!path->empty()) RemoveOwnFile(deadline, *path);
  path->clear();
}

StageResult StageRewrite(const Folder& folder, const PathString& name, const FileStamp& stamp,
                         OwnedFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error) {
  // The handle it was read through shares nothing, which would stand in the
  // way of the replacement: a source opens the file again, sharing reads.
  read_file->reset();
  BY_HANDLE_FILE_INFORMATION info;
  bool behind_link = false;
  staged->folder = folder;
  std::wstring& target = staged->name;
  if (ResolveTarget(JoinPath(folder->path, name).c_str(), &target, &info, &behind_link, error) != 0) {
    return StageResult::kFailed;
  }
  if (StampOf(info) != stamp) {
    *error = Problem(FileProblem::kChanged);
    return StageResult::kFailed;
  }
  // Another name would keep the old bytes after a replacement, and a link
  // whose file cannot be named would itself be replaced by the new file.
  if (info.nNumberOfLinks > 1 || behind_link) return StageResult::kInPlace;

  staged->stamp = stamp;
  // The new file is written whole before the old one goes.
  if (CheckRoom(FolderPartOf(target), source.size, error) != 0) return StageResult::kFailed;
  // With the right to delete it, so that a discarded one is removed through
  // this handle. The handle stays open until the new file takes the
  // original's place or is removed, shared for deletion only: no other
  // program can open it to read or write it in between, and hold it past
  // palsort's patience.
  staged->file = CreateUniqueFile(FolderPartOf(target), L"palsort-", L".tmp", kTempAccess, kTempSharing,
                                  &staged->temp, error);
  if (!staged->file.is_open()) {
    // A folder the user may not write: the file itself may still be.
    return IsPermissionError(error->code) ? StageResult::kInPlace : StageResult::kFailed;
  }
  // ReplaceFileW gives the new file the original's creation time and
  // attributes on Windows itself, but not every implementation of it does.
  if (!SetFileTime(staged->file.get(), &info.ftCreationTime, nullptr, nullptr)) {
    *error = SystemError("SetFileTime");
    DiscardStaged(staged);
    return StageResult::kFailed;
  }
  // A source made from the original reads it through a handle of its own,
  // which shares reading only: nobody may write the file meanwhile.
  OwnedFile original;
  if (source.bytes == nullptr) {
    original.reset(OpenWhileHeld(DeadlineFromNow(), false, target, GENERIC_READ, FILE_SHARE_READ,
                                 FILE_FLAG_SEQUENTIAL_SCAN));
    BY_HANDLE_FILE_INFORMATION now;
    if (!original.is_open()) {
      *error = SystemError("CreateFileW");
    } else if (!GetFileInformationByHandle(original.get(), &now) || StampOf(now) != stamp) {
      *error = Problem(FileProblem::kChanged);
    }
    if (error->problem != FileProblem::kNone) {
      DiscardStaged(staged);
      return StageResult::kFailed;
    }
  }
  std::vector<std::uint8_t> buffer;
  if (WriteSource(staged->file.get(), source, original.get(), &buffer, OnInterrupt::kGiveUp, error) == 0 &&
      SetAttributes(staged->file.get(), info.dwFileAttributes, error) == 0) {
    return StageResult::kStaged;
  }
  DiscardStaged(staged);
  return StageResult::kFailed;
}

int FlushStaged(StagedRewrite* staged, FileError* error) {
  // The handle stays open (see StageRewrite) until CommitStaged.
  return Flush(staged->file.get(), error);
}

namespace {

// Opens the original of staged to be replaced, checks that it is still the
// file that was read and finds the name it moves to on the way out
// (*backup). The right to delete it, which ReplaceFileW asks for too, is
// refused while another program holds it open without letting it go: a
// moment's hold is waited out, a longer one leaves the file alone. The
// handle stays open to the end of CommitStaged: it follows the original to
// its name on the way out and removes it from there, and no program that
// does not share deletion can open the file meanwhile and keep that name
// in the folder. 0, or -1 with error set.
int OpenOriginalToReplace(const StagedRewrite& staged, const Deadline& deadline, OwnedFile* original,
                          std::wstring* backup, FileError* error) {
  *original = OwnedFile(OpenWhileHeld(deadline, false, staged.name, FILE_READ_ATTRIBUTES | DELETE, kShareAll, 0));
  BY_HANDLE_FILE_INFORMATION info;
  if (!original->is_open()) {
    *error = SystemError("CreateFileW");
    return -1;
  }
  if (!GetFileInformationByHandle(original->get(), &info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  if (StampOf(info) != staged.stamp) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  return FreeName(FolderPartOf(staged.temp), L"palsort-", L".old", backup, error);
}

// Where a ReplaceFileW that failed (with code) left the original's name.
enum class AfterFailedReplace {
  kPlaced,  // the new file has the name after all: the rewrite is done
  kKept,    // neither could take it: staged->kept says what stays where
  kBack,    // the original keeps its name, or has it back
};

// Puts a file under the original's name when a failed ReplaceFileW left it
// without one: the original is at the backup name (or, with none, gone)
// and the new file is not in its place. Where only the new file's last
// move failed, it is made again at once; otherwise, or should it fail, the
// original goes back to its name (which the move does not replace, so
// nothing is lost), so that the name is never empty for long. With no
// backup, the new file, whose bytes are on stable storage, takes the name.
// Should that fail too, both stay where a user finds them.
AfterFailedReplace RefillName(StagedRewrite* staged, const Deadline& deadline, OwnedFile* original,
                              const std::wstring& backup, DWORD code) {
  if (!IsMissing(staged->name)) return AfterFailedReplace::kBack;
  if (IsMissing(backup)) {
    const bool placed = MoveWhileHeld(deadline, staged->temp, staged->name);
    if (!placed) staged->kept = staged->temp;
    staged->temp.clear();
    return placed ? AfterFailedReplace::kPlaced : AfterFailedReplace::kKept;
  }
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
      MoveFileExW(staged->temp.c_str(), staged->name.c_str(), MOVEFILE_WRITE_THROUGH)) {
    staged->temp.clear();
    RemoveSwappedOut(deadline, original, staged->name, staged->stamp, backup);
    return AfterFailedReplace::kPlaced;
  }
  if (!MoveWhileHeld(deadline, backup, staged->name)) {
    staged->kept = backup;
    staged->temp.clear();
    return AfterFailedReplace::kKept;
  }
  return AfterFailedReplace::kBack;
}

}  // namespace

int CommitStaged(StagedRewrite* staged, FileError* error) {
  const Deadline deadline = DeadlineFromNow();
  // The original must still be the file that was read.
  OwnedFile original;
  std::wstring backup;
  if (OpenOriginalToReplace(*staged, deadline, &original, &backup, error) != 0) {
    Discard(staged, deadline);
    return -1;
  }
  // The replacement keeps the original's security descriptor, streams,
  // creation time and attributes, which a plain move would lose. The
  // original moves to the backup name, and stays there until the new file
  // has its name: without one, Wine's ReplaceFileW deletes the original
  // first, and finds no room for the name it moves it to on the way in a
  // long path. A program that holds either file for a moment makes it fail
  // with nothing moved, or with the original at the backup name and the new
  // file not yet in its place; both are waited out.
  DWORD wait = 0;
  Deadline regain{0};
  for (;;) {
    // ReplaceFileW opens the new file shared with nobody: palsort's own
    // handle on it goes at the last moment. Just before, the file takes a
    // name that no listing of the folder has shown yet, so that a program
    // which finds files by listing them cannot get to it in that moment.
    std::wstring fresh;
    FileError unnamed;
    if (staged->file.is_open() && FreeName(FolderPartOf(staged->temp), L"palsort-", L".tmp", &fresh, &unnamed) == 0 &&
        RenameHeld(staged->file.get(), fresh, &unnamed) == 0) {
      staged->temp = std::move(fresh);
    }
    staged->file.reset();
    if (ReplaceFileW(staged->name.c_str(), staged->temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      staged->temp.clear();
      RemoveSwappedOut(deadline, &original, staged->name, staged->stamp, backup);
      return 0;
    }
    const DWORD code = GetLastError();
    *error = SystemError("ReplaceFileW");
    const AfterFailedReplace after = RefillName(staged, deadline, &original, backup, code);
    if (after != AfterFailedReplace::kBack) return after == AfterFailedReplace::kPlaced ? 0 : -1;
    // The original keeps its name, or has it back.
    if (!IsOriginal(staged->name, staged->stamp)) {
      // Another program put its own file there meanwhile.
      Discard(staged, deadline);
      return -1;
    }
    if (!IsMissing(backup)) RemoveOwnFile(deadline, backup);
    if (!IsHeldBriefly(code, true) || FreeName(FolderPartOf(staged->temp), L"palsort-", L".old", &backup, error) != 0) {
      Discard(staged, deadline);
      return -1;
    }
    staged->file = HoldOwnFile(staged->temp);
    if (staged->file.is_open()) {
      // The new file is free: what was held is the original.
      if (!WaitToRetry(deadline, &wait)) {
        Discard(staged, deadline);
        return -1;
      }
      continue;
    }
    // Another program got to palsort's own new file in the moment between
    // palsort letting go of it and ReplaceFileW taking it. palsort takes it
    // again as soon as that program lets go, before it can take it once
    // more, and waits for that longer than for a hold of the user's file.
    if (regain.end == 0) regain = Deadline{GetTickCount64() + kRegainPatienceMs};
    staged->file = RegainOwnFile(regain, staged->temp);
    if (!staged->file.is_open()) {
      Discard(staged, deadline);
      return -1;
    }
  }
}

void DiscardStaged(StagedRewrite* staged) { Discard(staged, DeadlineFromNow()); }

void RemoveReplaced(StagedRewrite*) {
  // CommitStaged removes the replaced file itself, while its handle keeps
  // other programs from holding it.
}

int FlushFolder(const Folder&, FileError*) {
  // NTFS makes renames durable in its own log.
  return 0;
}
