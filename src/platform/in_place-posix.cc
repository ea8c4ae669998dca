// Writing in place on POSIX: a write lease keeps other programs out where
// the system grants one; set-ID bits and capabilities are put back.
#include "platform/in_place.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/staged_rewrite.h"
#include "platform/posix_internal.h"

namespace {

// The longest name a file may have on the usual file systems, in bytes:
// an undo copy's name holds as much of its file's name as fits.
constexpr std::size_t kNameLimit = 255;

// Renames from to to in the folder at dir, unless to exists.
int RenameNew(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // Where the file system cannot refuse to replace, the unique part of
  // the name, which no other file has, serves.
  return renameat(dir, from.c_str(), dir, to.c_str());
}

std::int64_t SteadyMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long the system lets a lease holder keep a file from another program
// that wants it (/proc/sys/fs/lease-break-time, in seconds).
std::int64_t LeaseBreakMilliseconds() {
  static const std::int64_t milliseconds = [] {
    long seconds = 45;
    const OwnedFile file(open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC));
    char text[32];
    const ssize_t got = file.is_open() ? read(file.get(), text, sizeof text - 1) : -1;
    if (got > 0) {
      text[got] = '\0';
      char* end = nullptr;
      const long number = strtol(text, &end, 10);
      if (end != text) seconds = number;
    }
    return static_cast<std::int64_t>(seconds > 0 ? seconds : 0) * 1000;
  }();
  return milliseconds;
}

// Waits until everything written to fd is on stable storage.
int Flush(int fd, FileError* error) {
  if (fsync(fd) == 0) return 0;
  *error = SystemError("fsync");
  return -1;
}

}  // namespace

int OpenInPlace(const Folder& folder, const std::string& name, const FileStamp& stamp,
                InPlaceFile* target, FileError* error) {
  // Opened to read first: an append-only or immutable file, protected on
  // purpose, cannot be opened to write.
  struct stat st;
  OwnedFile fd = OpenRegularAt(folder->fd.get(), name.c_str(), O_RDONLY, &st, error);
  if (fd.is_open() && IsLockedInode(fd.get())) {
    fd.reset();
    *error = Problem(FileProblem::kReadOnly);
    return -1;
  }
  fd.reset();
  if (StatWritable(*folder, name, stamp, &st, error) != 0) return -1;
  fd = OpenRegularAt(folder->fd.get(), name.c_str(), O_RDWR, &st, error);
  if (!fd.is_open()) return -1;
  if (StampOf(st) != stamp) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  if (CheckFoundLinks(*folder, st, error) != 0) return -1;
  if (ReadAttributes(fd.get(), &target->attributes) != 0) {
    *error = SystemError("flistxattr");
    return -1;
  }
  // A write clears set-ID bits and file capabilities unless the writer
  // may set them; where the user could not put them back, the file is
  // left alone rather than lose them.
  if (!MayKeepAfterWrite(st, target->attributes)) {
    *error = Problem(FileProblem::kWouldLose);
    return -1;
  }
#ifdef F_SETLEASE
  // A write lease makes another program's open or truncation of the file
  // wait until palsort closes it (or, past the system's patience, breaks
  // the lease, which Undisturbed then tells). Only the owner or root may
  // take one (EACCES, EPERM: the file is written unguarded, as where the
  // system has no leases), and only while no other program has the file
  // open (EAGAIN, or EBUSY): writing under that program would lose what it
  // writes meanwhile, or show it a picture half rewritten, so the file is
  // left to it.
  target->guarded = fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0;
  if (!target->guarded && (errno == EAGAIN || errno == EBUSY)) {
    *error = Problem(FileProblem::kOpenElsewhere);
    return -1;
  }
  target->guarded_at = SteadyMilliseconds();
#endif
  target->file = std::move(fd);
  target->path = name;
  target->size = stamp.size;
  target->mode = st.st_mode & 07777;
  target->links = static_cast<std::uint64_t>(st.st_nlink);
  return 0;
}

bool Undisturbed(const InPlaceFile& target) {
#ifdef F_GETLEASE
  if (!target.guarded) return true;
  // A reader that came meanwhile changes nothing. A writer waits in its
  // open until palsort lets go of the file, or until the system's patience
  // with the lease has run out: before that, it cannot have touched it.
  const int lease = fcntl(target.file.get(), F_GETLEASE);
  if (lease == F_WRLCK || lease == F_RDLCK) return true;
  return SteadyMilliseconds() - target.guarded_at < LeaseBreakMilliseconds() - 1000;
#else
  (void)target;
  return true;
#endif
}

int OpenTemporaryFolder(Folder* folder, FileError* error) {
  const char* tmp = getenv("TMPDIR");
  const std::string path = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  OwnedFile fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) {
    *error = SystemError("open");
    return -1;
  }
  return MakeFolder(std::move(fd), path, folder, error);
}

int CreateUndoCopy(const Folder& folder, const InPlaceFile& target, bool beside, UndoCopy* undo, FileError* error) {
  // Beside the file if its folder may be written, else in the user's
  // temporary folder.
  undo->folder = folder;
  undo->beside = true;
  if (!beside || folder->locked || faccessat(folder->fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (OpenTemporaryFolder(&undo->folder, error) != 0) return -1;
    undo->beside = false;
  }
  if (CheckRoom(undo->folder->fd.get(), target.size, error) != 0) return -1;
  undo->file_name = target.path;
  undo->file = CreateUniqueAt(undo->folder->fd.get(), ".palsort-", "", &undo->name, error);
  if (!undo->file.is_open()) return -1;
  // Root's copy of another user's file goes to that user before it holds a
  // byte: a copy of root's with another user's bytes, linked away from a
  // folder that user may write, could otherwise pass for an undo copy of
  // one of root's own files.
  struct stat st;
  if (geteuid() == 0 && (fstat(target.file.get(), &st) != 0 || fchown(undo->file.get(), st.st_uid, st.st_gid) != 0)) {
    *error = SystemError("fchown");
    RemoveUndoCopy(undo);
    return -1;
  }
  return 0;
}

namespace {

// The name the undo copy takes once named with record (NameUndoCopy).
std::string NamedCopy(const UndoCopy& undo, const UndoRecord& record) {
  return UndoCopyName(undo.name, record, undo.file_name, undo.beside, kNameLimit);
}

// Whether no file at all is called name in the folder at dir.
bool Gone(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

int NameUndoCopy(UndoCopy* undo, const UndoRecord& record, FileError* error) {
  const std::string name = NamedCopy(*undo, record);
  if (RenameNew(undo->folder->fd.get(), undo->name, name) != 0) {
    *error = SystemError("renameat2");
    return -1;
  }
  undo->name = name;
  return FlushFolder(undo->folder, error);
}

bool CanMark(const InPlaceFile& target) {
  return fgetxattr(target.file.get(), kInPlaceMark, nullptr, 0) >= 0 || errno == ENODATA;
}

namespace {

// The path of the folder known by path, whole: one relative to the working
// folder is looked up from there by a later run, which may well start in
// another. 0, or -1 with error set.
int WholeFolderPath(const std::string& path, std::string* whole, FileError* error) {
  if (!path.empty() && path[0] == '/') {
    *whole = path;
    return 0;
  }
  std::string here(256, '\0');
  while (getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) {
      *error = SystemError("getcwd");
      return -1;
    }
    here.resize(here.size() * 2);
  }
  here.resize(std::char_traits<char>::length(here.c_str()));
  *whole = path.empty() || path == "." ? here : JoinPath(here, path);
  return 0;
}

}  // namespace

int MarkInPlace(const InPlaceFile& target, const UndoCopy& undo, const UndoRecord& record, FileError* error) {
  std::string folder;
  if (WholeFolderPath(undo.folder->path, &folder, error) != 0) return -1;
  const std::string path = JoinPath(folder, NamedCopy(undo, record));
  if (fsetxattr(target.file.get(), kInPlaceMark, path.data(), path.size(), 0) == 0) return 0;
  *error = SystemError("fsetxattr");
  return -1;
}

void UnmarkInPlace(NativeFile file) { fremovexattr(file, kInPlaceMark); }

void UnmarkIfStale(NativeFile file, const Folder& copy_folder, const std::string& copy_name) {
  // The temporary file first: a copy named after that look was named
  // before the second, so that a copy gone then too was removed, and its
  // maker takes the mark off, or has, itself.
  const std::string temporary = UndoTemporaryName(copy_name);
  if (temporary != copy_name && Gone(copy_folder->fd.get(), temporary) && Gone(copy_folder->fd.get(), copy_name)) {
    UnmarkInPlace(file);
  }
}

void RemoveUndoCopy(UndoCopy* undo) {
  // Removed while still held, as no other run may take it meanwhile.
  unlinkat(undo->folder->fd.get(), undo->name.c_str(), 0);
  undo->file.reset();
}

std::string UndoCopyPath(const UndoCopy& undo) { return JoinPath(undo.folder->path, undo.name); }

void KeepUndoCopy(UndoCopy* undo) {
  const std::string kept = KeptCopyName(undo->name);
  if (kept != undo->name && RenameNew(undo->folder->fd.get(), undo->name, kept) == 0) {
    undo->name = kept;
    FileError ignored;
    FlushFolder(undo->folder, &ignored);
  }
  undo->file.reset();
}

namespace {

// Whether copied, the status of an undo copy found, is one palsort made for
// the file of file, record naming it: its maker's, and palsort ran as the
// file's owner or as this user: a copy of anyone else's could put any bytes
// into the file. Root's copies belong to their file's owner
// (CreateUndoCopy), so root trusts no other.
bool TrustedCopy(const struct stat& copied, const struct stat& file, const UndoRecord& record) {
  static const uid_t user = geteuid();
  return S_ISREG(copied.st_mode) && copied.st_nlink == 1 && static_cast<std::uint64_t>(copied.st_size) == record.size &&
         (copied.st_uid == file.st_uid || (user != 0 && copied.st_uid == user));
}

}  // namespace

int CheckFoundUndoCopy(NativeFile copy, const UndoRecord& record, NativeFile of, FileError* error) {
  struct stat copied, file;
  if (fstat(copy, &copied) != 0 || fstat(of, &file) != 0) {
    *error = SystemError("fstat");
    return -1;
  }
  if (!TrustedCopy(copied, file, record)) {
    *error = Problem(FileProblem::kUntrustedCopy);
    return -1;
  }
  return 0;
}

int CheckUndoCopyNamed(const Folder& copy_folder, const std::string& copy_name, const UndoRecord& record,
                       const Folder& folder, const std::string& name, FileError* error) {
  struct stat copied, file;
  if (fstatat(copy_folder->fd.get(), copy_name.c_str(), &copied, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(folder->fd.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = SystemError("fstatat");
    return -1;
  }
  if (!TrustedCopy(copied, file, record)) {
    *error = Problem(FileProblem::kUntrustedCopy);
    return -1;
  }
  return 0;
}

void WitnessWrite(NativeFile copy) { futimens(copy, nullptr); }

int ReserveSpace(const InPlaceFile& target, std::uint64_t size, FileError* error) {
  // A sparse file's holes take blocks once written: the file system must
  // have room for them, or the write fails halfway and so may the putting
  // back. Asked, not reserved (reserving would leave blocks taken should it
  // fail), so that nothing about the file changes before its write.
  struct stat st;
  if (fstat(target.file.get(), &st) != 0) return 0;
  const std::uint64_t held = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return size <= held ? 0 : CheckRoom(target.file.get(), size - held, error);
}

int RestoreAfterWrite(InPlaceFile* target, FileError* error) {
  if (CopyAttributes(target->attributes, target->file.get()) != 0) {
    *error = SystemError("fsetxattr");
    return -1;
  }
  // A write by someone other than root clears the set-ID bits; the owner
  // may set them again (OpenInPlace made sure of that).
  struct stat after;
  if (fstat(target->file.get(), &after) == 0 && (after.st_mode & 07777) != target->mode && after.st_uid == geteuid()) {
    fchmod(target->file.get(), target->mode);
  }
  if (fstat(target->file.get(), &after) != 0 || (after.st_mode & 07777) != target->mode) {
    *error = SystemErrorWithCode("fchmod", EPERM);
    return -1;
  }
  return 0;
}

int FlushFile(NativeFile file, FileError* error) { return Flush(file, error); }

int EndFileHere(NativeFile file, FileError* error) {
  const off_t at = lseek(file, 0, SEEK_CUR);
  if (at >= 0 && ftruncate(file, at) == 0) return 0;
  *error = SystemError(at < 0 ? "lseek" : "ftruncate");
  return -1;
}
