// Claiming palsort's own files on Windows: the maker's process ID, and the
// maker's handle, which shares the file with nobody while it is open.
#include "platform/own_files.h"

#include <windows.h>

#include <utility>

#include "platform/file_io.h"
#include "platform/win32_internal.h"

bool ProcessMayRun(std::uint64_t process) {
  if (process > MAXDWORD) return true;
  const DWORD id = static_cast<DWORD>(process);
  if (id == GetCurrentProcessId()) return true;
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (handle == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool runs = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  CloseHandle(handle);
  return runs;
}

Claim ClaimOwnFile(const Folder& folder, const std::wstring& name, OwnFileKind, std::uint64_t process,
                   OwnedFile* file, FileError* error) {
  // A maker closes its file for a moment before it renames it: its
  // process ID keeps it meanwhile.
  if (ProcessMayRun(process)) return Claim::kInUse;
  // Shared with nobody, and not waited for: a program that has it open,
  // even for a moment, leaves it to a later run. A link in its place is
  // opened as the link, never followed.
  const std::wstring path = SystemPath(JoinPath(folder->path, name).c_str());
  OwnedFile handle(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.is_open()) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_FILE_NOT_FOUND ||
        code == ERROR_PATH_NOT_FOUND) {
      return Claim::kInUse;
    }
    *error = SystemError("CreateFileW");
    return Claim::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *error = Problem(FileProblem::kNotRegular);
    return Claim::kFailed;
  }
  *file = std::move(handle);
  return Claim::kClaimed;
}

int RemoveClaimed(const Folder&, const std::wstring&, OwnedFile* file, FileError* error) {
  // Through the handle that holds it, which nobody else can stand beside.
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  int result = 0;
  if (!SetFileInformationByHandle(file->get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    *error = SystemError("SetFileInformationByHandle");
    result = -1;
  }
  file->reset();
  return result;
}
