// What the files of the POSIX backend share: the folder record and the
// helpers more than one of them calls. Private to the backend.
#ifndef PALSORT_PLATFORM_POSIX_INTERNAL_H_
#define PALSORT_PLATFORM_POSIX_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <map>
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
  std::atomic<int> writable{-1};  // whether the user may create and rename
                                  // files in it: 1 or 0 once asked, -1
                                  // before (asked by any thread that stages)
  bool locked = false;  // append-only or immutable (chattr +a, +i): no file
                        // in it may be renamed or removed
  bool swept = false;  // a folder named, or one below it: its files are found
                       // by listing it, not named by the user
  FolderRecord();
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;
  ~FolderRecord();
};

// Extended attributes of a file by name; ACLs are among them.
using AttributeMap = std::map<std::string, std::string>;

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

// Whether the inode open at fd is append-only or immutable (chattr +a or
// +i): such a file may not be replaced or written over, such a folder takes
// no rename or removal. false where the file system has no such flags.
bool IsLockedInode(int fd);

// Reads the extended attributes of the file open at fd.
int ReadAttributes(int fd, AttributeMap* attributes);

// Gives the new file at fd exactly the extended attributes (and so the
// ACLs) of the original: copies each one and removes any it got on its own,
// such as an ACL inherited from the folder. 0 when they now match; *none
// (when given) tells whether neither file had any.
int CopyAttributes(const AttributeMap& original, int fd, bool* none = nullptr);

// Gives the new file at to the inode flags of the file at from that a user
// may set (no-dump, no-atime and the like, as chattr shows them), and takes
// off those it got from its folder. 0 when they now match, or where the
// file system has no such flags.
int CopyInodeFlags(int from, int to);

#endif  // PALSORT_PLATFORM_POSIX_INTERNAL_H_
