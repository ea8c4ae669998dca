// The staged rewrite on POSIX: a private file beside the original, given
// its owner, mode, extended attributes and inode flags, swapped in by
// rename.
#include "platform/staged_rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/reading.h"
#include "platform/posix_internal.h"

namespace {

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

// Whether a file of the user's own may be renamed over target in folder:
// the folder may be written and, when it is sticky, the user owns the
// target or the folder.
// Asked once per folder: should its permissions change meanwhile, the
// rename itself is refused and the file is left as it was.
bool MayReplaceIn(FolderRecord* folder, const struct stat& target) {
  if (folder->locked) return false;
  if (folder->writable < 0) folder->writable = faccessat(folder->fd.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
  if (folder->writable == 0) return false;
  static const uid_t user = geteuid();
  return (folder->mode & S_ISVTX) == 0 || user == 0 || target.st_uid == user || folder->owner == user;
}

// Whether a new file in folder may get extended attributes of its own: an
// ACL the folder passes on to its new files (its default ACL). Asked once
// per folder; where the folder cannot be asked (open only for lookups), it
// may. A system that labels files for its security module labels the
// original too, which then has attributes of its own.
bool MayGiveAttributes(FolderRecord* folder) {
  if (folder->gives_attributes < 0) {
    const bool none = fgetxattr(folder->fd.get(), "system.posix_acl_default", nullptr, 0) < 0 &&
                      (errno == ENODATA || errno == ENOTSUP);
    folder->gives_attributes = none ? 0 : 1;
  }
  return folder->gives_attributes == 1;
}

// Starts writing the length bytes at offset back to the disk, without
// waiting for it.
void StartWriteBack(int fd, int, std::uint64_t offset, std::size_t length) {
#ifdef __linux__
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

}  // namespace

int StatWritable(const FolderRecord& folder, const std::string& name, const FileStamp& stamp, struct stat* st,
                 FileError* error) {
  if (fstatat(folder.fd.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = SystemError("fstatat");
    return -1;
  }
  return CheckWritable(folder.fd.get(), name.c_str(), *st, stamp, error);
}

int CheckRoom(int fd, std::uint64_t size, FileError* error) {
  struct statvfs room;
  // A file system that counts no blocks at all (some FUSE ones) cannot
  // tell.
  if (fstatvfs(fd, &room) != 0 || room.f_blocks == 0) return 0;
  if (RoomToWrite(size) <= static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize) return 0;
  *error = Problem(FileProblem::kNoRoom);
  return -1;
}

int CheckRoomIn(FolderRecord* folder, std::uint64_t size, FileError* error) {
  // What the folder's file system is asked again within: room that others'
  // writes may well take meanwhile.
  constexpr std::uint64_t kMargin = std::uint64_t{64} << 20;
  // What a file takes of the room once written: its bytes and the records
  // of its blocks, rounded up to a block.
  const std::uint64_t takes = size + size / 64 + 4096;
  const std::uint64_t needs = RoomToWrite(size);
  const std::lock_guard<std::mutex> lock(folder->room_lock);
  if (folder->room_known && folder->room_left >= needs + kMargin) {
    folder->room_left -= takes;
    return 0;
  }
  struct statvfs room;
  if (fstatvfs(folder->fd.get(), &room) != 0) return 0;
  folder->room_known = true;
  if (room.f_blocks == 0) {
    folder->room_left = UINT64_MAX;
    return 0;
  }
  const std::uint64_t left = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
  if (needs > left) {
    folder->room_left = left;
    *error = Problem(FileProblem::kNoRoom);
    return -1;
  }
  folder->room_left = left - std::min(left, takes);
  return 0;
}

TempName& TempName::operator=(TempName&& other) noexcept {
  if (this != &other) {
    Remove();
    dirfd_ = other.dirfd_;
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

std::string TempName::Keep() {
  std::string kept = std::move(name_);
  name_.clear();
  return kept;
}

void TempName::Remove() {
  if (!name_.empty()) unlinkat(dirfd_, name_.c_str(), 0);
  name_.clear();
}

namespace {

// Random bytes for the names of new files, taken from the system a few
// hundred names at a time (each thread its own). 0, or -1 with errno set.
int RandomBytes(unsigned char* out, std::size_t count) {
  thread_local unsigned char pool[512];
  thread_local std::size_t used = sizeof pool;
  if (count > sizeof pool) return -1;
  if (sizeof pool - used < count) {
    std::size_t got = 0;
    while (got < sizeof pool) {
      const ssize_t more = getrandom(pool + got, sizeof pool - got, 0);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return -1;
      got += static_cast<std::size_t>(more);
    }
    used = 0;
  }
  std::memcpy(out, pool + used, count);
  used += count;
  return 0;
}

}  // namespace

OwnedFile CreateUniqueAt(int dirfd, const std::string& prefix, const std::string& suffix, std::string* name,
                   FileError* error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The process's own ID, which a later run reads from the name: asked once.
  static const std::string maker = std::to_string(getpid());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char random[6];
    if (RandomBytes(random, sizeof random) != 0) {
      *error = SystemError("getrandom");
      return OwnedFile();
    }
    *name = prefix + maker + "-";
    for (unsigned char r : random) *name += kLetters[r % (sizeof kLetters - 1)];
    *name += suffix;
    OwnedFile fd(openat(dirfd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.is_open()) {
      HoldForMaker(fd.get());
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *error = SystemError("openat");
  return OwnedFile();
}

namespace {

// The original of a staged rewrite as StageRewrite checks it before any
// new file is made.
struct Original {
  OwnedFile file;           // open to read its attributes (and its bytes)
  struct stat st;           // its status, by its name
  int flags = 0;            // its inode flags
  AttributeMap attributes;  // its extended attributes
};

// Checks that the file called name in folder, the one of stamp, may be
// written and replaced by a new file: *read_file (taken over) or the file
// opened again. kStaged when it may, kInPlace when replacing it would lose
// something, kFailed (error set) when it may not be written at all.
StageResult CheckOriginal(const Folder& folder, const std::string& name, const FileStamp& stamp,
                          OwnedFile* read_file, Original* original, FileError* error) {
  // The descriptor it was read through, else opened again. Once its name
  // is found to hold the file of stamp, both are the same file.
  original->file = std::move(*read_file);
  bool same_file = true;
  if (!original->file.is_open()) {
    struct stat opened;
    FileError ignored;
    original->file = OpenRegularIn(*folder, name.c_str(), O_RDONLY, &opened, &ignored);
    same_file = original->file.is_open() && StampOf(opened) == stamp;
  }
  // Append-only or immutable: protected on purpose, like a file without
  // any write bit.
  bool flags_read = false;
  if (original->file.is_open()) {
    flags_read = ReadInodeFlags(original->file.get(), &original->flags) == 0;
    if (flags_read && IsLockedFlags(original->flags)) {
      *error = Problem(FileProblem::kReadOnly);
      return StageResult::kFailed;
    }
  }
  if (StatWritable(*folder, name, stamp, &original->st, error) != 0) return StageResult::kFailed;
  // A second name would keep the old bytes; a folder the user may not
  // write cannot take a new file; neither can a file that could not be read
  // again as the one of stamp.
  if (original->st.st_nlink > 1 || !MayReplaceIn(folder.get(), original->st) || !same_file) {
    return StageResult::kInPlace;
  }
  if (!flags_read || ReadAttributes(original->file.get(), &original->attributes) != 0) return StageResult::kInPlace;
  return StageResult::kStaged;
}

}  // namespace

StageResult StageRewrite(const Folder& folder, const std::string& name, const FileStamp& stamp,
                         OwnedFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error) {
  Original original;
  const StageResult checked = CheckOriginal(folder, name, stamp, read_file, &original, error);
  if (checked != StageResult::kStaged) return checked;
  const struct stat& st = original.st;

  // The new file is written whole before the old one goes; until it is
  // staged, its name goes with it (temp).
  if (CheckRoomIn(folder.get(), source.size, error) != 0) return StageResult::kFailed;
  std::string made_name;
  OwnedFile fd = CreateUniqueAt(folder->fd.get(), ".palsort-", "", &made_name, error);
  if (!fd.is_open()) return StageResult::kFailed;
  TempName temp(folder->fd.get(), std::move(made_name));
  // The new file must be the old one in all but its bytes; where it cannot
  // be (another owner, a group the user is not in, inode flags or an
  // attribute the system will not set), the bytes go into the old file
  // instead. What can be known before the bytes are written is settled
  // first: the owner and group, and the inode flags.
  // A new file is the user's, of the user's group or, in a folder that
  // passes its group on (set-group-ID), of the folder's; the check after
  // the bytes are written tells whether it was.
  static const uid_t user = geteuid();
  static const gid_t user_group = getegid();
  const gid_t group = (folder->mode & S_ISGID) != 0 ? folder->group : user_group;
  if (((user != st.st_uid || group != st.st_gid) && fchown(fd.get(), st.st_uid, st.st_gid) != 0) ||
      GiveInodeFlags(original.flags, fd.get()) != 0) {
    return StageResult::kInPlace;
  }
  // Write-back starts as the bytes are written, so that the disk works
  // while the rest is still being made; FlushStaged waits for the last of
  // it. A signal that asks the run to end is taken up within a piece: the
  // original is untouched, and the temporary file goes.
  std::vector<std::uint8_t> buffer;
  const int written =
      WriteSource(fd.get(), source, original.file.get(), &buffer, OnInterrupt::kGiveUp, error, StartWriteBack);
  original.file.reset();
  if (written != 0) return StageResult::kFailed;
  // The rest after the bytes, as a write clears set-ID bits and file
  // capabilities.
  // A new file has no attributes when its folder gives it none; the
  // original's, if it has any, are copied.
  bool none = original.attributes.empty() && !MayGiveAttributes(folder.get());
  if (!none && CopyAttributes(original.attributes, fd.get(), &none) != 0) return StageResult::kInPlace;
  struct stat made {};
  bool made_read = false;
  const auto settled = [&] {
    if (fchmod(fd.get(), st.st_mode & 07777) != 0) return false;
    made_read = fstat(fd.get(), &made) == 0;
    return made_read && made.st_uid == st.st_uid && made.st_gid == st.st_gid &&
           (made.st_mode & 07777) == (st.st_mode & 07777);
  };
  bool same = settled();
  // A file system that gave the new file another owner or group than
  // foreseen: it is given the original's, and its mode again after.
  if (!same && made_read && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
      fchown(fd.get(), st.st_uid, st.st_gid) == 0) {
    same = settled();
  }
  if (!same) return StageResult::kInPlace;
  // A change of mode moves an ACL's mask; with no attributes on either
  // file there is nothing it could have moved.
  AttributeMap copied;
  if (!none && (ReadAttributes(fd.get(), &copied) != 0 || copied != original.attributes)) {
    return StageResult::kInPlace;
  }
  staged->folder = folder;
  staged->name = name;
  staged->temp = temp.Keep();
  staged->file = std::move(fd);
  staged->stamp = stamp;
  staged->replaced = false;
  return StageResult::kStaged;
}

int FlushStaged(StagedRewrite* staged, FileError* error) {
  // fsync, not fdatasync: the owner, mode and attributes must be as durable
  // as the bytes before the file takes the original's name. Each file's own
  // flush waits for its own data only, not for what other programs left
  // unwritten on the same file system.
  // The file stays open, and so held for this process, until it has taken
  // the original's place: a run at the same time sees it is in use.
  if (fsync(staged->file.get()) != 0) {
    *error = SystemError("fsync");
    return -1;
  }
  return 0;
}

int CommitStaged(StagedRewrite* staged, FileError* error) {
  const int dir = staged->folder->fd.get();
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
      staged->file.reset();
      return 0;
    }
    if (renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
      // Nothing is deleted: the other program's file keeps the temporary
      // name, where the user can find it.
      *error = SystemError("renameat2");
      staged->file.reset();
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
    staged->file.reset();
    return 0;
  }
  DiscardStaged(staged);
  return -1;
}

void RemoveReplaced(StagedRewrite* staged) {
  if (!staged->replaced) return;
  unlinkat(staged->folder->fd.get(), staged->temp.c_str(), 0);
  staged->temp.clear();
  staged->replaced = false;
}

void DiscardStaged(StagedRewrite* staged) {
  staged->file.reset();
  if (!staged->temp.empty() && staged->folder) unlinkat(staged->folder->fd.get(), staged->temp.c_str(), 0);
  staged->temp.clear();
}

int FlushFolder(const Folder& folder, FileError* error) {
  // A folder the user may write but not read could not be opened to be
  // flushed (EBADF on its lookup-only descriptor); its renames reach the
  // disk with the file system's next commit of its own. Some file systems
  // cannot flush a folder (EINVAL) and need not.
  if (fsync(folder->fd.get()) == 0 || errno == EBADF || errno == EINVAL) return 0;
  *error = SystemError("fsync");
  return -1;
}
