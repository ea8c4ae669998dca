// The built program on files whose identity and metadata matter, and
// killed in the middle of a run: what is left must be each file's old or
// new picture, with everything else about the file as it was.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

using Attributes = std::map<std::string, std::string>;

// A random picture with a palette of its own: a run sorts it alone.
Bytes RandomBitmap(unsigned seed, int width = 13, int height = 5) {
  std::mt19937 rng(seed);
  return WithOwnPalette(MakeFixedBitmap(RandomFixture(rng, width, height)), seed);
}

// Every extended attribute of the file at path (links not followed), ACLs
// among them.
Attributes ReadAttributes(const std::string& path) {
  Attributes attributes;
  std::string names(65536, '\0');
  const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  if (length < 0) return attributes;
  names.resize(static_cast<std::size_t>(length));
  for (std::size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.c_str() + at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(65536, '\0');
    const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    attributes[name] = value;
  }
  return attributes;
}

// The inode flags of the file at path that a user may set (chattr), or -1
// where the file system has none.
long InodeFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  const bool got = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return got ? flags & FS_FL_USER_MODIFIABLE : -1;
}

struct stat LinkStatus(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// One file in some state before the run.
struct MetadataCase {
  const char* what;
  // Prepares folder/a.bmp (already written) and returns an empty string,
  // or the reason the case cannot run here.
  std::function<std::string(const TempFolder& folder, const std::string& path)> prepare;
  bool same_inode;        // the file must keep its inode (it is written in place)
  bool as_nobody = false;  // run as user nobody (needs root)
  bool through_link = false;  // palsort is given folder/link.bmp, a link to the file
  bool large = false;         // a file large enough to be read in pieces
};

// A picture of some 9 MB, which palsort reads in pieces, in four colours
// whose use grows with their index, so that the plain exchange sort that
// tells the result stays quick.
Bytes LargeBitmap() {
  FixtureShape picture{.width = 3001, .height = 3000, .pixels = Bytes(std::size_t{3001} * 3000)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(i % 10 < 1 ? 0 : i % 10 < 3 ? 1 : i % 10 < 6 ? 2 : 3);
  }
  picture.padding = 0x5a;
  return MakeFixedBitmap(picture);
}

std::string NeedsRoot() { return geteuid() == 0 ? "" : "needs root"; }

// Root's file and folder, which any user may write: the runner, nobody,
// cannot give a new file root's ownership, so the file is written in place.
std::string WritableByAnyone(const TempFolder& folder, const std::string& path) {
  if (geteuid() != 0) return NeedsRoot();
  chmod(folder.path().c_str(), 0777);
  return std::string(chmod(path.c_str(), 0666) == 0 ? "" : "chmod failed");
}

void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.what; }

std::vector<MetadataCase> MetadataCases() {
  return {
      {"plain file", [](const TempFolder&, const std::string&) { return std::string(); }, false},
      {"hard link pair",
       [](const TempFolder& folder, const std::string& path) {
         return link(path.c_str(), folder.Path("b.bmp").c_str()) == 0 ? "" : "link failed";
       },
       true},
      {"owned by another user and group",
       [](const TempFolder&, const std::string& path) {
         if (geteuid() != 0) return NeedsRoot();
         return std::string(chown(path.c_str(), 12345, 12345) == 0 ? "" : "chown failed");
       },
       false},
      {"set-group-ID and sticky bits",
       [](const TempFolder&, const std::string& path) {
         return std::string(chmod(path.c_str(), 03664) == 0 ? "" : "chmod failed");
       },
       false},
      {"user extended attribute",
       [](const TempFolder&, const std::string& path) {
         if (setxattr(path.c_str(), "user.palsort.test", "tag", 3, 0) == 0) return std::string();
         return std::string("the file system refuses user extended attributes: ") + strerror(errno);
       },
       false},
      {"POSIX ACL entry",
       [](const TempFolder&, const std::string& path) {
         const std::string command = "setfacl -m u:12345:rw '" + path + "' 2>/dev/null";
         return std::string(std::system(command.c_str()) == 0 ? "" : "setfacl is missing or the file system refuses ACLs");
       },
       false},
      // The folder gives its new files an ACL the file does not have: the
      // new file must not keep it.
      {"file without the ACL its folder gives new files",
       [](const TempFolder& folder, const std::string&) {
         const std::string command = "setfacl -d -m u:12345:rw '" + folder.path() + "' 2>/dev/null";
         return std::string(std::system(command.c_str()) == 0 ? "" : "setfacl is missing or the file system refuses ACLs");
       },
       false},
      // A new file there takes the folder's group, which the file has not.
      {"file in a set-group-ID folder of another group",
       [](const TempFolder& folder, const std::string&) {
         if (geteuid() != 0) return NeedsRoot();
         const bool ok = chown(folder.path().c_str(), 0, 12345) == 0 && chmod(folder.path().c_str(), 02755) == 0;
         return std::string(ok ? "" : "chown failed");
       },
       false},
      {"another user's file the runner may write", WritableByAnyone, true, true},
      {"inode flags",
       [](const TempFolder&, const std::string& path) {
         const std::string command = "chattr +dA '" + path + "' 2>/dev/null";
         return std::string(std::system(command.c_str()) == 0 ? "" : "chattr is missing or the file system has no inode flags");
       },
       false},
      {"another user's large file the runner may write", WritableByAnyone, true, true, false, true},
      {"writable file in a read-only folder",
       [](const TempFolder& folder, const std::string& path) {
         if (geteuid() != 0) return NeedsRoot();
         chmod(path.c_str(), 0666);
         return std::string(chmod(folder.path().c_str(), 0555) == 0 ? "" : "chmod failed");
       },
       true, true},
      // A write by anyone but root clears set-ID bits: the mode must be set
      // after the bytes, by rename and in place alike.
      {"set-user-ID file of the runner's own",
       [](const TempFolder& folder, const std::string& path) {
         if (geteuid() != 0) return NeedsRoot();
         chmod(folder.path().c_str(), 0777);
         const bool ok = chown(path.c_str(), 65534, 65534) == 0 && chmod(path.c_str(), 04755) == 0;
         return std::string(ok ? "" : "chown failed");
       },
       false, true},
      {"set-user-ID file of the runner's own with a second link",
       [](const TempFolder& folder, const std::string& path) {
         if (geteuid() != 0) return NeedsRoot();
         chmod(folder.path().c_str(), 0777);
         const bool ok = chown(path.c_str(), 65534, 65534) == 0 && chmod(path.c_str(), 04755) == 0 &&
                         link(path.c_str(), folder.Path("b.bmp").c_str()) == 0;
         return std::string(ok ? "" : "chown or link failed");
       },
       true, true},
      {"symbolic link to a file elsewhere",
       [](const TempFolder& folder, const std::string& path) {
         return symlink(path.c_str(), folder.Path("link.bmp").c_str()) == 0 ? "" : "symlink failed";
       },
       false, false, true},
  };
}

class PalsortMetadataTest : public testing::TestWithParam<MetadataCase> {};

TEST_P(PalsortMetadataTest, RewrittenFileStaysTheSameFile) {
  const MetadataCase& c = GetParam();
  TempFolder folder, links, temporary;
  chmod(temporary.path().c_str(), 0777);
  const Bytes original = c.large ? LargeBitmap() : RandomBitmap(42);
  const std::string path = folder.Write("a.bmp", original);
  const std::string skip = c.prepare(c.through_link ? links : folder, path);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const struct stat before = LinkStatus(path);
  const Attributes attributes = ReadAttributes(path);
  const long flags = InodeFlags(path);
  const std::vector<std::string> names = folder.Names();
  const std::string given = c.through_link ? links.Path("link.bmp") : path;

  const ProgramRun run = RunPalsort(
      {given}, {.as_nobody = c.as_nobody, .environment = {{"TMPDIR", temporary.path()}}});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));
  const struct stat after = LinkStatus(path);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  if (c.same_inode) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(ReadAttributes(path), attributes);
  EXPECT_EQ(InodeFlags(path), flags);
  EXPECT_EQ(folder.Names(), names);                    // no temporary file or undo copy left
  EXPECT_TRUE(temporary.Names().empty());
  if (c.through_link) {
    EXPECT_TRUE(S_ISLNK(LinkStatus(given).st_mode));
  }
  if (c.same_inode && before.st_nlink > 1) {
    EXPECT_EQ(ReadFileBytes(folder.Path("b.bmp")), ExchangeSorted(original));
  }
  chmod(folder.path().c_str(), 0755);
}

// Each case named by what it sets up, letters and digits kept, the rest "_".
INSTANTIATE_TEST_SUITE_P(File, PalsortMetadataTest, testing::ValuesIn(MetadataCases()),
                         [](const testing::TestParamInfo<MetadataCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Whether folder lies on a tmpfs, where there is no write-back to start.
bool OnTmpfs(const std::string& folder) {
  struct statfs fs;
  return statfs(folder.c_str(), &fs) == 0 && fs.f_type == 0x01021994;  // TMPFS_MAGIC
}

// Writes fail past 4 KiB, so that the large files of a folder cannot be
// rewritten and the small ones can; one small file has no write bit. Each
// file ends whole, old or new, nothing is left beside them, and the
// messages and the exit status name exactly the files that failed. The same
// on a tmpfs, where starting write-back does not apply; the test skips
// when /dev/shm is none or this user may not write it.
TEST(PalsortDurabilityTest, RunThatFailsHalfwayKeepsEveryFileWhole) {
  std::vector<std::string> bases = {""};
  std::string no_tmpfs;  // why the run on /dev/shm could not be tried
  if (!OnTmpfs("/dev/shm")) {
    no_tmpfs = "/dev/shm is not a tmpfs";
  } else if (access("/dev/shm", W_OK | X_OK) != 0) {
    no_tmpfs = std::string("/dev/shm may not be written: ") + std::strerror(errno);
  } else {
    bases.push_back("/dev/shm");
  }
  for (const std::string& base : bases) {
    SCOPED_TRACE(base.empty() ? "default temporary folder" : base);
    TempFolder folder(base);
    struct Entry {
      const char* name;
      Bytes bytes;
      bool fails;  // too large to be written under the limit
    };
    const Entry entries[] = {{"a.bmp", RandomBitmap(1), false}, {"b.bmp", RandomBitmap(2, 200, 40), true},
                             {"c.bmp", RandomBitmap(3), false}, {"d.bmp", RandomBitmap(4, 200, 40), true},
                             {"e.bmp", RandomBitmap(5), false}};
    for (const Entry& e : entries) folder.Write(e.name, e.bytes);
    ASSERT_EQ(chmod(folder.Path("c.bmp").c_str(), 0444), 0);
    const ProgramRun run = RunPalsort({folder.path()}, {.file_size_limit = 4096});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.error_output, "palsort: " + folder.Path("b.bmp") + ": File too large\n" + "palsort: " +
                                    folder.Path("d.bmp") + ": File too large\n");
    for (const Entry& e : entries) {
      const bool kept = e.fails || std::string(e.name) == "c.bmp";
      EXPECT_EQ(ReadFileBytes(folder.Path(e.name)), kept ? e.bytes : ExchangeSorted(e.bytes)) << e.name;
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}));
  }
  if (!no_tmpfs.empty()) GTEST_SKIP() << no_tmpfs << "; run in the default temporary folder only";
}

// The same file named three times in one run (by its name, through a link
// named on the command line, and found by the sweep of its folder) is
// sorted once and reported sorted each time, while the sweep leaves the
// link it meets alone; and a process that may hold only a few files open
// still sorts a folder of many.
TEST(PalsortDurabilityTest, RepeatedNamesAndFewOpenFiles) {
  TempFolder folder;
  const Bytes original = RandomBitmap(7);
  const std::string path = folder.Write("a.bmp", original);
  ASSERT_EQ(symlink("a.bmp", folder.Path("link.bmp").c_str()), 0);
  const std::string link = folder.Path("link.bmp");
  ProgramRun run = RunPalsort({"-v", path, link, folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "palsort: " + path + ": sorted\n" + "palsort: " + link + ": sorted\n" + "palsort: " +
                                  path + ": sorted\n" + "palsort: " + link + ": a symbolic link, not followed\n" +
                                  "palsort: 3 sorted, 0 already in order, 1 left alone, 0 failed\n");
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));

  TempFolder many;
  std::vector<Bytes> originals;
  for (int i = 0; i < 100; ++i) originals.push_back(RandomBitmap(200 + i, 8, 8));
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".bmp"); };
  // The folder alone, and with one of its files named before it and again
  // after it: named again once rewrites were flushed to free open files,
  // it is still the file sorted once.
  const std::vector<std::vector<std::string>> runs = {{many.path()}, {many.Path(name(0)), many.path(), many.Path(name(0))}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.size());
    for (int i = 0; i < 100; ++i) many.Write(name(i), originals[i]);
    run = RunPalsort(args, {.open_file_limit = 24});
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadFileBytes(many.Path(name(i))), ExchangeSorted(originals[i])) << i;
    EXPECT_EQ(many.Names().size(), 100u);
  }
}

// Starts palsort with args in folder and kills it (SIGKILL) after delay_us
// microseconds, then reaps it.
void KillAfter(const std::vector<std::string>& args, const std::string& folder, long long delay_us) {
  const pid_t child = StartPalsort(args, folder);
  ASSERT_GT(child, 0);
  struct timespec pause = {static_cast<time_t>(delay_us / 1000000), static_cast<long>(delay_us % 1000000) * 1000};
  nanosleep(&pause, nullptr);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
}

// Kills palsort at random moments of a run over a folder: every file must
// then hold its old or its new bytes, and nothing but palsort's own
// temporary files may have appeared beside them. Files with a second link
// are written in place; one of those may be caught half written, but only
// with an undo copy of its old bytes beside it.
TEST(PalsortCrashTest, KilledRunLeavesEachFileOldOrNew) {
  constexpr int kFiles = 400;  // more than one batch (256 files), so that kills also fall after a flush
  constexpr int kLinked = 10;  // the first ones also have a second name
  std::vector<Bytes> originals, sorted;
  for (int i = 0; i < kFiles; ++i) {
    originals.push_back(RandomBitmap(100 + i, 16, 16));
    sorted.push_back(ExchangeSorted(originals.back()));
  }
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".bmp"); };
  auto fill = [&](const TempFolder& folder) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = folder.Write(name(i), originals[i]);
      if (i < kLinked) link(path.c_str(), folder.Path(std::string("second-").append(std::to_string(i))).c_str());
    }
  };

  // How long a whole run takes here, so that the kills spread over it.
  long long full_run_us = 0;
  {
    TempFolder folder;
    fill(folder);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunPalsort({folder.path()}).exit_code, 0);
    full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }

  std::mt19937 rng(20261222);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(std::string("round ").append(std::to_string(round)));
    TempFolder folder;
    fill(folder);
    const long long delay_us = std::uniform_int_distribution<long long>(0, full_run_us)(rng);
    KillAfter({folder.path()}, folder.path(), delay_us);

    std::vector<Bytes> undo_copies;
    for (const std::string& entry : folder.Names()) {
      if (entry.rfind(".palsort-undo-", 0) == 0) undo_copies.push_back(ReadFileBytes(folder.Path(entry)));
    }
    for (const std::string& entry : folder.Names()) {
      const bool own = entry.rfind(".palsort-", 0) == 0;
      const bool expected = entry.rfind("f", 0) == 0 || entry.rfind("second-", 0) == 0;
      EXPECT_TRUE(own || expected) << "stray file " << entry;
    }
    for (int i = 0; i < kFiles; ++i) {
      const Bytes now = ReadFileBytes(folder.Path(name(i)));
      if (now == originals[i] || now == sorted[i]) continue;
      const bool undo_kept = i < kLinked && std::find(undo_copies.begin(), undo_copies.end(), originals[i]) != undo_copies.end();
      EXPECT_TRUE(undo_kept) << name(i) << " is neither old nor new, and no undo copy holds its old bytes";
    }
  }
}

// A run (which sorts sets by default) killed at a random moment, perhaps
// killed again when run a second time, and then run to its end: every set
// shares one palette again, ordered by the use of all its files, and every
// picture is as it was.
TEST(PalsortCrashTest, KilledRunOverSetsEndsWithSharedPalettesWhenRunAgain) {
  constexpr int kFiles = 300;  // more than one batch
  constexpr int kSets = 3;     // file i is in set i % kSets
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    std::mt19937 rng(500 + i);
    Bytes file = MakeFixedBitmap(RandomFixture(rng, 16, 8));
    for (int entry = 0; entry < 256; ++entry) file[54 + 4 * entry] ^= static_cast<std::uint8_t>(i % kSets);
    originals.push_back(file);
  }
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".bmp"); };
  auto fill = [&](const TempFolder& folder) {
    for (int i = 0; i < kFiles; ++i) folder.Write(name(i), originals[i]);
  };
  const std::vector<std::string> args = {"."};

  long long full_run_us = 0;
  {
    TempFolder folder;
    fill(folder);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunPalsort(args, {.folder = folder.path()}).exit_code, 0);
    full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }

  auto kill_after = [&](const TempFolder& folder, long long delay_us) { KillAfter(args, folder.path(), delay_us); };
  std::mt19937 rng(20261224);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(std::string("round ").append(std::to_string(round)));
    TempFolder folder;
    fill(folder);
    kill_after(folder, std::uniform_int_distribution<long long>(0, full_run_us)(rng));
    if (round % 2 == 1) kill_after(folder, std::uniform_int_distribution<long long>(0, full_run_us)(rng));
    const ProgramRun rerun = RunPalsort(args, {.folder = folder.path()});
    EXPECT_EQ(rerun.exit_code, 0) << rerun.error_output;
    for (int set = 0; set < kSets; ++set) {
      std::vector<Bytes> before, after;
      for (int i = set; i < kFiles; i += kSets) {
        before.push_back(originals[i]);
        after.push_back(ReadFileBytes(folder.Path(name(i))));
      }
      EXPECT_EQ(SharedSetProblem(before, after), "") << "set " << set;
    }
  }
}

// The JASC-PAL text of the 256 entries of the bitmap's palette.
std::string JascOf(const Bytes& bitmap) {
  std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
  for (int entry = 0; entry < 256; ++entry) {
    const std::uint8_t* at = bitmap.data() + 54 + 4 * entry;
    text += std::to_string(at[2]) + " " + std::to_string(at[1]) + " " + std::to_string(at[0]) + "\r\n";
  }
  return text;
}

// The same with a palette file for each set, which a kill may leave in the
// old order after the set's bitmaps took the new one: after the run to the
// end, every set shares one palette and every palette file holds it.
TEST(PalsortCrashTest, KilledRunOverSetsEndsWithPaletteFilesInStep) {
  constexpr int kFiles = 120;
  constexpr int kSets = 3;
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    std::mt19937 rng(700 + i);
    Bytes file = MakeFixedBitmap(RandomFixture(rng, 16, 8));
    for (int entry = 0; entry < 256; ++entry) file[54 + 4 * entry] ^= static_cast<std::uint8_t>(i % kSets);
    originals.push_back(file);
  }
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".bmp"); };
  TempFolder palettes;
  std::vector<std::string> args;
  for (int set = 0; set < kSets; ++set) {
    args.push_back("--palette-file=" + palettes.Path("set" + std::to_string(set) + ".pal"));
  }
  args.push_back(".");
  auto fill = [&](const TempFolder& folder) {
    for (int i = 0; i < kFiles; ++i) folder.Write(name(i), originals[i]);
    for (int set = 0; set < kSets; ++set) {
      const std::string text = JascOf(originals[set]);
      palettes.Write("set" + std::to_string(set) + ".pal", Bytes(text.begin(), text.end()));
    }
  };
  long long full_run_us = 0;
  {
    TempFolder folder;
    fill(folder);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunPalsort(args, {.folder = folder.path()});
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }
  std::mt19937 rng(20270105);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(std::string("round ").append(std::to_string(round)));
    TempFolder folder;
    fill(folder);
    KillAfter(args, folder.path(), std::uniform_int_distribution<long long>(0, full_run_us)(rng));
    const ProgramRun rerun = RunPalsort(args, {.folder = folder.path()});
    EXPECT_EQ(rerun.exit_code, 0) << rerun.error_output;
    for (int set = 0; set < kSets; ++set) {
      std::vector<Bytes> before, after;
      for (int i = set; i < kFiles; i += kSets) {
        before.push_back(originals[i]);
        after.push_back(ReadFileBytes(folder.Path(name(i))));
      }
      EXPECT_EQ(SharedSetProblem(before, after), "") << "set " << set;
      const std::string text = JascOf(after[0]);
      EXPECT_EQ(ReadFileBytes(palettes.Path("set" + std::to_string(set) + ".pal")), Bytes(text.begin(), text.end()))
          << "the palette file of set " << set << " is out of step";
    }
  }
}

}  // namespace

// Another program opens a file that palsort writes in place to write a
// byte into it, as soon as palsort's undo copy appears. palsort holds a
// write lease on the file, so that program's open waits until palsort is
// done: the file ends sorted with that program's byte written over it,
// nothing is left beside it, and palsort reports it sorted. Never the
// picture sorted over the other program's byte.
TEST(PalsortDurabilityTest, FileOpenedWhileWrittenInPlaceWaitsForPalsort) {
  if (std::FILE* leases = std::fopen("/proc/sys/fs/leases-enable", "r")) {
    int enabled = 1;
    const bool read = std::fscanf(leases, "%d", &enabled) == 1;
    std::fclose(leases);
    if (read && enabled == 0) GTEST_SKIP() << "file leases are turned off on this system";
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root, or the file's owner, for a lease: run as root";
  TempFolder folder;
  const Bytes original = LargeBitmap();
  const std::string path = folder.Write("a.bmp", original);
  ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
  const std::size_t poked = original.size() - 7;
  const std::uint8_t value = static_cast<std::uint8_t>(original[poked] ^ 3);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Waits at most ten seconds for the undo copy, then writes its byte.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (folder.Names().size() > 2) {
        const int fd = open(path.c_str(), O_WRONLY);
        const bool wrote = fd >= 0 && pwrite(fd, &value, 1, static_cast<off_t>(poked)) == 1;
        _exit(wrote && close(fd) == 0 ? 0 : 2);
      }
    }
    _exit(1);
  }
  const ProgramRun run = RunPalsort({"-v", path});
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program never saw the undo copy";
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "palsort: " + path + ": sorted\npalsort: 1 sorted, 0 already in order, 0 left alone, 0 failed\n");
  Bytes expected = ExchangeSorted(original);
  expected[poked] = value;
  EXPECT_TRUE(ReadFileBytes(path) == expected) << "not the sorted picture with the other program's byte";
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// Files palsort cannot rewrite without losing or breaking something are
// left byte for byte as they were, nothing stays beside them, and the run
// says so: append-only and immutable files (protected on purpose: exit 0),
// a set-group-ID file of a group the runner is not in (it would lose the
// bit: exit 255). A hard-linked file in an append-only folder is written in
// place, its undo copy kept out of that folder.
TEST(PalsortDurabilityTest, FilesThatWouldLoseSomethingAreLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set inode flags and run as another user";
  const struct {
    const char* what;
    const char* file_flags;    // chattr of the file, or null
    const char* folder_flags;  // chattr of the folder, or null
    bool set_group_id;         // nobody's file, set-group-ID, of group root
    int exit_code;
    bool sorted;
  } cases[] = {
      {"append-only file", "+a", nullptr, false, 0, false},
      {"immutable file", "+i", nullptr, false, 0, false},
      {"hard-linked file in an append-only folder", nullptr, "+a", false, 0, true},
      {"set-group-ID file of another group", nullptr, nullptr, true, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder, temporary;
    chmod(temporary.path().c_str(), 0777);
    const Bytes original = RandomBitmap(9);
    const std::string path = folder.Write("a.bmp", original);
    ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    auto chattr = [](const char* flags, const std::string& where) {
      return std::system(("chattr " + std::string(flags) + " '" + where + "' 2>/dev/null").c_str()) == 0;
    };
    if (c.set_group_id) {
      ASSERT_EQ(chmod(folder.path().c_str(), 02777), 0);
      ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
      ASSERT_EQ(chmod(path.c_str(), 02666), 0);
    }
    if (c.file_flags != nullptr && !chattr(c.file_flags, path)) GTEST_SKIP() << "no inode flags here";
    if (c.folder_flags != nullptr && !chattr(c.folder_flags, folder.path())) GTEST_SKIP() << "no inode flags here";
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const ProgramRun run = RunPalsort(
        {"-v", path}, {.as_nobody = c.set_group_id, .environment = {{"TMPDIR", temporary.path()}}});
    if (c.file_flags != nullptr) chattr(c.file_flags[0] == '+' ? "-ai" : "", path);
    if (c.folder_flags != nullptr) chattr("-ai", folder.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.error_output;
    EXPECT_TRUE(ReadFileBytes(path) == (c.sorted ? ExchangeSorted(original) : original));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_TRUE(temporary.Names().empty());
    chmod(folder.path().c_str(), 0755);
  }
}

// A file that another program has open, for reading or for writing, when
// palsort would write it in place (a second link): the system will not give
// palsort a write lease on it, and writing under that program would lose
// what it writes meanwhile or show it a picture half rewritten. The file is
// left byte for byte as it was, the run says why, and nothing is left beside
// it.
TEST(PalsortDurabilityTest, FileOpenInAnotherProgramIsNotWrittenInPlace) {
  if (std::FILE* leases = std::fopen("/proc/sys/fs/leases-enable", "r")) {
    int enabled = 1;
    const bool read = std::fscanf(leases, "%d", &enabled) == 1;
    std::fclose(leases);
    if (read && enabled == 0) GTEST_SKIP() << "file leases are turned off on this system";
  }
  for (const int flags : {O_RDONLY, O_RDWR}) {
    SCOPED_TRACE(flags == O_RDONLY ? "open for reading" : "open for writing");
    TempFolder folder;
    const Bytes original = RandomBitmap(31);
    const std::string path = folder.Write("a.bmp", original);
    ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    const long long modified = SetOldModificationTime(path);
    // The test itself is the other program: palsort inherits none of its
    // descriptors.
    const int other = open(path.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const ProgramRun run = RunPalsort({path});
    close(other);
    EXPECT_EQ(run.exit_code, 255) << run.error_output;
    EXPECT_EQ(run.error_output, "palsort: " + path + ": open in another program; left as it is\n");
    EXPECT_TRUE(ReadFileBytes(path) == original);
    EXPECT_EQ(ModificationTime(path), modified);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
  }
}
