// The built program, run as a user runs it, on files in private folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/bmp_suite.h"
#include "testing/temp_folder.h"

namespace {

const char kDropRequest[] = "ファイルやフォルダをＤ＆Ｄしてください\n";
const char kFailure[] = "失敗\n";

struct ProgramRun {
  int exit_code = -1;
  std::string error_output;
};

struct RunOptions {
  std::string folder = "";     // working folder; the test's own when empty
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, none when negative
  bool as_nobody = false;      // when root, run as user nobody, whom permissions bind
};

// A copy of the program that any user can run, wherever the build folder is.
const std::string& PublicPalsort() {
  static const TempFolder folder;
  static const std::string path = [] {
    const std::string copy = folder.Write("palsort", ReadFileBytes(PALSORT_EXE));
    chmod(folder.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}

ProgramRun RunPalsort(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempFolder scratch;
  const std::string error_path = scratch.Path("stderr");
  if (options.as_nobody) PublicPalsort();
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (options.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    const char* program = options.as_nobody ? PublicPalsort().c_str() : PALSORT_EXE;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  const Bytes err = ReadFileBytes(error_path);
  run.error_output.assign(err.begin(), err.end());
  return run;
}

Bytes RandomBitmap(unsigned seed, int width = 13, int height = 5) {
  std::mt19937 rng(seed);
  return MakeFixedBitmap(RandomFixture(rng, width, height));
}

Bytes TrueColorBitmap() {
  Bytes file = RandomBitmap(1, 12, 4);
  WriteU16(&file, 28, 24);
  return file;
}

TEST(PalsortProgramTest, NoArgumentAsksForDrops) {
  const ProgramRun run = RunPalsort({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.error_output, kDropRequest);
}

TEST(PalsortProgramTest, FolderSweepTakesOnlyBmpFilesDirectlyInside) {
  TempFolder folder;
  const Bytes a = RandomBitmap(1), b = RandomBitmap(2), c = RandomBitmap(3), d = RandomBitmap(4);
  folder.Write("a.bmp", a);
  folder.Write("B.BMP", b);
  folder.Write("c.png", c);
  ASSERT_EQ(mkdir(folder.Path("d.bmp").c_str(), 0755), 0);
  folder.Write("d.bmp/inner.bmp", d);

  const ProgramRun run = RunPalsort({folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(ReadFileBytes(folder.Path("a.bmp")), ExchangeSorted(a));
  EXPECT_EQ(ReadFileBytes(folder.Path("B.BMP")), ExchangeSorted(b));
  EXPECT_EQ(ReadFileBytes(folder.Path("c.png")), c);
  EXPECT_EQ(ReadFileBytes(folder.Path("d.bmp/inner.bmp")), d);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"B.BMP", "a.bmp", "c.png", "d.bmp"}));
}

TEST(PalsortProgramTest, DroppedFileIsRewrittenWhateverItsName) {
  TempFolder folder;
  const Bytes original = RandomBitmap(5);
  const std::string path = folder.Write("picture.dat", original);
  EXPECT_EQ(RunPalsort({path}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));
}

TEST(PalsortProgramTest, MissingPathStopsTheRun) {
  TempFolder folder;
  const Bytes first = RandomBitmap(6), third = RandomBitmap(7);
  folder.Write("1.bmp", first);
  folder.Write("3.bmp", third);
  const ProgramRun run = RunPalsort({folder.Path("1.bmp"), folder.Path("2.bmp"), folder.Path("3.bmp")});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.error_output, kFailure);
  EXPECT_EQ(ReadFileBytes(folder.Path("1.bmp")), ExchangeSorted(first));
  EXPECT_EQ(ReadFileBytes(folder.Path("3.bmp")), third);
}

TEST(PalsortProgramTest, NameAfterAFolderIsTakenInsideIt) {
  TempFolder folder, elsewhere;
  ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0755), 0);
  const Bytes inner = RandomBitmap(8), outer = RandomBitmap(9);
  folder.Write("sub/x.dat", inner);
  elsewhere.Write("x.dat", outer);
  const ProgramRun run = RunPalsort({folder.Path("sub"), "x.dat"}, {.folder = elsewhere.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(folder.Path("sub/x.dat")), ExchangeSorted(inner));
  EXPECT_EQ(ReadFileBytes(elsewhere.Path("x.dat")), outer);
}

TEST(PalsortProgramTest, FolderThatCannotBeEnteredStopsTheRun) {
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.Path("locked").c_str(), 0700), 0);
  const Bytes inside = RandomBitmap(13), here = RandomBitmap(14), after = RandomBitmap(15);
  folder.Write("locked/a.bmp", inside);
  folder.Write("here.bmp", here);
  folder.Write("after.bmp", after);
  for (const char* name : {"here.bmp", "after.bmp"}) ASSERT_EQ(chmod(folder.Path(name).c_str(), 0666), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(folder.Path("locked").c_str(), 0), 0);
  }

  // The folder can be queried but not entered: sweeping the current folder
  // instead would rewrite here.bmp.
  const ProgramRun run =
      RunPalsort({folder.Path("locked"), "after.bmp"}, {.folder = folder.path(), .as_nobody = true});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.error_output, kFailure);
  EXPECT_EQ(ReadFileBytes(folder.Path("here.bmp")), here);
  EXPECT_EQ(ReadFileBytes(folder.Path("after.bmp")), after);
  EXPECT_EQ(ReadFileBytes(folder.Path("locked/a.bmp")), inside);
}

TEST(PalsortProgramTest, FileTheUserMayNotWriteIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  // nobody may replace files in the folder, but may not write this one.
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const Bytes original = RandomBitmap(16);
  const std::string path = folder.Write("theirs.bmp", original);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(RunPalsort({path}, {.as_nobody = true}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"theirs.bmp"});
}

TEST(PalsortProgramTest, FilesItCannotHandleAreUntouched) {
  TempFolder folder;
  const Bytes true_color = TrueColorBitmap();
  const Bytes read_only = RandomBitmap(10);
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  const std::string paths[] = {folder.Write("rgb24.bmp", true_color), folder.Write("readonly.bmp", read_only),
                               folder.Write("text.bmp", text)};
  ASSERT_EQ(chmod(paths[1].c_str(), 0444), 0);
  long long mtimes[3];
  for (int i = 0; i < 3; ++i) mtimes[i] = SetOldModificationTime(paths[i]);

  const ProgramRun run = RunPalsort({paths[0], paths[1], folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(ReadFileBytes(paths[0]), true_color);
  EXPECT_EQ(ReadFileBytes(paths[1]), read_only);
  EXPECT_EQ(ReadFileBytes(paths[2]), text);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ModificationTime(paths[i]), mtimes[i]) << paths[i];
  EXPECT_EQ(folder.Names().size(), 3u);
}

TEST(PalsortProgramTest, OrderedFileIsRewrittenTheSame) {
  TempFolder folder;
  const Bytes once = ExchangeSorted(RandomBitmap(11));
  const std::string path = folder.Write("a.bmp", once);
  const long long old_time = SetOldModificationTime(path);
  EXPECT_EQ(RunPalsort({path}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), once);
  EXPECT_NE(ModificationTime(path), old_time);
}

TEST(PalsortProgramTest, FailedWriteKeepsTheOriginal) {
  TempFolder folder;
  const Bytes original = RandomBitmap(12, 200, 40);
  const std::string path = folder.Write("big.bmp", original);
  const ProgramRun run = RunPalsort({path}, {.file_size_limit = 4096});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"big.bmp"});
}

// Every file of the public BMP suite, dropped as one folder.
TEST(PalsortProgramTest, BmpSuite) {
  if (!HaveBmpSuite()) GTEST_SKIP() << "no BMP suite at " << PALSORT_BMPSUITE_DIR;
  TempFolder folder;
  const NamedFiles files = CopyBmpSuite(folder);
  EXPECT_EQ(RunPalsort({folder.path()}).exit_code, 0);
  ExpectBmpSuiteResult(folder, files);
}

}  // namespace
