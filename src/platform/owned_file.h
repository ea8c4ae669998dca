// The one owner of an open file (owned_file-posix.cc, owned_file-win32.cc).
#ifndef PALSORT_PLATFORM_OWNED_FILE_H_
#define PALSORT_PLATFORM_OWNED_FILE_H_

#include "platform/platform.h"

// An open file, folder or other handle of the system's with exactly one
// owner: moved, never copied, and closed when its owner goes. A failed close
// there goes unreported; Close reports it where it matters (the last close
// of a file written can tell of a failed delayed write).
class OwnedFile {
 public:
  OwnedFile() = default;
  // Takes over file, which may be kNoFile.
  explicit OwnedFile(NativeFile file) : file_(file) {}
  OwnedFile(OwnedFile&& other) noexcept : file_(other.release()) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() { reset(); }

  // The file, which stays owned here; kNoFile when none is held.
  NativeFile get() const { return file_; }

  // Whether a file is held.
  bool is_open() const { return file_ != kNoFile; }

  // Gives up the file without closing it, for the caller to own, and holds
  // none.
  NativeFile release() {
    const NativeFile file = file_;
    file_ = kNoFile;
    return file;
  }

  // Closes the file held, if any, a failure unreported, and takes over file.
  void reset(NativeFile file = kNoFile) {
    FileError ignored;
    Close(&ignored);
    file_ = file;
  }

  // Closes the file held, if any, and holds none. 0, or -1 with error set.
  int Close(FileError* error);

 private:
  NativeFile file_ = kNoFile;
};

#endif  // PALSORT_PLATFORM_OWNED_FILE_H_
