// The Windows backend's own helpers: file stamps, and the waits for other
// programs (virus scanners, indexers, sync clients) that hold a file for a
// moment.
#include "platform/win32_internal.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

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

bool IsNameTooLong(DWORD code) { return code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME; }

int RenameHeld(HANDLE file, const std::wstring& path, FileError* error) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, path.data(), path.size() * sizeof(wchar_t));
  if (SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return 0;
  *error = SystemError("SetFileInformationByHandle");
  return -1;
}
