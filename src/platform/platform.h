// The types every part of the platform layer shares: paths, open files,
// errors, stamps, folders and the bytes of a rewrite. Each concept's
// services have a header of their own (folders.h, reading.h,
// staged_rewrite.h, in_place.h, process.h), which *-posix.cc and
// *-win32.cc implement in their own system's terms; file_io.h,
// rewrite_in_place.h and rewrite_batch.h build on them the same way on both.
#ifndef PALSORT_PLATFORM_PLATFORM_H_
#define PALSORT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Paths are in the system's own form: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using PathString = std::basic_string<PathChar>;

// A string literal as a path.
#ifdef _WIN32
#define PALSORT_PATH(text) L##text
#else
#define PALSORT_PATH(text) text
#endif

// An open file: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif
// The value of a NativeFile that is not open.
extern const NativeFile kNoFile;

// Why a file operation gave up.
enum class FileProblem {
  kNone,
  kSystem,      // a system call failed: call and code say which and why
  kNotFound,    // a path named that does not exist: call and code as for kSystem
  kNotRegular,  // no regular file (a device, a pipe, a folder)
  kLink,        // a symbolic link met in a sweep, which is never followed
  kForeignLink,  // a symbolic link in a named path that another user could
                 // have put there, which is not followed
  kReadOnly,    // protected on purpose: no write permission bit at all,
                // append-only or immutable (chattr +a, +i), or the
                // read-only, hidden or system attribute on Windows
  kChanged,     // another program changed the file while palsort worked on it
  kTooLarge,    // does not fit in memory
  kWouldLose,   // writing it in place would lose what the user may not put
                // back: set-ID bits or file capabilities
  kUntrustedCopy,  // an undo copy found after a crash that palsort cannot
                   // have left as it is: another owner, size or kind of
                   // file, more than one link
  kOpenElsewhere,  // to be written in place while another program has it
                   // open, whose writes or reads palsort's would trample
  kForeignHardLink,  // found by root in a sweep, with more than one link
                     // and not of the owner of the folder it is in
  kNoRoom,      // the disk lacks the room, for an ordinary user, to write out
                // a whole copy of the file (RoomToWrite)
  kInterrupted,  // given up halfway because a signal asked the process to end
  kLeftWithSet,  // not written because its set was left as it was: its files
                 // lie in more folders named than may be held open at once
  kHeldBack,     // not written because a palette file of the run matches no
                 // set of it, or more than one: written, the files would
                 // leave it out of step
  kFileProblemCount,  // how many there are: a new problem goes above, and
                      // has its row in the table of reasons (report/reasons.cc)
};

struct FileError {
  FileProblem problem = FileProblem::kNone;
  const char* call = "";  // the failed call, for kSystem ("open", "CreateFileW")
  int code = 0;           // errno or GetLastError(), for kSystem
};

// A FileError for the failed call, with the system's last error code.
FileError SystemError(const char* call);

// The system's own words for a kSystem error's code, as UTF-8
// ("Permission denied").
std::string DescribeSystemError(int code);

// Whether code means that the user lacks the right to do what was asked
// (as opposed to an I/O error, a full disk, a name that does not exist).
bool IsPermissionError(int code);

// error as kNotFound when it is a kSystem error for a path that does not
// exist (a name missing, or a file where a folder was to be); else error.
FileError NotFoundAsSuch(const FileError& error);

// Whether error is the process running out of files it may hold open.
bool IsOutOfFiles(const FileError& error);

// Whether error is the file system out of room for the user's bytes: the
// disk full, the user's quota reached, or too little room left to begin a
// safe rewrite (kNoRoom).
bool IsOutOfRoom(const FileError& error);

// Which file, and which version of it. Two stamps of the same file compare
// equal as long as nobody wrote to it, resized it or put another file in
// its place.
struct FileStamp {
  std::uint64_t volume = 0;   // device or volume serial number
  std::uint64_t file = 0;     // inode or file index on that volume
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // last write, in the system's finest unit
  std::int64_t changed = 0;   // last change of the file's metadata, where the
                              // system keeps it (POSIX ctime), else 0
  bool operator==(const FileStamp&) const = default;
};

// Whether a and b are stamps of the same file, in any version.
inline bool SameFile(const FileStamp& a, const FileStamp& b) { return a.volume == b.volume && a.file == b.file; }

// An open folder, through which palsort reaches the files inside it: every
// operation on those files is made relative to it, so that renaming the
// folder, or a folder above it, or putting a link in its place meanwhile
// cannot make palsort read or write in another folder. Shared by everything
// under way in the folder; the last reference closes it.
struct FolderRecord;
using Folder = std::shared_ptr<FolderRecord>;

// Pieces in which files are read, written and copied: much larger single
// calls are slower into and out of the page cache.
inline constexpr std::size_t kFilePiece = std::size_t{1} << 20;

// The new bytes of a file being rewritten, made piece by piece from its old
// ones, so that a file of any size is rewritten in a few pieces' worth of
// memory.
struct ByteSource {
  std::uint64_t size = 0;  // bytes of the new file (a bitmap's: as many as the old one's)
  // Fills buffer with the new bytes [offset, offset + length), reading
  // what it needs of the old bytes from old, which holds them at the same
  // offsets. Called for consecutive pieces, from offset 0 on, each at most
  // piece long. 0, or -1 with error set.
  int (*make)(void* context, NativeFile old, std::uint64_t offset, std::uint8_t* buffer, std::size_t length,
              FileError* error) = nullptr;
  void* context = nullptr;
  const std::uint8_t* bytes = nullptr;  // or, when not null, all the new
                                        // bytes at once, make unused
  std::size_t piece = kFilePiece;       // the longest piece asked of make
};

#endif  // PALSORT_PLATFORM_PLATFORM_H_
