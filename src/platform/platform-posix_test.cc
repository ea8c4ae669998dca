#include "platform/platform.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

int Replace(const std::string& path, const Bytes& data) {
  return ReplaceFileContents(path.c_str(), data.data(), data.size());
}

TEST(ReplaceFileContentsTest, ReplacesAndKeepsPermissions) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", Bytes(10, 1));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Replace(path, Bytes(10, 2)), 0);
  EXPECT_EQ(ReadFileBytes(path), Bytes(10, 2));
  EXPECT_EQ(Mode(path), 0640u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
}

TEST(ReplaceFileContentsTest, LinkStaysALink) {
  TempFolder folder;
  const std::string target = folder.Write("target.bmp", Bytes(4, 1));
  const std::string link = folder.Path("link.bmp");
  ASSERT_EQ(symlink("target.bmp", link.c_str()), 0);
  ASSERT_EQ(Replace(link, Bytes(4, 9)), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes(target), Bytes(4, 9));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.bmp", "target.bmp"}));
}

TEST(ReplaceFileContentsTest, ReadOnlyFileIsLeftAlone) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", Bytes(3, 1));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const long long mtime = SetOldModificationTime(path);
  EXPECT_EQ(Replace(path, Bytes(3, 2)), -1);
  EXPECT_EQ(ReadFileBytes(path), Bytes(3, 1));
  EXPECT_EQ(ModificationTime(path), mtime);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
}

TEST(ReplaceFileContentsTest, MissingFileAndFolderAreRefused) {
  TempFolder folder;
  EXPECT_EQ(Replace(folder.Path("missing.bmp"), Bytes(3, 2)), -1);
  EXPECT_EQ(Replace(folder.path(), Bytes(3, 2)), -1);
  EXPECT_TRUE(folder.Names().empty());
}

TEST(ReplaceFileContentsTest, FailedWriteKeepsTheOriginal) {
  TempFolder folder;
  const Bytes original(100, 1);
  const std::string path = folder.Write("a.bmp", original);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past 512 bytes every write fails: the new content cannot be stored.
    struct rlimit limit = {512, 512};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Replace(path, Bytes(4096, 2)) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
}

TEST(ReadWholeFileTest, OnlyRegularFilesAreRead) {
  TempFolder folder;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(ReadWholeFile(folder.Write("empty.bmp", {}).c_str(), &data), 0);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadWholeFile(folder.Write("a.bmp", {1, 2, 3}).c_str(), &data), 0);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));

  const std::string fifo = folder.Path("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReadWholeFile(fifo.c_str(), &data), -1);  // and does not wait for a writer
  EXPECT_EQ(ReadWholeFile(folder.path().c_str(), &data), -1);
  EXPECT_EQ(ReadWholeFile(folder.Path("missing.bmp").c_str(), &data), -1);
}

TEST(ListCurrentFolderTest, ListsMatchesWithCaseIgnored) {
  TempFolder folder;
  folder.Write("a.bmp", {});
  folder.Write("B.BMP", {});
  folder.Write("c.png", {});
  ASSERT_EQ(mkdir(folder.Path("d.bmp").c_str(), 0755), 0);
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(SetCurrentFolder(folder.path().c_str()), 0);
  std::vector<FolderEntry> entries;
  EXPECT_EQ(ListCurrentFolder("*.bmp", &entries), 0);
  ASSERT_EQ(chdir(previous), 0);
  free(previous);
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) names.push_back(e.name + (e.is_directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.BMP", "a.bmp", "d.bmp/"}));
}

}  // namespace
