// The built program on files that share a palette, which it sorts as sets
// by default (and with --shared) and each alone with --each, and with
// --keep (palette slots that stay where they are).
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/program_run.h"
#include "testing/set_check.h"
#include "testing/temp_folder.h"

namespace {

enum class Kind { kRows, kRle8, kShortRows, kShortRle8, kFourBit, kRle4, kFourBitOf256 };

// A random sprite in the fixture palette, the first byte of each entry
// XORed with variant so that each variant is a palette of its own (XORing
// all four bytes would only reorder the entries). Short ones and 4-bit ones
// have 16 entries; kFourBitOf256 is a 4-bit picture in an 8-bit file of 256
// entries, using the same 16.
Bytes Sprite(unsigned seed, std::uint8_t variant = 0, Kind kind = Kind::kRows, int width = 9, int height = 4) {
  std::mt19937 rng(seed);
  FixtureShape fixture = RandomFixture(rng, width, height);
  LayoutShape layout;
  const bool four_bit = kind == Kind::kFourBit || kind == Kind::kRle4;
  const bool short_palette = kind == Kind::kShortRows || kind == Kind::kShortRle8 || four_bit;
  if (kind == Kind::kFourBitOf256) {
    for (std::uint8_t& p : fixture.pixels) p %= 16;
  }
  if (four_bit) layout.bits = 4;
  if (kind == Kind::kRle4) {
    layout.compression = 2;
    layout.rle = EncodeRle4(fixture);
  }
  if (short_palette) {
    layout.entries = 16;
    layout.colors_used = 16;
    for (std::uint8_t& p : fixture.pixels) p %= 16;
  }
  if (kind == Kind::kRle8 || kind == Kind::kShortRle8) {
    layout.compression = 1;
    layout.rle = EncodeRle8(fixture);
  }
  Bytes file = MakeBitmap(fixture, layout);
  for (std::size_t i = 0; i < layout.entries; ++i) file[54 + 4 * i] ^= variant;
  return file;
}

// file (of the fixed layout) with its entries in another order and its
// pixels following them: the same picture.
Bytes Reordered(Bytes file) {
  const std::size_t offset = ReadU32(file, 10);
  for (std::size_t i = 0; i < 256 * 4; ++i) file[54 + i] ^= 0x33;  // entry i becomes entry i ^ 0x33
  for (std::size_t at = offset; at < file.size(); ++at) file[at] ^= 0x33;
  return file;
}

// "s0.bmp", "s1.bmp", ...
std::string Numbered(int i) { return std::string("s").append(std::to_string(i)).append(".bmp"); }

// A folder of files, with what they held before the run.
struct Files {
  TempFolder folder;
  std::map<std::string, Bytes> before;

  void Add(const std::string& name, const Bytes& bytes) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir(folder.Path(name.substr(0, slash)).c_str(), 0755);
    before[name] = bytes;
    folder.Write(name, bytes);
  }
  // The arguments, each that does not start with '-' taken inside the folder.
  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> full;
    for (const std::string& arg : args) full.push_back(arg[0] == '-' ? arg : folder.Path(arg));
    return full;
  }
  // SharedSetProblem for the files named.
  std::string SetProblem(const std::vector<std::string>& names, const std::vector<int>& kept = {}) const {
    std::vector<Bytes> old_bytes, new_bytes;
    for (const std::string& name : names) {
      old_bytes.push_back(before.at(name));
      new_bytes.push_back(ReadFileBytes(folder.Path(name)));
    }
    return SharedSetProblem(old_bytes, new_bytes, kept);
  }
};

struct SharedCase {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::vector<std::string>> sets;  // files that must share one palette afterwards
  std::vector<std::string> unchanged = {};     // files that must keep their bytes
};

TEST(PalsortSetsTest, Cases) {
  const SharedCase cases[] = {
      {"one set",
       {{"a.bmp", Sprite(1)}, {"b.bmp", Sprite(2)}, {"c.bmp", Sprite(3)}, {"d.bmp", Sprite(4, 0, Kind::kRows, 30, 7)}},
       {"."},
       0,
       {{"a.bmp", "b.bmp", "c.bmp", "d.bmp"}}},
      {"two sets in one folder",
       {{"a1.bmp", Sprite(5)}, {"b1.bmp", Sprite(6, 0x33)}, {"a2.bmp", Sprite(7)}, {"b2.bmp", Sprite(8, 0x33)},
        {"a3.bmp", Sprite(9)}},
       {"-s", "."},
       0,
       {{"a1.bmp", "a2.bmp", "a3.bmp"}, {"b1.bmp", "b2.bmp"}}},
      {"a set over two folders given as two paths",
       {{"one/x.bmp", Sprite(10)}, {"one/y.bmp", Sprite(11)}, {"two/z.bmp", Sprite(12)}},
       {"-s", "one", "two"},
       0,
       {{"one/x.bmp", "one/y.bmp", "two/z.bmp"}}},
      {"a set over subfolders, with -r",
       {{"top/x.bmp", Sprite(13)}, {"top/sub/y.bmp", Sprite(14)}, {"top/sub/z.bmp", Sprite(15)}},
       {"-r", "top"},
       0,
       {{"top/x.bmp", "top/sub/y.bmp", "top/sub/z.bmp"}}},
      {"RLE8 and short-palette members; a short palette is a set of its own",
       {{"rows.bmp", Sprite(16)}, {"rle.bmp", Sprite(17, 0, Kind::kRle8)}, {"short.bmp", Sprite(18, 0, Kind::kShortRows)},
        {"short-rle.bmp", Sprite(19, 0, Kind::kShortRle8)}, {"short-rle2.bmp", Sprite(20, 0, Kind::kShortRle8)}},
       {"."},
       0,
       {{"rows.bmp", "rle.bmp"}, {"short.bmp", "short-rle.bmp", "short-rle2.bmp"}}},
      {"4-bit files join the 8-bit files of 16 entries, never those of 256",
       {{"four.bmp", Sprite(40, 0, Kind::kFourBit)}, {"four-rle.bmp", Sprite(41, 0, Kind::kRle4)},
        {"short.bmp", Sprite(42, 0, Kind::kShortRows)}, {"wide.bmp", Sprite(43, 0, Kind::kFourBitOf256)},
        {"wide2.bmp", Sprite(44, 0, Kind::kFourBitOf256, 31, 5)}},
       {"."},
       0,
       {{"four.bmp", "four-rle.bmp", "short.bmp"}, {"wide.bmp", "wide2.bmp"}}},
      {"palettes with the same entries in another order are one set",
       {{"a.bmp", Sprite(31)}, {"b.bmp", Sprite(32)}, {"c.bmp", Reordered(Sprite(33))}},
       {"."},
       0,
       {{"a.bmp", "b.bmp", "c.bmp"}}},
      {"files named one by one",
       {{"a.bmp", Sprite(21)}, {"b.bmp", Sprite(22)}},
       {"a.bmp", "b.bmp", "a.bmp"},
       0,
       {{"a.bmp", "b.bmp"}}},
      {"a lone file is sorted as with --each",
       {{"lone.bmp", Sprite(23, 0x5a)}, {"a.bmp", Sprite(24)}, {"b.bmp", Sprite(25)}},
       {"--shared", "."},
       0,
       {{"a.bmp", "b.bmp"}, {"lone.bmp"}}},
      {"--check changes nothing and exits 1",
       {{"a.bmp", Sprite(26)}, {"b.bmp", Sprite(27)}},
       {"--check", "."},
       1,
       {},
       {"a.bmp", "b.bmp"}},
      {"files it cannot handle stay as they are",
       {{"a.bmp", Sprite(28)}, {"b.bmp", Sprite(29)}, {"text.bmp", Bytes{'h', 'i'}}},
       {"-s", "."},
       0,
       {{"a.bmp", "b.bmp"}},
       {"text.bmp"}},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Files files;
    for (const auto& [name, bytes] : c.files) files.Add(name, bytes);
    const ProgramRun run = RunPalsort(files.Args(c.args));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.error_output;
    for (const std::vector<std::string>& set : c.sets) EXPECT_EQ(files.SetProblem(set), "") << set[0];
    for (const std::string& name : c.unchanged) EXPECT_EQ(ReadFileBytes(files.folder.Path(name)), files.before[name]) << name;
  }
}

TEST(PalsortSetsTest, LoneFileIsSortedAsByEach) {
  TempFolder folder;
  const Bytes original = Sprite(30);
  const std::string path = folder.Write("lone.bmp", original);
  ASSERT_EQ(RunPalsort({path}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));
}

// With -v, each set is named, each file's line says its set or that it was
// alone, and the summary counts the sets; a second run finds every file in
// order as a set, and --each, which asks another order, does not.
TEST(PalsortSetsTest, VerboseNamesTheSetsAndASecondRunFindsThemInOrder) {
  Files files;
  for (int i = 0; i < 4; ++i) files.Add(Numbered(i), Sprite(40 + i));
  files.Add("z.bmp", Sprite(44, 0x5a));
  ProgramRun run = RunPalsort({"-v", files.folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  std::string expected = "palsort: set 1: 4 files that share a palette, the first " +
                         files.folder.Path(Numbered(0)) + "\n";
  for (int i = 0; i < 4; ++i) {
    expected.append("palsort: ").append(files.folder.Path(Numbered(i))).append(": sorted, in set 1\n");
  }
  expected += "palsort: " + files.folder.Path("z.bmp") + ": sorted, alone\n";
  EXPECT_EQ(run.error_output, expected + "palsort: 5 sorted: 1 set of files that share a palette, 1 file alone; 0 "
                                         "already in order, 0 left alone, 0 failed\n");
  EXPECT_EQ(files.SetProblem({"s0.bmp", "s1.bmp", "s2.bmp", "s3.bmp"}), "");
  run = RunPalsort({"--check", files.folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  run = RunPalsort({"--shared", "--check", files.folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  run = RunPalsort({"--each", "--check", files.folder.path()});
  EXPECT_EQ(run.exit_code, 1);
  // In Japanese.
  run = RunPalsort({"-v", "--each", "--shared", files.folder.path()}, {.environment = {{"LANG", "ja_JP.UTF-8"}}});
  EXPECT_NE(run.error_output.find("組 1: パレットを共有するファイル 4 件、最初は "), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("すでに使用順に並んでいます（組 1）"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("（単独）"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("並べ替え 0 件（パレットを共有する組 1 組、単独 1 件）、並べ替え不要 5 件"),
            std::string::npos)
      << run.error_output;
}

// The default and --each over palettes that are identical, hold the same
// entries in other slots, or differ, with and without kept slots: by
// default the files of one palette end with one palette, by their use
// together; with --each every file is sorted by its own use, as if alone.
// Whichever way a folder was sorted, --check with the same options finds it
// in order.
TEST(PalsortSetsTest, DefaultAndEach) {
  struct ModeCase {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<int> kept;
    std::vector<std::vector<std::string>> sets;  // by default; a set of one is sorted alone
  };
  const ModeCase cases[] = {
      {"identical palettes", {{"a.bmp", Sprite(101)}, {"b.bmp", Sprite(102)}, {"c.bmp", Sprite(103)}}, {},
       {{"a.bmp", "b.bmp", "c.bmp"}}},
      {"a palette with its entries in other slots",
       {{"a.bmp", Sprite(104)}, {"b.bmp", Reordered(Sprite(105))}, {"c.bmp", Sprite(106)}}, {},
       {{"a.bmp", "b.bmp", "c.bmp"}}},
      {"distinct palettes", {{"a.bmp", Sprite(107, 0x11)}, {"b.bmp", Sprite(108, 0x22)}, {"c.bmp", Sprite(109, 0x44)}},
       {}, {{"a.bmp"}, {"b.bmp"}, {"c.bmp"}}},
      {"identical palettes, slot 0 kept", {{"a.bmp", Sprite(110)}, {"b.bmp", Sprite(111)}}, {0},
       {{"a.bmp", "b.bmp"}}},
      // Reordered moves slot 0's entry to slot 0x33: a kept slot 0 holds
      // another entry in each, so they cannot share one palette.
      {"entries in other slots, slot 0 kept",
       {{"a.bmp", Sprite(112)}, {"b.bmp", Sprite(113)}, {"c.bmp", Reordered(Sprite(114))}}, {0},
       {{"a.bmp", "b.bmp"}, {"c.bmp"}}},
      {"identical and distinct, slots 0-9 and 246-255 kept",
       {{"a.bmp", Sprite(115)}, {"b.bmp", Sprite(116, 0x21)}, {"c.bmp", Sprite(117)}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255},
       {{"a.bmp", "c.bmp"}, {"b.bmp"}}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options;
    std::string kept;
    for (int slot : c.kept) {
      if (!kept.empty()) kept += ',';
      kept += std::to_string(slot);
    }
    if (!kept.empty()) options = {"-k", kept};
    auto with = [&](std::vector<std::string> args, const Files& files) {
      args.insert(args.begin(), options.begin(), options.end());
      args.push_back(files.folder.path());
      return RunPalsort(args);
    };
    Files by_default, each;
    for (const auto& [name, bytes] : c.files) {
      by_default.Add(name, bytes);
      each.Add(name, bytes);
    }
    ProgramRun run = with({}, by_default);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    for (const std::vector<std::string>& set : c.sets) EXPECT_EQ(by_default.SetProblem(set, c.kept), "") << set[0];
    EXPECT_EQ(with({"--check"}, by_default).exit_code, 0);
    run = with({"--each"}, each);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    for (const auto& file : c.files) EXPECT_EQ(each.SetProblem({file.first}, c.kept), "") << file.first;
    EXPECT_EQ(with({"--each", "--check"}, each).exit_code, 0);
    // A set of more than one file is in its set's order, not in each
    // file's own.
    const bool shared = std::any_of(c.sets.begin(), c.sets.end(), [](const auto& set) { return set.size() > 1; });
    EXPECT_EQ(with({"--each", "--check"}, by_default).exit_code, shared ? 1 : 0);
  }
}

// What a run stopped midway leaves, made by hand: the set's files sorted
// together, and then some of them put back as they were. The next run
// takes both kinds as one set, leaves the sorted ones byte for byte, and
// gives the others the same palette. Entry 200, unused, is zero bytes, like
// the entries that the sort clears.
TEST(PalsortSetsTest, SecondRunFinishesAHalfRewrittenSet) {
  std::vector<Bytes> originals;
  for (int i = 0; i < 4; ++i) {
    Bytes file = Sprite(90 + i);
    std::fill(file.begin() + 54 + 4 * 200, file.begin() + 58 + 4 * 200, 0);
    for (std::size_t at = ReadU32(file, 10); at < file.size(); ++at) {
      if (file[at] == 200) file[at] = 201;
    }
    originals.push_back(file);
  }
  Files done;
  for (int i = 0; i < 4; ++i) done.Add(Numbered(i), originals[i]);
  ASSERT_EQ(RunPalsort({done.folder.path()}).exit_code, 0);
  ASSERT_EQ(done.SetProblem({"s0.bmp", "s1.bmp", "s2.bmp", "s3.bmp"}), "");

  Files half;
  for (int i = 0; i < 4; ++i) half.Add(Numbered(i), i % 2 == 1 ? ReadFileBytes(done.folder.Path(Numbered(i))) : originals[i]);
  const ProgramRun run = RunPalsort({"-v", half.folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.error_output.find("palsort: 2 sorted: 1 set of files that share a palette, 0 files alone; 2 already "
                                  "in order, 0 left alone, 0 failed\n"),
            std::string::npos)
      << run.error_output;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ReadFileBytes(half.folder.Path(Numbered(i))), ReadFileBytes(done.folder.Path(Numbered(i)))) << i;
  }
}

TEST(PalsortSetsTest, SameFileNamedTwiceIsCountedOnceAndReportedTwice) {
  Files files;
  files.Add("a.bmp", Sprite(50));
  files.Add("b.bmp", Sprite(51));
  // A link to b, given after b: the same file, counted once.
  ASSERT_EQ(symlink(files.folder.Path("b.bmp").c_str(), files.folder.Path("link.bmp").c_str()), 0);
  const ProgramRun run = RunPalsort(files.Args({"-v", "a.bmp", "b.bmp", "link.bmp"}));
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(files.SetProblem({"a.bmp", "b.bmp"}), "");
  EXPECT_NE(run.error_output.find("link.bmp: sorted, in set 1"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("set 1: 2 files"), std::string::npos) << run.error_output;
}

// Far more folders than the process may hold open, each with one file of
// one set: the set is finished whole, and a second run finds every file in
// order.
TEST(PalsortSetsTest, SetOverMoreFoldersThanOpenFiles) {
  constexpr int kFolders = 1500;
  Files files;
  std::vector<std::string> names;
  for (int i = 0; i < kFolders; ++i) {
    names.push_back(std::string("top/d").append(std::to_string(i)).append("/").append(Numbered(i)));
    mkdir(files.folder.Path("top").c_str(), 0755);
    files.Add(names.back(), Sprite(2000 + i, 0, Kind::kRows, 5, 3));
  }
  const RunOptions few = {.open_file_limit = 64 + kSanitizerFiles};
  ProgramRun run = RunPalsort(files.Args({"-r", "top"}), few);
  EXPECT_EQ(run.exit_code, 0) << run.error_output.substr(0, 300);
  EXPECT_EQ(files.SetProblem(names), "");
  run = RunPalsort(files.Args({"-r", "-v", "top"}), few);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.error_output.find("palsort: 0 sorted: 1 set of files that share a palette, 0 files alone; 1500 already "
                                  "in order, 0 left alone, 0 failed\n"),
            std::string::npos)
      << run.error_output.substr(run.error_output.size() > 300 ? run.error_output.size() - 300 : 0);
}

// Files of one set named one by one, each in a folder of its own, more
// folders than the process may hold open: the set is left whole, said
// once, and no file changes.
TEST(PalsortSetsTest, SetOverMoreNamedFoldersThanOpenFilesIsLeftWhole) {
  constexpr int kFolders = 100;
  Files files;
  std::vector<std::string> args;
  for (int i = 0; i < kFolders; ++i) {
    args.push_back(std::string("d").append(std::to_string(i)).append("/").append(Numbered(i)));
    files.Add(args.back(), Sprite(3000 + i));
  }
  const ProgramRun run = RunPalsort(files.Args(args), {.open_file_limit = 64 + kSanitizerFiles});
  EXPECT_EQ(run.exit_code, 255);
  const std::string told = "palsort: set 1 (100 files, the first " + files.folder.Path("d0/s0.bmp") + ") left as it is";
  EXPECT_EQ(run.error_output.rfind(told, 0), 0u) << run.error_output.substr(0, 300);
  EXPECT_EQ(std::count(run.error_output.begin(), run.error_output.end(), '\n'), 1) << run.error_output.substr(0, 600);
  for (const auto& [name, bytes] : files.before) EXPECT_EQ(ReadFileBytes(files.folder.Path(name)), bytes) << name;
}

struct KeepCase {
  const char* what;
  Bytes file;
  std::vector<std::string> options;
  std::vector<int> kept;
};

// A picture whose most used index is 9 and whose slot 0 is used once.
Bytes SlotZeroNotMostUsed() {
  FixtureShape fixture{6, 2, {9, 9, 9, 9, 4, 4, 0, 4, 7, 7, 9, 2}};
  return MakeFixedBitmap(fixture);
}

// A picture that never uses slot 3.
Bytes SlotThreeUnused() {
  FixtureShape fixture{5, 1, {1, 2, 2, 4, 4}};
  return MakeFixedBitmap(fixture);
}

// With a palette budget of almost nothing (PALSORT_PALETTE_BUDGET), the
// first pass lets go of each group's palette and counts as the next comes,
// and reads the files of a group again once a second file of it turns up:
// a.bmp first, a thousand others, then z.bmp of a.bmp's palette. Read
// again whole, the two are one set; a.bmp changed (or removed) once it was
// read first is left as that program left it, counts for nothing in its
// set, and fails (exit status 255), while z.bmp is sorted by its own use.
struct RefillCase {
  const char* what;
  enum Change { kNone, kChanged, kRemoved } change;
};

class PalsortRefillTest : public testing::TestWithParam<RefillCase> {};

TEST_P(PalsortRefillTest, GroupsLetGoAreReadAgain) {
  const RefillCase& c = GetParam();
  TempFolder folder, said;
  const Bytes a = Sprite(1), z = Sprite(2);
  folder.Write("a.bmp", a);
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%04d.bmp", i);
    folder.Write(name, Sprite(100 + i, static_cast<std::uint8_t>(1 + i % 255)));
  }
  folder.Write("z.bmp", z);
  // Another program's a.bmp: another picture in the same palette.
  Bytes other = a;
  const std::size_t pixels = ReadU32(other, 10);
  std::fill(other.begin() + static_cast<std::ptrdiff_t>(pixels), other.end(), std::uint8_t{200});
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.Path("a.bmp").c_str(), IN_CLOSE_NOWRITE), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ProgramRun run = RunPalsort({folder.path()}, {.environment = {{"PALSORT_PALETTE_BUDGET", "1"}}});
    said.Write("said", Bytes(run.error_output.begin(), run.error_output.end()));
    _exit(run.exit_code < 0 ? 100 : run.exit_code);
  }
  // As soon as the first pass has read a.bmp.
  char events[4096];
  ASSERT_GT(read(watch, events, sizeof events), 0);
  if (c.change == RefillCase::kChanged) folder.Write("a.bmp", other);
  if (c.change == RefillCase::kRemoved) {
    ASSERT_EQ(unlink(folder.Path("a.bmp").c_str()), 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(watch);
  const Bytes text = ReadFileBytes(said.Path("said"));
  const std::string output(text.begin(), text.end());
  ASSERT_TRUE(WIFEXITED(status));
  const Bytes z_now = ReadFileBytes(folder.Path("z.bmp"));
  if (c.change == RefillCase::kNone) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(SharedSetProblem({a, z}, {ReadFileBytes(folder.Path("a.bmp")), z_now}), "");
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 255) << output;
  EXPECT_NE(output.find(folder.Path("a.bmp")), std::string::npos) << output;
  if (c.change == RefillCase::kChanged) {
    EXPECT_TRUE(ReadFileBytes(folder.Path("a.bmp")) == other) << "a.bmp changed";
  }
  EXPECT_TRUE(z_now == ExchangeSorted(z)) << "z.bmp is not sorted by its own use alone";
}

INSTANTIATE_TEST_SUITE_P(Changes, PalsortRefillTest,
                         testing::Values(RefillCase{"ReadAgain", RefillCase::kNone},
                                         RefillCase{"ChangedMeanwhile", RefillCase::kChanged},
                                         RefillCase{"RemovedMeanwhile", RefillCase::kRemoved}),
                         [](const testing::TestParamInfo<RefillCase>& info) { return std::string(info.param.what); });

TEST(PalsortKeepTest, Cases) {
  std::mt19937 rng(7);
  std::vector<int> windows;
  for (int i = 0; i <= 9; ++i) windows.push_back(i);
  for (int i = 246; i <= 255; ++i) windows.push_back(i);
  FixtureShape crowded = RandomFixture(rng, 40, 9);
  // Kept slots that pixels use: 250 often, 3 now and then.
  for (std::size_t i = 0; i < crowded.pixels.size(); ++i) {
    if (i % 7 == 0) crowded.pixels[i] = 250;
    else if (i % 5 == 0) crowded.pixels[i] = 3;
  }
  const KeepCase cases[] = {
      {"slot 0 kept when it is not the most used", SlotZeroNotMostUsed(), {"-k", "0"}, {0}},
      {"slot 0 kept, written --keep=0", SlotZeroNotMostUsed(), {"--keep=0"}, {0}},
      {"the Windows static colours", MakeFixedBitmap(crowded), {"--keep", "0-9,246-255"}, windows},
      {"a kept slot that no pixel uses keeps its entry", SlotThreeUnused(), {"-k3"}, {3}},
      {"slots past a short palette are ignored", Sprite(60, 0, Kind::kShortRows), {"-k", "0,15-255"}, {0, 15}},
      {"several lists add up", Sprite(61), {"-k", "1", "-k", "200-201"}, {1, 200, 201}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", c.file);
    std::vector<std::string> args = c.options;
    args.push_back(path);
    const ProgramRun run = RunPalsort(args);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(SharedSetProblem({c.file}, {ReadFileBytes(path)}, c.kept), "");
  }
}

TEST(PalsortKeepTest, WithSetsAndCheck) {
  Files files;
  for (int i = 0; i < 3; ++i) files.Add(Numbered(i), Sprite(70 + i));
  ProgramRun run = RunPalsort({"-k", "0", "-n", files.folder.path()});
  EXPECT_EQ(run.exit_code, 1);
  for (const auto& [name, bytes] : files.before) EXPECT_EQ(ReadFileBytes(files.folder.Path(name)), bytes);
  run = RunPalsort({"-k", "0", "-q", files.folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(files.SetProblem({"s0.bmp", "s1.bmp", "s2.bmp"}, {0}), "");
  EXPECT_EQ(RunPalsort({"-k", "0", "-n", files.folder.path()}).exit_code, 0);
  EXPECT_EQ(RunPalsort({"-n", files.folder.path()}).exit_code, 1) << "the order without slot 0 kept is another";
}

TEST(PalsortKeepTest, BadValuesAreUsageErrors) {
  const char* const bad[][2] = {
      {"--keep=256", "256"}, {"-kx", "x"}, {"--keep=5-2", "5-2"}, {"--keep=", ""}, {"-k", ""}, {"--kee=1,", "1,"},
  };
  for (const auto& [option, value] : bad) {
    SCOPED_TRACE(option);
    TempFolder folder;
    const Bytes original = Sprite(80);
    const std::string path = folder.Write("a.bmp", original);
    std::vector<std::string> args{option};
    if (std::string(option) == "-k") args.push_back("");
    args.push_back(path);
    const ProgramRun run = RunPalsort(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.error_output, "palsort: invalid argument '" + std::string(value) +
                                    "' for '--keep': give slot numbers from 0 to 255 and ranges, such as 0 or "
                                    "0-9,246-255\nTry 'palsort --help' for more information.\n");
    EXPECT_EQ(ReadFileBytes(path), original);
  }
  const ProgramRun missing = RunPalsort({"--keep"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.error_output, "palsort: option '--keep' requires an argument\nTry 'palsort --help' for more information.\n");
  const ProgramRun japanese = RunPalsort({"-k", "x", "a.bmp"}, {.environment = {{"LANG", "ja_JP.UTF-8"}}});
  EXPECT_EQ(japanese.exit_code, 2);
  EXPECT_NE(japanese.error_output.find("'--keep' の引数 'x'"), std::string::npos) << japanese.error_output;
}

}  // namespace
