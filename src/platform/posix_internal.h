// What the files of the POSIX backend share: the folder record and the
// helpers more than one of them calls. Private to the backend.
#ifndef PALSORT_PLATFORM_POSIX_INTERNAL_H_
#define PALSORT_PLATFORM_POSIX_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/owned_file.h"
#include "platform/platform.h"

// An open folder: a descriptor for reading it where the user may, else one
// that serves only as the starting point of lookups inside it. Each one
// alive counts towards OpenFolderCount.
struct FolderRecord {
  OwnedFile fd;
  std::string path;  // how the user knows it
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;  // when it was opened
  uid_t owner = 0;
  gid_t group = 0;
  std::atomic<int> writable{-1};  // whether the user may create and rename
                                  // files in it: 1 or 0 once asked, -1
                                  // before (asked by any thread that stages)
  std::atomic<int> gives_attributes{-1};  // whether a new file in it may get
                                         // an ACL of its own (a default ACL):
                                         // 1 or 0 once asked, -1 before
  bool locked = false;  // append-only or immutable (chattr +a, +i): no file
                        // in it may be renamed or removed
  bool swept = false;  // a folder named, or one below it: its files are found
                       // by listing it, not named by the user
  // What CheckRoomIn last learnt of the room on the folder's file system,
  // less what has been staged there since.
  std::mutex room_lock;
  bool room_known = false;
  std::uint64_t room_left = 0;
  FolderRecord();
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;
  ~FolderRecord();
};

// Extended attributes of a file by name; ACLs are among them.
using AttributeMap = std::map<std::string, std::string>;

// The extended attribute a write in place leaves on the file while it runs,
// naming its undo copy (MarkInPlace): palsort's own, never read or copied
// as one of the file's attributes.
inline constexpr char kInPlaceMark[] = "user.palsort.undo";

inline FileError Problem(FileProblem problem) { return FileError{problem}; }

inline FileError SystemErrorWithCode(const char* call, int code) { return FileError{FileProblem::kSystem, call, code}; }

// The stamp of the file whose status is st.
FileStamp StampOf(const struct stat& st);

// Paths and folders (folders-posix.cc).

// A folder record for the folder open at fd, known to the user as path;
// reopened for reading where the user may read it.
int MakeFolder(OwnedFile fd, std::string path, Folder* folder, FileError* error);

// Reading (reading-posix.cc).

// Opens the file called name in the folder at dirfd, following no link,
// with flags, unless it is not a regular file: it is looked up without
// being opened (O_PATH) and checked first, so that a FIFO or a device is
// never opened, then that very file is opened. Fills st. The open file, or
// none with error set.
OwnedFile OpenRegularAt(int dirfd, const char* name, int flags, struct stat* st, FileError* error);

// OpenRegularAt for a file of folder, but opened at once, without the
// lookup that guards it, where only the folder's owner may put names in it
// and that owner is this user or root: no one else can have put a FIFO or a
// device there. Fills st; the open file, or none with error set.
OwnedFile OpenRegularIn(const FolderRecord& folder, const char* name, int flags, struct stat* st, FileError* error);

// Refuses (kForeignHardLink), when the user is root, a file of st found in
// a sweep of folder that has more than one link and another owner than the
// folder's: another user may have linked it there (as any user may where
// fs.protected_hardlinks is 0) to have root write it. 0, or -1 with error
// set.
int CheckFoundLinks(const FolderRecord& folder, const struct stat& st, FileError* error);

// The staged rewrite (staged_rewrite-posix.cc).

// The file called name in folder, no link followed: its status, checked
// against stamp and for the right to write it.
int StatWritable(const FolderRecord& folder, const std::string& name, const FileStamp& stamp, struct stat* st,
                 FileError* error);

// Refuses (kNoRoom) writing out a whole file of size bytes on the file
// system of fd when an ordinary user has less room there than
// RoomToWrite(size) (statvfs's f_bavail: what is kept back for root is not
// counted). 0 where the system cannot tell.
int CheckRoom(int fd, std::uint64_t size, FileError* error);

// CheckRoom for a file of size bytes to be written in folder, asking the
// system again only when what it last said, less what was staged there
// since, comes near what the file needs: a batch of small files asks once.
int CheckRoomIn(FolderRecord* folder, std::uint64_t size, FileError* error);

// A temporary file's name in the folder at dirfd, owned: removed when its
// owner goes, unless Keep handed it on first. Move-only.
class TempName {
 public:
  TempName() = default;
  TempName(int dirfd, std::string name) : dirfd_(dirfd), name_(std::move(name)) {}
  TempName(TempName&& other) noexcept : dirfd_(other.dirfd_), name_(std::move(other.name_)) { other.name_.clear(); }
  TempName& operator=(TempName&& other) noexcept;
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() { Remove(); }

  const std::string& name() const { return name_; }
  // The name, which is no longer removed by this owner.
  std::string Keep();
  // Removes the file of the name now, if there is one.
  void Remove();

 private:
  int dirfd_ = -1;
  std::string name_;
};

// Creates a new private file in the folder at dirfd named prefix, this
// process's ID, a dash, six random letters and digits, and suffix, held for
// this process (HoldForMaker), and sets *name to its name. The open file,
// or none with error set.
OwnedFile CreateUniqueAt(int dirfd, const std::string& prefix, const std::string& suffix, std::string* name,
                   FileError* error);

// Own files (own_files-posix.cc).

// Holds the new file of palsort's open at fd for this process for as long
// as the file stays open, so that later runs see it is still in use
// (ClaimOwnFile). Only where the system has locks.
void HoldForMaker(int fd);

// Attributes (attributes-posix.cc).

// Whether the set-ID bits and file capabilities of the file of st, with
// attributes, survive a write by this user or can be put back by it: root
// keeps them; another user only its own file's set-ID bits, the group one
// only for a group it is in, and no capabilities.
bool MayKeepAfterWrite(const struct stat& st, const AttributeMap& attributes);

// Reads the inode flags of the file open at fd (as chattr shows them) into
// *flags: 0 where the file system has none. 0, or -1.
int ReadInodeFlags(int fd, int* flags);

// Whether inode flags make a file append-only or immutable (chattr +a or
// +i): such a file may not be replaced or written over, such a folder takes
// no rename or removal.
bool IsLockedFlags(int flags);

// Whether the inode open at fd is append-only or immutable (IsLockedFlags).
// false where the file system has no such flags.
bool IsLockedInode(int fd);

// Reads the extended attributes of the file open at fd.
int ReadAttributes(int fd, AttributeMap* attributes);

// Gives the new file at fd exactly the extended attributes (and so the
// ACLs) of the original: copies each one and removes any it got on its own,
// such as an ACL inherited from the folder. 0 when they now match; *none
// (when given) tells whether neither file had any.
int CopyAttributes(const AttributeMap& original, int fd, bool* none = nullptr);

// Gives the new file at to those of the inode flags flags (an original's,
// ReadInodeFlags) that a user may set (no-dump, no-atime and the like), and
// takes off those it got from its folder. 0 when they now match, or where
// the file system has no such flags and none were asked for.
int GiveInodeFlags(int flags, int to);

#endif  // PALSORT_PLATFORM_POSIX_INTERNAL_H_
