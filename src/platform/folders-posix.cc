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

// Whether a symbolic link of status link, found in a folder of status
// holder, may be followed: another user's link leads where that user
// chooses, and may have been swapped in for a folder or file just now. A
// link is followed when it is the user's own or root's and has no other
// name (a second name could put it where its owner never meant it), or when
// it sits in a folder that no other user may change: the user's own or
// root's, writable by neither its group nor others (a sticky folder such as
// /tmp is writable by all: the kernel's fs.protected_symlinks rule, there,
// made stricter and applied to every folder).
bool MayFollow(const struct stat& link, const struct stat& holder) {
  static const uid_t user = geteuid();
  if ((link.st_uid == user || link.st_uid == 0) && link.st_nlink == 1) return true;
  return (holder.st_uid == user || holder.st_uid == 0) && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The target of the symbolic link open at link (O_PATH, not followed),
// whose status is st, found in the folder at holder: owner, links and
// target are all those of that one link, whatever is put in its place
// meanwhile. 0, or -1 with error set: kForeignLink when MayFollow says no.
int ReadLink(int holder, int link, const struct stat& st, std::string* target, FileError* error) {
  struct stat folder;
  if (fstat(holder, &folder) != 0) {
    *error = SystemError("fstat");
    return -1;
  }
  if (!MayFollow(st, folder)) {
    *error = Problem(FileProblem::kForeignLink);
    return -1;
  }
  target->assign(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  const ssize_t length = readlinkat(link, "", target->data(), target->size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target->size()) {
    *error = length < 0 ? SystemError("readlink") : Problem(FileProblem::kChanged);
    return -1;
  }
  target->resize(static_cast<std::size_t>(length));
  return 0;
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
  record->group = st.st_gid;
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
  // One component at a time, each opened through the folder before it and
  // looked at without following it, so that no limit on the length of a
  // path applies and each link is judged, and followed, where it stands.
  // rest is what is still to be looked up from fd, the folder the user
  // knows as shown; a link's target takes its place in rest.
  std::string rest = path;
  std::string shown = rest[0] == '/' ? "/" : ".";
  OwnedFile fd(open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) {
    *error = SystemError("open");
    return -1;
  }
  int links = 0;
  std::size_t at = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string component = rest.substr(at, end - at);
    const bool last = end == rest.size();
    OwnedFile entry(openat(fd.get(), component.empty() ? "." : component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!entry.is_open() || fstat(entry.get(), &st) != 0) {
      *error = SystemError(entry.is_open() ? "fstat" : "openat");
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > kMaxLinks) {
        *error = SystemErrorWithCode("openat", ELOOP);
        return -1;
      }
      if (ReadLink(fd.get(), entry.get(), st, &target, error) != 0) {
        if (error->problem == FileProblem::kForeignLink) *name = JoinPath(shown, component);
        return -1;
      }
      rest.replace(0, end, target);
      at = 0;
      if (target[0] == '/') {
        shown.assign(1, '/');
        fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.is_open()) {
          *error = SystemError("open");
          return -1;
        }
      }
      continue;
    }
    if (S_ISDIR(st.st_mode) && last) {
      *kind = PathKind::kFolder;
      name->clear();
      if (MakeFolder(std::move(entry), path, folder, error) != 0) return -1;
      (*folder)->swept = true;
      return 0;
    }
    if (S_ISDIR(st.st_mode)) {
      fd = std::move(entry);
      shown = JoinPath(shown, component);
      at = end;
      continue;
    }
    if (!last) {
      *error = SystemErrorWithCode("openat", ENOTDIR);
      return -1;
    }
    *kind = PathKind::kFile;
    *name = component;
    return MakeFolder(std::move(fd), shown, folder, error);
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

FolderIdentity IdentifyFolder(const Folder& folder) {
  return {static_cast<std::uint64_t>(folder->device), static_cast<std::uint64_t>(folder->inode)};
}

bool SameFolder(const Folder& a, const Folder& b) {
  return a == b || (a && b && a->device == b->device && a->inode == b->inode);
}

bool OthersMayWrite(const Folder& folder) {
  static const uid_t user = geteuid();
  return (folder->mode & (S_IWGRP | S_IWOTH)) != 0 || (folder->owner != user && folder->owner != 0);
}

std::size_t OpenFolderCount() { return open_folders; }
