// Windows backend of the platform layer, on the wide-character services so
// that any file name works whatever the system's ANSI code page.
#include "platform/platform.h"

#include <windows.h>

#include <new>

namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr DWORD kChunk = 1u << 30;

// Attributes that make the system refuse to recreate a file in place.
constexpr DWORD kProtectedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// Closes a handle when it goes out of scope.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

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

int WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > kChunk ? kChunk : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written != chunk) return -1;
    data += chunk;
    size -= chunk;
  }
  return 0;
}

// Creates a new, empty file beside target whose name ends in ".tmp", never
// ".bmp", and returns its handle (INVALID_HANDLE_VALUE if none can be made).
HANDLE CreateTemporaryBeside(const std::wstring& target, std::wstring* temp) {
  const std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  const DWORD process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    *temp = folder + L"palsort-" + std::to_wstring(process) + L"-" + std::to_wstring(attempt) + L".tmp";
    HANDLE file = CreateFileW(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::int64_t GetPathAttributes(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kInvalidAttributes;
  return attributes;
}

int SetCurrentFolder(const wchar_t* path) {
  return SetCurrentDirectoryW(SystemPath(path).c_str()) ? 0 : -1;
}

int ListCurrentFolder(const wchar_t* pattern, std::vector<FolderEntry>* entries) {
  entries->clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    // Nothing matching is a complete, empty listing.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
  }
  int result = 0;
  for (;;) {
    const wchar_t* name = found.cFileName;
    const bool dots = name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
    if (!dots) {
      entries->push_back(FolderEntry{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
    if (!FindNextFileW(search, &found)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) result = -1;
      break;
    }
  }
  FindClose(search);
  return result;
}

int ReadWholeFile(const wchar_t* path, std::vector<std::uint8_t>* data) {
  HandleCloser file{CreateFileW(SystemPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE || GetFileType(file.handle) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.handle, &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > data->max_size()) {
    return -1;
  }
  try {
    data->resize(static_cast<std::size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    data->clear();
    return -1;
  }
  std::uint8_t* p = data->data();
  std::size_t left = data->size();
  while (left > 0) {
    const DWORD chunk = left > kChunk ? kChunk : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file.handle, p, chunk, &got, nullptr) || got == 0) return -1;
    p += got;
    left -= got;
  }
  // The file must end where its size said: one that grew meanwhile would
  // otherwise be written back cut short.
  std::uint8_t extra;
  DWORD got = 0;
  if (!ReadFile(file.handle, &extra, 1, &got, nullptr) || got != 0) return -1;
  return 0;
}

int ReplaceFileContents(const wchar_t* path, const std::uint8_t* data, std::size_t size) {
  // Find the file itself behind any link; it is the one to replace.
  std::wstring target;
  {
    HandleCloser original{CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (original.handle == INVALID_HANDLE_VALUE) return -1;
    target = FinalPath(original.handle);
  }
  if (target.empty()) target = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kProtectedAttributes) != 0) return -1;

  std::wstring temp;
  HANDLE file = CreateTemporaryBeside(target, &temp);
  if (file == INVALID_HANDLE_VALUE) return -1;
  bool ok = WriteAll(file, data, size) == 0 && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  // ReplaceFileW keeps the original's attributes, security and creation
  // time; where the file system cannot do that, a plain replacing move.
  ok = ok && (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr) ||
              MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  if (!ok) {
    DeleteFileW(temp.c_str());
    return -1;
  }
  return 0;
}

void ShowMessage(const char* text) {
  std::wstring wide;
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length > 0) {
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  }
  MessageBoxW(nullptr, wide.c_str(), L"", MB_OK);
}
