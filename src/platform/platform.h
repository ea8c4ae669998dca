// The few operating-system services palsort needs, each with the one
// contract the rest of the program relies on. platform-win32.cc provides them
// with the Windows kernel and user services, platform-posix.cc with POSIX.
#ifndef PALSORT_PLATFORM_PLATFORM_H_
#define PALSORT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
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

// Result of GetPathAttributes for a path that cannot be queried.
constexpr std::int64_t kInvalidAttributes = -1;
// Attribute bit of a folder.
constexpr std::int64_t kAttributeDirectory = 0x10;

// Attribute bits of the file or folder at path (links followed), or
// kInvalidAttributes when it does not exist or cannot be queried.
std::int64_t GetPathAttributes(const PathChar* path);

// Makes path the process's current folder. 0, or -1 when it cannot be.
int SetCurrentFolder(const PathChar* path);

struct FolderEntry {
  PathString name;    // name inside the folder, no folder part
  bool is_directory;  // a subfolder (links followed)
};

// Fills entries with the entries of the current folder, "." and ".." left
// out. The system may narrow the list to names that match pattern ("*.bmp"),
// but need not: callers check each name themselves. Returns 0 when the whole
// listing was read, -1 when it could not start or failed midway (entries then
// holds what was listed before the failure).
int ListCurrentFolder(const PathChar* pattern, std::vector<FolderEntry>* entries);

// Reads the whole regular file at path into data. 0, or -1 when it cannot be
// opened or read, is no regular file, or does not fit in memory.
int ReadWholeFile(const PathChar* path, std::vector<std::uint8_t>* data);

// Replaces the contents of the file at path with size bytes from data, all or
// nothing: the new bytes go to a private temporary file in the same folder
// (a name that never ends in ".bmp"), which then takes the original's place,
// keeping its permissions. A link keeps pointing at the file, which gets the
// new bytes. Returns 0, or -1 with the original untouched and no temporary
// file left when anything fails, or when the file is read-only or otherwise
// protected from writing.
int ReplaceFileContents(const PathChar* path, const std::uint8_t* data, std::size_t size);

// Shows text (UTF-8) to the user and returns once it has been seen: a message
// box with an empty caption and one OK button on Windows, a line on standard
// error elsewhere.
void ShowMessage(const char* text);

#endif  // PALSORT_PLATFORM_PLATFORM_H_
