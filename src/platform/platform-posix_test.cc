#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/in_place.h"
#include "platform/own_files.h"
#include "platform/reading.h"
#include "platform/rewrite_batch.h"
#include "testing/temp_folder.h"

namespace {

struct stat Status(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The platform's calls on the file or folder that path names, found as a
// run finds a path named on its command line.
int ReadWhole(const char* path, FileBytes* data, FileStamp* stamp, FileError* error) {
  PathKind kind;
  Folder folder;
  std::string name;
  if (OpenPath(path, &kind, &folder, &name, error) != 0) return -1;
  if (kind == PathKind::kFolder) {
    *error = FileError{FileProblem::kNotRegular};
    return -1;
  }
  OwnedFile file;
  if (OpenForReading(folder, name, &file, stamp, error) != 0) return -1;
  data->resize(static_cast<std::size_t>(stamp->size));
  return ReadAllAt(file.get(), 0, data->data(), data->size(), error);
}

void AddRewrite(RewriteBatch* batch, std::size_t id, const char* path, const FileStamp& stamp,
                const std::uint8_t* data, std::size_t size) {
  PathKind kind;
  Folder folder;
  std::string name;
  FileError error;
  ASSERT_EQ(OpenPath(path, &kind, &folder, &name, &error), 0) << path;
  OwnedFile none;
  ::AddRewrite(batch, id, folder, name, stamp, &none, BytesInMemory(data, size));
}

int ListFolder(const std::string& path, std::vector<FolderEntry>* entries, FileError* error) {
  PathKind kind;
  Folder folder;
  std::string name;
  if (OpenPath(path.c_str(), &kind, &folder, &name, error) != 0) return -1;
  return ::ListFolder(folder, entries, error);
}

// Reads path for its stamp, as a run does. 0, or -1 with error set.
int ReadStamp(const std::string& path, FileStamp* stamp, FileError* error) {
  FileBytes old;
  return ReadWhole(path.c_str(), &old, stamp, error);
}

// Reads path for its stamp and adds its rewrite with data (which must
// outlive the batch's flush) to batch, named id.
void ReadAndAdd(RewriteBatch* batch, std::size_t id, const std::string& path, const Bytes& data) {
  FileStamp stamp;
  FileError error;
  ASSERT_EQ(ReadStamp(path, &stamp, &error), 0) << path;
  AddRewrite(batch, id, path.c_str(), stamp, data.data(), data.size());
}

// Where in a rewrite another program's change comes.
enum class Meanwhile {
  kNever,
  kBeforeAdd,    // after palsort read the file, before the rewrite is added
  kBeforeFlush,  // while the added rewrite waits for the batch's flush
};

// Reads path for its stamp, as a run does, then rewrites it with data
// through a batch of its own, change(path) running at the point when says.
// A file that cannot be read gives the read's error, the file as it was.
RewriteResult Rewrite(const std::string& path, const Bytes& data, Meanwhile when = Meanwhile::kNever,
                      const std::function<void(const std::string&)>& change = nullptr) {
  FileStamp stamp;
  FileError error;
  if (ReadStamp(path, &stamp, &error) != 0) {
    if (change) ADD_FAILURE() << "cannot read " << path << " before the change";
    RewriteResult failed;
    failed.error = error;
    failed.landing = Landing::kOldBytes;
    return failed;
  }
  if (when == Meanwhile::kBeforeAdd) change(path);
  RewriteBatch batch;
  AddRewrite(&batch, 0, path.c_str(), stamp, data.data(), data.size());
  // Staged by then, on a thread of the batch's or at once.
  FinishStaging(&batch);
  if (when == Meanwhile::kBeforeFlush) change(path);
  FlushBatch(&batch);
  EXPECT_EQ(batch.results.size(), 1u);
  return batch.results.empty() ? RewriteResult{} : batch.results[0];
}

// A kSystem error names its call and carries the system's code.
void ExpectSystemError(const FileError& error, int code) {
  EXPECT_EQ(error.problem, FileProblem::kSystem);
  EXPECT_STRNE(error.call, "");
  EXPECT_EQ(error.code, code);
}

TEST(RewriteTest, ReplacesAndKeepsPermissions) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", Bytes(10, 1));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const ino_t inode = Status(path).st_ino;
  const RewriteResult result = Rewrite(path, Bytes(10, 2));
  EXPECT_TRUE(Succeeded(result));
  EXPECT_FALSE(result.in_place);
  EXPECT_EQ(ReadFileBytes(path), Bytes(10, 2));
  EXPECT_EQ(Status(path).st_mode & 07777, 0640u);
  EXPECT_NE(Status(path).st_ino, inode);  // replaced by rename
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
}

TEST(RewriteTest, LinkStaysALink) {
  TempFolder folder;
  const std::string target = folder.Write("target.bmp", Bytes(4, 1));
  const std::string link = folder.Path("link.bmp");
  ASSERT_EQ(symlink("target.bmp", link.c_str()), 0);
  EXPECT_TRUE(Succeeded(Rewrite(link, Bytes(4, 9))));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes(target), Bytes(4, 9));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.bmp", "target.bmp"}));
}

TEST(RewriteTest, HardLinkedFileIsWrittenInPlace) {
  TempFolder folder;
  const std::string a = folder.Write("a.bmp", Bytes(3000, 1));
  const std::string b = folder.Path("b.bmp");
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  const ino_t inode = Status(a).st_ino;
  const RewriteResult result = Rewrite(a, Bytes(3000, 7));
  EXPECT_TRUE(Succeeded(result));
  EXPECT_TRUE(result.in_place);
  EXPECT_EQ(ReadFileBytes(b), Bytes(3000, 7));
  EXPECT_EQ(Status(a).st_ino, inode);
  EXPECT_EQ(Status(a).st_nlink, 2u);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));  // no undo copy left
}

// Root's undo copy of another user's file is that user's from the start: a
// copy of root's holding that user's bytes could pass, once linked away,
// for an undo copy of one of root's own files.
TEST(RewriteTest, RootsUndoCopyBelongsToTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  TempFolder folder;
  const std::string a = folder.Write("a.bmp", Bytes(3000, 1));
  ASSERT_EQ(chown(a.c_str(), 65534, 65534), 0);
  PathKind kind;
  Folder at;
  std::string name;
  FileError error;
  ASSERT_EQ(OpenPath(a.c_str(), &kind, &at, &name, &error), 0);
  OwnedFile read;
  FileStamp stamp;
  ASSERT_EQ(OpenForReading(at, name, &read, &stamp, &error), 0);
  read.reset();  // as a rewrite in place lets go of it first
  InPlaceFile target;
  ASSERT_EQ(OpenInPlace(at, name, stamp, &target, &error), 0) << error.code;
  UndoCopy undo;
  ASSERT_EQ(CreateUndoCopy(at, target, true, &undo, &error), 0) << error.code;
  struct stat copy;
  ASSERT_EQ(fstat(undo.file.get(), &copy), 0);
  EXPECT_EQ(copy.st_uid, 65534u);
  EXPECT_EQ(copy.st_gid, 65534u);
  RemoveUndoCopy(&undo);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp"}));
}

TEST(RewriteTest, ReadOnlyFileIsLeftAlone) {
  TempFolder folder;
  const std::string path = folder.Write("a.bmp", Bytes(3, 1));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const long long mtime = SetOldModificationTime(path);
  const RewriteResult result = Rewrite(path, Bytes(3, 2));
  EXPECT_FALSE(Succeeded(result));
  EXPECT_EQ(result.error.problem, FileProblem::kReadOnly);
  EXPECT_EQ(result.landing, Landing::kOldBytes);
  EXPECT_EQ(ReadFileBytes(path), Bytes(3, 1));
  EXPECT_EQ(ModificationTime(path), mtime);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
}

// The bytes another program writes.
const Bytes kTheirs(9, 3);

void WriteTheirs(const std::string& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(kTheirs.begin(), kTheirs.end());
}

void Remove(const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0) << path; }

// Another program writes or removes the file between palsort's read and its
// rewrite: what the other program did stays, the rewrite says why it gave
// up, and no file of palsort's is left.
struct MeanwhileCase {
  const char* what;
  bool hard_link;  // a second name b.bmp: the file is written in place
  Meanwhile when;
  void (*change)(const std::string& path);
  FileProblem problem;
  int code;                        // for kSystem
  Bytes after;                     // a.bmp afterwards, when there is one
  std::vector<std::string> names;  // the folder afterwards
};

TEST(RewriteTest, ChangeByAnotherProgramIsKept) {
  const MeanwhileCase cases[] = {
      {"written before the rewrite is added, in place", true, Meanwhile::kBeforeAdd, WriteTheirs,
       FileProblem::kChanged, 0, kTheirs, {"a.bmp", "b.bmp"}},
      // Staged first: the change comes while the rewrite waits for its flush.
      {"written while the rewrite waits, by rename", false, Meanwhile::kBeforeFlush, WriteTheirs,
       FileProblem::kChanged, 0, kTheirs, {"a.bmp"}},
      // Nothing takes the name, and the temporary file goes.
      {"removed while the rewrite waits, by rename", false, Meanwhile::kBeforeFlush, Remove, FileProblem::kSystem,
       ENOENT, {}, {}},
  };
  for (const MeanwhileCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", Bytes(8, 1));
    if (c.hard_link) {
      ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    }
    const RewriteResult result = Rewrite(path, Bytes(8, 2), c.when, c.change);
    EXPECT_FALSE(Succeeded(result));
    if (c.problem == FileProblem::kSystem) {
      ExpectSystemError(result.error, c.code);
    } else {
      EXPECT_EQ(result.error.problem, c.problem);
    }
    EXPECT_EQ(result.landing, Landing::kOldBytes);
    if (!c.after.empty()) {
      EXPECT_EQ(ReadFileBytes(path), c.after);
    }
    EXPECT_EQ(folder.Names(), c.names);
  }
}

TEST(RewriteTest, MissingFileAndFolderAreRefused) {
  TempFolder folder;
  ExpectSystemError(Rewrite(folder.Path("missing.bmp"), Bytes(3, 2)).error, ENOENT);
  EXPECT_EQ(Rewrite(folder.path(), Bytes(3, 2)).error.problem, FileProblem::kNotRegular);
  EXPECT_TRUE(folder.Names().empty());
}

// Past 512 bytes every write fails: neither way of writing can store the
// new content (nor, in place, the undo copy), and neither may damage the
// original or leave a file behind.
TEST(RewriteTest, FailedWriteKeepsTheOriginal) {
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "in place" : "by rename");
    TempFolder folder;
    const Bytes original(1000, 1);
    const std::string path = folder.Write("a.bmp", original);
    if (hard_link) {
      ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit = {512, 512};
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
      // The exit status says how the rewrite failed: 0 as it should, the
      // write refused for the file's size, the file as it was, written the
      // way its links call for.
      const RewriteResult result = Rewrite(path, Bytes(1000, 2));
      int failure = 0;
      if (Succeeded(result)) {
        failure = 1;
      } else if (result.error.problem != FileProblem::kSystem || result.error.code != EFBIG) {
        failure = 2;
      } else if (result.landing != Landing::kOldBytes) {
        failure = 3;
      } else if (result.in_place != hard_link) {
        failure = 4;
      }
      _exit(failure);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const char* const failures[] = {"", "it succeeded", "not the EFBIG of a write", "not the old bytes",
                                    "not the way of writing of its links"};
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ": "
        << (WIFEXITED(status) && WEXITSTATUS(status) < 5 ? failures[WEXITSTATUS(status)] : "not a plain exit");
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(folder.Names().size(), hard_link ? 2u : 1u);
  }
}

// Two files of one folder rewritten one batch after the other: what b.bmp
// becomes must not depend on a.bmp (its size, mode, attributes), and a
// program that still reads the old a.bmp must go on seeing its old bytes.
struct FolderPairCase {
  const char* what;
  std::size_t a_size, b_size;
  bool reader;   // a program holds the old a.bmp open
  bool tagged;   // a.bmp has an extended attribute, b.bmp none
};

void PrintTo(const FolderPairCase& c, std::ostream* out) { *out << c.what; }

std::vector<FolderPairCase> FolderPairCases() {
  return {
      {"same size", 64, 64, false, false},
      {"longer", 16, 3000, false, false},
      {"shorter", 3000, 16, false, false},
      {"a reader of the old file", 64, 64, true, false},
      {"an attribute of the old file", 64, 64, false, true},
  };
}

class FilesOfOneFolderTest : public testing::TestWithParam<FolderPairCase> {};

TEST_P(FilesOfOneFolderTest, TakeNothingFromEachOther) {
  const FolderPairCase& c = GetParam();
  TempFolder folder;
  const Bytes a_old(c.a_size, 1), a_new(c.a_size, 2), b_old(c.b_size, 3), b_new(c.b_size, 4);
  const std::string a = folder.Write("a.bmp", a_old), b = folder.Write("b.bmp", b_old);
  ASSERT_EQ(chmod(a.c_str(), 0600), 0);
  if (c.tagged && setxattr(a.c_str(), "user.palsort.test", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  const ino_t a_inode = Status(a).st_ino;
  const OwnedFile reader(c.reader ? open(a.c_str(), O_RDONLY) : -1);

  RewriteBatch batch;
  batch.limits.files = 1;
  ASSERT_NO_FATAL_FAILURE(ReadAndAdd(&batch, 0, a, a_new));
  ASSERT_NO_FATAL_FAILURE(ReadAndAdd(&batch, 0, b, b_new));
  FlushBatch(&batch);
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_TRUE(Succeeded(batch.results[0]));
  EXPECT_TRUE(Succeeded(batch.results[1]));
  EXPECT_EQ(ReadFileBytes(a), a_new);
  EXPECT_EQ(ReadFileBytes(b), b_new);
  EXPECT_EQ(Status(b).st_mode & 07777, 0644u);
  EXPECT_EQ(listxattr(b.c_str(), nullptr, 0), 0);
  if (c.reader) {
    std::vector<std::uint8_t> seen(c.a_size + 1);
    EXPECT_EQ(pread(reader.get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(c.a_size));
    seen.resize(c.a_size);
    EXPECT_EQ(seen, a_old);
    EXPECT_NE(Status(b).st_ino, a_inode);
  }
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// Each case named by what it sets up, letters and digits kept, the rest "_".
INSTANTIATE_TEST_SUITE_P(RewriteBatch, FilesOfOneFolderTest, testing::ValuesIn(FolderPairCases()),
                         [](const testing::TestParamInfo<FolderPairCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// One batch, many files, more than its limits hold: it is flushed as it
// fills, each file is replaced, and none of the temporary files stays.
TEST(RewriteBatchTest, ManyFilesWithSmallLimits) {
  TempFolder folder;
  RewriteBatch batch;
  batch.limits.files = 3;
  batch.limits.bytes = 50;
  std::vector<std::string> paths;
  std::vector<Bytes> data;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(folder.Write(std::string("f").append(std::to_string(i)).append(".bmp"), Bytes(20, 0)));
    data.push_back(Bytes(20, static_cast<std::uint8_t>(i + 1)));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(ReadAndAdd(&batch, i, paths[i], data[i]));
    EXPECT_LE(batch.staged.size(), 3u);
  }
  FlushBatch(&batch);
  ASSERT_EQ(batch.results.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(batch.results[i].id, i);
    EXPECT_TRUE(Succeeded(batch.results[i]));
    EXPECT_EQ(ReadFileBytes(paths[i]), data[i]);
  }
  EXPECT_EQ(folder.Names().size(), paths.size());
}

// Small files staged on the batch's threads, from one buffer the caller
// fills anew for each: every file gets its own bytes; one without a write
// bit is refused, one with a second link is written in place, one named
// twice shares its first rewrite's result, each result under its id; and
// a batch given up leaves the originals and no temporary file.
TEST(RewriteBatchTest, FilesStagedAsideKeepTheirOwnBytes) {
  TempFolder folder;
  constexpr int kFiles = 40, kReadOnly = 7, kLinked = 13;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(folder.Write(std::string("f").append(std::to_string(i)).append(".bmp"), Bytes(100, 0)));
  }
  ASSERT_EQ(chmod(paths[kReadOnly].c_str(), 0444), 0);
  ASSERT_EQ(link(paths[kLinked].c_str(), folder.Path("second").c_str()), 0);
  RewriteBatch batch;
  Bytes buffer;
  for (int i = 0; i <= kFiles; ++i) {
    buffer.assign(100, static_cast<std::uint8_t>(i % kFiles + 1));
    ASSERT_NO_FATAL_FAILURE(ReadAndAdd(&batch, static_cast<std::size_t>(i), paths[i % kFiles], buffer));
  }
  buffer.assign(100, 0xff);
  FlushBatch(&batch);
  ASSERT_EQ(batch.results.size(), kFiles + 1u);
  std::vector<bool> seen(kFiles + 1);
  for (const RewriteResult& result : batch.results) {
    ASSERT_LE(result.id, static_cast<std::size_t>(kFiles));
    seen[result.id] = true;
    const int file = static_cast<int>(result.id) % kFiles;
    EXPECT_EQ(Succeeded(result), file != kReadOnly) << result.id;
    EXPECT_EQ(result.in_place, file == kLinked) << result.id;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kFiles + 1);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(ReadFileBytes(paths[i]), Bytes(100, i == kReadOnly ? 0 : static_cast<std::uint8_t>(i + 1))) << i;
  }
  EXPECT_EQ(folder.Names().size(), kFiles + 1u);

  RewriteBatch abandoned;
  for (int i = 0; i < kFiles; ++i) {
    if (i == kReadOnly) continue;
    ASSERT_NO_FATAL_FAILURE(ReadAndAdd(&abandoned, i, paths[i], Bytes(100, 0xee)));
  }
  AbandonBatch(&abandoned);
  EXPECT_TRUE(abandoned.results.empty());
  for (int i = 0; i < kFiles; ++i) EXPECT_NE(ReadFileBytes(paths[i]), Bytes(100, 0xee)) << i;
  EXPECT_EQ(folder.Names().size(), kFiles + 1u);
}

TEST(OpenForReadingTest, OnlyRegularFilesAreRead) {
  TempFolder folder;
  FileBytes data;
  FileStamp stamp;
  FileError error;
  EXPECT_EQ(ReadWhole(folder.Write("empty.bmp", {}).c_str(), &data, &stamp, &error), 0);
  EXPECT_TRUE(data.empty());
  const std::string path = folder.Write("a.bmp", {1, 2, 3});
  EXPECT_EQ(ReadWhole(path.c_str(), &data, &stamp, &error), 0);
  EXPECT_EQ(data, (FileBytes{1, 2, 3}));
  EXPECT_EQ(stamp.size, 3u);
  EXPECT_EQ(stamp.file, static_cast<std::uint64_t>(Status(path).st_ino));

  const std::string fifo = folder.Path("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReadWhole(fifo.c_str(), &data, &stamp, &error), -1);  // and does not wait for a writer
  EXPECT_EQ(error.problem, FileProblem::kNotRegular);
  error = FileError{};  // so that the folder's refusal sets its own
  EXPECT_EQ(ReadWhole(folder.path().c_str(), &data, &stamp, &error), -1);
  EXPECT_EQ(error.problem, FileProblem::kNotRegular);
  EXPECT_EQ(ReadWhole(folder.Path("missing.bmp").c_str(), &data, &stamp, &error), -1);
  ExpectSystemError(error, ENOENT);
}

// A mark names its undo copy by a whole path, which may be longer than
// PATH_MAX where the file system lets values that long be kept (tmpfs,
// XFS, Btrfs; ext4 keeps at most a block).
TEST(OpenForReadingTest, MarkOfAnyLengthIsRead) {
  TempFolder folder("/dev/shm");
  const std::string path = folder.Write("a.bmp", {1, 2, 3});
  ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
  const std::string mark = folder.path() + "/" + std::string(PATH_MAX + 100, 'x');
  if (setxattr(path.c_str(), "user.palsort.undo", mark.data(), mark.size(), 0) != 0) {
    GTEST_SKIP() << "no values of " << mark.size() << " bytes here: " << std::strerror(errno);
  }
  PathKind kind;
  Folder at;
  std::string name, read;
  OwnedFile file;
  FileStamp stamp;
  FileError error;
  ASSERT_EQ(OpenPath(path.c_str(), &kind, &at, &name, &error), 0);
  ASSERT_EQ(OpenForReading(at, name, &file, &stamp, &error, &read), 0);
  EXPECT_EQ(read.size(), mark.size());
  EXPECT_TRUE(read == mark);
}

TEST(ListFolderTest, ListsEveryEntryWithItsKind) {
  TempFolder folder;
  folder.Write("a.bmp", {});
  folder.Write("c.png", {});
  ASSERT_EQ(mkdir(folder.Path("d.bmp").c_str(), 0755), 0);
  ASSERT_EQ(symlink("d.bmp", folder.Path("to-folder").c_str()), 0);
  ASSERT_EQ(symlink("a.bmp", folder.Path("to-file.bmp").c_str()), 0);
  std::vector<FolderEntry> entries;
  FileError error;
  EXPECT_EQ(ListFolder(folder.path(), &entries, &error), 0);
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) {
    const char* kind = e.kind == EntryKind::kFolder ? "/" : e.kind == EntryKind::kLink ? "@" : "";
    names.push_back(e.name + kind);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bmp", "c.png", "d.bmp/", "to-file.bmp@", "to-folder@"}));
  EXPECT_EQ(ListFolder(folder.Path("missing"), &entries, &error), -1);
  ExpectSystemError(error, ENOENT);
}

}  // namespace
