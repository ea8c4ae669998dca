#include "run/mend.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "testing/gone_process.h"

namespace {

Folder FolderAt(const std::string& path) {
  PathKind kind;
  Folder folder;
  PathString name;
  FileError error;
  EXPECT_EQ(OpenPath(path.c_str(), &kind, &folder, &name, &error), 0) << path;
  return folder;
}

// A temporary file of palsort's is removed only once its writer is gone:
// not while the writer holds its lock, whatever its process ID says, nor
// while a process has that ID (its writer lets go of it for a moment
// before it renames it).
TEST(MendTest, TemporaryFileOfALiveWriterStays) {
  TempFolder temp;
  const Folder folder = FolderAt(temp.path());
  const struct {
    const char* what;
    pid_t writer;
    bool locked;
    bool removed;
  } cases[] = {
      {"writer gone", GonePid(), false, true},
      {"writer holds its lock", GonePid(), true, false},
      {"its ID in use", getpid(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FoundFile found;
    found.name = ".palsort-" + std::to_string(c.writer) + "-Zz09aB";
    found.temporary = true;
    const std::string path = temp.Write(found.name, Bytes{1, 2, 3});
    int held = -1;
    if (c.locked) {
      held = open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(held, F_OFD_SETLK, &lock) != 0) GTEST_SKIP() << "no open file description locks here";
    }
    EXPECT_EQ(RemoveIfStale(folder, found), c.removed);
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.removed);
    if (held >= 0) close(held);
    unlink(path.c_str());
  }
}

}  // namespace
