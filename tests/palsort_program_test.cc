// The built program, run as a user runs it, on files in private folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/bmp_picture.h"
#include "testing/bmp_suite.h"
#include "testing/program_run.h"
#include "testing/temp_folder.h"

namespace {

const char kNoPath[] =
    "palsort: name the files or folders to sort\nUsage: palsort [OPTION]... PATH...\n"
    "Try 'palsort --help' for more information.\n";
const char kHint[] = "Try 'palsort --help' for more information.\n";
const char kFailure[] = "palsort: failed\n";

// A random picture with a palette of its own: a run sorts it alone.
Bytes RandomBitmap(unsigned seed, int width = 13, int height = 5) {
  std::mt19937 rng(seed);
  return WithOwnPalette(MakeFixedBitmap(RandomFixture(rng, width, height)), seed);
}

Bytes TrueColorBitmap() {
  Bytes file = RandomBitmap(1, 12, 4);
  WriteU16(&file, 28, 24);
  return file;
}

TEST(PalsortProgramTest, NoArgumentShowsTheUsage) {
  const ProgramRun run = RunPalsort({});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.error_output, kNoPath);
}

TEST(PalsortProgramTest, FolderSweepTakesOnlyBmpFilesDirectlyInside) {
  TempFolder folder;
  const Bytes a = RandomBitmap(1), b = RandomBitmap(2), c = RandomBitmap(3), d = RandomBitmap(4);
  folder.Write("a.bmp", a);
  folder.Write("B.BMP", b);
  folder.Write("c.gif", c);
  // Named as a PNG, but read by its content (the Linux program sweeps PNG
  // files too).
  const Bytes e = RandomBitmap(8);
  folder.Write("E.PNG", e);
  ASSERT_EQ(mkdir(folder.Path("d.bmp").c_str(), 0755), 0);
  folder.Write("d.bmp/inner.bmp", d);
  // What a crash during a rewrite in place may leave: palsort's copy of the
  // file's old bytes, named after it, which is no file to sort.
  folder.Write(".palsort-undo-x7Kq2m-a.bmp", a);

  const ProgramRun run = RunPalsort({folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(ReadFileBytes(folder.Path("a.bmp")), ExchangeSorted(a));
  EXPECT_EQ(ReadFileBytes(folder.Path("B.BMP")), ExchangeSorted(b));
  EXPECT_EQ(ReadFileBytes(folder.Path("c.gif")), c);
  EXPECT_EQ(ReadFileBytes(folder.Path("E.PNG")), ExchangeSorted(e));
  EXPECT_EQ(ReadFileBytes(folder.Path("d.bmp/inner.bmp")), d);
  EXPECT_EQ(ReadFileBytes(folder.Path(".palsort-undo-x7Kq2m-a.bmp")), a);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{".palsort-undo-x7Kq2m-a.bmp", "B.BMP", "E.PNG", "a.bmp", "c.gif", "d.bmp"}));
}

TEST(PalsortProgramTest, DroppedFileIsRewrittenWhateverItsName) {
  TempFolder folder;
  const Bytes original = RandomBitmap(5);
  const std::string path = folder.Write("picture.dat", original);
  EXPECT_EQ(RunPalsort({path}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));
}

// Every path is checked before any file is changed: a run does not stop
// halfway with some files sorted and the rest not.
TEST(PalsortProgramTest, MissingPathChangesNothing) {
  TempFolder folder;
  const Bytes first = RandomBitmap(6), third = RandomBitmap(7);
  folder.Write("1.bmp", first);
  folder.Write("3.bmp", third);
  const ProgramRun run = RunPalsort({folder.Path("1.bmp"), folder.Path("2.bmp"), folder.Path("3.bmp"),
                                     "--palette-file=" + folder.Path("x.pal"), folder.Path("no/4.bmp")});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.error_output, "palsort: " + folder.Path("2.bmp") + ": No such file or directory\n" + "palsort: " +
                                  folder.Path("no/4.bmp") + ": No such file or directory\n" + "palsort: " +
                                  folder.Path("x.pal") + ": No such file or directory\n" + kHint);
  EXPECT_EQ(ReadFileBytes(folder.Path("1.bmp")), first);
  EXPECT_EQ(ReadFileBytes(folder.Path("3.bmp")), third);
}

// On a terminal a run that went through ends with its counts, so that a
// run that did its work and one that did nothing do not look alike; a pipe
// or a file hears nothing of a run that went well, and -q keeps it quiet.
TEST(PalsortProgramTest, TerminalHearsTheSummaryAPipeDoesNot) {
  TempFolder folder;
  const Bytes picture = RandomBitmap(30);
  folder.Write("a.bmp", picture);
  const RunOptions terminal = {.folder = folder.path(), .error_on_terminal = true};
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  } cases[] = {
      {{"-n", "a.bmp"}, 1,
       "palsort: a.bmp: would be sorted\npalsort: 1 would be sorted, 0 already in order, 0 left alone, 0 failed\n"},
      {{"-qn", "a.bmp"}, 1, ""},
      {{"a.bmp"}, 0, "palsort: 1 sorted, 0 already in order, 0 left alone, 0 failed\n"},
      {{"a.bmp", "."}, 0, "palsort: 0 sorted, 2 already in order, 0 left alone, 0 failed\n"},
      {{"-n", "a.bmp"}, 0, "palsort: 1 file in order\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunPalsortOnTerminal(c.args, terminal);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(run.output, c.said) << c.args[0];
  }
  EXPECT_EQ(ReadFileBytes(folder.Path("a.bmp")), ExchangeSorted(picture));
  folder.Write("b.bmp", picture);
  const ProgramRun piped = RunPalsort({"b.bmp"}, {.folder = folder.path()});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.error_output, "");
}

TEST(PalsortProgramTest, RelativePathAfterAFolderIsTakenFromTheStartingFolder) {
  TempFolder folder, elsewhere;
  ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0755), 0);
  const Bytes inner = RandomBitmap(8), outer = RandomBitmap(9);
  folder.Write("sub/x.bmp", inner);
  elsewhere.Write("x.bmp", outer);
  const ProgramRun run = RunPalsort({folder.Path("sub"), "x.bmp"}, {.folder = elsewhere.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(folder.Path("sub/x.bmp")), ExchangeSorted(inner));
  EXPECT_EQ(ReadFileBytes(elsewhere.Path("x.bmp")), ExchangeSorted(outer));
}

TEST(PalsortProgramTest, FolderThatCannotBeListedStopsTheRunBeforeAnyChange) {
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

  // The folder can be queried but not listed: sweeping the current folder
  // instead would rewrite here.bmp. Named before or after another file, it
  // is told before anything is changed, as a missing path is.
  const std::vector<std::string> orders[] = {{folder.Path("locked"), "after.bmp"},
                                             {"after.bmp", folder.Path("locked")}};
  for (const std::vector<std::string>& args : orders) {
    SCOPED_TRACE(args.front());
    const ProgramRun run = RunPalsort(args, {.folder = folder.path(), .as_nobody = true});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.error_output, "palsort: " + folder.Path("locked") + ": Permission denied\n" + kHint);
    EXPECT_EQ(ReadFileBytes(folder.Path("here.bmp")), here);
    EXPECT_EQ(ReadFileBytes(folder.Path("after.bmp")), after);
  }
  ASSERT_EQ(chmod(folder.Path("locked").c_str(), 0700), 0);  // readable again by a runner other than root
  EXPECT_EQ(ReadFileBytes(folder.Path("locked/a.bmp")), inside);
}

TEST(PalsortProgramTest, FileTheUserMayNotWriteFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  // nobody may replace files in the folder, but may not write this one: its
  // owner's choice, not a file without any write permission bit.
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const Bytes original = RandomBitmap(16);
  const std::string path = folder.Write("theirs.bmp", original);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const ProgramRun run = RunPalsort({path}, {.as_nobody = true});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.error_output, "palsort: " + path + ": Permission denied\n");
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
  // The files named are told of, once; those the folder holds are not.
  EXPECT_EQ(run.error_output, "palsort: " + paths[0] + ": not a BMP of 1, 2, 4 or 8 bits per pixel\npalsort: " + paths[1] + ": read-only\n");
  EXPECT_EQ(ReadFileBytes(paths[0]), true_color);
  EXPECT_EQ(ReadFileBytes(paths[1]), read_only);
  EXPECT_EQ(ReadFileBytes(paths[2]), text);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ModificationTime(paths[i]), mtimes[i]) << paths[i];
  EXPECT_EQ(folder.Names().size(), 3u);
}

// A file whose bytes would not change is not written at all: same inode,
// same times, even where it could not be written. (The two files hold the
// same picture, and so are one set.)
TEST(PalsortProgramTest, OrderedFileIsNotWritten) {
  TempFolder folder;
  const Bytes once = ExchangeSorted(RandomBitmap(11));
  const std::string path = folder.Write("a.bmp", once);
  const std::string locked = folder.Write("locked.bmp", once);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const long long old_time = SetOldModificationTime(path);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const ProgramRun run = RunPalsort({"-v", path, locked});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "palsort: set 1: 2 files that share a palette, the first " + path + "\npalsort: " +
                                  path + ": already in order, in set 1\npalsort: " + locked +
                                  ": already in order, in set 1\npalsort: 0 sorted: 1 set of files that share a "
                                  "palette, 0 files alone; 2 already in order, 0 left alone, 0 failed\n");
  EXPECT_EQ(ReadFileBytes(path), once);
  EXPECT_EQ(ModificationTime(path), old_time);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(PalsortProgramTest, FailedWriteKeepsTheOriginal) {
  TempFolder folder;
  const Bytes original = RandomBitmap(12, 200, 40);
  const std::string path = folder.Write("big.bmp", original);
  const ProgramRun run = RunPalsort({path}, {.file_size_limit = 4096});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.error_output, "palsort: " + path + ": File too large\n");
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"big.bmp"});
}

// The tree every command line below runs in: two folders of art, one whose
// files are all in order, a subfolder with a link back up to its parent, and
// files whose names look like options.
struct Tree {
  std::map<std::string, Bytes> files;  // by path inside the folder
  std::map<std::string, long long> times;
};

Tree MakeTree(const TempFolder& folder) {
  for (const char* name : {"art", "art/sub", "sprites", "tidy", "nest", "nest/inner", "empty"}) {
    EXPECT_EQ(mkdir(folder.Path(name).c_str(), 0755), 0);
  }
  EXPECT_EQ(symlink("..", folder.Path("art/sub/up").c_str()), 0);
  Tree tree;
  tree.files = {
      {"art/a.bmp", RandomBitmap(21)},
      {"art/rgb.bmp", TrueColorBitmap()},
      {"art/sub/b.bmp", RandomBitmap(22)},
      {"sprites/c.bmp", RandomBitmap(23)},
      {"tidy/d.bmp", ExchangeSorted(RandomBitmap(24))},
      {"nest/inner/e.bmp", RandomBitmap(27)},
      {"-x.bmp", RandomBitmap(25)},
      {"-", RandomBitmap(26)},
  };
  for (const auto& [name, bytes] : tree.files) tree.times[name] = SetOldModificationTime(folder.Write(name, bytes));
  return tree;
}

struct CommandCase {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
  int exit_code;
  std::vector<std::string> errors;  // the lines on standard error
  std::vector<std::string> sorted;  // the files rewritten sorted; the others keep their bytes
  bool still = false;               // no file is written at all: times stay too
  std::string output = "";          // a pattern of the whole standard output
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PalsortProgramTest, CommandLines) {
  const std::pair<std::string, std::string> ja = {"LANG", "ja_JP.UTF-8"};
  const std::string missing = "palsort: nowhere: No such file or directory";
  const std::string hint = "Try 'palsort --help' for more information.";
  const std::string no_path = "palsort: name the files or folders to sort", usage = "Usage: palsort [OPTION]... PATH...";
  const std::string only_subfolders =
      "palsort: nest: no BMP or PNG files of its own, only subfolders: give -r (--recursive) to sort those too";
  const std::string ja_no_path = "palsort: 並べ替えるファイルやフォルダを指定してください",
                    ja_usage = "使い方: palsort [オプション]... パス...",
                    ja_hint = "詳しくは 'palsort --help' を実行してください。";
  const CommandCase cases[] = {
      // Paths, each relative one taken from the starting folder.
      {{"art", "sprites"}, {}, 0, {}, {"art/a.bmp", "sprites/c.bmp"}},
      {{"--", "-x.bmp"}, {}, 0, {}, {"-x.bmp"}},
      {{"./-x.bmp"}, {}, 0, {}, {"-x.bmp"}},
      {{"-v", "-"}, {}, 0, {"palsort: -: sorted", "palsort: 1 sorted, 0 already in order, 0 left alone, 0 failed"},
       {"-"}},
      {{"art", "nowhere", "sprites"}, {}, 2, {missing, hint}, {}, true},
      {{}, {}, 2, {no_path, usage, hint}, {}, true},
      {{"-v"}, {}, 2, {no_path, usage, hint}, {}, true},
      // What each verbosity shows.
      {{"-v", "art", "sprites", "tidy"},
       {},
       0,
       {"palsort: art/a.bmp: sorted", "palsort: art/rgb.bmp: not a BMP of 1, 2, 4 or 8 bits per pixel", "palsort: sprites/c.bmp: sorted",
        "palsort: tidy/d.bmp: already in order", "palsort: 2 sorted, 1 already in order, 1 left alone, 0 failed"},
       {"art/a.bmp", "sprites/c.bmp"}},
      {{"tidy", "--verbose"},
       {},
       0,
       {"palsort: tidy/d.bmp: already in order", "palsort: 0 sorted, 1 already in order, 0 left alone, 0 failed"},
       {}},
      {{"--quiet", "art", "nowhere"}, {}, 2, {missing, hint}, {}, true},
      // Checking changes nothing; the files that would change are listed.
      {{"-n", "art"}, {}, 1, {"palsort: art/a.bmp: would be sorted"}, {}, true},
      {{"--check", "tidy"}, {}, 0, {"palsort: 1 file in order"}, {}, true},
      {{"-vn", "art"},
       {},
       1,
       {"palsort: art/a.bmp: would be sorted", "palsort: art/rgb.bmp: not a BMP of 1, 2, 4 or 8 bits per pixel",
        "palsort: 1 would be sorted, 0 already in order, 1 left alone, 0 failed"},
       {},
       true},
      {{"-q", "-n", "art"}, {}, 1, {}, {}, true},
      {{"-n", "art", "nowhere"}, {}, 2, {missing, hint}, {}, true},
      // Nothing goes unsaid: a file named and left alone, whatever kept it; a
      // folder whose files lie only in subfolders; a run that found nothing.
      {{"art/rgb.bmp", "sprites"}, {}, 0, {"palsort: art/rgb.bmp: not a BMP of 1, 2, 4 or 8 bits per pixel"}, {"sprites/c.bmp"}},
      {{"nest"}, {}, 0, {only_subfolders, "palsort: no BMP or PNG files found in nest"}, {}, true},
      {{"--check", "nest", "empty"}, {}, 0, {only_subfolders, "palsort: no BMP or PNG files found in nest, empty"}, {}, true},
      {{"-n", "empty"}, {}, 0, {"palsort: no BMP or PNG files found in empty"}, {}, true},
      {{"-q", "nest"}, {}, 0, {}, {}, true},
      {{"-r", "nest"}, {}, 0, {}, {"nest/inner/e.bmp"}},
      {{"empty", "tidy"}, {}, 0, {}, {}, true},
      {{"nest"}, {ja}, 0, {"palsort: nest: このフォルダ自身には BMP・PNG ファイルがなく、サブフォルダだけがあります。サブフォルダも処理するには -r（--recursive）を指定してください", "palsort: nest に BMP・PNG ファイルが見つかりませんでした"}, {}, true},
      // Subfolders, each real file once: art/sub/up leads back to art.
      {{"-rv", "art"},
       {},
       0,
       {"palsort: art/a.bmp: sorted", "palsort: art/rgb.bmp: not a BMP of 1, 2, 4 or 8 bits per pixel", "palsort: art/sub/b.bmp: sorted",
        "palsort: 2 sorted, 0 already in order, 1 left alone, 0 failed"},
       {"art/a.bmp", "art/sub/b.bmp"}},
      {{"--recursive", "--check", "art"},
       {},
       1,
       {"palsort: art/a.bmp: would be sorted", "palsort: art/sub/b.bmp: would be sorted"},
       {},
       true},
      // Wrong options change nothing, whatever else the line holds.
      {{"-x.bmp"}, {}, 2, {"palsort: unknown option '-x'", hint}, {}, true},
      {{"art", "--frobnicate"}, {}, 2, {"palsort: unknown option '--frobnicate'", hint}, {}, true},
      {{"--ver", "art"}, {}, 2, {"palsort: ambiguous option '--ver'", hint}, {}, true},
      {{"--check=yes", "art"}, {}, 2, {"palsort: option '--check' takes no argument", hint}, {}, true},
      // An option is quoted with its controls escaped, so that none reaches the terminal.
      {{"--\x1b]0;title\a"}, {}, 2, {"palsort: unknown option '--'$'\\033'']0;title'$'\\a'", hint}, {}, true},
      {{"-v\n"}, {}, 2, {"palsort: unknown option '-'$'\\n'", hint}, {}, true},
      // Help and version, on standard output, with nothing done.
      {{"art", "--help"}, {}, 0, {}, {}, true, "Usage: palsort [\\s\\S]*no sweep follows\n +a symbolic link[\\s\\S]*"},
      {{"-h"}, {}, 0, {}, {}, true, "Usage: palsort \\[OPTION\\]\\.\\.\\. PATH\\.\\.\\.\n[\\s\\S]*"},
      {{"-V", "art"}, {}, 0, {}, {}, true, "palsort [0-9]+\\.[0-9]+\\.[0-9]+\nLicense: MIT\n"},
      {{"--version"}, {}, 0, {}, {}, true, "palsort [0-9]+\\.[0-9]+\\.[0-9]+\nLicense: MIT\n"},
      // The language: Japanese where the locale says so, English elsewhere.
      // The command line asks for paths as a command line does, not for a drop.
      {{}, {ja}, 2, {ja_no_path, ja_usage, ja_hint}, {}, true},
      // The system's own words in the locale's language too.
      {{"tidy", "-v", "nowhere", "art"}, {ja}, 2, {"palsort: nowhere: そのようなファイルやディレクトリはありません", ja_hint}, {}, true},
      {{"tidy", "-v"},
       {ja},
       0,
       {"palsort: tidy/d.bmp: すでに使用順に並んでいます", "palsort: 並べ替え 0 件、並べ替え不要 1 件、対象外 0 件、失敗 0 件"},
       {}},
      {{"-n", "art"}, {ja}, 1, {"palsort: art/a.bmp: 並べ替えが必要です"}, {}, true},
      {{"-x"}, {ja}, 2, {"palsort: 不明なオプションです: '-x'", "詳しくは 'palsort --help' を実行してください。"}, {}, true},
      {{"--check=yes"}, {ja}, 2, {"palsort: オプション '--check' は引数を取りません", "詳しくは 'palsort --help' を実行してください。"}, {}, true},
      {{"--help"}, {ja}, 0, {}, {}, true, "使い方: palsort [\\s\\S]*"},
      {{}, {{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, 2, {ja_no_path, ja_usage, ja_hint}, {}, true},
      {{}, {{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, 2, {ja_no_path, ja_usage, ja_hint}, {}, true},
      {{}, {{"LC_MESSAGES", "C"}, ja}, 2, {no_path, usage, hint}, {}, true},
      {{"nowhere"}, {{"LANG", "en_US.UTF-8"}}, 2, {missing, hint}, {}, true},
  };
  for (const CommandCase& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    shown += "palsort";
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    TempFolder folder;
    const Tree tree = MakeTree(folder);
    const ProgramRun run = RunPalsort(c.args, {.folder = folder.path(), .environment = c.environment});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.error_output, Lines(c.errors));
    EXPECT_TRUE(std::regex_match(run.output, std::regex(c.output))) << run.output;
    for (const auto& [name, bytes] : tree.files) {
      const bool sorted = std::find(c.sorted.begin(), c.sorted.end(), name) != c.sorted.end();
      EXPECT_EQ(ReadFileBytes(folder.Path(name)), sorted ? ExchangeSorted(bytes) : bytes) << name;
      if (c.still) {
        EXPECT_EQ(ModificationTime(folder.Path(name)), tree.times.at(name)) << name;
      }
    }
  }
}

// Why each kind of file was left alone; without -v, only the 8-bit BMPs
// that could not be sorted are named.
TEST(PalsortProgramTest, FilesLeftAloneSayWhy) {
  struct LeftAlone {
    const char* name;
    Bytes bytes;
    const char* reason;
    bool named_without_verbose;
  };
  Bytes damaged = RandomBitmap(31);
  damaged.resize(1078 + 20);
  const LeftAlone files[] = {
      {"bitfields.bmp", MakeBitmap({.width = 4, .height = 1, .pixels = {0, 1, 2, 3}}, {.compression = 3}),
       "indexed BMP in a layout palsort does not rewrite", true},
      {"damaged.bmp", damaged, "damaged BMP file", true},
      {"index.bmp", MakeBitmap({.width = 4, .height = 1, .pixels = {0, 1, 2, 9}}, {.colors_used = 4, .entries = 4}),
       "pixel index past the end of the palette", true},
      {"pipe.bmp", {}, "not a regular file", false},
      {"readonly.bmp", RandomBitmap(33), "read-only", false},
      {"rgb24.bmp", TrueColorBitmap(), "not a BMP of 1, 2, 4 or 8 bits per pixel", false},
      {"rle8.bmp", MakeBitmap({.width = 2, .height = 1}, {.compression = 1, .rle = {0, 2, 1, 0, 0, 1}}),
       "RLE8 stream that skips pixels or is damaged", true},
      {"text.bmp", {'h', 'e', 'l', 'l', 'o'}, "not a BMP or PNG file", false},
  };
  TempFolder folder;
  std::string verbose, normal;
  for (const LeftAlone& file : files) {
    if (file.bytes.empty()) {
      ASSERT_EQ(mkfifo(folder.Path(file.name).c_str(), 0644), 0);
    } else {
      folder.Write(file.name, file.bytes);
    }
    const std::string line = std::string("palsort: ") + file.name + ": " + file.reason + "\n";
    verbose += line;
    if (file.named_without_verbose) normal += line;
  }
  ASSERT_EQ(chmod(folder.Path("readonly.bmp").c_str(), 0444), 0);
  verbose += "palsort: 0 sorted, 0 already in order, 8 left alone, 0 failed\n";

  for (const auto& [args, expected] : {std::pair{std::vector<std::string>{"-v", "."}, verbose},
                                       std::pair{std::vector<std::string>{"."}, normal},
                                       std::pair{std::vector<std::string>{"-q", "."}, std::string()}}) {
    const ProgramRun run = RunPalsort(args, {.folder = folder.path()});
    EXPECT_EQ(run.exit_code, 0) << args[0];
    EXPECT_EQ(run.error_output, expected) << args[0];
  }
  for (const LeftAlone& file : files) {
    if (!file.bytes.empty()) {
      EXPECT_EQ(ReadFileBytes(folder.Path(file.name)), file.bytes) << file.name;
    }
  }
}

// Names in messages are quoted as coreutils quote them: a name that needs
// no quotes as it is, controls, invalid UTF-8 and bidirectional controls
// escaped, so that no two names look alike and none rewrites the terminal.
TEST(PalsortProgramTest, NamesInMessagesAreQuoted) {
  TempFolder folder;
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  Bytes damaged = RandomBitmap(41);
  damaged.resize(1078 + 20);
  folder.Write("a\nb.bmp", text);
  folder.Write("a\\012b.bmp", text);
  folder.Write("it's.bmp", text);
  folder.Write("\xff\x1b[2J.bmp", text);
  folder.Write("\xe2\x80\xae" "pmb.bmp", damaged);
  folder.Write("日本語.bmp", text);
  const ProgramRun run = RunPalsort({"-v", "."}, {.folder = folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, Lines({"palsort: 'a'$'\\n''b.bmp': not a BMP or PNG file",
                                     "palsort: 'a\\012b.bmp': not a BMP or PNG file",
                                     "palsort: \"it's.bmp\": not a BMP or PNG file",
                                     "palsort: ''$'\\342\\200\\256''pmb.bmp': damaged BMP file",
                                     "palsort: 日本語.bmp: not a BMP or PNG file",
                                     "palsort: ''$'\\377\\033''[2J.bmp': not a BMP or PNG file",
                                     "palsort: 0 sorted, 0 already in order, 6 left alone, 0 failed"}));
  const ProgramRun missing = RunPalsort({"gone\x1b]0;x"}, {.folder = folder.path()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.error_output, "palsort: 'gone'$'\\033'']0;x': No such file or directory\n" + std::string(kHint));
}

// Every file of the public BMP suite, dropped as one folder: each sorted
// alone, and, as by default, its files that share a palette as sets, which
// a second run finds in order.
TEST(PalsortProgramTest, BmpSuite) {
  if (!HaveBmpSuite()) GTEST_SKIP() << "no BMP suite at " << PALSORT_BMPSUITE_DIR;
  {
    TempFolder folder;
    const NamedFiles files = CopyBmpSuite(folder);
    EXPECT_EQ(RunPalsort({"--each", folder.path()}).exit_code, 0);
    ExpectBmpSuiteResult(folder, files, true);
  }
  TempFolder folder;
  const NamedFiles files = CopyBmpSuite(folder);
  const ProgramRun run = RunPalsort({"-v", folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_NE(run.error_output.find("files that share a palette"), std::string::npos) << run.error_output;
  EXPECT_EQ(RunPalsort({"--check", folder.path()}).exit_code, 0);
  EXPECT_EQ(folder.Names().size(), files.size());
}

// A 4-bit file (rows, then RLE4) through the options that look at or keep
// its palette: --check and --show change nothing, --json gives its 16
// slots, --keep keeps slot 0 and its pixels, --palette-file rewrites the
// palette file of its 16 colours in its new order.
TEST(PalsortProgramTest, FourBitFilesThroughTheOptions) {
  FixtureShape picture{.width = 13, .height = 5};
  for (int i = 0; i < 65; ++i) picture.pixels.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 0 : 15 - i % 3));
  picture.padding = 0x5a;
  for (const bool rle : {false, true}) {
    SCOPED_TRACE(rle ? "RLE4" : "rows");
    LayoutShape layout{.header_size = 40, .entries = 16, .bits = 4};
    if (rle) {
      layout.compression = 2;
      layout.rle = EncodeRle4(picture, 7);
    }
    const Bytes original = MakeBitmap(picture, layout);
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", original);
    // The palette's colours as JASC-PAL: red, green, blue of each entry.
    std::string jasc = "JASC-PAL\r\n0100\r\n16\r\n";
    for (int slot = 0; slot < 16; ++slot) {
      const std::uint8_t* entry = original.data() + 54 + 4 * slot;
      jasc += std::to_string(entry[2]) + " " + std::to_string(entry[1]) + " " + std::to_string(entry[0]) + "\r\n";
    }
    const std::string pal = folder.Write("a.pal", Bytes(jasc.begin(), jasc.end()));

    EXPECT_EQ(RunPalsort({"--check", path}).exit_code, 1);
    const ProgramRun json = RunPalsort({"--json", "--check", path});
    // Index 14 paints 19 pixels, 13 and 15 18 each, 0 ten; 1 to 12 none.
    EXPECT_NE(json.output.find("\"map\":[3,4,5,6,7,8,9,10,11,12,13,14,15,1,0,2]"), std::string::npos) << json.output;
    const ProgramRun show = RunPalsort({"--show", path});
    EXPECT_EQ(show.exit_code, 0);
    EXPECT_NE(show.output.find("  15  #"), std::string::npos) << show.output;
    EXPECT_EQ(ReadFileBytes(path), original);

    const ProgramRun kept = RunPalsort({"-k", "0", "--palette-file=" + pal, path});
    EXPECT_EQ(kept.exit_code, 0) << kept.error_output;
    const Bytes now = ReadFileBytes(path);
    EXPECT_NE(now, original);
    EXPECT_EQ(now.size(), original.size());
    const auto before = DecodePicture(original), after = DecodePicture(now);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->Colors(), before->Colors());
    EXPECT_EQ(after->palette[0], before->palette[0]);
    for (std::size_t i = 0; i < before->indices.size(); ++i) {
      if (before->indices[i] == 0) {
        EXPECT_EQ(after->indices[i], 0) << "pixel " << i;
      }
    }
    // The palette file now lists the file's new palette.
    const Bytes rewritten = ReadFileBytes(pal);
    std::string want = "JASC-PAL\r\n0100\r\n16\r\n";
    for (int slot = 0; slot < 16; ++slot) {
      const std::uint8_t* entry = now.data() + 54 + 4 * slot;
      want += std::to_string(entry[2]) + " " + std::to_string(entry[1]) + " " + std::to_string(entry[0]) + "\r\n";
    }
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.end()), want);
  }
}

// What --check says of each 1-, 2- and 4-bit file of the suite, and of the
// RLE4 ones: those in order, those to sort, and why the others are left.
TEST(PalsortProgramTest, BmpSuiteLowDepthsAreJudgedOneByOne) {
  if (!HaveBmpSuite()) GTEST_SKIP() << "no BMP suite at " << PALSORT_BMPSUITE_DIR;
  TempFolder folder;
  CopyBmpSuite(folder);
  const ProgramRun run = RunPalsort({"--check", "-v", "--each", "."}, {.folder = folder.path()});
  EXPECT_EQ(run.exit_code, 1);
  const std::pair<const char*, const char*> verdicts[] = {
      {"g-pal1.bmp", "already in order"},
      {"g-pal1bg.bmp", "already in order"},
      {"g-pal1wb.bmp", "would be sorted"},
      {"q-pal1p1.bmp", "already in order"},
      {"q-pal1huffmsb.bmp", "indexed BMP in a layout palsort does not rewrite"},
      {"q-pal2.bmp", "would be sorted"},
      {"q-pal2color.bmp", "would be sorted"},
      {"g-pal4.bmp", "would be sorted"},
      {"g-pal4gs.bmp", "would be sorted"},
      {"g-pal4rle.bmp", "would be sorted"},
      {"q-pal4rlecut.bmp", "RLE4 stream that skips pixels or is damaged"},
      {"q-pal4rletrns.bmp", "RLE4 stream that skips pixels or is damaged"},
      {"b-badrle4.bmp", "RLE4 stream that skips pixels or is damaged"},
      {"b-badrle4bis.bmp", "RLE4 stream that skips pixels or is damaged"},
      {"b-badrle4ter.bmp", "RLE4 stream that skips pixels or is damaged"},
  };
  for (const auto& [name, verdict] : verdicts) {
    EXPECT_NE(run.error_output.find(std::string("palsort: ") + name + ": " + verdict + "\n"), std::string::npos)
        << name << "\n" << run.error_output;
  }
}

}  // namespace
