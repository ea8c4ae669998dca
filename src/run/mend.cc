#include "run/mend.h"

#include <algorithm>

#include "platform/file_io.h"
#include "platform/in_place.h"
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

// Mends the file called name in folder from copy, found in copy_folder
// (shared: a folder others may write), when copy is the file's. Returns
// whether it was: then *mend says what was done.
bool MendFrom(const Folder& folder, const PathString& name, const Folder& copy_folder, bool shared, FoundCopy* copy,
              bool change, Mend* mend, bool by_name = true) {
  // The copy keeps as much of its file's name as fitted.
  if (copy->done || (by_name && name.compare(0, copy->own.original.size(), copy->own.original) != 0)) return false;
  if (!IsRecordedFile(folder, name, copy->own.record)) return false;
  const PathString copy_path = JoinPath(FolderPath(copy_folder), copy->name);
  auto told = [&](MendKind kind, const FileError& error) {
    mend->kind = kind;
    mend->copy = copy_path;
    mend->error = error;
    copy->done = true;
    return true;
  };
  auto ignored = [&] {
    mend->ignored.push_back(copy_path);
    copy->done = true;
    return false;
  };
  // Anything by an undo copy's name that palsort would not trust (not a
  // regular file, another owner, size, more links) it never leaves: its
  // file is not written over from it. In a folder others may write, anyone
  // could have made that name, and it is no sign of a torn file.
  const FileError untrusted{FileProblem::kUntrustedCopy};
  FileError error;
  if (copy->kind != EntryKind::kFile ||
      CheckUndoCopyNamed(copy_folder, copy->name, copy->own.record, folder, name, &error) != 0) {
    return shared ? ignored() : told(MendKind::kNotRestored, untrusted);
  }
  OwnedFile claimed;
  const Claim claim = ClaimOwnFile(copy_folder, copy->name, OwnFileKind::kUndoCopy, copy->own.process, &claimed, &error);
  if (claim == Claim::kInUse) {
    // Its maker still writes the file, or may (or another run mends it
    // just now): never met as it stands. Unless the copy is gone, its
    // write over.
    if (CheckUndoCopyNamed(copy_folder, copy->name, copy->own.record, folder, name, &error) != 0 &&
        error.problem == FileProblem::kSystem) {
      copy->done = true;
      return false;
    }
    return told(MendKind::kNotRestored, FileError{FileProblem::kOpenElsewhere});
  }
  if (claim == Claim::kFailed) {
    if (error.problem == FileProblem::kNotRegular) {
      return shared ? ignored() : told(MendKind::kNotRestored, untrusted);
    }
    return told(MendKind::kNotRestored, error);
  }
  switch (RestoreFromUndoCopy(folder, name, copy_folder, copy->name, &claimed, copy->own.record, change, &error)) {
    case Restoration::kNotItsCopy:
      return false;
    case Restoration::kUnchanged:
      // The write had not begun: the copy alone is left over, now removed
      // (or, when nothing changes, would be), and the file met as usual.
      if (!change) {
        copy->done = true;
        return false;
      }
      return told(MendKind::kCopyRemoved, FileError{});
    case Restoration::kToRestore:
      return told(MendKind::kWouldRestore, FileError{});
    case Restoration::kRestored:
      return told(MendKind::kRestored, FileError{});
    case Restoration::kFailed:
      if (shared && error.problem == FileProblem::kUntrustedCopy) return ignored();
      return told(MendKind::kNotRestored, error);
  }
  return false;
}

// Mends from the copies found in the folder of route, open as copy_folder.
bool MendFromRoute(Sweep* sweep, std::size_t route, const Folder& copy_folder, const Folder& folder,
                   const PathString& name, bool change, Mend* mend) {
  const auto waiting = sweep->copies.find(route);
  if (waiting == sweep->copies.end()) return false;
  const bool temporary = route == sweep->temporary_route;
  const bool shared = temporary || OthersMayWrite(copy_folder);
  // In the temporary folder, a copy is the file's by its identity, whatever
  // name the file is met by: there go the copies of files with other names
  // that cannot bear the mark of their write (in_place.h).
  FileStamp stamp;
  if (temporary) {
    OwnedFile file;
    FileError ignored;
    if (OpenForReading(folder, name, &file, &stamp, &ignored) != 0) return false;
  }
  bool mended = false;
  for (FoundCopy& copy : waiting->second) {
    if (temporary && (copy.own.record.volume != stamp.volume || copy.own.record.file != stamp.file)) continue;
    if (MendFrom(folder, name, copy_folder, shared, &copy, change, mend, !temporary)) {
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

// Takes the mark off the file called name in folder when mark, the mark
// it bears, names an undo copy that is gone, and nothing else of the write
// it marked is left (UnmarkIfStale): a mark that leads nowhere.
void ForgetMark(const Folder& folder, const PathString& name, const PathString& mark) {
  const std::size_t slash = mark.find_last_of(PathChar('/'));
  if (slash == PathString::npos || slash + 1 == mark.size()) return;
  const PathString copy_name = mark.substr(slash + 1);
  PathKind kind;
  Folder copy_folder;
  PathString ignored_name;
  FileError ignored;
  if (ParseOwnFileName(copy_name).kind != OwnFileKind::kUndoCopy ||
      OpenPath(mark.substr(0, std::max<std::size_t>(slash, 1)).c_str(), &kind, &copy_folder, &ignored_name,
               &ignored) != 0 ||
      kind != PathKind::kFolder) {
    return;
  }
  OwnedFile file;
  FileStamp stamp;
  PathString now;
  if (OpenForReading(folder, name, &file, &stamp, &ignored, &now) == 0 && now == mark) {
    UnmarkIfStale(file.get(), copy_folder, copy_name);
  }
}

}  // namespace

bool RemoveIfStale(const Folder& folder, const FoundFile& found) {
  const OwnFileName own = ParseOwnFileName(found.name);
  if (own.kind != OwnFileKind::kTemporary) return false;
  OwnedFile claimed;
  FileError ignored;
  return ClaimOwnFile(folder, found.name, own.kind, own.process, &claimed, &ignored) == Claim::kClaimed &&
         RemoveClaimed(folder, found.name, &claimed, &ignored) == 0;
}

Mend MendMarkedFile(const Folder& folder, const PathString& name, const PathString& mark, bool change) {
  Mend mend;
  PathKind kind;
  Folder copy_folder;
  FoundCopy copy;
  FileError error;
  // A copy gone has nothing to put back; one that cannot be looked up (a
  // folder this user may not search, a link not followed) may be there
  // still, and the file torn: it is left as it is.
  auto unreachable = [&] {
    mend.kind = MendKind::kNotRestored;
    mend.copy = mark;
    mend.error = error;
    return mend;
  };
  if (OpenPath(mark.c_str(), &kind, &copy_folder, &copy.name, &error) != 0) {
    if (NotFoundAsSuch(error).problem != FileProblem::kNotFound) return unreachable();
    if (change) ForgetMark(folder, name, mark);
    return mend;
  }
  if (kind == PathKind::kFolder) return mend;
  copy.own = ParseOwnFileName(copy.name);
  if (copy.own.kind != OwnFileKind::kUndoCopy) return mend;
  // The mark was made by one who may write the file, and so is a sign of a
  // torn file wherever its copy lies; a copy gone (removed, or never named)
  // has nothing to put back.
  if (CheckUndoCopyNamed(copy_folder, copy.name, copy.own.record, folder, name, &error) != 0 &&
      error.problem == FileProblem::kSystem) {
    return NotFoundAsSuch(error).problem == FileProblem::kNotFound ? mend : unreachable();
  }
  MendFrom(folder, name, copy_folder, false, &copy, change, &mend, false);
  return mend;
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
