// Reading on Windows: files opened shared with nobody, read in pieces.
#include "platform/reading.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/win32_internal.h"

namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

}  // namespace

void AdviseLargeBuffer(void*, std::size_t) {}

int OpenForReading(const Folder& folder, const PathString& name, OwnedFile* file, FileStamp* stamp,
                   FileError* error, PathString*) {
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
