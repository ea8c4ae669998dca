// Paths and folders on Windows: a folder is kept by its full path, in a
// form that works at any length.
#include "platform/folders.h"

#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/win32_internal.h"

namespace {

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

}  // namespace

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

int ResolveTarget(const wchar_t* path, std::wstring* target, BY_HANDLE_FILE_INFORMATION* info,
                  bool* behind_link, FileError* error) {
  const std::wstring system_path = SystemPath(path);
  const OwnedFile file{
      CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (!file.is_open()) {
    *error = SystemError("CreateFileW");
    return -1;
  }
  if (!GetFileInformationByHandle(file.get(), info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  *target = FinalPath(file.get());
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

std::wstring FolderPartOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

const PathString& FolderPath(const Folder& folder) { return folder->path; }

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

FolderIdentity IdentifyFolder(const Folder&) { return {}; }

bool SameFolder(const Folder& a, const Folder& b) { return a == b || (a && b && a->path == b->path); }

bool OthersMayWrite(const Folder&) { return false; }

// A folder is kept by its path, which holds no handle.
std::size_t OpenFolderCount() { return 0; }
