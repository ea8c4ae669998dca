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
int OpenParentOf(int start, const std::string& path, OwnedFile* parent, std::string* last, FileError* error) {
  OwnedFile fd;
  if (!path.empty() && path[0] == '/') {
    fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else if (start == AT_FDCWD) {
    fd.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else {
    fd.reset(fcntl(start, F_DUPFD_CLOEXEC, 0));
  }
  if (!fd.is_open()) {
    *error = SystemError("open");
    return -1;
  }
  std::size_t at = 0;
  for (;;) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    std::string component = path.substr(at, end - at);
    if (end == path.size()) {
      *parent = std::move(fd);
      *last = std::move(component);
      return 0;
    }
    OwnedFile next(openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.is_open()) {
      *error = SystemError("openat");
      return -1;
    }
    fd = std::move(next);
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

FolderRecord::~FolderRecord() { --open_folders; }

int MakeFolder(OwnedFile fd, std::string path, Folder* folder, FileError* error) {
  OwnedFile readable(openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.is_open()) fd = std::move(readable);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *error = SystemError("fstat");
    return -1;
  }
  auto record = std::make_shared<FolderRecord>();
  record->fd = std::move(fd);
  record->path = std::move(path);
  record->device = st.st_dev;
  record->inode = st.st_ino;
  record->mode = st.st_mode;
  record->owner = st.st_uid;
  record->locked = IsLockedInode(record->fd.get());
  *folder = std::move(record);
  return 0;
}

const std::string& FolderPath(const Folder& folder) { return folder->path; }

int OpenPath(const char* path, PathKind* kind, Folder* folder, std::string* name, FileError* error) {
  if (path[0] == '\0') {
    *error = SystemErrorWithCode("stat", ENOENT);
    return -1;
  }
  OwnedFile parent;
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
    if (fstatat(parent.get(), lookup, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = SystemError("stat");
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxLinks) {
        *error = SystemErrorWithCode("stat", ELOOP);
        return -1;
      }
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t length = readlinkat(parent.get(), lookup, target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        *error = length < 0 ? SystemError("readlink") : Problem(FileProblem::kChanged);
        return -1;
      }
      target.resize(static_cast<std::size_t>(length));
      OwnedFile next;
      if (OpenParentOf(parent.get(), target, &next, &last, error) != 0) return -1;
      parent = std::move(next);
      shown = target[0] == '/' ? FolderPart(target) : JoinPath(shown, FolderPart(target));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      OwnedFile fd(openat(parent.get(), lookup, O_PATH | O_DIRECTORY | O_CLOEXEC));
      parent.reset();
      if (!fd.is_open()) {
        *error = SystemError("openat");
        return -1;
      }
      *kind = PathKind::kFolder;
      name->clear();
      if (MakeFolder(std::move(fd), path, folder, error) != 0) return -1;
      (*folder)->swept = true;
      return 0;
    }
    *kind = PathKind::kFile;
    *name = last;
    return MakeFolder(std::move(parent), shown, folder, error);
  }
}

int OpenSubfolder(const Folder& parent, const std::string& name, Folder* folder, FileError* error) {
  OwnedFile fd(openat(parent->fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) {
    *error = errno == ELOOP || errno == ENOTDIR ? Problem(FileProblem::kNotRegular) : SystemError("openat");
    return -1;
  }
  if (MakeFolder(std::move(fd), JoinPath(parent->path, name), folder, error) != 0) return -1;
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
  OwnedFile fd(openat(folder->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = fd.is_open() ? fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) {
    *error = SystemError(fd.is_open() ? "fdopendir" : "openat");
    return -1;
  }
  // The stream owns the descriptor now: closedir closes it.
  fd.release();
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
