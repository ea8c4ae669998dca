// POSIX backend of the platform layer, with Linux's extended attributes and
// write-back hints where they exist.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>  // inode flags
#endif
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_io.h"

const NativeFile kNoFile = -1;

// An open folder: a descriptor for reading it where the user may, else one
// that serves only as the starting point of lookups inside it.
// How many folders are held open now.
std::atomic<std::size_t> open_folders{0};

struct FolderRecord {
  int fd = -1;
  std::string path;  // how the user knows it
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;  // when it was opened
  uid_t owner = 0;
  int writable = -1;  // whether the user may create and rename files in it:
                      // 1 or 0 once asked, -1 before
  bool locked = false;  // append-only or immutable (chattr +a, +i): no file
                        // in it may be renamed or removed
  FolderRecord() { ++open_folders; }
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;
  ~FolderRecord() {
    if (fd >= 0) close(fd);
    --open_folders;
  }
};

namespace {

// Extended attributes of a file by name; ACLs are among them.
using AttributeMap = std::map<std::string, std::string>;

// Longest part of a file's own name that goes into an undo copy's name, so
// that the whole name stays within the usual 255-byte limit.
constexpr std::size_t kUndoNameKept = 200;

std::int64_t ModifiedNanoseconds(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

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

FileError Problem(FileProblem problem) { return FileError{problem}; }

FileError SystemErrorWithCode(const char* call, int code) { return FileError{FileProblem::kSystem, call, code}; }

// How many symbolic links one lookup follows at most before it gives up,
// as the system itself does (ELOOP).
constexpr int kMaxLinks = 40;

// Opens the folder at path (relative to start, a folder descriptor, unless
// path is absolute), links followed, one component at a time so that no
// limit on the length of a path applies, and sets *last to the component
// after it: the whole path but its last component is opened, and *last is
// empty when path ends in a slash. The descriptor only serves as a starting
// point for lookups (O_PATH). 0, or -1 with error set.
int OpenParentOf(int start, const std::string& path, int* parent, std::string* last, FileError* error) {
  int fd;
  if (!path.empty() && path[0] == '/') {
    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else if (start == AT_FDCWD) {
    fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    fd = fcntl(start, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) {
    *error = SystemError("open");
    return -1;
  }
  std::size_t at = 0;
  for (;;) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    std::string component = path.substr(at, end - at);
    if (end == path.size()) {
      *parent = fd;
      *last = std::move(component);
      return 0;
    }
    const int next = openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      *error = SystemError("openat");
      close(fd);
      return -1;
    }
    close(fd);
    fd = next;
    at = end;
  }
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
    if (std::FILE* file = std::fopen("/proc/sys/fs/lease-break-time", "r")) {
      if (std::fscanf(file, "%ld", &seconds) != 1) seconds = 45;
      std::fclose(file);
    }
    return static_cast<std::int64_t>(seconds > 0 ? seconds : 0) * 1000;
  }();
  return milliseconds;
}

// Whether the user is a member of group.
bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether the set-ID bits and file capabilities of the file of st, with
// attributes, survive a write by this user or can be put back by it: root
// keeps them; another user only its own file's set-ID bits, the group one
// only for a group it is in, and no capabilities.
bool MayKeepAfterWrite(const struct stat& st, const AttributeMap& attributes) {
  if (geteuid() == 0) return true;
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 && st.st_uid != geteuid()) return false;
  if ((st.st_mode & S_ISGID) != 0 && !InGroup(st.st_gid)) return false;
  return attributes.count("security.capability") == 0;
}

// Whether the inode open at fd is append-only or immutable (chattr +a or
// +i): such a file may not be replaced or written over, such a folder takes
// no rename or removal. false where the file system has no such flags.
bool IsLockedInode(int fd) {
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL) && defined(FS_IMMUTABLE_FL)
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)fd;
  return false;
#endif
}

// A folder record for the folder at fd (which it takes over), known to
// the user as path; reopened for reading where the user may read it.
int MakeFolder(int fd, std::string path, Folder* folder, FileError* error) {
  const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    close(fd);
    fd = readable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = SystemError("fstat");
    close(fd);
    return -1;
  }
  auto record = std::make_shared<FolderRecord>();
  record->fd = fd;
  record->path = std::move(path);
  record->device = st.st_dev;
  record->inode = st.st_ino;
  record->mode = st.st_mode;
  record->owner = st.st_uid;
  record->locked = IsLockedInode(fd);
  *folder = std::move(record);
  return 0;
}

// Folder part of path, for showing: "." when it has none.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens the file called name in the folder at dirfd, following no link,
// with flags, unless it is not a regular file: it is looked up without
// being opened (O_PATH) and checked first, so that a FIFO or a device is
// never opened, then that very file is opened. Fills st. The descriptor,
// or -1 with error set.
int OpenRegularAt(int dirfd, const char* name, int flags, struct stat* st, FileError* error) {
  const int path_fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) {
    *error = SystemError("openat");
    return -1;
  }
  if (fstat(path_fd, st) != 0 || !S_ISREG(st->st_mode)) {
    *error = S_ISREG(st->st_mode) ? SystemError("fstat") : Problem(FileProblem::kNotRegular);
    close(path_fd);
    return -1;
  }
  // The file the lookup found, opened through its descriptor's entry in
  // /proc; without /proc, by its name again, and checked to be the same.
  const std::string self = "/proc/self/fd/" + std::to_string(path_fd);
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  auto reopen = [&](int extra) {
    int fd = open(self.c_str(), (flags | extra) & ~O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = openat(dirfd, name, flags | extra);
    return fd;
  };
  // O_NOATIME where the system allows it (the owner, or root): a file left
  // alone is left time for time, access time included.
  int fd = (flags & O_ACCMODE) == O_RDONLY ? reopen(O_NOATIME) : -1;
  if (fd < 0) fd = reopen(0);
  if (fd < 0) {
    *error = SystemError("open");
    close(path_fd);
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st->st_dev ||
      opened.st_ino != st->st_ino) {
    *error = Problem(FileProblem::kChanged);
    close(fd);
    close(path_fd);
    return -1;
  }
  close(path_fd);
  // O_NONBLOCK only guarded the open: reads and writes of a regular file
  // do not heed it.
  *st = opened;
  return fd;
}

// Refuses a file palsort must not or cannot write: one protected by having
// no write bit at all (even for root, who passes every permission check),
// one the user may not write, one that is not the file that was read.
int CheckWritable(int dirfd, const char* name, const struct stat& st, const FileStamp& stamp, FileError* error) {
  if (!S_ISREG(st.st_mode) || StampOf(st) != stamp) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = Problem(FileProblem::kReadOnly);
    return -1;
  }
  if (faccessat(dirfd, name, W_OK, AT_EACCESS) != 0) {
    *error = SystemError("access");
    return -1;
  }
  return 0;
}

// The file called name in folder, no link followed: its status, checked
// against stamp and for the right to write it.
int StatWritable(const FolderRecord& folder, const std::string& name, const FileStamp& stamp, struct stat* st,
                 FileError* error) {
  if (fstatat(folder.fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = SystemError("fstatat");
    return -1;
  }
  return CheckWritable(folder.fd, name.c_str(), *st, stamp, error);
}

// Reads the extended attributes of the file at fd (fd >= 0) or path.
int ReadAttributes(int fd, const char* path, AttributeMap* attributes) {
  attributes->clear();
  std::string names;
  for (;;) {
    const ssize_t needed = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
    if (needed < 0) return errno == ENOTSUP ? 0 : -1;
    if (needed == 0) return 0;
    names.resize(static_cast<std::size_t>(needed));
    const ssize_t got = fd >= 0 ? flistxattr(fd, names.data(), names.size()) : listxattr(path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return -1;  // grew meanwhile: ask again
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    for (;;) {
      const ssize_t needed =
          fd >= 0 ? fgetxattr(fd, name.c_str(), nullptr, 0) : getxattr(path, name.c_str(), nullptr, 0);
      if (needed < 0) return -1;
      value.resize(static_cast<std::size_t>(needed));
      const ssize_t got = fd >= 0 ? fgetxattr(fd, name.c_str(), value.data(), value.size())
                                  : getxattr(path, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return -1;
    }
    (*attributes)[name] = std::move(value);
  }
  return 0;
}

// Gives the new file at fd exactly the extended attributes (and so the
// ACLs) of the original: copies each one and removes any it got on its own,
// such as an ACL inherited from the folder. 0 when they now match; *none
// (when given) tells whether neither file had any.
int CopyAttributes(const AttributeMap& original, int fd, bool* none = nullptr) {
  AttributeMap own;
  if (ReadAttributes(fd, nullptr, &own) != 0) return -1;
  if (none != nullptr) *none = own.empty() && original.empty();
  if (own == original) return 0;
  for (const auto& [name, value] : own) {
    if (original.count(name) == 0 && fremovexattr(fd, name.c_str()) != 0) return -1;
  }
  for (const auto& [name, value] : original) {
    auto it = own.find(name);
    if (it != own.end() && it->second == value) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return -1;
  }
  return 0;
}

// Gives the new file at to the inode flags of the file at from that a user
// may set (no-dump, no-atime and the like, as chattr shows them), and takes
// off those it got from its folder. 0 when they now match, or where the
// file system has no such flags.
int CopyInodeFlags(int from, int to) {
#if defined(FS_IOC_GETFLAGS) && defined(FS_FL_USER_MODIFIABLE)
  int wanted = 0, own = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
  if (ioctl(to, FS_IOC_GETFLAGS, &own) != 0) return -1;
  // A file that is append-only or immutable is never written (see
  // StageRewrite); those two flags are never given to a new one.
  wanted &= FS_FL_USER_MODIFIABLE & ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
  if ((own & FS_FL_USER_MODIFIABLE) == wanted) return 0;
  int flags = (own & ~FS_FL_USER_MODIFIABLE) | wanted;
  if (ioctl(to, FS_IOC_SETFLAGS, &flags) != 0 || ioctl(to, FS_IOC_GETFLAGS, &own) != 0) return -1;
  return (own & FS_FL_USER_MODIFIABLE) == wanted ? 0 : -1;
#else
  (void)from;
  (void)to;
  return 0;
#endif
}

// Whether a file of the user's own may be renamed over target in folder:
// the folder may be written and, when it is sticky, the user owns the
// target or the folder.
// Asked once per folder: should its permissions change meanwhile, the
// rename itself is refused and the file is left as it was.
bool MayReplaceIn(FolderRecord* folder, const struct stat& target) {
  if (folder->locked) return false;
  if (folder->writable < 0) folder->writable = faccessat(folder->fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
  if (folder->writable == 0) return false;
  static const uid_t user = geteuid();
  return (folder->mode & S_ISVTX) == 0 || user == 0 || target.st_uid == user || folder->owner == user;
}

// Waits until everything written to fd is on stable storage.
int Flush(int fd, FileError* error) {
  if (fsync(fd) == 0) return 0;
  *error = SystemError("fsync");
  return -1;
}

// Starts writing the length bytes at offset back to the disk, without
// waiting for it.
void StartWriteBack(int fd, std::uint64_t offset, std::size_t length) {
#ifdef __linux__
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

// Creates a new private file in the folder at dirfd named prefix, six
// random letters and digits, and suffix, and sets *name to its name. The
// descriptor, or -1 with error set.
int CreateUniqueAt(int dirfd, const std::string& prefix, const std::string& suffix, std::string* name,
                   FileError* error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      *error = SystemError("getrandom");
      return -1;
    }
    *name = prefix;
    for (unsigned char r : random) *name += kLetters[r % (sizeof kLetters - 1)];
    *name += suffix;
    const int fd = openat(dirfd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  *error = SystemError("openat");
  return -1;
}

// The signal noted by the handler CatchInterrupts installs.
volatile sig_atomic_t noted_signal = 0;

void NoteSignal(int signal) {
  if (noted_signal == 0) noted_signal = signal;
}

}  // namespace

FileError SystemError(const char* call) { return SystemErrorWithCode(call, errno); }

std::string DescribeSystemError(int code) { return strerror(code); }

bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool IsOutOfFiles(const FileError& error) {
  return error.problem == FileProblem::kSystem && (error.code == EMFILE || error.code == ENFILE);
}

const std::string& FolderPath(const Folder& folder) { return folder->path; }

int OpenPath(const char* path, PathKind* kind, Folder* folder, std::string* name, FileError* error) {
  if (path[0] == '\0') {
    *error = SystemErrorWithCode("stat", ENOENT);
    return -1;
  }
  int parent = -1;
  std::string last;
  if (OpenParentOf(AT_FDCWD, path, &parent, &last, error) != 0) return -1;
  std::string shown = FolderPart(path);
  // The last component: a folder is opened as it is; a link to a file is
  // followed here, one link at a time and each through the folder that
  // holds it, so that the file and the folder that will hold its
  // temporary file are found once and for all.
  for (int links = 0;; ++links) {
    struct stat st;
    const char* lookup = last.empty() ? "." : last.c_str();
    if (fstatat(parent, lookup, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = SystemError("stat");
      close(parent);
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxLinks) {
        *error = SystemErrorWithCode("stat", ELOOP);
        close(parent);
        return -1;
      }
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t length = readlinkat(parent, lookup, target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        *error = length < 0 ? SystemError("readlink") : Problem(FileProblem::kChanged);
        close(parent);
        return -1;
      }
      target.resize(static_cast<std::size_t>(length));
      int next = -1;
      const int found = OpenParentOf(parent, target, &next, &last, error);
      close(parent);
      if (found != 0) return -1;
      parent = next;
      shown = target[0] == '/' ? FolderPart(target) : JoinPath(shown, FolderPart(target));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int fd = openat(parent, lookup, O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(parent);
      if (fd < 0) {
        *error = SystemError("openat");
        return -1;
      }
      *kind = PathKind::kFolder;
      name->clear();
      return MakeFolder(fd, path, folder, error);
    }
    *kind = PathKind::kFile;
    *name = last;
    return MakeFolder(parent, shown, folder, error);
  }
}

int OpenSubfolder(const Folder& parent, const std::string& name, Folder* folder, FileError* error) {
  const int fd = openat(parent->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP || errno == ENOTDIR ? Problem(FileProblem::kNotRegular) : SystemError("openat");
    return -1;
  }
  return MakeFolder(fd, JoinPath(parent->path, name), folder, error);
}

int SetCurrentFolder(const char* path, FileError* error) {
  if (chdir(path) == 0) return 0;
  *error = SystemError("chdir");
  return -1;
}

int ListFolder(const Folder& folder, std::vector<FolderEntry>* entries, FileError* error) {
  entries->clear();
  const int fd = openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    *error = SystemError(fd < 0 ? "openat" : "fdopendir");
    if (fd >= 0) close(fd);
    return -1;
  }
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        *error = SystemError("readdir");
        result = -1;
      }
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    const EntryKind kind = type == DT_DIR ? EntryKind::kFolder : type == DT_LNK ? EntryKind::kLink : EntryKind::kFile;
    entries->push_back(FolderEntry{name, kind});
  }
  closedir(dir);
  return result;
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

int OpenForReading(const Folder& folder, const std::string& name, NativeFile* file, FileStamp* stamp,
                   FileError* error) {
  struct stat st;
  const int fd = OpenRegularAt(folder->fd, name.c_str(), O_RDONLY, &st, error);
  if (fd < 0) return -1;
  *stamp = StampOf(st);
  *file = fd;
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

int CloseFile(NativeFile* file, FileError* error) {
  if (*file == kNoFile) return 0;
  const int result = close(*file);
  *file = kNoFile;
  if (result == 0) return 0;
  *error = SystemError("close");
  return -1;
}

StageResult StageRewrite(const Folder& folder, const std::string& name, const FileStamp& stamp,
                         NativeFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error) {
  // The original, open to read its attributes and, for source, its bytes:
  // the descriptor it was read through, else opened again. Once its name
  // is found to hold the file of stamp, both are the same file.
  int original = *read_file;
  *read_file = kNoFile;
  auto refuse = [&](StageResult result) {
    if (original >= 0) close(original);
    return result;
  };
  bool same_file = true;
  if (original < 0) {
    struct stat opened;
    FileError ignored;
    original = OpenRegularAt(folder->fd, name.c_str(), O_RDONLY, &opened, &ignored);
    same_file = original >= 0 && StampOf(opened) == stamp;
  }
  // Append-only or immutable: protected on purpose, like a file without
  // any write bit.
  if (original >= 0 && IsLockedInode(original)) {
    *error = Problem(FileProblem::kReadOnly);
    return refuse(StageResult::kFailed);
  }
  struct stat st;
  if (StatWritable(*folder, name, stamp, &st, error) != 0) return refuse(StageResult::kFailed);
  // A second name would keep the old bytes; a folder the user may not
  // write cannot take a new file; neither can a file that could not be read
  // again as the one of stamp.
  if (st.st_nlink > 1 || !MayReplaceIn(folder.get(), st) || !same_file) return refuse(StageResult::kInPlace);
  AttributeMap attributes;
  if (original < 0 || ReadAttributes(original, nullptr, &attributes) != 0) return refuse(StageResult::kInPlace);

  std::string temp;
  const int fd = CreateUniqueAt(folder->fd, ".palsort-", "", &temp, error);
  if (fd < 0) {
    close(original);
    return StageResult::kFailed;
  }
  auto give_up = [&](StageResult result) {
    close(fd);
    if (original >= 0) close(original);
    unlinkat(folder->fd, temp.c_str(), 0);
    return result;
  };
  // The new file must be the old one in all but its bytes; where it cannot
  // be (another owner, a group the user is not in, inode flags or an
  // attribute the system will not set), the bytes go into the old file
  // instead. What can be known before the bytes are written is settled
  // first: the owner and group, and the inode flags.
  struct stat made;
  if (fstat(fd, &made) != 0 ||
      ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0) ||
      CopyInodeFlags(original, fd) != 0) {
    return give_up(StageResult::kInPlace);
  }
  // Write-back starts as the bytes are written, so that the disk works
  // while the rest is still being made; FlushStaged waits for the last of
  // it.
  std::vector<std::uint8_t> buffer;
  const int written = WriteSource(fd, source, original, &buffer, error, StartWriteBack);
  close(original);
  original = -1;
  if (written != 0) return give_up(StageResult::kFailed);
  // The rest after the bytes, as a write clears set-ID bits and file
  // capabilities.
  bool none = false;
  const bool same = CopyAttributes(attributes, fd, &none) == 0 && fchmod(fd, st.st_mode & 07777) == 0 &&
                    fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid &&
                    (made.st_mode & 07777) == (st.st_mode & 07777);
  if (!same) return give_up(StageResult::kInPlace);
  // A change of mode moves an ACL's mask; with no attributes on either
  // file there is nothing it could have moved.
  AttributeMap copied;
  if (!none && (ReadAttributes(fd, nullptr, &copied) != 0 || copied != attributes)) {
    return give_up(StageResult::kInPlace);
  }
  staged->folder = folder;
  staged->name = name;
  staged->temp = std::move(temp);
  staged->file = fd;
  staged->stamp = stamp;
  staged->replaced = false;
  return StageResult::kStaged;
}

int FlushStaged(StagedRewrite* staged, FileError* error) {
  // fsync, not fdatasync: the owner, mode and attributes must be as durable
  // as the bytes before the file takes the original's name. Each file's own
  // flush waits for its own data only, not for what other programs left
  // unwritten on the same file system.
  if (fsync(staged->file) != 0) {
    *error = SystemError("fsync");
    return -1;
  }
  return CloseFile(&staged->file, error);
}

int CommitStaged(StagedRewrite* staged, FileError* error) {
  const int dir = staged->folder->fd;
  const char* name = staged->name.c_str();
  const char* temp = staged->temp.c_str();
  // No link followed: a link put in the file's place is a change like any
  // other.
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = SystemError("fstatat");
  } else if (StampOf(st) != staged->stamp) {
    *error = Problem(FileProblem::kChanged);
#ifdef RENAME_EXCHANGE
  } else if (renameat2(dir, temp, dir, name, RENAME_EXCHANGE) == 0) {
    // The old file now has the temporary name. If it is not the file that
    // was read, another program changed or replaced the original just now,
    // and its file goes back to its name. (The swap itself has moved its
    // change time.)
    struct stat old;
    FileStamp swapped;
    if (fstatat(dir, temp, &old, AT_SYMLINK_NOFOLLOW) == 0) {
      swapped = StampOf(old);
      swapped.changed = staged->stamp.changed;
    }
    if (swapped == staged->stamp) {
      staged->replaced = true;
      return 0;
    }
    if (renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
      // Nothing is deleted: the other program's file keeps the temporary
      // name, where the user can find it.
      *error = SystemError("renameat2");
      FileError ignored;
      CloseFile(&staged->file, &ignored);
      staged->kept = JoinPath(staged->folder->path, staged->temp);
      staged->temp.clear();
      return -1;
    }
    *error = Problem(FileProblem::kChanged);
  } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    *error = SystemError("renameat2");
#endif
  } else if (renameat(dir, temp, dir, name) != 0) {
    *error = SystemError("rename");
  } else {
    staged->temp.clear();
    return 0;
  }
  DiscardStaged(staged);
  return -1;
}

void RemoveReplaced(StagedRewrite* staged) {
  if (!staged->replaced) return;
  unlinkat(staged->folder->fd, staged->temp.c_str(), 0);
  staged->temp.clear();
  staged->replaced = false;
}

void DiscardStaged(StagedRewrite* staged) {
  FileError ignored;
  CloseFile(&staged->file, &ignored);
  if (!staged->temp.empty() && staged->folder) unlinkat(staged->folder->fd, staged->temp.c_str(), 0);
  staged->temp.clear();
}

int FlushFolder(const Folder& folder, FileError* error) {
  // A folder the user may write but not read could not be opened to be
  // flushed (EBADF on its lookup-only descriptor); its renames reach the
  // disk with the file system's next commit of its own. Some file systems
  // cannot flush a folder (EINVAL) and need not.
  if (fsync(folder->fd) == 0 || errno == EBADF || errno == EINVAL) return 0;
  *error = SystemError("fsync");
  return -1;
}

bool SameFolder(const Folder& a, const Folder& b) {
  return a == b || (a && b && a->device == b->device && a->inode == b->inode);
}

int OpenInPlace(const Folder& folder, const std::string& name, const FileStamp& stamp, std::uint64_t size,
                InPlaceFile* target, FileError* error) {
  // Opened to read first: an append-only or immutable file, protected on
  // purpose, cannot be opened to write.
  struct stat st;
  int fd = OpenRegularAt(folder->fd, name.c_str(), O_RDONLY, &st, error);
  if (fd >= 0 && IsLockedInode(fd)) {
    close(fd);
    *error = Problem(FileProblem::kReadOnly);
    return -1;
  }
  if (fd >= 0) close(fd);
  if (StatWritable(*folder, name, stamp, &st, error) != 0) return -1;
  fd = OpenRegularAt(folder->fd, name.c_str(), O_RDWR, &st, error);
  if (fd < 0) return -1;
  if (StampOf(st) != stamp || static_cast<std::uint64_t>(st.st_size) != size) {
    *error = Problem(FileProblem::kChanged);
    close(fd);
    return -1;
  }
  if (ReadAttributes(fd, nullptr, &target->attributes) != 0) {
    *error = SystemError("flistxattr");
    close(fd);
    return -1;
  }
  // A write clears set-ID bits and file capabilities unless the writer
  // may set them; where the user could not put them back, the file is
  // left alone rather than lose them.
  if (!MayKeepAfterWrite(st, target->attributes)) {
    *error = Problem(FileProblem::kWouldLose);
    close(fd);
    return -1;
  }
  target->file = fd;
  target->path = name;
  target->mode = st.st_mode & 07777;
#ifdef F_SETLEASE
  // A write lease makes another program's open or truncation of the file
  // wait until palsort closes it (or, past the system's patience, breaks
  // the lease, which Undisturbed then tells). Only the owner or root
  // may take one, and only while nobody else has the file open.
  target->guarded = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  target->guarded_at = SteadyMilliseconds();
#endif
  return 0;
}

bool Undisturbed(const InPlaceFile& target) {
#ifdef F_GETLEASE
  if (!target.guarded) return true;
  // A reader that came meanwhile changes nothing. A writer waits in its
  // open until palsort lets go of the file, or until the system's patience
  // with the lease has run out: before that, it cannot have touched it.
  const int lease = fcntl(target.file, F_GETLEASE);
  if (lease == F_WRLCK || lease == F_RDLCK) return true;
  return SteadyMilliseconds() - target.guarded_at < LeaseBreakMilliseconds() - 1000;
#else
  (void)target;
  return true;
#endif
}

int CreateUndoCopy(const Folder& folder, const InPlaceFile& target, UndoCopy* undo, FileError* error) {
  // Beside the file if its folder may be written, else in the user's
  // temporary folder, with the file's name at the end.
  undo->folder = folder;
  std::string prefix = ".palsort-undo-";
  if (folder->locked || faccessat(folder->fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const char* tmp = getenv("TMPDIR");
    const int fd = open(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || MakeFolder(fd, tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", &undo->folder, error) != 0) {
      if (fd < 0) *error = SystemError("open");
      return -1;
    }
    prefix = "palsort-undo-";
  }
  std::string suffix = "-";
  suffix.append(target.path, 0, kUndoNameKept);
  undo->file = CreateUniqueAt(undo->folder->fd, prefix, suffix, &undo->name, error);
  if (undo->file < 0) return -1;
  // Where the copy came from, for whoever finds it after a crash.
  const std::string original = JoinPath(folder->path, target.path);
  fsetxattr(undo->file, "user.palsort.original", original.data(), original.size(), 0);
  return 0;
}

int FlushUndoName(const UndoCopy& undo, FileError* error) { return FlushFolder(undo.folder, error); }

void RemoveUndoCopy(UndoCopy* undo) {
  KeepUndoCopy(undo);
  unlinkat(undo->folder->fd, undo->name.c_str(), 0);
}

std::string UndoCopyPath(const UndoCopy& undo) { return JoinPath(undo.folder->path, undo.name); }

void KeepUndoCopy(UndoCopy* undo) {
  FileError ignored;
  CloseFile(&undo->file, &ignored);
}

int ReserveSpace(const InPlaceFile& target, std::uint64_t size, FileError* error) {
  // A sparse file's holes take blocks once written: the file system must
  // have room for them, or the write fails halfway and so may the putting
  // back. Asked, not reserved (reserving would leave blocks taken should it
  // fail), so that nothing about the file changes before its write.
  struct stat st;
  struct statvfs room;
  if (fstat(target.file, &st) != 0 || fstatvfs(target.file, &room) != 0) return 0;
  const std::uint64_t held = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t needed = size > held ? size - held : 0;
  if (needed > static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize) {
    *error = SystemErrorWithCode("write", ENOSPC);
    return -1;
  }
  return 0;
}

int RestoreAfterWrite(InPlaceFile* target, FileError* error) {
  if (CopyAttributes(target->attributes, target->file) != 0) {
    *error = SystemError("fsetxattr");
    return -1;
  }
  // A write by someone other than root clears the set-ID bits; the owner
  // may set them again (OpenInPlace made sure of that).
  struct stat after;
  if (fstat(target->file, &after) == 0 && (after.st_mode & 07777) != target->mode && after.st_uid == geteuid()) {
    fchmod(target->file, target->mode);
  }
  if (fstat(target->file, &after) != 0 || (after.st_mode & 07777) != target->mode) {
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

std::size_t OpenFileLimit() {
  static const std::size_t files = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{1} << 20;
    // The soft limit is there for programs that cannot handle many files;
    // a run that holds many folders open may use all the system allows.
    if (limit.rlim_cur != limit.rlim_max) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
  }();
  return files;
}

std::size_t OpenFolderCount() { return open_folders; }

std::size_t ProcessorCount() {
  // Asked once: each asking reads a file of the system's.
  static const std::size_t processors = [] {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<std::size_t>(online) : std::size_t{1};
  }();
  return processors;
}

void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> left_over;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(task, context, i);
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  if (count > 0) task(context, 0);
  for (std::size_t i : left_over) task(context, i);
  for (std::thread& thread : threads) thread.join();
}

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started to ignore stays ignored.
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int InterruptSignal() { return noted_signal; }

void DieOfSignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void ShowMessage(const char* text) {
  fputs(text, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}
