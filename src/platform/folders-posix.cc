// Paths and folders on POSIX: every lookup made through a folder
// descriptor, one component at a time.
#include "platform/folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "platform/file_io.h"
#include "platform/posix_internal.h"

namespace {

// How many folders are held open now.
std::atomic<std::size_t> open_folders{0};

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

// Folder part of path, for showing: "." when it has none.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FolderRecord::FolderRecord() { ++open_folders; }

FolderRecord::~FolderRecord() {
  if (fd >= 0) close(fd);
  --open_folders;
}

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
      if (MakeFolder(fd, path, folder, error) != 0) return -1;
      (*folder)->swept = true;
      return 0;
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
  if (MakeFolder(fd, JoinPath(parent->path, name), folder, error) != 0) return -1;
  (*folder)->swept = true;
  return 0;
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

bool SameFolder(const Folder& a, const Folder& b) {
  return a == b || (a && b && a->device == b->device && a->inode == b->inode);
}

std::size_t OpenFolderCount() { return open_folders; }
