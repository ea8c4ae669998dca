// Windows backend of the platform layer, on the wide-character services so
// that any file name works whatever the system's ANSI code page.
#include "platform/platform.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "platform/file_io.h"

const NativeFile kNoFile = INVALID_HANDLE_VALUE;

// A folder, by the path its files are reached by: JoinPath of it and a
// file's name gives the file's path.
struct FolderRecord {
  std::wstring path;
};

namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// Attributes of files the program leaves alone: the user protected them, or
// they are no file at all.
constexpr DWORD kProtectedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// The attributes SetFileInformationByHandle can give a file; the others
// (compressed, encrypted, sparse) ReplaceFileW carries over itself.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// Sharing for handles that only look at a file: they must not stand in the
// way of anyone, nor be refused by anyone.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Numbers the temporary and undo files of this process, across threads.
std::atomic<unsigned long long> next_file_number{0};

// Closes a handle when it goes out of scope.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

FileError Problem(FileProblem problem) { return FileError{problem}; }

std::uint64_t Combine(DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; }

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file = Combine(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(
      Combine(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return stamp;
}

// The full path of path, with the "\\?\" prefix when it is too long for the
// ordinary form, so that long paths work where the system allows them.
// Short paths keep their ordinary form and meaning.
std::wstring SystemPath(const wchar_t* path) {
  DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.size() < MAX_PATH - 12 || full.rfind(L"\\\\?\\", 0) == 0) return path;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path of the file behind handle, links and junctions resolved, in the
// "\\?\" form; empty when the system cannot tell.
std::wstring FinalPath(HANDLE handle) {
  DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) return std::wstring();
  std::wstring path(needed, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), needed, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= needed) return std::wstring();
  path.resize(length);
  return path;
}

// The file that path names, links resolved: its path in a form that works
// at any length, and its state. Where the system cannot tell the final path
// (some network and virtual file systems), target is the full path itself,
// and *behind_link says whether that is a link rather than the file.
int ResolveTarget(const wchar_t* path, std::wstring* target, BY_HANDLE_FILE_INFORMATION* info,
                  bool* behind_link, FileError* error) {
  const std::wstring system_path = SystemPath(path);
  HandleCloser file{
      CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    *error = SystemError("CreateFileW");
    return -1;
  }
  if (!GetFileInformationByHandle(file.handle, info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  *target = FinalPath(file.handle);
  *behind_link = false;
  if (target->empty()) {
    const DWORD needed = GetFullPathNameW(system_path.c_str(), 0, nullptr, nullptr);
    target->assign(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : GetFullPathNameW(system_path.c_str(), needed, target->data(), nullptr);
    if (length == 0 || length >= needed) {
      *error = SystemError("GetFullPathNameW");
      return -1;
    }
    target->resize(length);
    const DWORD own = GetFileAttributesW(target->c_str());
    *behind_link = own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  // The attributes by name as well: Wine shows a file whose name begins
  // with a dot as hidden there, not through its handle.
  DWORD attributes = info->dwFileAttributes;
  const DWORD named = GetFileAttributesW(target->c_str());
  if (named != INVALID_FILE_ATTRIBUTES) attributes |= named;
  if (attributes & kProtectedAttributes) {
    *error = Problem(FileProblem::kReadOnly);
    return -1;
  }
  return 0;
}

// The last part of path, after its folder.
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool IsNameTooLong(DWORD code) { return code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME; }

// Creates a new file in folder (which ends in a separator) named prefix,
// this process's id, a number no other file of this process has, and
// suffix, and opens it with access. A suffix too long for the file system
// is cut short, down to nothing, rather than given up on.
HANDLE CreateUniqueFile(const std::wstring& folder, const wchar_t* prefix, std::wstring suffix, DWORD access,
                        std::wstring* path, FileError* error) {
  const std::wstring process = std::to_wstring(GetCurrentProcessId());
  for (;;) {
    *path = folder + prefix + process + L"-" + std::to_wstring(next_file_number++) + suffix;
    HANDLE file = CreateFileW(path->c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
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
  return INVALID_HANDLE_VALUE;
}

// The folder part of path, with its final separator.
std::wstring FolderPartOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// Gives the file behind handle the attributes that are not the system's
// own doing; attributes of 0 would leave them as they are.
int SetAttributes(HANDLE file, DWORD attributes, FileError* error) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes & kSettableAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    *error = SystemError("SetFileInformationByHandle");
    return -1;
  }
  return 0;
}

// Makes the file end at its current position.
int EndHere(HANDLE file, FileError* error) {
  if (!SetEndOfFile(file)) {
    *error = SystemError("SetEndOfFile");
    return -1;
  }
  return 0;
}

int Flush(HANDLE file, FileError* error) {
  if (!FlushFileBuffers(file)) {
    *error = SystemError("FlushFileBuffers");
    return -1;
  }
  return 0;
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
  HandleCloser file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)};
  BY_HANDLE_FILE_INFORMATION info;
  return file.handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.handle, &info) &&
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

// When the work on one file stops waiting for other programs, shared by
// every step of it: opening, replacing, and removing what it leaves.
struct Deadline {
  ULONGLONG end;
};

Deadline DeadlineFromNow() { return Deadline{GetTickCount64() + kHoldPatienceMs}; }

// deadline, or a little later when it is about to pass or has passed: for
// the removal of palsort's own files at the end of a file's work.
Deadline ForRemoval(const Deadline& deadline) {
  const ULONGLONG grace = GetTickCount64() + kRemovalGraceMs;
  return Deadline{deadline.end > grace ? deadline.end : grace};
}

// Whether a call failed with code because another program has the file
// open for a moment, so that trying again later may succeed. Access denied
// is such a refusal only for palsort's own files (own), which it just made
// and may delete: Windows gives it for a file whose deletion another
// program's handle still holds up. On the user's files it means what it
// says.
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

// Waits before the next attempt after a refusal that may pass, each time
// twice as long as the time before (*wait, 0 before the first), never past
// deadline. false, without waiting, once deadline has passed.
bool WaitToRetry(const Deadline& deadline, DWORD* wait) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline.end) return false;
  *wait = *wait == 0 ? kFirstRetryWaitMs : *wait * 2;
  if (*wait > kLongestRetryWaitMs) *wait = kLongestRetryWaitMs;
  const ULONGLONG left = deadline.end - now;
  Sleep(left < *wait ? static_cast<DWORD>(left) : *wait);
  return true;
}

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
                     DWORD flags) {
  HANDLE file = INVALID_HANDLE_VALUE;
  RetryWhileHeld(deadline, own, [&] {
    file = CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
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

// Closes palsort's own file and removes it: through the open handle when
// there is one, where nobody else can hold it up, else by path.
void CloseAndRemoveOwnFile(const Deadline& deadline, HANDLE* file, std::wstring* path) {
  if (*file != INVALID_HANDLE_VALUE) {
    const bool marked = DeleteWhenClosed(*file);
    CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
    if (marked) {
      path->clear();
      return;
    }
  }
  if (!path->empty()) RemoveOwnFile(deadline, *path);
  path->clear();
}

// Closes and removes the temporary file of a rewrite that will not be
// committed.
void Discard(StagedRewrite* staged, const Deadline& deadline) {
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
void RemoveSwappedOut(const Deadline& deadline, HANDLE* original, const std::wstring& target,
                      const FileStamp& stamp, const std::wstring& backup) {
  if (!RemoveOwnFile(deadline, backup)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(*original, &info) && StampOf(info) == stamp && !IsOriginal(target, stamp)) {
      DeleteWhenClosed(*original);
    }
  }
  CloseHandle(*original);
  *original = INVALID_HANDLE_VALUE;
}

}  // namespace

FileError SystemError(const char* call) {
  return FileError{FileProblem::kSystem, call, static_cast<int>(GetLastError())};
}

std::string DescribeSystemError(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide;
  if (length > 0 && text != nullptr) wide.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(static_cast<DWORD>(code));
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
  }
  return utf8;
}

bool IsPermissionError(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return true;
    default:
      return false;
  }
}

const PathString& FolderPath(const Folder& folder) { return folder->path; }

bool IsOutOfFiles(const FileError& error) {
  return error.problem == FileProblem::kSystem && static_cast<DWORD>(error.code) == ERROR_TOO_MANY_OPEN_FILES;
}

int OpenPath(const wchar_t* path, PathKind* kind, Folder* folder, PathString* name, FileError* error) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = SystemError("GetFileAttributesW");
    return -1;
  }
  auto record = std::make_shared<FolderRecord>();
  // The full path, so that the folder stays the same when the current
  // folder changes later in the run.
  std::wstring whole = path;
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
    if (length > 0 && length < needed) {
      full.resize(length);
      whole = std::move(full);
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *kind = PathKind::kFolder;
    record->path = whole;
    name->clear();
  } else {
    // The folder part as written, so that the file's path is the one given.
    *kind = PathKind::kFile;
    const std::size_t separator = whole.find_last_of(L"\\/:");
    if (separator == std::wstring::npos) {
      record->path = L".";
      *name = whole;
    } else {
      record->path = whole.substr(0, separator + 1);
      *name = whole.substr(separator + 1);
    }
  }
  *folder = std::move(record);
  return 0;
}

int OpenSubfolder(const Folder& parent, const PathString& name, Folder* folder, FileError* error) {
  const std::wstring path = JoinPath(parent->path, name);
  const DWORD attributes = GetFileAttributesW(SystemPath(path.c_str()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = SystemError("GetFileAttributesW");
    return -1;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = Problem(FileProblem::kNotRegular);
    return -1;
  }
  auto record = std::make_shared<FolderRecord>();
  record->path = path;
  *folder = std::move(record);
  return 0;
}

int SetCurrentFolder(const wchar_t* path, FileError* error) {
  if (!SetCurrentDirectoryW(SystemPath(path).c_str())) {
    *error = SystemError("SetCurrentDirectoryW");
    return -1;
  }
  return 0;
}

int ListFolder(const Folder& folder, std::vector<FolderEntry>* entries, FileError* error) {
  entries->clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(SystemPath(JoinPath(folder->path, L"*").c_str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // Nothing at all is a complete, empty listing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
    *error = SystemError("FindFirstFileW");
    return -1;
  }
  int result = 0;
  try {
    for (;;) {
      const wchar_t* name = found.cFileName;
      const bool dots = name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
      if (!dots) {
        // A reparse point that stands for another name (a symbolic link, a
        // junction, a mount point), file or folder, is reported as a link
        // before anything else: a sweep leaves it alone. Other reparse
        // points (files a sync client keeps in the cloud, deduplicated
        // files) are the files themselves.
        EntryKind kind = EntryKind::kFile;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(found.dwReserved0)) {
          kind = EntryKind::kLink;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          kind = EntryKind::kFolder;
        }
        entries->push_back(FolderEntry{name, kind});
      }
      if (!FindNextFileW(search, &found)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) {
          *error = SystemError("FindNextFileW");
          result = -1;
        }
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    *error = Problem(FileProblem::kTooLarge);
    result = -1;
  }
  FindClose(search);
  return result;
}

void AdviseLargeBuffer(void*, std::size_t) {}

int OpenForReading(const Folder& folder, const PathString& name, NativeFile* file, FileStamp* stamp,
                   FileError* error) {
  const std::wstring system_path = SystemPath(JoinPath(folder->path, name).c_str());
  // No sharing: a file that another program has open, perhaps half
  // written, is refused, and none can start writing it while it is read. A
  // program that holds it for a moment is waited out.
  HANDLE handle = OpenWhileHeld(DeadlineFromNow(), false, system_path, GENERIC_READ, 0,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = SystemError("CreateFileW");
    // A folder cannot be opened this way at all.
    const DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = Problem(FileProblem::kNotRegular);
    }
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *error = Problem(FileProblem::kNotRegular);
  } else if (!GetFileInformationByHandle(handle, &info)) {
    *error = SystemError("GetFileInformationByHandle");
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = Problem(FileProblem::kNotRegular);
  } else {
    *stamp = StampOf(info);
    *file = handle;
    return 0;
  }
  CloseHandle(handle);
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

int CloseFile(NativeFile* file, FileError* error) {
  if (*file == kNoFile) return 0;
  const BOOL closed = CloseHandle(*file);
  *file = kNoFile;
  if (!closed) {
    *error = SystemError("CloseHandle");
    return -1;
  }
  return 0;
}

StageResult StageRewrite(const Folder& folder, const PathString& name, const FileStamp& stamp,
                         NativeFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error) {
  // The handle it was read through shares nothing, which would stand in the
  // way of the replacement: a source opens the file again, sharing reads.
  FileError ignored;
  CloseFile(read_file, &ignored);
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
  // With the right to delete it, so that a discarded one is removed through
  // this handle, before any other program can open it.
  staged->file = CreateUniqueFile(FolderPartOf(target), L"palsort-", L".tmp", GENERIC_WRITE | DELETE,
                                  &staged->temp, error);
  if (staged->file == kNoFile) {
    // A folder the user may not write: the file itself may still be.
    return IsPermissionError(error->code) ? StageResult::kInPlace : StageResult::kFailed;
  }
  // ReplaceFileW gives the new file the original's creation time and
  // attributes on Windows itself, but not every implementation of it does.
  if (!SetFileTime(staged->file, &info.ftCreationTime, nullptr, nullptr)) {
    *error = SystemError("SetFileTime");
    DiscardStaged(staged);
    return StageResult::kFailed;
  }
  // A source made from the original reads it through a handle of its own,
  // which shares reading only: nobody may write the file meanwhile.
  HandleCloser original{INVALID_HANDLE_VALUE};
  if (source.bytes == nullptr) {
    original.handle = OpenWhileHeld(DeadlineFromNow(), false, target, GENERIC_READ, FILE_SHARE_READ,
                                    FILE_FLAG_SEQUENTIAL_SCAN);
    BY_HANDLE_FILE_INFORMATION now;
    if (original.handle == INVALID_HANDLE_VALUE) {
      *error = SystemError("CreateFileW");
    } else if (!GetFileInformationByHandle(original.handle, &now) || StampOf(now) != stamp) {
      *error = Problem(FileProblem::kChanged);
    }
    if (error->problem != FileProblem::kNone) {
      DiscardStaged(staged);
      return StageResult::kFailed;
    }
  }
  std::vector<std::uint8_t> buffer;
  if (WriteSource(staged->file, source, original.handle, &buffer, error) == 0 &&
      SetAttributes(staged->file, info.dwFileAttributes, error) == 0) {
    return StageResult::kStaged;
  }
  DiscardStaged(staged);
  return StageResult::kFailed;
}

int FlushStaged(StagedRewrite* staged, FileError* error) {
  int result = Flush(staged->file, error);
  FileError close_error;
  if (CloseFile(&staged->file, &close_error) != 0 && result == 0) {
    *error = close_error;
    result = -1;
  }
  return result;
}

int CommitStaged(StagedRewrite* staged, FileError* error) {
  FileError ignored;
  CloseFile(&staged->file, &ignored);
  const Deadline deadline = DeadlineFromNow();
  // The original must still be the file that was read. The right to
  // delete it, which ReplaceFileW asks for too, is refused while another
  // program holds it open without letting it go: a moment's hold is waited
  // out, a longer one leaves the file alone. The handle stays open to the
  // end: it follows the original to its name on the way out and removes it
  // from there, and no program that does not share deletion can open the
  // file meanwhile and keep that name in the folder.
  HandleCloser original{
      OpenWhileHeld(deadline, false, staged->name, FILE_READ_ATTRIBUTES | DELETE, kShareAll, 0)};
  bool unchanged = false;
  BY_HANDLE_FILE_INFORMATION info;
  if (original.handle == INVALID_HANDLE_VALUE) {
    *error = SystemError("CreateFileW");
  } else if (!GetFileInformationByHandle(original.handle, &info)) {
    *error = SystemError("GetFileInformationByHandle");
  } else if (StampOf(info) != staged->stamp) {
    *error = Problem(FileProblem::kChanged);
  } else {
    unchanged = true;
  }
  std::wstring backup;
  if (unchanged && FreeName(FolderPartOf(staged->temp), L"palsort-", L".old", &backup, error) != 0) {
    unchanged = false;
  }
  if (!unchanged) {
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
  for (;;) {
    if (ReplaceFileW(staged->name.c_str(), staged->temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      staged->temp.clear();
      RemoveSwappedOut(deadline, &original.handle, staged->name, staged->stamp, backup);
      return 0;
    }
    const DWORD code = GetLastError();
    *error = SystemError("ReplaceFileW");
    if (IsMissing(staged->name)) break;
    // Nothing moved, or only a copy was made: the original keeps its name.
    if (!IsOriginal(staged->name, staged->stamp)) {
      // Another program put its own file there meanwhile.
      Discard(staged, deadline);
      return -1;
    }
    if (!IsMissing(backup)) RemoveOwnFile(deadline, backup);
    if (!IsHeldBriefly(code, true) || !WaitToRetry(deadline, &wait)) {
      Discard(staged, deadline);
      return -1;
    }
  }
  // The name is empty and the original is at the backup name. Where the new
  // file has been given everything of the original's already and only its
  // last move failed, that move is made again; otherwise the original goes
  // back to its name (which the move does not replace, so nothing is lost)
  // and the new file is discarded. With no backup, the new file, whose
  // bytes are on stable storage, takes the name. Should that fail too, both
  // stay where a user finds them.
  const DWORD code = static_cast<DWORD>(error->code);
  if (!IsMissing(backup)) {
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && MoveWhileHeld(deadline, staged->temp, staged->name)) {
      staged->temp.clear();
      RemoveSwappedOut(deadline, &original.handle, staged->name, staged->stamp, backup);
      return 0;
    }
    if (MoveWhileHeld(deadline, backup, staged->name)) {
      Discard(staged, deadline);
    } else {
      staged->kept = backup;
    }
    staged->temp.clear();
    return -1;
  }
  const bool placed = MoveWhileHeld(deadline, staged->temp, staged->name);
  if (!placed) staged->kept = staged->temp;
  staged->temp.clear();
  return placed ? 0 : -1;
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

bool SameFolder(const Folder& a, const Folder& b) { return a == b || (a && b && a->path == b->path); }

int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, std::uint64_t size,
                InPlaceFile* target, FileError* error) {
  BY_HANDLE_FILE_INFORMATION info;
  bool behind_link = false;
  if (ResolveTarget(JoinPath(folder->path, name).c_str(), &target->path, &info, &behind_link, error) != 0) return -1;
  // Opening the file itself keeps every attribute, stream and link; no
  // sharing, so that nobody reads or writes it halfway through. A program
  // that holds it for a moment is waited out.
  HandleCloser file{OpenWhileHeld(DeadlineFromNow(), false, target->path, GENERIC_READ | GENERIC_WRITE, 0,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    *error = SystemError("CreateFileW");
    return -1;
  }
  if (GetFileType(file.handle) != FILE_TYPE_DISK) {
    *error = Problem(FileProblem::kNotRegular);
    return -1;
  }
  if (!GetFileInformationByHandle(file.handle, &info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  if (StampOf(info) != stamp || StampOf(info).size != size) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  target->file = file.handle;
  file.handle = INVALID_HANDLE_VALUE;
  target->guarded = true;
  return 0;
}

bool Undisturbed(const InPlaceFile&) {
  // Shared with nobody, the file could not be opened meanwhile.
  return true;
}

int CreateUndoCopy(const Folder&, const InPlaceFile& target, UndoCopy* undo, FileError* error) {
  // Beside the file where its folder may be written, else in the user's
  // temporary folder; with the right to delete it, so that it is removed
  // through this handle, which shares it with nobody: no other program can
  // open it and keep it in the folder.
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  const std::wstring suffix = L"-" + NameOf(target.path);
  undo->file = CreateUniqueFile(FolderPartOf(target.path), L"palsort-undo-", suffix, access, &undo->name, error);
  if (undo->file == INVALID_HANDLE_VALUE && IsPermissionError(error->code)) {
    const DWORD needed = GetTempPathW(0, nullptr);
    std::wstring temp_folder(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : GetTempPathW(needed, temp_folder.data());
    if (length == 0 || length >= needed) {
      *error = SystemError("GetTempPathW");
      return -1;
    }
    temp_folder.resize(length);
    undo->file =
        CreateUniqueFile(SystemPath(temp_folder.c_str()), L"palsort-undo-", suffix, access, &undo->name, error);
  }
  return undo->file == INVALID_HANDLE_VALUE ? -1 : 0;
}

int FlushUndoName(const UndoCopy&, FileError*) {
  // NTFS makes a new name durable in its own log.
  return 0;
}

void RemoveUndoCopy(UndoCopy* undo) { CloseAndRemoveOwnFile(DeadlineFromNow(), &undo->file, &undo->name); }

PathString UndoCopyPath(const UndoCopy& undo) { return undo.name; }

void KeepUndoCopy(UndoCopy* undo) {
  FileError ignored;
  CloseFile(&undo->file, &ignored);
}

int ReserveSpace(const InPlaceFile&, std::uint64_t, FileError*) {
  // Written over, a file's clusters stay its own.
  return 0;
}

int RestoreAfterWrite(InPlaceFile*, FileError*) {
  // A write clears nothing here.
  return 0;
}

int FlushFile(NativeFile file, FileError* error) { return Flush(file, error); }

int EndFileHere(NativeFile file, FileError* error) { return EndHere(file, error); }

// Handles are limited only by memory.
std::size_t OpenFileLimit() { return std::size_t{1} << 20; }

// A folder is kept by its path, which holds no handle.
std::size_t OpenFolderCount() { return 0; }

std::size_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1 ? info.dwNumberOfProcessors : 1;
}

namespace {

struct TaskCall {
  void (*task)(void*, std::size_t);
  void* context;
  std::size_t index;
};

DWORD WINAPI RunTaskCall(LPVOID parameter) {
  const TaskCall* call = static_cast<const TaskCall*>(parameter);
  call->task(call->context, call->index);
  return 0;
}

}  // namespace

void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context) {
  std::vector<TaskCall> calls(count);
  std::vector<HANDLE> threads;
  std::vector<std::size_t> left_over;
  for (std::size_t i = 1; i < count; ++i) {
    calls[i] = TaskCall{task, context, i};
    HANDLE thread = CreateThread(nullptr, 0, RunTaskCall, &calls[i], 0, nullptr);
    if (thread == nullptr) {
      left_over.push_back(i);
    } else {
      threads.push_back(thread);
    }
  }
  if (count > 0) task(context, 0);
  for (std::size_t i : left_over) task(context, i);
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

// Windows programs without a console get no such signals.
void CatchInterrupts() {}

int InterruptSignal() { return 0; }

void DieOfSignal(int signal) { ExitProcess(128 + static_cast<UINT>(signal)); }

void ShowMessage(const char* text) {
  std::wstring wide;
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length > 0) {
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  }
  MessageBoxW(nullptr, wide.c_str(), L"", MB_OK);
}
