// The operating-system services palsort needs, each with the one contract
// the rest of the program relies on: what a backend implements.
// platform-posix.cc and platform-win32.cc each provide all of them in their
// own system's terms; file_io.h, rewrite_in_place.cc and rewrite_batch.h
// build on them the same way on both.
#ifndef PALSORT_PLATFORM_PLATFORM_H_
#define PALSORT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  kNotRegular,  // no regular file (a device, a pipe, a folder)
  kLink,        // a symbolic link met in a sweep, which is never followed
  kReadOnly,    // protected on purpose: no write permission bit at all,
                // append-only or immutable (chattr +a, +i), or the
                // read-only, hidden or system attribute on Windows
  kChanged,     // another program changed the file while palsort worked on it
  kTooLarge,    // does not fit in memory
  kWouldLose,   // writing it in place would lose what the user may not put
                // back: set-ID bits or file capabilities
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

// Whether error is the process running out of files it may hold open.
bool IsOutOfFiles(const FileError& error);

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

enum class PathKind {
  kFolder,  // a folder, or a link to one
  kFile,    // anything else that exists
};

// An open folder, through which palsort reaches the files inside it: every
// operation on those files is made relative to it, so that renaming the
// folder, or a folder above it, or putting a link in its place meanwhile
// cannot make palsort read or write in another folder. Shared by everything
// under way in the folder; the last reference closes it.
struct FolderRecord;
using Folder = std::shared_ptr<FolderRecord>;

// How the user knows folder: the path it was named by, or reached by from
// one, in the system's own form ("." for the current folder).
const PathString& FolderPath(const Folder& folder);

// Resolves path once, as the user wrote it, links followed: what it names,
// and the folder that holds it with its name there. For a folder, *folder is
// the folder itself and *name is empty; for a file behind a link, the
// folder and name of the file the link leads to. Works at any length of
// path. 0, or -1 with error set when path does not exist or cannot be
// queried.
int OpenPath(const PathChar* path, PathKind* kind, Folder* folder, PathString* name, FileError* error);

// Opens the folder called name inside parent, following no link: a link
// (or anything but a real folder) in its place is refused (kNotRegular).
// 0, or -1 with error set.
int OpenSubfolder(const Folder& parent, const PathString& name, Folder* folder, FileError* error);

// Makes path the process's current folder. 0, or -1 with error set.
int SetCurrentFolder(const PathChar* path, FileError* error);

enum class EntryKind {
  kFile,    // anything that is not a folder or a link
  kFolder,  // a real folder
  kLink,    // a symbolic link, junction or other reparse point, whatever it
            // leads to; a sweep never follows it
};

struct FolderEntry {
  PathString name;  // name inside the folder, no folder part
  EntryKind kind;
};

// Fills entries with every entry of folder, "." and ".." left out, in the
// order the system lists them. Returns 0 when the whole listing was read,
// -1 with error set when it could not start or failed midway (entries then
// holds what was listed before the failure).
int ListFolder(const Folder& folder, std::vector<FolderEntry>* entries, FileError* error);

// Opens the regular file called name in folder for reading, following no
// link, as exclusively as the system allows (no sharing on Windows, so that
// a file another program holds open is refused rather than read
// half-written), and fills stamp. Anything but a regular file is refused
// (kNotRegular) before a byte of it is read, and never waited on. 0, or -1
// with error set.
int OpenForReading(const Folder& folder, const PathString& name, NativeFile* file, FileStamp* stamp,
                   FileError* error);

// Reads up to size bytes at the file's position. The number read (0 at the
// end of the file), or -1 with error set. Retries interrupted calls.
long long ReadSome(NativeFile file, std::uint8_t* data, std::size_t size, FileError* error);

// Writes up to size bytes at the file's position. The number written (at
// least 1), or -1 with error set. Retries interrupted calls.
long long WriteSome(NativeFile file, const std::uint8_t* data, std::size_t size, FileError* error);

// Reads up to size bytes at offset, leaving the file's position where it
// was. The number read (0 at the end of the file), or -1 with error set.
// Retries interrupted calls.
long long ReadAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t size, FileError* error);

// Fills stamp with the state of the open file. 0, or -1 with error set.
int StampFile(NativeFile file, FileStamp* stamp, FileError* error);

// Moves file's position back to its start. 0, or -1 with error set.
int RewindFile(NativeFile file, FileError* error);

// Closes file, if open, and sets it to kNoFile. 0, or -1 with error set
// (a close can report a failed delayed write).
int CloseFile(NativeFile* file, FileError* error);

// Tells the system that the size bytes at start will be filled at once and
// used whole, so that it may back them with large pages (far fewer page
// faults for a large file). Only a hint.
void AdviseLargeBuffer(void* start, std::size_t size);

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

// One rewrite that waits for the flush of its batch: the new bytes are in
// a private temporary file beside the original, which has not been touched.
struct StagedRewrite {
  Folder folder;              // the folder of the file and of temp
  PathString name;            // the file's name in folder (on Windows, its
                              // whole path, links resolved)
  PathString temp;            // the temporary file's name in folder (on
                              // Windows, its whole path)
  NativeFile file = kNoFile;  // open on temp until flushed
  FileStamp stamp;            // the original as it was read
  bool replaced = false;      // after CommitStaged: temp names the original,
                              // which RemoveReplaced deletes
  PathString kept;            // after a failed CommitStaged: a file of
                              // palsort's that it had to leave, holding
                              // another program's bytes (the whole path);
                              // empty when it left none
};

// How StageRewrite went.
enum class StageResult {
  kStaged,   // the new bytes are staged: FlushStaged, then CommitStaged
  kInPlace,  // replacing the file by another would lose something (more
             // than one link, an owner, attributes or extended attributes
             // that cannot be given to a new file, a folder that may not be
             // written): call RewriteInPlace instead; nothing was left behind
  kFailed,   // error says why; the original and its folder are untouched
};

// Prepares replacing the file called name in folder (no link followed)
// with the bytes of source, stamp being the file as it was read: checks
// that the file may be written, creates a temporary file in the same
// folder named so that a user can tell it (".palsort-" on POSIX,
// "palsort-" on Windows; never ending in ".bmp"), gives it everything of
// the original's that is not its bytes (owner and group, mode bits,
// extended attributes and ACLs on POSIX; attributes and creation time on
// Windows), writes the bytes (source reading the original) and starts
// their write-back without waiting for it. *read_file is the file as
// OpenForReading opened it to be read, or kNoFile; StageRewrite takes it
// over (it may read through it, and closes it) and sets it to kNoFile.
StageResult StageRewrite(const Folder& folder, const PathString& name, const FileStamp& stamp,
                         NativeFile* read_file, const ByteSource& source, StagedRewrite* staged, FileError* error);

// Waits until the staged bytes are on stable storage and closes the
// temporary file. May run on any thread, for different rewrites at once.
// 0, or -1 with error set (the rewrite must then be discarded).
int FlushStaged(StagedRewrite* staged, FileError* error);

// Puts the flushed temporary file in the original's place, unless the
// original changed since it was read (kChanged: it is left as the other
// program wrote it). Where the system can swap two names at once, the file
// swapped out is checked to be the one that was read, and swapped back if
// another program put its own in place just before; it then keeps the
// temporary name (staged->replaced) until RemoveReplaced. The folder's own
// record of the change is made durable by FlushFolder. 0, or -1 with error
// set and the temporary file removed, unless it had to keep a file of its
// own (staged->kept says which).
int CommitStaged(StagedRewrite* staged, FileError* error);

// Deletes the original that a committed rewrite swapped out, if any. May
// run on any thread, for different rewrites at once.
void RemoveReplaced(StagedRewrite* staged);

// Closes and removes the temporary file of a rewrite that will not be
// committed.
void DiscardStaged(StagedRewrite* staged);

// Makes the renames done in folder durable. 0, or -1 with error set. A
// no-op where the system makes renames durable itself.
int FlushFolder(const Folder& folder, FileError* error);

// Whether a and b are the same folder.
bool SameFolder(const Folder& a, const Folder& b);

// The steps of RewriteInPlace (file_io.h) that each system does its own
// way.

// A file opened to be written in place, and what a write of it may clear
// that must be put back afterwards.
struct InPlaceFile {
  NativeFile file = kNoFile;  // open to read and write
  PathString path;            // its name in its folder (on Windows, its whole
                              // path, links resolved)
  std::uint32_t mode = 0;     // its mode bits (POSIX): a write by another
                              // user than root clears the set-ID ones
  std::map<std::string, std::string> attributes;  // its extended attributes
                                                  // (POSIX): a write clears
                                                  // file capabilities
  bool guarded = false;       // others' opens of it wait while it is written
                              // (a write lease on Linux; on Windows the file
                              // is shared with nobody)
  std::int64_t guarded_at = 0;  // when the guard was set, in milliseconds
                                // of the system's steady clock
};

// Opens the file called name in folder (no link followed) to be written in
// place, after the checks that StageRewrite makes, and where the system
// allows, keeps other programs from opening it until it is closed, or lets
// them interrupt that (Undisturbed); refused with kChanged when it
// is not the file of stamp, size bytes long. 0, or -1 with error set.
int OpenInPlace(const Folder& folder, const PathString& name, const FileStamp& stamp, std::uint64_t size,
                InPlaceFile* target, FileError* error);

// An undo copy: the old bytes of a file written in place.
struct UndoCopy {
  NativeFile file = kNoFile;  // open to read and write
  Folder folder;              // where it is (POSIX)
  PathString name;            // its name there (on Windows, its whole path)
};

// Creates an empty undo copy for target, beside it when its folder may be
// written, else in the user's temporary folder, named ".palsort-undo-" or
// "palsort-undo-", a unique part and the file's name. 0, or -1 with error
// set.
int CreateUndoCopy(const Folder& folder, const InPlaceFile& target, UndoCopy* undo, FileError* error);

// Makes the undo copy's name durable, as its bytes are. 0, or -1 with
// error set.
int FlushUndoName(const UndoCopy& undo, FileError* error);

// Closes and deletes the undo copy.
void RemoveUndoCopy(UndoCopy* undo);

// Closes the undo copy and leaves it where it is, for the user.
void KeepUndoCopy(UndoCopy* undo);

// The whole path of the undo copy, as a user finds it.
PathString UndoCopyPath(const UndoCopy& undo);

// Checks that the file has room for all its size bytes before they are
// written over it (a sparse file needs blocks for its holes), so that a
// full disk is found before the first byte changes, without changing
// anything about the file. Only where the system can tell. 0, or -1 with
// error set.
int ReserveSpace(const InPlaceFile& target, std::uint64_t size, FileError* error);

// Whether no other program has opened or changed target since OpenInPlace,
// as far as the system can tell (true when it cannot).
bool Undisturbed(const InPlaceFile& target);

// Puts back what writing target cleared. 0, or -1 with error set.
int RestoreAfterWrite(InPlaceFile* target, FileError* error);

// Waits until everything written to file is on stable storage. 0, or -1
// with error set.
int FlushFile(NativeFile file, FileError* error);

// Makes file end at its position. 0, or -1 with error set.
int EndFileHere(NativeFile file, FileError* error);

// How many files the process may hold open at once, roughly: the limit
// the system sets (raised, where it may be, to the most it allows), or a
// large number where it sets none worth counting.
std::size_t OpenFileLimit();

// How many of the files the process holds open are folders (Folder
// records alive).
std::size_t OpenFolderCount();

// How many tasks are worth running at once here: the processors the
// process may use, at least 1.
std::size_t ProcessorCount();

// Runs task(context, i) for every i below count, each on a thread of its
// own where one can be had (the calling thread takes the first), and
// returns once all have returned. A task that gets no thread runs on the
// calling thread, so all of them always run.
void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context);

// From now on SIGINT, SIGTERM and SIGHUP do not end the process at once:
// each is noted, for the run to take up at a point where nothing is half
// done (InterruptSignal). Nothing on systems without such signals.
void CatchInterrupts();

// The signal noted since CatchInterrupts, or 0.
int InterruptSignal();

// Ends the process as signal would have ended it, had it not been caught.
[[noreturn]] void DieOfSignal(int signal);

// Shows text (UTF-8) to the user and returns once it has been seen: a
// message box with an empty caption and one OK button on Windows, a line on
// standard error elsewhere.
void ShowMessage(const char* text);

#endif  // PALSORT_PLATFORM_PLATFORM_H_
