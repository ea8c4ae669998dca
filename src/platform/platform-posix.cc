// POSIX backend of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Attribute bit of anything that is not a folder.
constexpr std::int64_t kAttributeNormal = 0x80;

// Largest amount handed to one write: far larger single writes are slower
// into the page cache.
constexpr std::size_t kWriteChunk = 1 << 20;

// Writes all size bytes to fd, resuming after short writes and signals.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size < kWriteChunk ? size : kWriteChunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Reads exactly size bytes from fd into data; -1 on error or early end.
int ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, data, size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) return -1;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace

std::int64_t GetPathAttributes(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return kInvalidAttributes;
  return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

int SetCurrentFolder(const char* path) {
  return chdir(path) == 0 ? 0 : -1;
}

int ListCurrentFolder(const char* pattern, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(".");
  if (dir == nullptr) return -1;
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = -1;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (fnmatch(pattern, name, FNM_CASEFOLD) != 0) continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      is_directory = stat(name, &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(FolderEntry{name, is_directory});
  }
  closedir(dir);
  return result;
}

int ReadWholeFile(const char* path, std::vector<std::uint8_t>* data) {
  // O_NONBLOCK: a FIFO or device named by mistake must not hang the run; it
  // is refused below as no regular file.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int result = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= data->max_size()) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    try {
      data->resize(size);
      std::uint8_t extra;
      // The file must end where its size said: a file that grew meanwhile
      // would otherwise be written back cut short.
      if (ReadAll(fd, data->data(), size) == 0 && read(fd, &extra, 1) == 0) result = 0;
    } catch (const std::bad_alloc&) {
      data->clear();
    }
  }
  close(fd);
  return result;
}

int ReplaceFileContents(const char* path, const std::uint8_t* data, std::size_t size) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    // The link stays; the file it leads to is the one replaced.
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return -1;
    target = resolved;
    std::free(resolved);
    if (stat(target.c_str(), &st) != 0) return -1;
  }
  if (!S_ISREG(st.st_mode)) return -1;
  // A file without any write bit is read-only even for root, who passes
  // every permission check.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return -1;
  const bool root = geteuid() == 0;
  if (!root && access(target.c_str(), W_OK) != 0) return -1;

  const std::size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".palsort-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, st.st_mode & 07777) == 0;
  if (ok && root && (st.st_uid != 0 || st.st_gid != getegid())) {
    // Only root can hand the file back to its owner; failing to is no
    // reason to give up.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  // fsync before the rename: after a crash the name holds either the old
  // bytes or the new ones, never an empty or partly written file.
  ok = ok && WriteAll(fd, data, size) == 0 && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return -1;
  }
  return 0;
}

void ShowMessage(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
