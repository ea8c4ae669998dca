// Reading on POSIX: regular files only, opened through their folder with
// no link followed.
#include "platform/reading.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>

#include <cstdint>
#include <string>

#include "platform/posix_internal.h"

namespace {

std::int64_t ModifiedNanoseconds(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.file = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = ModifiedNanoseconds(st);
  // A change of mode, owner, links or attributes moves this one.
  stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

OwnedFile OpenRegularAt(int dirfd, const char* name, int flags, struct stat* st, FileError* error) {
  const OwnedFile path_fd(openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!path_fd.is_open()) {
    *error = SystemError("openat");
    return OwnedFile();
  }
  if (fstat(path_fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    *error = S_ISREG(st->st_mode) ? SystemError("fstat") : Problem(FileProblem::kNotRegular);
    return OwnedFile();
  }
  // The file the lookup found, opened through its descriptor's entry in
  // /proc; without /proc, by its name again, and checked to be the same.
  const std::string self = "/proc/self/fd/" + std::to_string(path_fd.get());
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  auto reopen = [&](int extra) {
    int fd = open(self.c_str(), (flags | extra) & ~O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = openat(dirfd, name, flags | extra);
    return fd;
  };
  // O_NOATIME where the system allows it (the owner, or root): a file left
  // alone is left time for time, access time included.
  OwnedFile fd((flags & O_ACCMODE) == O_RDONLY ? reopen(O_NOATIME) : -1);
  if (!fd.is_open()) fd.reset(reopen(0));
  if (!fd.is_open()) {
    *error = SystemError("open");
    return OwnedFile();
  }
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st->st_dev ||
      opened.st_ino != st->st_ino) {
    *error = Problem(FileProblem::kChanged);
    return OwnedFile();
  }
  // O_NONBLOCK only guarded the open: reads and writes of a regular file
  // do not heed it.
  *st = opened;
  return fd;
}

void AdviseLargeBuffer(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole large pages inside the buffer can be advised.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (begin + size) & ~(kLargePage - 1);
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

int CheckFoundLinks(const FolderRecord& folder, const struct stat& st, FileError* error) {
  // Root passes every permission check: the file's owner and the folder's
  // tell whether the file belongs where it was found. A link of the
  // folder owner's own file, in a folder no one else may write, is that
  // user's doing, harmless to follow; in a folder others may write (a
  // shared one such as /tmp), any of them may have linked it there.
  static const bool root = geteuid() == 0;
  const bool others_write = (folder.mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!root || !folder.swept || st.st_nlink <= 1 || (st.st_uid == folder.owner && !others_write)) return 0;
  *error = Problem(FileProblem::kForeignHardLink);
  return -1;
}

OwnedFile OpenRegularIn(const FolderRecord& folder, const char* name, int flags, struct stat* st, FileError* error) {
  // Only the folder's owner, and root, may put a name in a folder whose
  // group and others may not write it (an ACL's entries are held by the
  // group bits, its mask): when the owner is this user or root, no one else
  // can have put a FIFO or a device in a file's place there, and the file
  // is opened at once.
  static const uid_t user = geteuid();
  const bool only_trusted = (folder.mode & (S_IWGRP | S_IWOTH)) == 0 && (folder.owner == user || folder.owner == 0);
  if (!only_trusted) return OpenRegularAt(folder.fd.get(), name, flags, st, error);
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
  // O_NOATIME where the system allows it (the owner, or root).
  OwnedFile fd((flags & O_ACCMODE) == O_RDONLY ? openat(folder.fd.get(), name, flags | O_NOATIME) : -1);
  if (!fd.is_open() && ((flags & O_ACCMODE) != O_RDONLY || errno == EPERM)) fd.reset(openat(folder.fd.get(), name, flags));
  if (!fd.is_open()) {
    // A link (not followed), a folder or a socket in the file's place.
    const bool not_regular = errno == ELOOP || errno == EISDIR || errno == ENXIO;
    *error = not_regular ? Problem(FileProblem::kNotRegular) : SystemError("openat");
    return OwnedFile();
  }
  if (fstat(fd.get(), st) != 0) {
    *error = SystemError("fstat");
    return OwnedFile();
  }
  if (!S_ISREG(st->st_mode)) {
    *error = Problem(FileProblem::kNotRegular);
    return OwnedFile();
  }
  return fd;
}

int OpenForReading(const Folder& folder, const std::string& name, OwnedFile* file, FileStamp* stamp,
                   FileError* error, std::string* mark) {
  struct stat st;
  OwnedFile fd = OpenRegularIn(*folder, name.c_str(), O_RDONLY, &st, error);
  if (!fd.is_open()) return -1;
  if (CheckFoundLinks(*folder, st, error) != 0) return -1;
  // Only a file with other names may be met away from its undo copy.
  if (mark != nullptr && st.st_nlink > 1) {
    // A whole path, which may be longer than PATH_MAX: asked for again at
    // the length it has, should it not fit.
    char path[PATH_MAX];
    ssize_t got = fgetxattr(fd.get(), kInPlaceMark, path, sizeof path);
    mark->assign(path, got > 0 ? static_cast<std::size_t>(got) : 0);
    for (int tries = 0; got < 0 && errno == ERANGE && tries < 3; ++tries) {
      got = fgetxattr(fd.get(), kInPlaceMark, nullptr, 0);
      if (got <= 0) break;
      mark->resize(static_cast<std::size_t>(got));
      got = fgetxattr(fd.get(), kInPlaceMark, mark->data(), mark->size());
      mark->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
  }
  *stamp = StampOf(st);
  *file = std::move(fd);
  return 0;
}

long long ReadSome(NativeFile file, std::uint8_t* data, std::size_t size, FileError* error) {
  for (;;) {
    const ssize_t got = read(file, data, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      *error = SystemError("read");
      return -1;
    }
  }
}

long long WriteSome(NativeFile file, const std::uint8_t* data, std::size_t size, FileError* error) {
  for (;;) {
    const ssize_t written = write(file, data, size);
    if (written > 0) return written;
    if (written == 0) {
      *error = SystemErrorWithCode("write", ENOSPC);
      return -1;
    }
    if (errno != EINTR) {
      *error = SystemError("write");
      return -1;
    }
  }
}

long long ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t size, FileError* error) {
  for (;;) {
    const ssize_t got = pread(file, data, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) {
      *error = SystemError("pread");
      return -1;
    }
  }
}

int StampFile(NativeFile file, FileStamp* stamp, FileError* error) {
  struct stat st;
  if (fstat(file, &st) != 0) {
    *error = SystemError("fstat");
    return -1;
  }
  *stamp = StampOf(st);
  return 0;
}

int RewindFile(NativeFile file, FileError* error) {
  if (lseek(file, 0, SEEK_SET) == 0) return 0;
  *error = SystemError("lseek");
  return -1;
}

