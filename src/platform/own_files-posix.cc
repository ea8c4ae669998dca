// Claiming palsort's own files on POSIX: the maker's process ID, and a lock
// on the open file description that the maker holds while it lives (one
// that a process of another system sharing the file system holds too,
// where the file system passes locks on).
#include "platform/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "platform/posix_internal.h"

namespace {

// Whether process may still run on this system: its ID is in use (by it,
// or by another process since), or is none this system gives.
bool MayRun(std::uint64_t process) {
  if (process == 0 || process > static_cast<std::uint64_t>(INT_MAX)) return true;
  const pid_t pid = static_cast<pid_t>(process);
  return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
}

// Takes the lock on the file open at fd, as exclusive as its opening
// allows, without waiting. 1 when taken, 0 when another holds it, -1 when
// the system or its file system has no such locks.
int Lock(int fd, bool exclusive) {
#ifdef F_OFD_SETLK
  struct flock lock = {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
#else
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 1;
#endif
  return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

void HoldForMaker(int fd) { Lock(fd, true); }

int ClaimOwnFile(const Folder& folder, const std::string& name, std::uint64_t process, OwnedFile* file,
                 FileError* error) {
  if (MayRun(process)) return 0;
  // Open to write where the user may, for the lock that excludes every
  // other; else to read, for one that still excludes the maker's.
  struct stat st;
  FileError open_error;
  bool exclusive = true;
  OwnedFile fd = OpenRegularAt(folder->fd.get(), name.c_str(), O_RDWR, &st, &open_error);
  if (!fd.is_open() && open_error.problem == FileProblem::kSystem && IsPermissionError(open_error.code)) {
    exclusive = false;
    fd = OpenRegularAt(folder->fd.get(), name.c_str(), O_RDONLY, &st, &open_error);
  }
  if (!fd.is_open()) {
    if (open_error.problem == FileProblem::kSystem && open_error.code == ENOENT) return 0;
    *error = open_error;
    return -1;
  }
  // Where there are no locks, the process ID alone tells.
  if (Lock(fd.get(), exclusive) == 0) return 0;
  *file = std::move(fd);
  return 1;
}

int RemoveClaimed(const Folder& folder, const std::string& name, OwnedFile* file, FileError* error) {
  // Removed while still held, so that no other run takes the name for a
  // file of its own meanwhile and loses it.
  struct stat held, named;
  int result = 0;
  if (fstat(file->get(), &held) == 0 && fstatat(folder->fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino && unlinkat(folder->fd.get(), name.c_str(), 0) != 0) {
    *error = SystemError("unlinkat");
    result = -1;
  }
  file->reset();
  return result;
}
