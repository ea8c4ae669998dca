// Claiming palsort's own files on POSIX: a lock on the open file
// description that the maker holds while it lives (one that a process of
// another system sharing the file system holds too, where the file system
// passes locks on) tells; the maker's process ID only rules a maker out
// where no lock can tell.
#include "platform/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "platform/posix_internal.h"

namespace {

// Whether the file system of fd is shared over a network, where a maker
// on another system may hold a lock this one is not told of.
bool OnNetwork(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517b:      // SMB
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
    case 0x00c36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414f:  // AFS
    case 0x73757245:  // Coda
    case 0x0bd00bd0:  // Lustre
    case 0x01161970:  // GFS2
    case 0x7461636f:  // OCFS2
    case 0x65735546:  // FUSE (sshfs and the like)
      return true;
    default:
      return false;
  }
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

bool ProcessMayRun(std::uint64_t process) {
  if (process == 0 || process > static_cast<std::uint64_t>(INT_MAX)) return true;
  static const pid_t self = getpid();
  const pid_t pid = static_cast<pid_t>(process);
  // EPERM: another user's process has that ID, which is as alive as any.
  return pid == self || kill(pid, 0) == 0 || errno != ESRCH;
}

Claim ClaimOwnFile(const Folder& folder, const std::string& name, OwnFileKind kind, std::uint64_t process,
                   OwnedFile* file, FileError* error) {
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
    if (open_error.problem == FileProblem::kSystem && open_error.code == ENOENT) return Claim::kInUse;
    *error = open_error;
    return Claim::kFailed;
  }
  // The maker holds an undo copy's lock from its making to its end: a lock
  // held tells it runs (or another run claims the copy), and a lock taken
  // rules out every maker of this system, whatever process has its ID
  // now; one of another system, where the file system may not pass locks
  // on, and every maker where there are no locks, only its process ID can
  // rule out. A temporary file its maker lets go of for a moment before it
  // renames it: its process ID keeps it meanwhile.
  const int locked = Lock(fd.get(), exclusive);
  if (locked == 0) return Claim::kInUse;
  if (ProcessMayRun(process) && (kind != OwnFileKind::kUndoCopy || locked < 0 || OnNetwork(fd.get()))) {
    return Claim::kInUse;
  }
  *file = std::move(fd);
  return Claim::kClaimed;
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
