// Attributes on POSIX: extended attributes (ACLs among them), inode flags,
// and what a write by this user keeps of set-ID bits and capabilities.
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>  // inode flags
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix_internal.h"

namespace {

// Whether the user is a member of group.
bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace

bool MayKeepAfterWrite(const struct stat& st, const AttributeMap& attributes) {
  if (geteuid() == 0) return true;
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 && st.st_uid != geteuid()) return false;
  if ((st.st_mode & S_ISGID) != 0 && !InGroup(st.st_gid)) return false;
  return attributes.count("security.capability") == 0;
}

int ReadInodeFlags(int fd, int* flags) {
  *flags = 0;
#ifdef FS_IOC_GETFLAGS
  if (ioctl(fd, FS_IOC_GETFLAGS, flags) == 0) return 0;
  *flags = 0;
  return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
#else
  (void)fd;
  return 0;
#endif
}

bool IsLockedFlags(int flags) {
#if defined(FS_APPEND_FL) && defined(FS_IMMUTABLE_FL)
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)flags;
  return false;
#endif
}

bool IsLockedInode(int fd) {
  int flags = 0;
  return ReadInodeFlags(fd, &flags) == 0 && IsLockedFlags(flags);
}

int ReadAttributes(int fd, AttributeMap* attributes) {
  attributes->clear();
  std::string names;
  for (;;) {
    const ssize_t needed = flistxattr(fd, nullptr, 0);
    if (needed < 0) return errno == ENOTSUP ? 0 : -1;
    if (needed == 0) return 0;
    names.resize(static_cast<std::size_t>(needed));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return -1;  // grew meanwhile: ask again
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty() || name == kInPlaceMark) continue;
    std::string value;
    for (;;) {
      const ssize_t needed = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (needed < 0) return -1;
      value.resize(static_cast<std::size_t>(needed));
      const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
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

int CopyAttributes(const AttributeMap& original, int fd, bool* none) {
  AttributeMap own;
  if (ReadAttributes(fd, &own) != 0) return -1;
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

int GiveInodeFlags(int flags, int to) {
#if defined(FS_IOC_GETFLAGS) && defined(FS_FL_USER_MODIFIABLE)
  int own = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &own) != 0) {
    // A file system without inode flags gives none to the new file either.
    return flags == 0 && (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) ? 0 : -1;
  }
  // A file that is append-only or immutable is never written (see
  // StageRewrite); those two flags are never given to a new one.
  const int wanted = flags & FS_FL_USER_MODIFIABLE & ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
  if ((own & FS_FL_USER_MODIFIABLE) == wanted) return 0;
  int set = (own & ~FS_FL_USER_MODIFIABLE) | wanted;
  if (ioctl(to, FS_IOC_SETFLAGS, &set) != 0 || ioctl(to, FS_IOC_GETFLAGS, &own) != 0) return -1;
  return (own & FS_FL_USER_MODIFIABLE) == wanted ? 0 : -1;
#else
  (void)flags;
  (void)to;
  return 0;
#endif
}
