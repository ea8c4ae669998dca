// Writing in place on Windows: the file opened shared with nobody, its undo
// copy removed through its own handle.
#include "platform/in_place.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/win32_internal.h"

namespace {

// The last part of path, after its folder.
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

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

int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, std::uint64_t size,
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
  if (StampOf(info) != stamp || StampOf(info).size != size) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  target->file = std::move(file);
  target->size = size;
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
  undo->file = CreateUniqueFile(FolderPartOf(target.path), L"palsort-undo-", suffix, access, 0, &undo->name, error);
  if (!undo->file.is_open() && IsPermissionError(error->code)) {
    const DWORD needed = GetTempPathW(0, nullptr);
    std::wstring temp_folder(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : GetTempPathW(needed, temp_folder.data());
    if (length == 0 || length >= needed) {
      *error = SystemError("GetTempPathW");
      return -1;
    }
    temp_folder.resize(length);
    undo->file =
        CreateUniqueFile(SystemPath(temp_folder.c_str()), L"palsort-undo-", suffix, access, 0, &undo->name, error);
  }
  if (!undo->file.is_open()) return -1;
  if (CheckRoom(FolderPartOf(undo->name), target.size, error) != 0) {
    RemoveUndoCopy(undo);
    return -1;
  }
  return 0;
}

int FlushUndoName(const UndoCopy&, FileError*) {
  // NTFS makes a new name durable in its own log.
  return 0;
}

void RemoveUndoCopy(UndoCopy* undo) { CloseAndRemoveOwnFile(DeadlineFromNow(), &undo->file, &undo->name); }

PathString UndoCopyPath(const UndoCopy& undo) { return undo.name; }

void KeepUndoCopy(UndoCopy* undo) {
  undo->file.reset();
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
