// Opening a file to read it, and the reads and writes of an open file
// (reading-posix.cc, reading-win32.cc).
#ifndef PALSORT_PLATFORM_READING_H_
#define PALSORT_PLATFORM_READING_H_

#include <cstddef>
#include <cstdint>

#include "platform/owned_file.h"
#include "platform/platform.h"

// Opens the regular file called name in folder for reading, following no
// link, as exclusively as the system allows (no sharing on Windows, so that
// a file another program holds open is refused rather than read
// half-written), and fills stamp. Anything but a regular file is refused
// (kNotRegular) before a byte of it is read, and never waited on. As root,
// in a folder that is swept (one OpenPath gave as a folder, or
// OpenSubfolder), a file with more than one link whose owner is not the
// folder's is refused (kForeignHardLink, POSIX). When mark is given and the
// file has more than one link, *mark is set to the whole path of the undo
// copy that the mark of a write in place on the file names (MarkInPlace,
// in_place.h), or left empty when it bears none (POSIX; on Windows always
// empty). 0, or -1 with error set.
int OpenForReading(const Folder& folder, const PathString& name, OwnedFile* file, FileStamp* stamp,
                   FileError* error, PathString* mark = nullptr);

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

// Tells the system that the size bytes at start will be filled at once and
// used whole, so that it may back them with large pages (far fewer page
// faults for a large file). Only a hint.
void AdviseLargeBuffer(void* start, std::size_t size);

#endif  // PALSORT_PLATFORM_READING_H_
