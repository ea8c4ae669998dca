// Writing in place on Windows: the file opened shared with nobody, its undo
// copy removed through its own handle.
#include "platform/in_place.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/win32_internal.h"

namespace {

// The last part of path, after its folder.
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// The longest name of a file NTFS takes, in UTF-16 units.
constexpr std::size_t kNameLimit = 255;

// Makes the file end at its current position.
int EndHere(HANDLE file, FileError* error) {
  if (!SetEndOfFile(file)) {
    *error = SystemError("SetEndOfFile");
    return -1;
  }
  return 0;
}

}  // namespace

int Flush(HANDLE file, FileError* error) {
  if (!FlushFileBuffers(file)) {
    *error = SystemError("FlushFileBuffers");
    return -1;
  }
  return 0;
}

int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp,
                InPlaceFile* target, FileError* error) {
  BY_HANDLE_FILE_INFORMATION info;
  bool behind_link = false;
  if (ResolveTarget(JoinPath(folder->path, name).c_str(), &target->path, &info, &behind_link, error) != 0) return -1;
  // Opening the file itself keeps every attribute, stream and link; no
  // sharing, so that nobody reads or writes it halfway through. A program
  // that holds it for a moment is waited out.
  OwnedFile file(OpenWhileHeld(DeadlineFromNow(), false, target->path, GENERIC_READ | GENERIC_WRITE, 0,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!file.is_open()) {
    *error = SystemError("CreateFileW");
    return -1;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    *error = Problem(FileProblem::kNotRegular);
    return -1;
  }
  if (!GetFileInformationByHandle(file.get(), &info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  if (StampOf(info) != stamp) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  target->file = std::move(file);
  target->size = stamp.size;
  target->guarded = true;
  return 0;
}

bool Undisturbed(const InPlaceFile&) {
  // Shared with nobody, the file could not be opened meanwhile.
  return true;
}

int OpenTemporaryFolder(Folder* folder, FileError* error) {
  const DWORD needed = GetTempPathW(0, nullptr);
  std::wstring path(needed, L'\0');
  const DWORD length = needed == 0 ? 0 : GetTempPathW(needed, path.data());
  if (length == 0 || length >= needed) {
    *error = SystemError("GetTempPathW");
    return -1;
  }
  path.resize(length);
  auto record = std::make_shared<FolderRecord>();
  record->path = SystemPath(path.c_str());
  *folder = std::move(record);
  return 0;
}

int CreateUndoCopy(const Folder&, const InPlaceFile& target, bool, UndoCopy* undo, FileError* error) {
  // Beside the file where its folder may be written, else in the user's
  // temporary folder; with the right to delete it, so that it is removed
  // through this handle, which shares it with nobody: no other program can
  // open it and keep it in the folder.
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  undo->file_name = NameOf(target.path);
  undo->beside = true;
  undo->file = CreateUniqueFile(FolderPartOf(target.path), L"palsort-", L".tmp", access, 0, &undo->name, error);
  if (!undo->file.is_open() && IsPermissionError(error->code)) {
    Folder temporary;
    if (OpenTemporaryFolder(&temporary, error) != 0) return -1;
    undo->beside = false;
    undo->file = CreateUniqueFile(temporary->path, L"palsort-", L".tmp", access, 0, &undo->name, error);
  }
  if (!undo->file.is_open()) return -1;
  if (CheckRoom(FolderPartOf(undo->name), target.size, error) != 0) {
    RemoveUndoCopy(undo);
    return -1;
  }
  return 0;
}

int NameUndoCopy(UndoCopy* undo, const UndoRecord& record, FileError* error) {
  // No dot in front, beside the file or not: Windows has no hidden names.
  // A name too long for the file system keeps less of the file's name.
  const std::wstring folder = FolderPartOf(undo->name);
  for (std::size_t limit = kNameLimit;; limit = limit / 2) {
    const std::wstring path = folder + UndoCopyName(NameOf(undo->name), record, undo->file_name, false, limit);
    if (RenameHeld(undo->file.get(), path, error) == 0) {
      undo->name = path;
      return 0;
    }
    if (!IsNameTooLong(static_cast<DWORD>(error->code)) || limit < 64) return -1;
  }
}

void RemoveUndoCopy(UndoCopy* undo) { CloseAndRemoveOwnFile(DeadlineFromNow(), &undo->file, &undo->name); }

PathString UndoCopyPath(const UndoCopy& undo) { return undo.name; }

void KeepUndoCopy(UndoCopy* undo) {
  const std::wstring kept = FolderPartOf(undo->name) + KeptCopyName(NameOf(undo->name));
  FileError ignored;
  if (kept != undo->name && undo->file.is_open() && RenameHeld(undo->file.get(), kept, &ignored) == 0) {
    undo->name = kept;
  }
  undo->file.reset();
}

int CheckFoundUndoCopy(NativeFile copy, const UndoRecord& record, NativeFile, FileError* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(copy, &info)) {
    *error = SystemError("GetFileInformationByHandle");
    return -1;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1 || StampOf(info).size != record.size) {
    *error = Problem(FileProblem::kUntrustedCopy);
    return -1;
  }
  return 0;
}

int CheckUndoCopyNamed(const Folder&, const std::wstring&, const UndoRecord&, const Folder&, const std::wstring&,
                       FileError*) {
  return 0;
}

void WitnessWrite(NativeFile) {}

bool CanMark(const InPlaceFile&) { return false; }

int MarkInPlace(const InPlaceFile&, const UndoCopy&, const UndoRecord&, FileError* error) {
  *error = FileError{FileProblem::kSystem, "MarkInPlace", ERROR_NOT_SUPPORTED};
  return -1;
}

void UnmarkInPlace(NativeFile) {}

void UnmarkIfStale(NativeFile, const Folder&, const std::wstring&) {}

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
