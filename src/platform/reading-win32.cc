// Reading on Windows: files opened shared with nobody, and the waits for
// other programs that hold a file for a moment.
#include "platform/reading.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/win32_internal.h"

namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// How long the work on one file may wait, in all, for another program to
// let go of it: on-access virus scanners, search indexers and sync clients
// open a new or changed file for a moment, often without sharing it, and
// are done well within this; an editor that keeps a file open is not, and
// its file is left alone once this has passed.
constexpr ULONGLONG kHoldPatienceMs = 2000;

// Removing palsort's own file may go on this much past the deadline of its
// work, so that a hold that began just as the deadline passed does not
// leave the file behind.
constexpr ULONGLONG kRemovalGraceMs = 500;

// The first wait after a refusal, and the longest: each wait is twice the
// one before.
constexpr DWORD kFirstRetryWaitMs = 5;
constexpr DWORD kLongestRetryWaitMs = 200;

std::uint64_t Combine(DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; }

}  // namespace

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file = Combine(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(
      Combine(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return stamp;
}

Deadline DeadlineFromNow() { return Deadline{GetTickCount64() + kHoldPatienceMs}; }

Deadline ForRemoval(const Deadline& deadline) {
  const ULONGLONG grace = GetTickCount64() + kRemovalGraceMs;
  return Deadline{deadline.end > grace ? deadline.end : grace};
}

bool IsHeldBriefly(DWORD code, bool own) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return true;
    case ERROR_ACCESS_DENIED:
      return own;
    default:
      return false;
  }
}

bool WaitToRetry(const Deadline& deadline, DWORD* wait) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline.end) return false;
  *wait = *wait == 0 ? kFirstRetryWaitMs : *wait * 2;
  if (*wait > kLongestRetryWaitMs) *wait = kLongestRetryWaitMs;
  const ULONGLONG left = deadline.end - now;
  Sleep(left < *wait ? static_cast<DWORD>(left) : *wait);
  return true;
}

HANDLE OpenWhileHeld(const Deadline& deadline, bool own, const std::wstring& path, DWORD access, DWORD sharing,
                     DWORD flags) {
  HANDLE file = INVALID_HANDLE_VALUE;
  RetryWhileHeld(deadline, own, [&] {
    file = CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
}

void AdviseLargeBuffer(void*, std::size_t) {}

int OpenForReading(const Folder& folder, const PathString& name, OwnedFile* file, FileStamp* stamp,
                   FileError* error) {
  const std::wstring system_path = SystemPath(JoinPath(folder->path, name).c_str());
  // No sharing: a file that another program has open, perhaps half
  // written, is refused, and none can start writing it while it is read. A
  // program that holds it for a moment is waited out.
  OwnedFile handle(OpenWhileHeld(DeadlineFromNow(), false, system_path, GENERIC_READ, 0,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!handle.is_open()) {
    *error = SystemError("CreateFileW");
    // A folder cannot be opened this way at all.
    const DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = Problem(FileProblem::kNotRegular);
    }
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    *error = Problem(FileProblem::kNotRegular);
  } else if (!GetFileInformationByHandle(handle.get(), &info)) {
    *error = SystemError("GetFileInformationByHandle");
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = Problem(FileProblem::kNotRegular);
  } else {
    *stamp = StampOf(info);
    *file = std::move(handle);
    return 0;
  }
  return -1;
}

long long ReadSome(NativeFile file, std::uint8_t* data, std::size_t size, FileError* error) {
  const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(file, data, chunk, &got, nullptr)) {
    *error = SystemError("ReadFile");
    return -1;
  }
  return got;
}

long long WriteSome(NativeFile file, const std::uint8_t* data, std::size_t size, FileError* error) {
  const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
  DWORD written = 0;
  if (!WriteFile(file, data, chunk, &written, nullptr)) {
    *error = SystemError("WriteFile");
    return -1;
  }
  if (written == 0 && chunk > 0) {
    *error = FileError{FileProblem::kSystem, "WriteFile", ERROR_WRITE_FAULT};
    return -1;
  }
  return written;
}

long long ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t size, FileError* error) {
  const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(file, data, chunk, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    *error = SystemError("ReadFile");
    return -1;
  }
  return got;
}

int StampFile(NativeFile file, FileStamp* stamp, FileError* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  *stamp = StampOf(info);
  return 0;
}

int RewindFile(NativeFile file, FileError* error) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    *error = SystemError("SetFilePointerEx");
    return -1;
  }
  return 0;
}
