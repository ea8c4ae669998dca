#include "run/mend.h"

#include <algorithm>
#include <utility>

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

// Removes from folder, whose listing is entries, every temporary file of
// palsort's whose maker is gone.
void RemoveStale(const Folder& folder, const std::vector<FolderEntry>& entries, std::vector<Mend>* mends) {
  for (const FolderEntry& entry : entries) {
    if (entry.kind != EntryKind::kFile) continue;
    const OwnFileName own = ParseOwnFileName(entry.name);
    if (own.kind != OwnFileKind::kTemporary) continue;
    OwnedFile claimed;
    FileError ignored;
    if (ClaimOwnFile(folder, entry.name, own.process, &claimed, &ignored) == 1 &&
        RemoveClaimed(folder, entry.name, &claimed, &ignored) == 0) {
      mends->push_back(Mend{MendKind::kRemoved, JoinPath(FolderPath(folder), entry.name), {}, {}});
    }
  }
}

// The undo copies among entries.
std::vector<FoundCopy> UndoCopies(const std::vector<FolderEntry>& entries) {
  std::vector<FoundCopy> copies;
  for (const FolderEntry& entry : entries) {
    OwnFileName own = ParseOwnFileName(entry.name);
    if (own.kind == OwnFileKind::kUndoCopy) copies.push_back(FoundCopy{entry.name, entry.kind, std::move(own)});
  }
  return copies;
}

// Mends the file called name in folder (shown as shown) from copy, found in
// copy_folder, when copy is the file's. Returns whether it was: then what
// was done is added to mends, and *leave says whether the file must be
// left as it is.
bool MendFrom(const Folder& folder, const PathString& name, const PathString& shown, const Folder& copy_folder,
              FoundCopy* copy, bool change, std::vector<Mend>* mends, bool* leave) {
  // The copy keeps as much of its file's name as fitted.
  if (copy->done || name.compare(0, copy->own.original.size(), copy->own.original) != 0) return false;
  const PathString copy_path = JoinPath(FolderPath(copy_folder), copy->name);
  auto left = [&](MendKind kind, const FileError& error) {
    mends->push_back(Mend{kind, shown, copy_path, error});
    copy->done = true;
    *leave = true;
    return true;
  };
  // Anything but a regular file by an undo copy's name, palsort never
  // leaves: its file is not written over from it.
  if (copy->kind != EntryKind::kFile) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    return left(MendKind::kNotRestored, FileError{FileProblem::kUntrustedCopy});
  }
  OwnedFile claimed;
  FileError error;
  const int claim = ClaimOwnFile(copy_folder, copy->name, copy->own.process, &claimed, &error);
  // Its maker still writes the file (or another run mends it just now):
  // the file is met as it is.
  if (claim == 0) {
    copy->done = true;
    return false;
  }
  if (claim < 0) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    if (error.problem == FileProblem::kNotRegular) error = FileError{FileProblem::kUntrustedCopy};
    return left(MendKind::kNotRestored, error);
  }
  if (!change) {
    if (!IsRecordedFile(folder, name, copy->own.record)) return false;
    return left(MendKind::kWouldRestore, FileError{});
  }
  switch (RestoreFromUndoCopy(folder, name, copy_folder, copy->name, &claimed, copy->own.record, &error)) {
    case Restoration::kNotItsCopy:
      return false;
    case Restoration::kUnchanged:
      mends->push_back(Mend{MendKind::kRemoved, copy_path, {}, {}});
      break;
    case Restoration::kRestored:
      mends->push_back(Mend{MendKind::kRestored, shown, copy_path, {}});
      break;
    case Restoration::kFailed:
      return left(MendKind::kNotRestored, error);
  }
  copy->done = true;
  return true;
}

// Lists the user's temporary folder for undo copies, once in a run, and
// keeps it only while some wait there. Undo copies that were still being
// made there when their run stopped are removed, when change allows.
void ListTemporary(MendState* state, bool change, std::vector<Mend>* mends) {
  if (state->temporary_listed) return;
  state->temporary_listed = true;
  Folder folder;
  std::vector<FolderEntry> entries;
  FileError ignored;
  if (OpenTemporaryFolder(&folder, &ignored) != 0) return;
  ListFolder(folder, &entries, &ignored);
  if (change) RemoveStale(folder, entries, mends);
  state->elsewhere = UndoCopies(entries);
  if (!state->elsewhere.empty()) state->temporary = std::move(folder);
}

// Mends the file called name in folder from the first undo copy of it,
// among beside (found in folder) and those in the temporary folder.
void MendFile(MendState* state, const Folder& folder, const PathString& name, const PathString& shown,
              std::vector<FoundCopy>* beside, bool change, std::vector<Mend>* mends, bool* leave) {
  for (FoundCopy& copy : *beside) {
    if (MendFrom(folder, name, shown, folder, &copy, change, mends, leave)) return;
  }
  for (FoundCopy& copy : state->elsewhere) {
    if (MendFrom(folder, name, shown, state->temporary, &copy, change, mends, leave)) return;
  }
}

// Lets go of the temporary folder once no undo copy waits there.
void ReleaseTemporary(MendState* state) {
  if (std::all_of(state->elsewhere.begin(), state->elsewhere.end(), [](const FoundCopy& copy) { return copy.done; })) {
    state->elsewhere.clear();
    state->temporary.reset();
  }
}

}  // namespace

std::vector<Mend> MendFolder(MendState* state, const Folder& folder, std::vector<FolderEntry>* entries,
                             bool (*met)(const PathString& name), bool change) {
  std::vector<Mend> mends;
  if (change) RemoveStale(folder, *entries, &mends);
  std::vector<FoundCopy> beside = UndoCopies(*entries);
  ListTemporary(state, change, &mends);
  if (beside.empty() && state->elsewhere.empty()) return mends;
  std::vector<PathString> leave;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind != EntryKind::kFile || IsOwnTemporaryName(entry.name) || !met(entry.name)) continue;
    bool left = false;
    MendFile(state, folder, entry.name, JoinPath(FolderPath(folder), entry.name), &beside, change, &mends, &left);
    if (left) leave.push_back(entry.name);
  }
  if (!leave.empty()) {
    entries->erase(std::remove_if(entries->begin(), entries->end(),
                                  [&](const FolderEntry& entry) {
                                    return entry.kind == EntryKind::kFile &&
                                           std::find(leave.begin(), leave.end(), entry.name) != leave.end();
                                  }),
                   entries->end());
  }
  ReleaseTemporary(state);
  return mends;
}

std::vector<Mend> MendNamedFile(MendState* state, const Folder& folder, const PathString& name,
                                const PathString& shown, bool change, bool* leave) {
  std::vector<Mend> mends;
  *leave = false;
  const PathString& key = FolderPath(folder);
  if (state->listed.insert(key).second) {
    std::vector<FolderEntry> entries;
    FileError ignored;
    ListFolder(folder, &entries, &ignored);
    if (change) RemoveStale(folder, entries, &mends);
    std::vector<FoundCopy> copies = UndoCopies(entries);
    if (!copies.empty()) state->beside[key] = std::move(copies);
  }
  ListTemporary(state, change, &mends);
  auto waiting = state->beside.find(key);
  std::vector<FoundCopy> none;
  MendFile(state, folder, name, shown, waiting != state->beside.end() ? &waiting->second : &none, change, &mends,
           leave);
  ReleaseTemporary(state);
  return mends;
}
