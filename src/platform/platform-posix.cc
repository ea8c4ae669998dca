// POSIX backend of the platform layer, with Linux's extended attributes and
// write-back hints where they exist.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

const NativeFile kNoFile = -1;

namespace {

// Extended attributes of a file by name; ACLs are among them.
using AttributeMap = std::map<std::string, std::string>;

// Pieces in which an undo copy is made and put back.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Pieces of a new file whose write-back is started one after another.
constexpr std::size_t kWriteBackSlice = std::size_t{8} << 20;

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

FileError Errno(const char* call, int code) { return FileError{FileProblem::kSystem, call, code}; }

// The regular file that path names, links resolved, with its status.
int ResolveTarget(const char* path, std::string* target, struct stat* st, FileError* error) {
  if (lstat(path, st) != 0) {
    *error = SystemError("lstat");
    return -1;
  }
  *target = path;
  if (S_ISLNK(st->st_mode)) {
    // The link stays; the file it leads to is the one rewritten.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    if (!resolved) {
      *error = SystemError("realpath");
      return -1;
    }
    *target = resolved.get();
    if (stat(target->c_str(), st) != 0) {
      *error = SystemError("stat");
      return -1;
    }
  }
  if (!S_ISREG(st->st_mode)) {
    *error = Problem(FileProblem::kNotRegular);
    return -1;
  }
  return 0;
}

// Refuses a file palsort must not or cannot write: one protected by having
// no write bit at all (even for root, who passes every permission check),
// one the user may not write, one that is not the file that was read.
int CheckWritable(const std::string& target, const struct stat& st, const FileStamp& stamp, FileError* error) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = Problem(FileProblem::kReadOnly);
    return -1;
  }
  if (StampOf(st) != stamp) {
    *error = Problem(FileProblem::kChanged);
    return -1;
  }
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    *error = SystemError("access");
    return -1;
  }
  return 0;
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
// such as an ACL inherited from the folder. 0 when they now match.
int CopyAttributes(const AttributeMap& original, int fd) {
  AttributeMap own;
  if (ReadAttributes(fd, nullptr, &own) != 0) return -1;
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

// Whether a file of the user's own may be renamed over target in folder:
// the folder may be written and, when it is sticky, the user owns the
// target or the folder.
bool MayReplaceIn(const std::string& folder, const struct stat& target) {
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat dir;
  if (stat(folder.c_str(), &dir) != 0) return false;
  const uid_t user = geteuid();
  return (dir.st_mode & S_ISVTX) == 0 || user == 0 || target.st_uid == user || dir.st_uid == user;
}

// Waits until everything written to fd is on stable storage.
int Flush(int fd, FileError* error) {
  if (fsync(fd) == 0) return 0;
  *error = SystemError("fsync");
  return -1;
}

// Creates a new private file from the template, whose last suffix bytes
// follow the "XXXXXX" part.
int CreateUnique(std::string* name, int suffix, FileError* error) {
  const int fd = mkostemps(name->data(), suffix, O_CLOEXEC);
  if (fd < 0) *error = SystemError("mkostemps");
  return fd;
}

// Name part of path.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileError SystemError(const char* call) { return Errno(call, errno); }

std::string DescribeSystemError(int code) { return strerror(code); }

bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

int QueryPath(const char* path, PathKind* kind, FileError* error) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *error = SystemError("stat");
    return -1;
  }
  *kind = S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kFile;
  return 0;
}

int SetCurrentFolder(const char* path, FileError* error) {
  if (chdir(path) == 0) return 0;
  *error = SystemError("chdir");
  return -1;
}

int ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, FileError* error) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = SystemError("opendir");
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
    EntryKind kind = EntryKind::kFile;
    if (type == DT_DIR) {
      kind = EntryKind::kFolder;
    } else if (type == DT_LNK) {
      kind = EntryKind::kLink;
    }
    entries->push_back(FolderEntry{name, kind});
  }
  closedir(dir);
  return result;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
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

int OpenForReading(const char* path, NativeFile* file, FileStamp* stamp, FileError* error) {
  // Anything but a regular file is refused before it is opened: opening a
  // FIFO or a device can have effects of its own.
  struct stat st;
  if (stat(path, &st) != 0) {
    *error = SystemError("stat");
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = Problem(FileProblem::kNotRegular);
    return -1;
  }
  // O_NONBLOCK: should it have become a FIFO meanwhile, the run must not
  // hang. O_NOATIME where the system allows it (the owner, or root): a file
  // left alone is left time for time, access time included.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("open");
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    *error = SystemError("fstat");
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = Problem(FileProblem::kNotRegular);
    close(fd);
    return -1;
  }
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
      *error = Errno("write", ENOSPC);
      return -1;
    }
    if (errno != EINTR) {
      *error = SystemError("write");
      return -1;
    }
  }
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

StageResult StageRewrite(const char* path, const FileStamp& stamp, const std::uint8_t* data, std::size_t size,
                         StagedRewrite* staged, FileError* error) {
  std::string target;
  struct stat st;
  if (ResolveTarget(path, &target, &st, error) != 0 || CheckWritable(target, st, stamp, error) != 0) {
    return StageResult::kFailed;
  }
  // A second name would keep the old bytes; a folder the user may not
  // write cannot take a new file.
  const std::string folder = FolderOf(target);
  if (st.st_nlink > 1 || !MayReplaceIn(folder, st)) return StageResult::kInPlace;
  AttributeMap attributes;
  if (ReadAttributes(-1, target.c_str(), &attributes) != 0) return StageResult::kInPlace;

  std::string temp = JoinPath(folder, ".palsort-XXXXXX");
  const int fd = CreateUnique(&temp, 0, error);
  if (fd < 0) return StageResult::kFailed;
  auto give_up = [&](StageResult result) {
    close(fd);
    unlink(temp.c_str());
    return result;
  };
  // Write-back of each slice starts as soon as it is written, so that the
  // disk works while the rest is still being copied; FlushStaged waits for
  // the last of it.
  for (std::size_t done = 0; done < size;) {
    const std::size_t slice = std::min(size - done, kWriteBackSlice);
    if (WriteAll(fd, data + done, slice, error) != 0) return give_up(StageResult::kFailed);
#ifdef __linux__
    sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(slice), SYNC_FILE_RANGE_WRITE);
#endif
    done += slice;
  }
  // The new file must be the old one in all but its bytes; where it cannot
  // be (another owner, a group the user is not in, an attribute the system
  // will not copy), the bytes go into the old file instead. All of it comes
  // after the bytes, as a write clears set-ID bits and file capabilities;
  // the owner comes first, as a change of owner clears them too.
  struct stat made;
  const bool same = fstat(fd, &made) == 0 &&
                    (made.st_uid == st.st_uid && made.st_gid == st.st_gid ? true
                                                                          : fchown(fd, st.st_uid, st.st_gid) == 0) &&
                    CopyAttributes(attributes, fd) == 0 && fchmod(fd, st.st_mode & 07777) == 0 &&
                    fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid &&
                    (made.st_mode & 07777) == (st.st_mode & 07777);
  if (!same) return give_up(StageResult::kInPlace);
  AttributeMap copied;
  if (ReadAttributes(fd, nullptr, &copied) != 0 || copied != attributes) return give_up(StageResult::kInPlace);
  staged->target = std::move(target);
  staged->temp = std::move(temp);
  staged->file = fd;
  staged->stamp = stamp;
  return StageResult::kStaged;
}

int FlushFileSystemOf(const StagedRewrite& staged) {
#ifdef __linux__
  // syncfs reports the file system's write errors from Linux 5.8 on; on
  // older kernels each file is flushed on its own, so that none is missed.
  static const bool reports_errors = [] {
    struct utsname name;
    int major = 0, minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports_errors && syncfs(staged.file) == 0 ? 0 : -1;
#else
  (void)staged;
  return -1;
#endif
}

int FlushStaged(StagedRewrite* staged, bool covered, FileError* error) {
  // fsync, not fdatasync: the owner, mode and attributes must be as durable
  // as the bytes before the file takes the original's name.
  if (!covered && fsync(staged->file) != 0) {
    *error = SystemError("fsync");
    return -1;
  }
  return CloseFile(&staged->file, error);
}

int CommitStaged(StagedRewrite* staged, FileError* error) {
  // lstat: a link put in the file's place is a change like any other.
  struct stat st;
  if (lstat(staged->target.c_str(), &st) != 0) {
    *error = SystemError("lstat");
  } else if (StampOf(st) != staged->stamp) {
    *error = Problem(FileProblem::kChanged);
#ifdef RENAME_EXCHANGE
  } else if (renameat2(AT_FDCWD, staged->temp.c_str(), AT_FDCWD, staged->target.c_str(), RENAME_EXCHANGE) == 0) {
    // The old file now has the temporary name. If it is not the file that
    // was read, another program changed or replaced the original just now,
    // and its file goes back to its name. (The swap itself has moved its
    // change time.)
    struct stat old;
    FileStamp swapped;
    if (lstat(staged->temp.c_str(), &old) == 0) {
      swapped = StampOf(old);
      swapped.changed = staged->stamp.changed;
    }
    if (swapped == staged->stamp) {
      unlink(staged->temp.c_str());
      staged->temp.clear();
      return 0;
    }
    if (renameat2(AT_FDCWD, staged->temp.c_str(), AT_FDCWD, staged->target.c_str(), RENAME_EXCHANGE) != 0) {
      // Nothing is deleted: the other program's file keeps the temporary
      // name, where the user can find it.
      *error = SystemError("renameat2");
      FileError ignored;
      CloseFile(&staged->file, &ignored);
      staged->temp.clear();
      return -1;
    }
    *error = Problem(FileProblem::kChanged);
  } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    *error = SystemError("renameat2");
#endif
  } else if (rename(staged->temp.c_str(), staged->target.c_str()) != 0) {
    *error = SystemError("rename");
  } else {
    staged->temp.clear();
    return 0;
  }
  DiscardStaged(staged);
  return -1;
}

void DiscardStaged(StagedRewrite* staged) {
  FileError ignored;
  CloseFile(&staged->file, &ignored);
  if (!staged->temp.empty()) unlink(staged->temp.c_str());
  staged->temp.clear();
}

int FlushFolder(const std::string& folder, FileError* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder the user may write but not read cannot be opened to be
    // flushed; its renames reach the disk with the file system's next
    // commit of its own.
    if (errno == EACCES) return 0;
    *error = SystemError("open");
    return -1;
  }
  // Some file systems cannot flush a folder (EINVAL) and need not.
  const int result = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
  if (result != 0) *error = SystemError("fsync");
  close(fd);
  return result;
}

int RewriteInPlace(const char* path, const FileStamp& stamp, const std::uint8_t* data, std::size_t size,
                   FileError* error) {
  std::string target;
  struct stat st;
  if (ResolveTarget(path, &target, &st, error) != 0 || CheckWritable(target, st, stamp, error) != 0) return -1;
  const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("open");
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || StampOf(opened) != stamp || opened.st_size < 0 ||
      static_cast<std::uint64_t>(opened.st_size) != size) {
    *error = Problem(FileProblem::kChanged);
    close(fd);
    return -1;
  }

  // The undo copy, beside the file if its folder may be written, else in
  // the user's temporary folder, with the file's name at the end.
  std::string name = BaseName(target).substr(0, kUndoNameKept);
  std::string folder = FolderOf(target);
  std::string undo_prefix = ".palsort-undo-";
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const char* tmp = getenv("TMPDIR");
    folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    undo_prefix = "palsort-undo-";
  }
  std::string undo = JoinPath(folder, undo_prefix + "XXXXXX-" + name);
  const int undo_fd = CreateUnique(&undo, static_cast<int>(name.size() + 1), error);
  if (undo_fd < 0) {
    close(fd);
    return -1;
  }
  // Where the copy came from, for whoever finds it after a crash.
  fsetxattr(undo_fd, "user.palsort.original", target.data(), target.size(), 0);
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(std::max<std::size_t>(size, 1), kCopyChunk));
  if (CopyRest(fd, undo_fd, &buffer, error) != 0 || Flush(undo_fd, error) != 0 || FlushFolder(folder, error) != 0) {
    close(undo_fd);
    unlink(undo.c_str());
    close(fd);
    return -1;
  }

  // Now the file itself: it keeps its inode, links, owner and attributes,
  // but for those that a write clears (file capabilities), which are put
  // back afterwards.
  AttributeMap attributes;
  int result = ReadAttributes(fd, nullptr, &attributes) == 0 ? 0 : -1;
  if (result != 0) *error = SystemError("flistxattr");
  result = result == 0 && RewindFile(fd, error) == 0 && WriteAll(fd, data, size, error) == 0 &&
                   Flush(fd, error) == 0
               ? 0
               : -1;
  if (result == 0 && CopyAttributes(attributes, fd) != 0) {
    *error = SystemError("fsetxattr");
    result = -1;
  }
  bool keep_undo = false;
  if (result != 0) {
    // Put the old bytes back; if even that fails, the undo copy stays.
    FileError restore_error;
    keep_undo = RewindFile(undo_fd, &restore_error) != 0 || RewindFile(fd, &restore_error) != 0 ||
                CopyRest(undo_fd, fd, &buffer, &restore_error) != 0 || Flush(fd, &restore_error) != 0;
  } else {
    // A write by someone other than root clears the set-ID bits; the owner
    // may set them again.
    struct stat after;
    if (fstat(fd, &after) == 0 && (after.st_mode & 07777) != (st.st_mode & 07777) && after.st_uid == geteuid()) {
      fchmod(fd, st.st_mode & 07777);
    }
  }
  close(undo_fd);
  if (!keep_undo) unlink(undo.c_str());
  if (close(fd) != 0 && result == 0) {
    *error = SystemError("close");
    result = -1;
  }
  return result;
}

std::size_t OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ProcessorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<std::size_t>(online) : 1;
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

void ShowMessage(const char* text) {
  fputs(text, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}
