#include "run/mend.h"

#include <algorithm>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/rewrite_in_place.h"

namespace {

// Whether the file called name in folder is the one record names.
bool IsRecordedFile(const Folder& folder, const PathString& name, const UndoRecord& record) {
  OwnedFile file;
  FileStamp stamp;
  FileError ignored;
  return OpenForReading(folder, name, &file, &stamp, &ignored) == 0 && stamp.volume == record.volume &&
         stamp.file == record.file;
}

// Mends the file called name in folder from copy, found in copy_folder,
// when copy is the file's. Returns whether it was: then *mend says what
// was done.
bool MendFrom(const Folder& folder, const PathString& name, const Folder& copy_folder, FoundCopy* copy, bool change,
              Mend* mend) {
  // The copy keeps as much of its file's name as fitted.
  if (copy->done || name.compare(0, copy->own.original.size(), copy->own.original) != 0) return false;
  const PathString copy_path = JoinPath(FolderPath(copy_folder), copy->name);
  auto told = [&](MendKind kind, const FileError& error) {
    *mend = Mend{kind, copy_path, error};
    copy->done = true;
    return true;
  };
  // Anything but a regular file by an undo copy's name, palsort never
  // leaves: its file is not written over from it.
  if (copy->kind != EntryKind::kFile) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    return told(MendKind::kNotRestored, FileError{FileProblem::kUntrustedCopy});
  }
  OwnedFile claimed;
  FileError error;
  const int claim = ClaimOwnFile(copy_folder, copy->name, copy->own.process, &claimed, &error);
  // Its maker still writes the file (or another run mends it just now, or
  // it is gone): the file is met as it is.
  if (claim == 0) {
    copy->done = true;
    return false;
  }
  if (claim < 0) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    if (error.problem == FileProblem::kNotRegular) error = FileError{FileProblem::kUntrustedCopy};
    return told(MendKind::kNotRestored, error);
  }
  if (!change) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    return told(MendKind::kWouldRestore, FileError{});
  }
  switch (RestoreFromUndoCopy(folder, name, copy_folder, copy->name, &claimed, copy->own.record, &error)) {
    case Restoration::kNotItsCopy:
      return false;
    case Restoration::kUnchanged:
      // The write had not begun: the copy alone is left over, now removed.
      return told(MendKind::kCopyRemoved, FileError{});
    case Restoration::kRestored:
      return told(MendKind::kRestored, FileError{});
    case Restoration::kFailed:
      return told(MendKind::kNotRestored, error);
  }
  return false;
}

// Mends from the copies found in the folder of route, open as copy_folder.
bool MendFromRoute(Sweep* sweep, std::size_t route, const Folder& copy_folder, const Folder& folder,
                   const PathString& name, bool change, Mend* mend) {
  const auto waiting = sweep->copies.find(route);
  if (waiting == sweep->copies.end()) return false;
  bool mended = false;
  for (FoundCopy& copy : waiting->second) {
    if (MendFrom(folder, name, copy_folder, &copy, change, mend)) {
      mended = true;
      break;
    }
  }
  // Once no copy waits there, the folder's are let go.
  if (std::all_of(waiting->second.begin(), waiting->second.end(), [](const FoundCopy& copy) { return copy.done; })) {
    sweep->copies.erase(waiting);
  }
  return mended;
}

}  // namespace

bool RemoveIfStale(const Folder& folder, const FoundFile& found) {
  const OwnFileName own = ParseOwnFileName(found.name);
  if (own.kind != OwnFileKind::kTemporary) return false;
  OwnedFile claimed;
  FileError ignored;
  return ClaimOwnFile(folder, found.name, own.process, &claimed, &ignored) == 1 &&
         RemoveClaimed(folder, found.name, &claimed, &ignored) == 0;
}

Mend MendFile(Sweep* sweep, FolderRoutes* routes, const Folder& folder, const FoundFile& found, bool change) {
  Mend mend;
  if (sweep->copies.empty()) return mend;
  if (MendFromRoute(sweep, found.route, folder, folder, found.name, change, &mend)) return mend;
  const std::size_t temporary = sweep->temporary_route;
  if (temporary == kNoRoute || temporary == found.route || sweep->copies.count(temporary) == 0) return mend;
  Folder copy_folder;
  FileError ignored;
  if (ReachRoute(routes, temporary, &copy_folder, &ignored) != 0) return mend;
  MendFromRoute(sweep, temporary, copy_folder, folder, found.name, change, &mend);
  return mend;
}
