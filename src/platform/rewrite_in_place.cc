// Writing a file in place, with an undo copy, once for both systems on top
// of each backend's primitives.
#include "platform/rewrite_in_place.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "platform/in_place.h"
#include "platform/reading.h"

namespace {

// Writes the bytes of copy back into target's file from its start, the
// file cut to their length and flushed, and what a write clears (set-ID
// bits, file capabilities) put back. 0, or -1 with error set.
int PutBack(InPlaceFile* target, NativeFile copy, std::vector<std::uint8_t>* buffer, FileError* error) {
  const NativeFile file = target->file.get();
  if (RewindFile(copy, error) != 0 || RewindFile(file, error) != 0 || CopyRest(copy, file, buffer, error) != 0 ||
      EndFileHere(file, error) != 0 || FlushFile(file, error) != 0) {
    return -1;
  }
  return RestoreAfterWrite(target, error);
}

}  // namespace

int RewriteInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, OwnedFile* read_file,
                   const ByteSource& source, InPlaceFailure* failure) {
  FileError* error = &failure->error;
  Landing* landing = &failure->landing;
  PathString* kept = &failure->kept;
  *landing = Landing::kOldBytes;
  // The file is opened again, for writing.
  read_file->reset();
  InPlaceFile target;
  if (OpenInPlace(folder, name, stamp, &target, error) != 0) return -1;
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(source.size, 1), kFilePiece)));

  // The old bytes first, on stable storage under a name that survives a
  // crash, before the first byte of the file changes.
  UndoCopy undo;
  if (CreateUndoCopy(folder, target, &undo, error) != 0) {
    target.file.reset();
    return -1;
  }
  const NativeFile file = target.file.get();
  const NativeFile copy = undo.file.get();
  const UndoRecord record{stamp.size, stamp.volume, stamp.file};
  if (CopyRest(file, copy, &buffer, error) != 0 || FlushFile(copy, error) != 0 ||
      NameUndoCopy(&undo, record, error) != 0) {
    RemoveUndoCopy(&undo);
    target.file.reset();
    return -1;
  }
  // The undo copy must hold the very bytes that were read: a file another
  // program wrote, or began to open, meanwhile is left to that program.
  FileStamp now, copied;
  if (StampFile(file, &now, error) != 0 || StampFile(copy, &copied, error) != 0 || now != stamp ||
      copied.size != stamp.size || !Undisturbed(target) || ReserveSpace(target, source.size, error) != 0) {
    if (error->problem == FileProblem::kNone) *error = FileError{FileProblem::kChanged};
    RemoveUndoCopy(&undo);
    target.file.reset();
    return -1;
  }

  // Now the file itself, its new bytes made from the undo copy: it keeps its
  // identity, links, owner and attributes, but for what a write clears,
  // which is put back afterwards.
  int result = RewindFile(file, error) == 0 && WriteSource(file, source, copy, &buffer, OnInterrupt::kFinish, error) == 0 &&
                       EndFileHere(file, error) == 0 && FlushFile(file, error) == 0 &&
                       RestoreAfterWrite(&target, error) == 0
                   ? 0
                   : -1;
  // Another program that wrote the file meanwhile, or resized it: neither
  // its bytes nor the old ones are then all in the file, and the old ones
  // stay in the undo copy.
  FileStamp written;
  if (result == 0 && StampFile(file, &written, error) == 0 &&
      (written.size != source.size || !Undisturbed(target))) {
    *error = FileError{FileProblem::kChanged};
    *landing = Landing::kKept;
    KeepUndoCopy(&undo);
    *kept = UndoCopyPath(undo);
    target.file.reset();
    return -1;
  }
  if (result != 0) {
    // The old bytes back; if even that fails, the undo copy stays, the only
    // whole copy of them.
    FileError restore_error;
    if (PutBack(&target, copy, &buffer, &restore_error) == 0) {
      RemoveUndoCopy(&undo);
    } else {
      *landing = Landing::kKept;
      KeepUndoCopy(&undo);
      *kept = UndoCopyPath(undo);
    }
  } else {
    RemoveUndoCopy(&undo);
  }
  FileError close_error;
  if (target.file.Close(&close_error) != 0 && result == 0) {
    *error = close_error;
    *landing = Landing::kNewBytes;
    result = -1;
  }
  return result;
}

Restoration RestoreFromUndoCopy(const Folder& folder, const PathString& name, const Folder& copy_folder,
                                const PathString& copy_name, OwnedFile* copy, const UndoRecord& record,
                                FileError* error) {
  // The file the copy records, or another one by its name.
  FileStamp stamp;
  {
    OwnedFile read;
    if (OpenForReading(folder, name, &read, &stamp, error) != 0) return Restoration::kFailed;
  }
  if (stamp.volume != record.volume || stamp.file != record.file) return Restoration::kNotItsCopy;
  // A write in place keeps the file's size: another size is another
  // program's doing since, which the old bytes would undo.
  if (stamp.size != record.size) {
    *error = FileError{FileProblem::kUntrustedCopy};
    return Restoration::kFailed;
  }
  InPlaceFile target;
  if (OpenInPlace(folder, name, stamp, &target, error) != 0 ||
      CheckFoundUndoCopy(copy->get(), record, target, error) != 0) {
    return Restoration::kFailed;
  }
  const NativeFile file = target.file.get();
  const std::size_t piece =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(stamp.size, 1), kFilePiece));
  std::vector<std::uint8_t> old_bytes(piece), bytes(piece);
  // Stopped before its first byte changed, the file holds the copy's bytes
  // already, and keeps its times.
  bool same = true;
  for (std::uint64_t at = 0; same && at < stamp.size; at += piece) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(stamp.size - at, piece));
    if (ReadAllAt(copy->get(), at, old_bytes.data(), length, error) != 0 ||
        ReadAllAt(file, at, bytes.data(), length, error) != 0) {
      return Restoration::kFailed;
    }
    same = std::memcmp(old_bytes.data(), bytes.data(), length) == 0;
  }
  FileError ignored;
  if (same) {
    target.file.reset();
    RemoveClaimed(copy_folder, copy_name, copy, &ignored);
    return Restoration::kUnchanged;
  }
  // The old bytes into the file itself, which keeps its identity and links;
  // the copy goes only once they are on stable storage.
  if (ReserveSpace(target, stamp.size, error) != 0 || PutBack(&target, copy->get(), &old_bytes, error) != 0) {
    return Restoration::kFailed;
  }
  FileStamp written;
  if (StampFile(file, &written, error) != 0) return Restoration::kFailed;
  if (written.size != stamp.size || !Undisturbed(target)) {
    *error = FileError{FileProblem::kChanged};
    return Restoration::kFailed;
  }
  if (target.file.Close(error) != 0) return Restoration::kFailed;
  // A copy that could not be removed is found again, the same as the file.
  RemoveClaimed(copy_folder, copy_name, copy, &ignored);
  return Restoration::kRestored;
}
