// A small file system of a test's own, on which the disk fills up soon.
#ifndef PALSORT_TESTING_SMALL_FILE_SYSTEM_H_
#define PALSORT_TESTING_SMALL_FILE_SYSTEM_H_

#include <string>

#include "testing/temp_folder.h"

// An ext4 file system of its own, mib MiB in an image file, mounted (loop)
// for as long as this lives; unmounted and its image removed afterwards.
// skip() says why when it could not be made (it needs root, mkfs.ext4 and
// a loop device).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int mib);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Empty once mounted, else why it is not.
  const std::string& skip() const { return skip_; }
  // Absolute path of name on it.
  std::string Path(const std::string& name) const { return point_ + "/" + name; }
  // Bytes an ordinary user may still take there, and bytes free in all
  // (the blocks kept back for root among them).
  unsigned long long Available() const;
  unsigned long long Free() const;

 private:
  TempFolder holder_;
  std::string point_ = holder_.Path("mount");
  bool mounted_ = false;
  std::string skip_;
};

// Writes an 8-bit bitmap of width x height (width a multiple of 4, so that
// rows have no padding) to path, sparse: its headers, palette and first row
// (which uses indices 1 to 3, the rest 0) are written, its other rows are a
// hole of zeros. Its palette is out of order. Its size, or -1.
long long WriteSparseBitmap(const std::string& path, unsigned width, unsigned height);

#endif  // PALSORT_TESTING_SMALL_FILE_SYSTEM_H_
