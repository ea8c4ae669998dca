#include "platform/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "testing/gone_process.h"
#include "testing/temp_folder.h"

namespace {

// The folder at path, as a run that was named it holds it.
Folder FolderAt(const std::string& path) {
  PathKind kind;
  Folder folder;
  std::string name;
  FileError error;
  EXPECT_EQ(OpenPath(path.c_str(), &kind, &folder, &name, &error), 0) << path;
  return folder;
}

// Holds a lock on the file at path as its maker does; -1 where the system
// has no such locks.
int HoldLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Another user's process, probed, answers EPERM: it runs, as much as one of
// one's own. (As root, the probe is made by a child that is user nobody.)
TEST(OwnFilesClaimTest, AnotherUsersProcessMayRun) {
  EXPECT_TRUE(ProcessMayRun(static_cast<std::uint64_t>(getpid())));
  EXPECT_FALSE(ProcessMayRun(static_cast<std::uint64_t>(GonePid())));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // Process 1 is root's.
    _exit(kill(1, 0) != 0 && errno == EPERM && ProcessMayRun(1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "EPERM taken for a process that is gone";
}

// An undo copy's maker lives while it holds the copy's lock, whatever
// process has the ID its name shows; a temporary file is kept while either
// says its maker may still run.
TEST(OwnFilesClaimTest, TheLockTellsWhetherTheMakerRuns) {
  TempFolder temp;
  const Folder folder = FolderAt(temp.path());
  const std::uint64_t gone = static_cast<std::uint64_t>(GonePid());
  const std::uint64_t running = static_cast<std::uint64_t>(getppid());
  const struct {
    const char* what;
    OwnFileKind kind;
    std::uint64_t process;
    bool locked;
    Claim claim;
  } cases[] = {
      {"undo copy, maker gone", OwnFileKind::kUndoCopy, gone, false, Claim::kClaimed},
      {"undo copy, its ID another process's", OwnFileKind::kUndoCopy, running, false, Claim::kClaimed},
      {"undo copy, locked by its maker", OwnFileKind::kUndoCopy, gone, true, Claim::kInUse},
      {"temporary file, maker gone", OwnFileKind::kTemporary, gone, false, Claim::kClaimed},
      {"temporary file, its ID in use", OwnFileKind::kTemporary, running, false, Claim::kInUse},
      {"temporary file, locked by its maker", OwnFileKind::kTemporary, gone, true, Claim::kInUse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp.Write("own", Bytes{1, 2, 3});
    const int held = c.locked ? HoldLock(path) : -1;
    if (c.locked && held < 0) GTEST_SKIP() << "no open file description locks here";
    OwnedFile claimed;
    FileError error;
    EXPECT_EQ(ClaimOwnFile(folder, "own", c.kind, c.process, &claimed, &error), c.claim);
    EXPECT_EQ(claimed.is_open(), c.claim == Claim::kClaimed);
    if (held >= 0) close(held);
    unlink(path.c_str());
  }
}

}  // namespace
