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

// How much later than the last change its undo copy witnessed a torn file
// may have changed, and still be as the stopped write left it: a change is
// witnessed just before it is made (and after), and its time may be taken
// from a finer clock than the copy's.
constexpr std::int64_t kWitnessSlack = 1000000000;  // 1 s, in nanoseconds

// Called once each piece is written into a file written in place, with its
// undo copy as old: the copy witnesses the change, and the next one.
void Witness(NativeFile, NativeFile copy, std::uint64_t, std::size_t) { WitnessWrite(copy); }

// The bytes of an undo copy, as the source of a putting back.
int CopyPiece(void*, NativeFile copy, std::uint64_t offset, std::uint8_t* buffer, std::size_t length,
              FileError* error) {
  return ReadAllAt(copy, offset, buffer, length, error);
}

// Writes the bytes of copy (size of them) back into target's file from its
// start, the file cut to their length and flushed, and what a write clears
// (set-ID bits, file capabilities) put back; the copy witnessing each
// change. 0, or -1 with error set.
int PutBack(InPlaceFile* target, NativeFile copy, std::uint64_t size, std::vector<std::uint8_t>* buffer,
            FileError* error) {
  const NativeFile file = target->file.get();
  ByteSource source;
  source.size = size;
  source.make = CopyPiece;
  source.piece = std::max<std::size_t>(buffer->size(), 1);
  WitnessWrite(copy);
  if (RewindFile(file, error) != 0 ||
      WriteSource(file, source, copy, buffer, OnInterrupt::kFinish, error, Witness) != 0 ||
      EndFileHere(file, error) != 0) {
    return -1;
  }
  WitnessWrite(copy);
  if (FlushFile(file, error) != 0) return -1;
  WitnessWrite(copy);
  const int result = RestoreAfterWrite(target, error);
  WitnessWrite(copy);
  return result;
}

// Saves the old bytes of target (the file of stamp, open in folder) in a
// new undo copy (*undo; beside the file when beside, see CreateUndoCopy),
// flushed and named for a later run, and makes room for new bytes of size:
// the undo copy must hold the very bytes that were read, and a file another
// program wrote, or began to open, meanwhile is left to that program. With
// mark, the file is marked as soon as its copy is made, named as it will be
// once whole (MarkInPlace), so that a run that meets it by another name
// finds the copy whenever there is one, and a file that cannot bear the
// mark is not written (*marked says whether it was marked). 0, or -1 with
// error set, the undo copy gone, then the mark taken off, and target
// closed.
int SaveOldBytes(const Folder& folder, const FileStamp& stamp, std::uint64_t size, bool beside, bool mark,
                 InPlaceFile* target, std::vector<std::uint8_t>* buffer, UndoCopy* undo, bool* marked,
                 FileError* error) {
  *marked = false;
  if (CreateUndoCopy(folder, *target, beside, undo, error) != 0) {
    target->file.reset();
    return -1;
  }
  const NativeFile file = target->file.get();
  const NativeFile copy = undo->file.get();
  const UndoRecord record{stamp.size, stamp.volume, stamp.file};
  // The mark moves the file's change time: the file is checked to be the
  // one read before it, and to be as marked after.
  FileStamp now, copied, expected = stamp;
  const bool marked_as_read = !mark || (StampFile(file, &now, error) == 0 && now == stamp &&
                                        (*marked = MarkInPlace(*target, *undo, record, error) == 0) &&
                                        StampFile(file, &expected, error) == 0);
  if (!marked_as_read || CopyRest(file, copy, buffer, error) != 0 || FlushFile(copy, error) != 0 ||
      NameUndoCopy(undo, record, error) != 0 || StampFile(file, &now, error) != 0 ||
      StampFile(copy, &copied, error) != 0 || now != expected || copied.size != stamp.size || !Undisturbed(*target) ||
      ReserveSpace(*target, size, error) != 0) {
    if (error->problem == FileProblem::kNone) *error = FileError{FileProblem::kChanged};
    RemoveUndoCopy(undo);
    if (*marked) UnmarkInPlace(file);
    target->file.reset();
    return -1;
  }
  return 0;
}

// Writes the new bytes of source over target from the undo copy open at
// copy, each step witnessed by the copy, flushes them and puts back what
// the write cleared. 0, or -1 with error set.
int WriteNewBytes(InPlaceFile* target, NativeFile copy, const ByteSource& source, std::vector<std::uint8_t>* buffer,
                  FileError* error) {
  const NativeFile file = target->file.get();
  WitnessWrite(copy);
  int result = RewindFile(file, error) == 0 &&
                       WriteSource(file, source, copy, buffer, OnInterrupt::kFinish, error, Witness) == 0 &&
                       EndFileHere(file, error) == 0
                   ? 0
                   : -1;
  WitnessWrite(copy);
  if (result == 0 && FlushFile(file, error) != 0) result = -1;
  WitnessWrite(copy);
  if (result == 0 && RestoreAfterWrite(target, error) != 0) result = -1;
  WitnessWrite(copy);
  return result;
}

// Takes the mark off the file called name in folder when it names the
// undo copy called copy_name, which is gone (the unique part of its name
// tells it from every other; the folder the mark names it in is the one
// its maker knew it by).
void UnmarkNaming(const Folder& folder, const PathString& name, const PathString& copy_name) {
  OwnedFile file;
  FileStamp stamp;
  PathString mark;
  FileError ignored;
  if (OpenForReading(folder, name, &file, &stamp, &ignored, &mark) == 0 && mark.size() > copy_name.size() &&
      mark.compare(mark.size() - copy_name.size(), copy_name.size(), copy_name) == 0 &&
      mark[mark.size() - copy_name.size() - 1] == PathChar('/')) {
    UnmarkInPlace(file.get());
  }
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
  // A file with other names is marked while it is written, so that a run
  // that meets it by any of them finds its copy; where it cannot be, the
  // copy goes to the temporary folder, where every run looks. The mark is
  // there for as long as the copy has its name: made before the copy is
  // named, and taken off only once the copy is gone.
  UndoCopy undo;
  const bool markable = CanMark(target);
  bool marked = false;
  if (SaveOldBytes(folder, stamp, source.size, markable || target.links <= 1, markable && target.links > 1, &target,
                   &buffer, &undo, &marked, error) != 0) {
    return -1;
  }
  const NativeFile file = target.file.get();
  const NativeFile copy = undo.file.get();

  // Now the file itself, its new bytes made from the undo copy: it keeps its
  // identity, links, owner and attributes, but for what a write clears,
  // which is put back afterwards. Each change to the file is witnessed by
  // the copy, just before it is made and after, so that a later run tells
  // the file as this write leaves it from the file changed since.
  int result = WriteNewBytes(&target, copy, source, &buffer, error);
  // Another program that wrote the file meanwhile, or resized it: neither
  // its bytes nor the old ones are then all in the file, and the old ones
  // stay in the undo copy.
  FileStamp written;
  if (result == 0 && StampFile(file, &written, error) == 0 &&
      (written.size != source.size || !Undisturbed(target))) {
    *error = FileError{FileProblem::kChanged};
    *landing = Landing::kKept;
    KeepUndoCopy(&undo);
    if (marked) UnmarkInPlace(file);
    *kept = UndoCopyPath(undo);
    target.file.reset();
    return -1;
  }
  if (result != 0) {
    // The old bytes back; if even that fails, the undo copy stays, the only
    // whole copy of them.
    FileError restore_error;
    if (PutBack(&target, copy, stamp.size, &buffer, &restore_error) == 0) {
      RemoveUndoCopy(&undo);
      if (marked) UnmarkInPlace(file);
    } else {
      *landing = Landing::kKept;
      KeepUndoCopy(&undo);
      *kept = UndoCopyPath(undo);
    }
  } else {
    RemoveUndoCopy(&undo);
    if (marked) UnmarkInPlace(file);
  }
  FileError close_error;
  if (target.file.Close(&close_error) != 0 && result == 0) {
    *error = close_error;
    *landing = Landing::kNewBytes;
    result = -1;
  }
  return result;
}

Restoration JudgeUndoCopy(const Folder& folder, const PathString& name, NativeFile copy, const UndoRecord& record,
                          FileStamp* stamp, FileError* error) {
  // The file the copy records, or another one by its name.
  OwnedFile read;
  if (OpenForReading(folder, name, &read, stamp, error) != 0) return Restoration::kFailed;
  if (stamp->volume != record.volume || stamp->file != record.file) return Restoration::kNotItsCopy;
  if (CheckFoundUndoCopy(copy, record, read.get(), error) != 0) {
    *error = FileError{FileProblem::kUntrustedCopy};
    return Restoration::kFailed;
  }
  const std::size_t piece =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(stamp->size, 1), kFilePiece));
  std::vector<std::uint8_t> old_bytes(piece), bytes(piece);
  // Stopped before its first byte changed, the file holds the copy's bytes
  // already. A file of another size than the copy's was changed: a PNG
  // written in place takes its new length as it is written, so its size
  // alone tells nothing of who changed it; the witness below does.
  bool same = stamp->size == record.size;
  for (std::uint64_t at = 0; same && at < stamp->size; at += piece) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(stamp->size - at, piece));
    if (ReadAllAt(copy, at, old_bytes.data(), length, error) != 0 ||
        ReadAllAt(read.get(), at, bytes.data(), length, error) != 0) {
      return Restoration::kFailed;
    }
    same = std::memcmp(old_bytes.data(), bytes.data(), length) == 0;
  }
  if (same) return Restoration::kUnchanged;
  // The stopped write had the copy witness each change it made to the
  // file: a file changed after the last one holds what another program
  // wrote since, which the old bytes would undo.
  FileStamp copied;
  if (StampFile(copy, &copied, error) != 0) return Restoration::kFailed;
  if (stamp->changed - copied.changed > kWitnessSlack) {
    *error = FileError{FileProblem::kChanged};
    return Restoration::kFailed;
  }
  return Restoration::kToRestore;
}

Restoration RestoreFromUndoCopy(const Folder& folder, const PathString& name, const Folder& copy_folder,
                                const PathString& copy_name, OwnedFile* copy, const UndoRecord& record, bool change,
                                FileError* error) {
  FileStamp stamp;
  const Restoration judged = JudgeUndoCopy(folder, name, copy->get(), record, &stamp, error);
  FileError ignored;
  if (!change || judged == Restoration::kNotItsCopy || judged == Restoration::kFailed) return judged;
  if (judged == Restoration::kUnchanged) {
    // Stopped after it marked the file and named the copy, but before the
    // file's first byte changed: the mark goes with the copy.
    if (RemoveClaimed(copy_folder, copy_name, copy, &ignored) == 0) UnmarkNaming(folder, name, copy_name);
    return judged;
  }
  // Opened to write only while it is the version judged.
  InPlaceFile target;
  if (OpenInPlace(folder, name, stamp, &target, error) != 0) return Restoration::kFailed;
  const NativeFile file = target.file.get();
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(record.size, 1), kFilePiece)));
  // The old bytes into the file itself, which keeps its identity and links,
  // at the length they had; the copy goes only once they are on stable
  // storage.
  if (ReserveSpace(target, record.size, error) != 0 || PutBack(&target, copy->get(), record.size, &buffer, error) != 0) {
    return Restoration::kFailed;
  }
  FileStamp written;
  if (StampFile(file, &written, error) != 0) return Restoration::kFailed;
  if (written.size != record.size || !Undisturbed(target)) {
    *error = FileError{FileProblem::kChanged};
    return Restoration::kFailed;
  }
  // A copy that could not be removed is found again, the same as the file:
  // by its mark too, which goes only once the copy has.
  if (RemoveClaimed(copy_folder, copy_name, copy, &ignored) == 0) UnmarkInPlace(file);
  if (target.file.Close(error) != 0) return Restoration::kFailed;
  return Restoration::kRestored;
}
