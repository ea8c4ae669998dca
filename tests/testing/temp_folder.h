// A private folder for one test, removed with everything in it afterwards.
#ifndef PALSORT_TESTING_TEMP_FOLDER_H_
#define PALSORT_TESTING_TEMP_FOLDER_H_

#include <string>
#include <vector>

#include "testing/bitmap_fixture.h"

class TempFolder {
 public:
  // A new folder in base, or in $TMPDIR (else /tmp) when base is empty.
  explicit TempFolder(const std::string& base = "");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Absolute path of name inside the folder.
  std::string Path(const std::string& name) const;
  // Writes data to name (mode 0644) and returns its path.
  std::string Write(const std::string& name, const Bytes& data) const;
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole content of the file at path; fails the test if it cannot be read.
Bytes ReadFileBytes(const std::string& path);
// Sets the file's modification time to a fixed point long past, and returns
// it as nanoseconds; ModificationTime reads it back.
long long SetOldModificationTime(const std::string& path);
long long ModificationTime(const std::string& path);

#endif  // PALSORT_TESTING_TEMP_FOLDER_H_
