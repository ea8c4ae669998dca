// The built program after a run of it was killed: what the next run finds
// of the killed one's (a file half written in place beside its undo copy,
// temporary files whose writer is gone) it mends before it sorts, and what
// another run still writes it leaves alone. And a batch that runs out of
// room is finished before the files that did not fit are tried again.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/gone_process.h"
#include "testing/program_run.h"
#include "testing/set_check.h"
#include "testing/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

Bytes RandomBitmap(unsigned seed, int width = 13, int height = 5) {
  std::mt19937 rng(seed);
  return MakeFixedBitmap(RandomFixture(rng, width, height));
}

std::string FileName(int i) { return std::string("f").append(std::to_string(i)).append(".bmp"); }
std::string OtherName(int i) { return std::string("g").append(std::to_string(i)).append(".bmp"); }

bool IsOwnName(const std::string& name) {
  return name.rfind(".palsort-", 0) == 0 || name.rfind("palsort-", 0) == 0;
}

// The names of palsort's own files in folder.
std::vector<std::string> OwnNames(const TempFolder& folder) {
  std::vector<std::string> own;
  for (const std::string& name : folder.Names()) {
    if (IsOwnName(name)) own.push_back(name);
  }
  return own;
}

// The name palsort gives the undo copy of the file at path, made by process
// pid, as it records the file's size and identity: beside the file (with a
// leading dot) or in the temporary folder.
std::string UndoName(pid_t pid, const std::string& path, const std::string& name, bool beside = true) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
  return std::string(beside ? "." : "") + "palsort-undo-" + std::to_string(pid) + "-Ab3dE9-" +
         std::to_string(st.st_size) + "-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" + name;
}

// The file's new bytes up to offset and its old ones after: what a write in
// place stopped at offset leaves.
Bytes Torn(const Bytes& old, std::size_t offset) {
  Bytes torn = ExchangeSorted(old);
  std::copy(old.begin() + static_cast<std::ptrdiff_t>(offset), old.end(),
            torn.begin() + static_cast<std::ptrdiff_t>(offset));
  return torn;
}

std::string NeedsRoot() { return geteuid() == 0 ? "" : "needs root"; }

// One folder as a killed run might have left it: a.bmp and what lies
// beside it (or in the temporary folder).
struct Leftover {
  const Bytes original = RandomBitmap(42);
  TempFolder folder, temporary;
  std::string file = folder.Write("a.bmp", Torn(original, 1100));
  Leftover() { chmod(temporary.path().c_str(), 0777); }
};

struct LeftoverCase {
  const char* what;
  // Prepares the leftover; the reason it cannot run here, or "".
  std::function<std::string(Leftover&)> prepare;
  bool given = false;         // a.bmp named on the command line, not its folder
  std::vector<std::string> args = {"-q"};  // before the path
  int exit_code;
  const char* said;           // what the run says ({file}, {copy}: the undo copy's whole path, {temp}: the
                              // temporary file's); "" when it says nothing of an interrupted write
  enum Ends { kOldSorted, kSortedAsItIs, kAsItWas } ends;  // what a.bmp holds afterwards
  bool leftover_kept;         // every file of palsort's left as it was
};

// An undo copy of a.bmp's old bytes by a process that is gone, its name as
// made, beside a.bmp or in the temporary folder.
std::string PutUndoCopy(Leftover& l, bool beside = true, const Bytes* bytes = nullptr) {
  const std::string name = UndoName(GonePid(), l.file, "a.bmp", beside);
  const std::string path = (beside ? l.folder : l.temporary).Write(name, bytes ? *bytes : l.original);
  chmod(path.c_str(), 0600);
  return path;
}

void Pause(long long microseconds);

// Holds a lock on the file at path, as a run that writes it does, until
// the test ends; the reason it cannot, or "".
std::string HoldLock(const std::string& path) {
  static std::vector<int> held;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return "no open file description locks";
  held.push_back(fd);
  return "";
}

std::vector<LeftoverCase> LeftoverCases() {
  const auto plain = [](Leftover& l) {
    PutUndoCopy(l);
    return std::string();
  };
  return {
      {"undo copy beside a torn file", plain, false, {"-q"}, 0, "{file}: restored from an interrupted write\n",
       LeftoverCase::kOldSorted, false},
      {"undo copy beside a torn file given by name", plain, true, {"-q"}, 0,
       "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false},
      {"undo copy of a file with a second link",
       [](Leftover& l) {
         PutUndoCopy(l);
         return std::string(link(l.file.c_str(), l.folder.Path("b.bmp").c_str()) == 0 ? "" : "link failed");
       },
       false, {"-q"}, 0, "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false},
      {"undo copy in the temporary folder",
       [](Leftover& l) {
         PutUndoCopy(l, false);
         return std::string();
       },
       false, {"-q"}, 0, "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false},
      {"undo copy that holds the file's bytes",
       [](Leftover& l) {
         const Bytes now = ReadFileBytes(l.file);
         PutUndoCopy(l, true, &now);
         return std::string();
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, false},
      {"check only", plain, false, {"-n"}, 1,
       "{file}: its write was interrupted: a run without --check puts back its old bytes from {copy}\n",
       LeftoverCase::kAsItWas, true},
      // A PNG written in place takes its new length: a write stopped short
      // may leave the file longer or shorter than its undo copy records.
      {"undo copy beside a torn file of another length",
       [](Leftover& l) {
         Bytes longer = ReadFileBytes(l.file);
         PutUndoCopy(l);
         longer.insert(longer.end(), 100, 0x5a);
         l.folder.Write("a.bmp", longer);
         return std::string();
       },
       false, {"-q"}, 0, "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false},
      {"undo copy of another size than it records",
       [](Leftover& l) {
         Bytes shorter = l.original;
         shorter.pop_back();
         PutUndoCopy(l, true, &shorter);
         return std::string();
       },
       false, {"-q"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      {"undo copy of another owner",
       [](Leftover& l) {
         if (geteuid() != 0) return NeedsRoot();
         return std::string(chown(PutUndoCopy(l).c_str(), 12345, 12345) == 0 ? "" : "chown failed");
       },
       false, {"-q"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      {"undo copy with a second link",
       [](Leftover& l) {
         const std::string copy = PutUndoCopy(l);
         return std::string(link(copy.c_str(), l.folder.Path("elsewhere").c_str()) == 0 ? "" : "link failed");
       },
       false, {"-q"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      {"undo copy that is a symbolic link",
       [](Leftover& l) {
         const std::string target = l.folder.Write("old", l.original);
         const std::string name = UndoName(GonePid(), l.file, "a.bmp");
         return std::string(symlink(target.c_str(), l.folder.Path(name).c_str()) == 0 ? "" : "symlink failed");
       },
       false, {"-q"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      // The process ID in a copy's name may be anyone's by now (this test's
      // here): only its lock tells that its writer runs.
      {"undo copy whose process ID another process has",
       [](Leftover& l) {
         const std::string name = UndoName(getpid(), l.file, "a.bmp");
         chmod(l.folder.Write(name, l.original).c_str(), 0600);
         return std::string();
       },
       false, {"-q"}, 0, "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false},
      // A run that still writes the file holds its undo copy's lock: the
      // copy is never touched, nor the file sorted as it stands.
      {"undo copy locked by its writer",
       [](Leftover& l) { return HoldLock(PutUndoCopy(l)); },
       false, {"-q"}, 255, "{file}: open in another program; left as it is; its other version is kept in {copy}\n",
       LeftoverCase::kAsItWas, true},
      {"undo copy locked by its writer, checked",
       [](Leftover& l) { return HoldLock(PutUndoCopy(l)); },
       false, {"-n"}, 255, "{file}: open in another program; left as it is; its other version is kept in {copy}\n",
       LeftoverCase::kAsItWas, true},
      {"undo copy of another file by the same name",
       [](Leftover& l) {
         const std::string other = l.folder.Write("other", l.original);
         const std::string name = ".palsort-undo-" + std::to_string(GonePid()) + "-Ab3dE9-" +
                                  std::to_string(l.original.size()) + "-1-1-a.bmp";
         l.folder.Write(name, l.original);
         return std::string();
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
      // --check judges a copy by the rules a run that changes files follows.
      {"checked: undo copy of another file by the same name",
       [](Leftover& l) {
         const std::string name = ".palsort-undo-" + std::to_string(GonePid()) + "-Ab3dE9-" +
                                  std::to_string(l.original.size()) + "-1-1-a.bmp";
         l.folder.Write(name, l.original);
         return std::string();
       },
       false, {"-n"}, 1, "", LeftoverCase::kAsItWas, true},
      {"checked: undo copy with a second link",
       [](Leftover& l) {
         const std::string copy = PutUndoCopy(l);
         return std::string(link(copy.c_str(), l.folder.Path("elsewhere").c_str()) == 0 ? "" : "link failed");
       },
       false, {"-n"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      {"checked: undo copy of another owner",
       [](Leftover& l) {
         if (geteuid() != 0) return NeedsRoot();
         return std::string(chown(PutUndoCopy(l).c_str(), 12345, 12345) == 0 ? "" : "chown failed");
       },
       false, {"-n"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true},
      // The copy witnessed the stopped write's every change: a file changed
      // since holds another program's bytes, which the old ones would undo.
      {"file changed since its write was interrupted",
       [](Leftover& l) {
         const Bytes torn = ReadFileBytes(l.file);
         PutUndoCopy(l);
         Pause(1200000);
         l.folder.Write("a.bmp", torn);
         return std::string();
       },
       false, {"-q"}, 255,
       "{file}: changed by another program while being written in place; its old bytes are kept in {copy}\n",
       LeftoverCase::kAsItWas, true},
      {"checked: file changed since its write was interrupted",
       [](Leftover& l) {
         const Bytes torn = ReadFileBytes(l.file);
         PutUndoCopy(l);
         Pause(1200000);
         l.folder.Write("a.bmp", torn);
         return std::string();
       },
       false, {"-n"}, 255,
       "{file}: changed by another program while being written in place; its old bytes are kept in {copy}\n",
       LeftoverCase::kAsItWas, true},
      // In a folder others may write, a name anyone could make is no sign of
      // a torn file unless it is a copy palsort would trust.
      {"untrusted undo copy in the shared temporary folder",
       [](Leftover& l) {
         const std::string name = UndoName(GonePid(), l.file, "a.bmp", false);
         return std::string(symlink(l.file.c_str(), l.temporary.Path(name).c_str()) == 0 ? "" : "symlink failed");
       },
       false, {"-v"}, 0,
       "palsort: {copy}: not used: named like an undo copy, in a folder others may write, but not one palsort would "
       "trust; left as it is\n",
       LeftoverCase::kSortedAsItIs, true},
      {"another owner's undo copy in the shared temporary folder",
       [](Leftover& l) {
         if (geteuid() != 0) return NeedsRoot();
         return std::string(chown(PutUndoCopy(l, false).c_str(), kNobody, kNobody) == 0 ? "" : "chown failed");
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
      {"untrusted undo copy beside a file in a folder others may write",
       [](Leftover& l) {
         chmod(l.folder.path().c_str(), 01777);
         Bytes shorter = l.original;
         shorter.pop_back();
         PutUndoCopy(l, true, &shorter);
         return std::string();
       },
       false, {"-n"}, 1, "", LeftoverCase::kAsItWas, true},
      {"undo copy kept for the user",
       [](Leftover& l) {
         l.folder.Write(".palsort-kept-Ab3dE9-a.bmp", l.original);
         return std::string();
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
      {"temporary file whose writer is gone",
       [](Leftover& l) {
         l.folder.Write(".palsort-" + std::to_string(GonePid()) + "-Zz09aB", l.original);
         return std::string();
       },
       false, {"-v"}, 0, "palsort: {temp}: removed: a temporary file of palsort's left by an interrupted run\n",
       LeftoverCase::kSortedAsItIs, false},
      {"temporary file beside a file given by name",
       [](Leftover& l) {
         l.folder.Write(".palsort-" + std::to_string(GonePid()) + "-Zz09aB", l.original);
         return std::string();
       },
       true, {"-v"}, 0, "palsort: {temp}: removed: a temporary file of palsort's left by an interrupted run\n",
       LeftoverCase::kSortedAsItIs, false},
      // Its writer lets go of a temporary file for a moment before it
      // renames it: a process of the ID in its name keeps it (a file of
      // its own, never the sign of a torn one).
      {"temporary file whose process ID another process has",
       [](Leftover& l) {
         l.folder.Write(".palsort-" + std::to_string(getpid()) + "-Zz09aB", l.original);
         return std::string();
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
      {"temporary file locked by its writer",
       [](Leftover& l) {
         // A writer whose process ID the name does not show (another
         // system's, say) still holds its lock.
         return HoldLock(l.folder.Write(".palsort-" + std::to_string(GonePid()) + "-Zz09aB", l.original));
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
      {"files of other programs and of earlier versions",
       [](Leftover& l) {
         for (const char* name : {".palsort-notes", ".palsort-123", ".palsort-123-abc.txt", ".palsort-AbCdEf",
                                  ".palsort-undo-AbCdEf-a.bmp", "palsort-1-1.tmp"}) {
           l.folder.Write(name, l.original);
         }
         return std::string();
       },
       false, {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, true},
  };
}

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.what; }

class PalsortLeftoverTest : public testing::TestWithParam<LeftoverCase> {};

std::string Replace(std::string text, const std::string& slot, const std::string& value) {
  for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at + value.size())) {
    text.replace(at, slot.size(), value);
  }
  return text;
}

// What lies beside a.bmp, and in the temporary folder, after a killed run:
// mended, refused with a message that names the undo copy, or left alone,
// as each case says.
TEST_P(PalsortLeftoverTest, NextRunMendsWhatIsLeft) {
  const LeftoverCase& c = GetParam();
  Leftover l;
  const Bytes before = ReadFileBytes(l.file);
  const std::string skip = c.prepare(l);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::vector<std::string> own = OwnNames(l.folder), own_elsewhere = OwnNames(l.temporary);
  std::string copy, temp;
  for (const std::string& name : own) (name.rfind(".palsort-undo-", 0) == 0 ? copy : temp) = l.folder.Path(name);
  for (const std::string& name : own_elsewhere) copy = l.temporary.Path(name);
  std::vector<Bytes> own_bytes;
  for (const std::string& name : own) own_bytes.push_back(ReadFileBytes(l.folder.Path(name)));
  struct stat st_before;
  ASSERT_EQ(stat(l.file.c_str(), &st_before), 0);

  std::vector<std::string> args = c.args;
  args.push_back(c.given ? l.file : l.folder.path());
  const ProgramRun run = RunPalsort(args, {.environment = {{"TMPDIR", l.temporary.path()}}});
  EXPECT_EQ(run.exit_code, c.exit_code) << run.error_output;
  const std::string said = Replace(Replace(Replace(c.said, "{file}", l.file), "{copy}", copy), "{temp}", temp);
  if (said.empty()) {
    EXPECT_EQ(run.error_output.find("interrupted"), std::string::npos) << run.error_output;
  } else if (c.args[0] == std::string("-q") && said.back() == '\n') {
    EXPECT_EQ(run.error_output, "palsort: " + said);
  } else {
    EXPECT_NE(run.error_output.find(said), std::string::npos) << run.error_output;
  }
  if (c.exit_code == 255) {
    EXPECT_NE(run.error_output.find(copy), std::string::npos) << "the undo copy is not named: " << run.error_output;
  }
  const Bytes now = ReadFileBytes(l.file);
  switch (c.ends) {
    case LeftoverCase::kOldSorted: EXPECT_TRUE(now == ExchangeSorted(l.original)) << "not the old picture sorted"; break;
    case LeftoverCase::kSortedAsItIs: EXPECT_TRUE(now == ExchangeSorted(before)) << "not sorted as it was"; break;
    case LeftoverCase::kAsItWas: EXPECT_TRUE(now == before) << "changed"; break;
  }
  struct stat st_after;
  ASSERT_EQ(stat(l.file.c_str(), &st_after), 0);
  if (c.leftover_kept) {
    EXPECT_EQ(OwnNames(l.folder), own);
    EXPECT_EQ(OwnNames(l.temporary), own_elsewhere);
    for (std::size_t i = 0; i < own.size(); ++i) {
      struct stat st;
      if (lstat(l.folder.Path(own[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_TRUE(ReadFileBytes(l.folder.Path(own[i])) == own_bytes[i]) << own[i] << " changed";
      }
    }
  } else {
    EXPECT_EQ(OwnNames(l.folder), std::vector<std::string>{});
    EXPECT_EQ(OwnNames(l.temporary), std::vector<std::string>{});
  }
  // Restored in place, and then written in place again with a second link.
  if (c.ends == LeftoverCase::kOldSorted && st_before.st_nlink > 1) {
    EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "a.bmp was restored by another file";
    EXPECT_TRUE(ReadFileBytes(l.folder.Path("b.bmp")) == now) << "b.bmp is not a.bmp";
  }
}

INSTANTIATE_TEST_SUITE_P(Leftovers, PalsortLeftoverTest, testing::ValuesIn(LeftoverCases()),
                         [](const testing::TestParamInfo<LeftoverCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The whole content of the file at path, read with plain reads (a stream
// iterator is slow on large files under the sanitizers).
Bytes ReadLarge(const std::string& path) {
  Bytes data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return data;
  }
  std::uint8_t buffer[1 << 16];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) data.insert(data.end(), buffer, buffer + got);
  close(fd);
  return data;
}

void WriteLarge(const std::string& path, const Bytes& bytes) {
  // Written over, so that the file keeps its inode and links.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

bool Ended(pid_t child) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Whether either folder holds a file of palsort's.
bool AnyOwnFile(const TempFolder& a, const TempFolder& b) { return !OwnNames(a).empty() || !OwnNames(b).empty(); }

// Renames each undo copy in folder as if made by this process, which runs,
// and the mark on the file at file that names it.
void NameLiveProcess(const TempFolder& folder, const std::string& file) {
  for (const std::string& name : OwnNames(folder)) {
    const std::size_t at = name.find("palsort-undo-");
    if (at == std::string::npos) continue;
    const std::size_t start = at + std::strlen("palsort-undo-"), end = name.find('-', start);
    const std::string renamed = name.substr(0, start) + std::to_string(getpid()) + name.substr(end);
    EXPECT_EQ(rename(folder.Path(name).c_str(), folder.Path(renamed).c_str()), 0) << name;
    char mark[4096];
    const ssize_t got = getxattr(file.c_str(), "user.palsort.undo", mark, sizeof mark);
    if (got > 0 && std::string(mark, static_cast<std::size_t>(got)) == folder.Path(name)) {
      const std::string path = folder.Path(renamed);
      EXPECT_EQ(setxattr(file.c_str(), "user.palsort.undo", path.data(), path.size(), 0), 0);
    }
  }
}

void Pause(long long microseconds) {
  struct timespec pause = {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

// With --json, a file put back from its undo copy (or, with --check, to be)
// has its reason, as any other outcome but a sort: why, in a code and the
// message the user reads, which names the copy where one is to be used.
TEST(PalsortLeftoverJsonTest, RestoredFileHasItsReason) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "restored");
    Leftover l;
    const std::string copy = PutUndoCopy(l);
    const ProgramRun run = RunPalsort({check ? "--check" : "-q", "--json", l.folder.path()},
                                      {.environment = {{"TMPDIR", l.temporary.path()}}});
    EXPECT_EQ(run.exit_code, check ? 1 : 0) << run.error_output;
    const std::string line = run.output.substr(0, run.output.find('\n'));
    EXPECT_NE(line.find(check ? "\"outcome\":\"would_restore\"" : "\"outcome\":\"restored\""), std::string::npos)
        << line;
    EXPECT_NE(line.find("\"reason\":{\"code\":\"interrupted_write\",\"message\":\""), std::string::npos) << line;
    if (check) {
      EXPECT_NE(line.find(copy), std::string::npos) << line;
    }
  }
}

// A torn a.bmp with its undo copy beside it, met through b.bmp, a second
// link in another folder, whose listing shows no copy: the mark the write
// left on the file itself names the copy.
struct MarkedCase {
  const char* what;
  // Prepares the undo copy (whose path is given) and the mark; the reason
  // it cannot run here, or "".
  std::function<std::string(Leftover&, const std::string& copy)> prepare;
  std::vector<std::string> args;
  int exit_code;
  const char* said;  // as in LeftoverCase, {file} being b.bmp
  LeftoverCase::Ends ends;
  bool copy_kept;
  bool mark_kept;  // the file bears its mark afterwards
};

std::string Mark(const std::string& file, const std::string& copy) {
  return setxattr(file.c_str(), "user.palsort.undo", copy.data(), copy.size(), 0) == 0
             ? ""
             : "no user extended attributes here";
}

std::vector<MarkedCase> MarkedCases() {
  const auto marked = [](Leftover& l, const std::string& copy) { return Mark(l.file, copy); };
  const auto in_temporary = [](Leftover& l, const std::string& copy) {
    // Where the file system keeps no mark, the copy of a file with other
    // names goes to the temporary folder, where it is known by its record.
    const std::string name = copy.substr(copy.rfind('/') + 1);
    return std::string(rename(copy.c_str(), l.temporary.Path(name.substr(1)).c_str()) == 0 ? "" : "rename failed");
  };
  return {
      {"unmarked file met by another name, its copy in the temporary folder", in_temporary, {"-q"}, 0,
       "{file}: restored from an interrupted write\n", LeftoverCase::kOldSorted, false, false},
      {"marked file met by another name", marked, {"-q"}, 0, "{file}: restored from an interrupted write\n",
       LeftoverCase::kOldSorted, false, false},
      {"marked file met by another name, checked", marked, {"-n"}, 1,
       "{file}: its write was interrupted: a run without --check puts back its old bytes from {copy}\n",
       LeftoverCase::kAsItWas, true, true},
      {"marked file whose copy's writer still runs",
       [](Leftover& l, const std::string& copy) {
         const std::string why = HoldLock(copy);
         return why.empty() ? Mark(l.file, copy) : why;
       },
       {"-q"}, 255, "{file}: open in another program; left as it is; its other version is kept in {copy}\n",
       LeftoverCase::kAsItWas, true, true},
      // The mark is made by one who may write the file: in any folder, the
      // copy it names is a sign of a torn file.
      {"marked file whose copy cannot be trusted",
       [](Leftover& l, const std::string& copy) {
         chmod(l.folder.path().c_str(), 01777);
         if (link(copy.c_str(), l.folder.Path("elsewhere").c_str()) != 0) return std::string("link failed");
         return Mark(l.file, copy);
       },
       {"-q"}, 255, "{file}: not sorted: an interrupted write left an undo copy that cannot be trusted",
       LeftoverCase::kAsItWas, true, true},
      // A copy the run cannot look up (a folder it may not search, a link it
      // may not follow, here one that leads back to itself) may still be
      // there: the file is left as it is.
      {"marked file whose copy cannot be reached",
       [](Leftover& l, const std::string& copy) {
         const std::string loop = l.folder.Path("loop");
         if (symlink(loop.c_str(), loop.c_str()) != 0) return std::string("symlink failed");
         return Mark(l.file, loop + copy.substr(copy.rfind('/')));
       },
       {"-q"}, 255, "{file}: Too many levels of symbolic links; its other version is kept in ", LeftoverCase::kAsItWas,
       true, true},
      // A write stopped after its mark, before its copy was named, or whose
      // copy was removed since, left nothing to put back.
      {"marked file whose copy is gone",
       [](Leftover& l, const std::string& copy) {
         const std::string why = Mark(l.file, copy);
         unlink(copy.c_str());
         return why;
       },
       {"-q"}, 0, "", LeftoverCase::kSortedAsItIs, false, false},
      // Nor did one stopped after it removed the copy, before it took the
      // mark off the file it had sorted: the mark goes, though the file is
      // not written again.
      {"sorted file marked for a copy that is gone",
       [](Leftover& l, const std::string& copy) {
         l.folder.Write("a.bmp", ExchangeSorted(l.original));
         const std::string why = Mark(l.file, copy);
         unlink(copy.c_str());
         return why;
       },
       {"-q"}, 0, "", LeftoverCase::kOldSorted, false, false},
      // A write that marked the file and still makes its copy under the
      // copy's temporary name keeps its mark.
      {"file marked for a copy still being made",
       [](Leftover& l, const std::string& copy) {
         l.folder.Write("a.bmp", ExchangeSorted(l.original));
         const std::string why = Mark(l.file, copy);
         const std::size_t at = copy.find("palsort-undo-") + std::strlen("palsort-undo-");
         const std::size_t unique_end = copy.find('-', copy.find('-', at) + 1);
         unlink(copy.c_str());
         const std::string temporary = l.folder.Write(".palsort-" + copy.substr(at, unique_end - at), l.original);
         return why.empty() ? HoldLock(temporary) : why;
       },
       {"-q"}, 0, "", LeftoverCase::kOldSorted, false, true},
  };
}

void PrintTo(const MarkedCase& c, std::ostream* out) { *out << c.what; }

class PalsortMarkedTest : public testing::TestWithParam<MarkedCase> {};

TEST_P(PalsortMarkedTest, FileIsFoundTornByAnyName) {
  const MarkedCase& c = GetParam();
  Leftover l;
  TempFolder other;
  const Bytes before = ReadFileBytes(l.file);
  const std::string file = other.Path("b.bmp");
  ASSERT_EQ(link(l.file.c_str(), file.c_str()), 0);
  const std::string copy = PutUndoCopy(l);
  const std::string skip = c.prepare(l, copy);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::vector<std::string> args = c.args;
  args.push_back(other.path());
  const ProgramRun run = RunPalsort(args, {.environment = {{"TMPDIR", l.temporary.path()}}});
  EXPECT_EQ(run.exit_code, c.exit_code) << run.error_output;
  const std::string said = Replace(Replace(c.said, "{file}", file), "{copy}", copy);
  if (said.empty()) {
    EXPECT_EQ(run.error_output.find("interrupted"), std::string::npos) << run.error_output;
  } else if (said.back() == '\n') {
    EXPECT_EQ(run.error_output, "palsort: " + said);
  } else {
    EXPECT_NE(run.error_output.find(said), std::string::npos) << run.error_output;
  }
  const Bytes now = ReadFileBytes(file);
  switch (c.ends) {
    case LeftoverCase::kOldSorted: EXPECT_TRUE(now == ExchangeSorted(l.original)) << "not the old picture sorted"; break;
    case LeftoverCase::kSortedAsItIs: EXPECT_TRUE(now == ExchangeSorted(before)) << "not sorted as it was"; break;
    case LeftoverCase::kAsItWas: EXPECT_TRUE(now == before) << "changed"; break;
  }
  struct stat st;
  EXPECT_EQ(lstat(copy.c_str(), &st) == 0, c.copy_kept) << copy;
  if (!c.copy_kept) {
    EXPECT_EQ(OwnNames(l.temporary), std::vector<std::string>{});
  }
  EXPECT_EQ(getxattr(file.c_str(), "user.palsort.undo", nullptr, 0) >= 0, c.mark_kept) << "the mark";
}

INSTANTIATE_TEST_SUITE_P(Marks, PalsortMarkedTest, testing::ValuesIn(MarkedCases()),
                         [](const testing::TestParamInfo<MarkedCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A large file written in place (for each reason palsort has to), killed
// with SIGKILL at moments spread over the time its undo copy exists.
struct InPlaceCase {
  const char* what;
  bool as_nobody;      // root's file, which nobody may write, run as nobody
  bool second_link;    // the file has a second name
  bool folder_closed;  // its folder may not be written: the undo copy goes to TMPDIR
  bool from_folder = false;  // the killed runs are started in the file's folder and given it as a.bmp; the
                             // reruns start elsewhere
};

const InPlaceCase kInPlaceCases[] = {
    {"file with a second link", false, true, false},
    {"another user's file the runner may write", true, false, false},
    {"writable file in a folder the runner may not write", true, true, true},
    {"file with a second link named from its own folder", false, true, false, true},
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.what; }

class PalsortKilledInPlaceTest : public testing::TestWithParam<InPlaceCase> {};

// Killed while it writes a file in place, palsort leaves the file old, new
// or half written beside its undo copy; the next run puts the old bytes
// back from the copy (saying so, even with -q), removes it, and sorts the
// file: it ends as its old picture sorted, the same file with the same
// links, and nothing of palsort's is left.
TEST_P(PalsortKilledInPlaceTest, NextRunRestoresAndSorts) {
  const InPlaceCase& c = GetParam();
  if (c.as_nobody && geteuid() != 0) GTEST_SKIP() << "needs root: root's file, run as user " << kNobody;
  const Bytes original = LargeBitmap(4096, 6144);  // 24 MiB, its write long enough to be killed midway
  Bytes sorted;  // what an undisturbed run makes of it
  TempFolder folder, temporary;
  chmod(temporary.path().c_str(), 0777);
  const std::string path = folder.Path("a.bmp");
  WriteLarge(path, original);
  // A third name in another folder, whose listing shows no undo copy:
  // every other rerun meets the file by it.
  TempFolder elsewhere;
  const std::string other_path = elsewhere.Path("c.bmp");
  if (c.second_link) {
    ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    ASSERT_EQ(link(path.c_str(), other_path.c_str()), 0);
    ASSERT_EQ(chmod(elsewhere.path().c_str(), 0755), 0);
  }
  if (c.as_nobody) {
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder_closed ? 0555 : 0777), 0);
  }
  const RunOptions options{.as_nobody = c.as_nobody, .environment = {{"TMPDIR", temporary.path()}}};
  RunOptions killed = options;
  if (c.from_folder) killed.folder = folder.path();
  const std::string given = c.from_folder ? "a.bmp" : path;
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  // When, in an undisturbed run, the undo copy appears, the file starts to
  // change, and the undo copy is gone again.
  long long copy_us = -1, write_us = -1, end_us = -1;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  };
  const auto changing = [&](long long modified) { return ModificationTime(path) != modified; };
  {
    const long long modified = SetOldModificationTime(path);
    const auto start = Clock::now();
    const pid_t child = StartPalsort({given}, killed);
    ASSERT_GT(child, 0);
    while (!AnyOwnFile(folder, temporary) && !Ended(child)) {
    }
    copy_us = since(start);
    while (!changing(modified) && !Ended(child)) {
    }
    write_us = since(start);
    while (AnyOwnFile(folder, temporary) && !Ended(child)) {
    }
    end_us = since(start);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    sorted = ReadLarge(path);
    ASSERT_TRUE(sorted != original);
    if (write_us >= end_us) GTEST_SKIP() << "the write in place was over before it could be seen";
  }

  std::mt19937 rng(20270101);
  int torn = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const TempFolder* where : {&folder, &temporary}) {
      for (const std::string& name : OwnNames(*where)) unlink(where->Path(name).c_str());
    }
    WriteLarge(path, original);
    const long long modified = SetOldModificationTime(path);
    const pid_t child = StartPalsort({given}, killed);
    ASSERT_GT(child, 0);
    // Every other kill at a moment while the undo copy exists, the others
    // while the file itself is written.
    while (!AnyOwnFile(folder, temporary) && !Ended(child)) {
    }
    long long window_us = end_us - copy_us;
    if (round % 2 == 1) {
      while (!changing(modified) && !Ended(child)) {
      }
      window_us = end_us - write_us;
    }
    Pause(std::uniform_int_distribution<long long>(0, window_us)(rng));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const Bytes left = ReadLarge(path);
    const bool whole = left == original || left == sorted;
    torn += !whole;
    // A live process may have the killed run's ID by now (an attacker can
    // take a chosen one in seconds): the run's undo copy names this one.
    if (round % 3 == 2) {
      for (const TempFolder* where : {&folder, &temporary}) NameLiveProcess(*where, path);
    }

    const std::string met = c.second_link && round % 2 == 0 ? other_path : path;
    const ProgramRun rerun = RunPalsort({"-q", met}, options);
    EXPECT_EQ(rerun.exit_code, 0) << rerun.error_output;
    if (!whole) {
      EXPECT_EQ(rerun.error_output, "palsort: " + met + ": restored from an interrupted write\n");
    }
    EXPECT_TRUE(ReadLarge(path) == sorted) << "not the old picture sorted";
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Met by a name in another folder, the run does not look through the
    // file's own, where a temporary file may be left (never a sign of a
    // torn file): the next run there removes it. An undo copy, which the
    // file's mark names for as long as it has its name, is never left.
    std::vector<std::string> own = OwnNames(folder);
    if (met != path) {
      own.erase(std::remove_if(own.begin(), own.end(),
                               [](const std::string& name) { return name.find("-undo-") == std::string::npos; }),
                own.end());
    }
    EXPECT_EQ(own, std::vector<std::string>{});
    EXPECT_EQ(OwnNames(temporary), std::vector<std::string>{});
  }
  std::printf("%d of %d kills left the file half written\n", torn, kRounds);
  chmod(folder.path().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Reasons, PalsortKilledInPlaceTest, testing::ValuesIn(kInPlaceCases),
                         [](const testing::TestParamInfo<InPlaceCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Starts palsort with args in folder and kills it (SIGKILL) after delay_us
// microseconds, then reaps it.
void KillAfter(const std::vector<std::string>& args, const std::string& folder, long long delay_us) {
  const pid_t child = StartPalsort(args, folder);
  ASSERT_GT(child, 0);
  Pause(delay_us);
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
}

// Runs over a folder of many files (a few of them written in place),
// --each and --shared, killed at random moments, once or twice: the next
// run removes every temporary file the killed ones left, says so with -v,
// and ends with every file sorted and nothing of palsort's left.
TEST(PalsortKilledRunTest, NextRunRemovesWhatTheKilledOnesLeft) {
  constexpr int kFiles = 400;  // more than one batch
  constexpr int kLinked = 6;   // the first ones have a second name too
  constexpr int kSets = 3;     // for --shared: file i is in set i % kSets
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    Bytes file = RandomBitmap(700 + i, 16, 16);
    for (int entry = 0; entry < 256; ++entry) file[54 + 4 * entry] ^= static_cast<std::uint8_t>(i % kSets);
    originals.push_back(file);
  }
  auto fill = [&](const TempFolder& folder) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = folder.Write(FileName(i), originals[i]);
      if (i < kLinked) link(path.c_str(), folder.Path(std::string("second-").append(std::to_string(i))).c_str());
    }
  };
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "--shared" : "each file alone");
    const std::vector<std::string> args = {shared ? "--shared" : "--each", "."};
    long long full_run_us = 0;
    {
      TempFolder folder;
      fill(folder);
      const auto start = Clock::now();
      ASSERT_EQ(RunPalsort(args, {.folder = folder.path()}).exit_code, 0);
      full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    }
    std::mt19937 rng(shared ? 20270203 : 20270202);
    int left_behind = 0;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      TempFolder folder;
      fill(folder);
      KillAfter(args, folder.path(), std::uniform_int_distribution<long long>(0, full_run_us)(rng));
      if (round % 3 == 2) KillAfter(args, folder.path(), std::uniform_int_distribution<long long>(0, full_run_us)(rng));
      const std::vector<std::string> stale = OwnNames(folder);
      left_behind += !stale.empty();

      std::vector<std::string> verbose = {"-v"};
      verbose.insert(verbose.end(), args.begin(), args.end());
      const ProgramRun rerun = RunPalsort(verbose, {.folder = folder.path()});
      EXPECT_EQ(rerun.exit_code, 0) << rerun.error_output;
      for (const std::string& name : stale) {
        if (name.rfind(".palsort-undo-", 0) == 0) continue;
        EXPECT_NE(rerun.error_output.find("palsort: " + name + ": removed: "), std::string::npos)
            << name << " is not said to be removed";
      }
      EXPECT_EQ(OwnNames(folder), std::vector<std::string>{});
      EXPECT_EQ(folder.Names().size(), static_cast<std::size_t>(kFiles + kLinked));
      if (shared) {
        for (int set = 0; set < kSets; ++set) {
          std::vector<Bytes> before, after;
          for (int i = set; i < kFiles; i += kSets) {
            before.push_back(originals[i]);
            after.push_back(ReadFileBytes(folder.Path(FileName(i))));
          }
          EXPECT_EQ(SharedSetProblem(before, after), "") << "set " << set;
        }
      } else {
        for (int i = 0; i < kFiles; ++i) {
          EXPECT_TRUE(ReadFileBytes(folder.Path(FileName(i))) == ExchangeSorted(originals[i])) << FileName(i);
        }
      }
    }
    std::printf("%s: %d of %d kills left files of palsort's behind\n", shared ? "--shared" : "alone", left_behind,
                kRounds);
  }
}

// Two runs at once in one folder, each on files of its own given by name
// (some written in place): each meets the other's temporary files and undo
// copies as it mends the folder, and must take none of them. Every run
// succeeds, and every file ends sorted with nothing left beside it.
TEST(PalsortConcurrentRunTest, SecondRunInTheSameFolderTakesNothing) {
  constexpr int kFiles = 300;
  constexpr int kOthers = 60;  // files of the second run, one run each
  std::vector<Bytes> originals, others;
  for (int i = 0; i < kFiles; ++i) originals.push_back(RandomBitmap(900 + i, 16, 16));
  for (int i = 0; i < kOthers; ++i) others.push_back(RandomBitmap(1900 + i, 200, 200));
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "--shared" : "each file alone");
    TempFolder folder;
    std::vector<std::string> first = {"-q"};
    first.push_back(shared ? "--shared" : "--each");
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = folder.Write(FileName(i), originals[i]);
      if (i % 10 == 0) link(path.c_str(), folder.Path(std::string("second-").append(std::to_string(i))).c_str());
      first.push_back(path);
    }
    for (int i = 0; i < kOthers; ++i) {
      const std::string path = folder.Write(OtherName(i), others[i]);
      if (i % 2 == 0) link(path.c_str(), folder.Path(std::string("other-").append(std::to_string(i))).c_str());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The first run, in a process of its own: its exit status is the run's.
      const ProgramRun run = RunPalsort(first);
      if (!run.error_output.empty()) std::fprintf(stderr, "first run: %s", run.error_output.c_str());
      _exit(run.exit_code < 0 ? 100 : run.exit_code);
    }
    int failed = 0;
    std::string said;
    for (int i = 0; i < kOthers; ++i) {
      const ProgramRun run = RunPalsort({"-q", folder.Path(OtherName(i))});
      failed += run.exit_code != 0;
      said += run.error_output;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first run failed";
    EXPECT_EQ(failed, 0) << said;
    std::vector<Bytes> after;
    for (int i = 0; i < kFiles; ++i) after.push_back(ReadFileBytes(folder.Path(FileName(i))));
    if (shared) {
      EXPECT_EQ(SharedSetProblem(originals, after), "");
    } else {
      for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(after[i] == ExchangeSorted(originals[i])) << FileName(i);
    }
    for (int i = 0; i < kOthers; ++i) {
      const Bytes now = ReadFileBytes(folder.Path(OtherName(i)));
      EXPECT_EQ(SharedSetProblem({others[i]}, {now}), "") << "g" << i;
    }
    EXPECT_EQ(OwnNames(folder), std::vector<std::string>{});
  }
}

// A file system of its own, mounted for the test and unmounted after.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes) {
    if (geteuid() != 0) {
      why_ = "needs root, to mount a small file system";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  std::string Write(const std::string& name, const Bytes& bytes) const { return folder_.Write(name, bytes); }
  const std::string& path() const { return folder_.path(); }
  std::vector<std::string> Names() const { return folder_.Names(); }

 private:
  TempFolder folder_;
  bool mounted_ = false;
  std::string why_;
};

// A picture of about 1 MiB in four colours whose use grows with their
// index, the same in every such picture (so that a set of them is sorted
// as each one alone is), its pixels placed after seed.
Bytes FourColourBitmap(int seed) {
  FixtureShape picture{.width = 1024, .height = 1024, .pixels = Bytes(std::size_t{1024} * 1024)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::size_t at = (i + static_cast<std::size_t>(seed) * 7) % 10;
    picture.pixels[i] = static_cast<std::uint8_t>(at < 1 ? 0 : at < 3 ? 1 : at < 6 ? 2 : 3);
  }
  return MakeFixedBitmap(picture);
}

// 40 files of 1 MiB on a file system with room for 8 MiB more: as a copy
// is begun only with room for it and a margin of 4 MiB, a batch fills the
// room after three files, and a file that finds no room is
// tried again once the batch before it has been written and its old files
// removed, so one run sorts all of them, alone and as one set. Every
// fourth file has a second link, and so is written in place after its
// undo copy, which needs the room as much.
TEST(PalsortRoomTest, FileWithoutRoomIsTriedAgainAfterItsBatch) {
  constexpr int kFiles = 40;
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) originals.push_back(FourColourBitmap(i));
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "--shared" : "each file alone");
    std::size_t total = 0;
    for (const Bytes& file : originals) total += (file.size() + 4095) / 4096 * 4096;
    SmallFileSystem room(total + (std::size_t{8} << 20));
    if (!room.why().empty()) GTEST_SKIP() << room.why();
    int linked = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = room.Write(FileName(i), originals[i]);
      if (i % 4 == 3) linked += link(path.c_str(), room.Path("second-" + std::to_string(i)).c_str()) == 0;
    }
    // A folder only its owner may write: as root, palsort leaves a linked
    // file alone in one that others may write.
    chmod(room.path().c_str(), 0755);
    std::vector<std::string> args = {"-q"};
    args.push_back(shared ? "--shared" : "--each");
    args.push_back(room.path());
    const ProgramRun run = RunPalsort(args);
    EXPECT_EQ(run.exit_code, 0) << run.error_output.substr(0, 400);
    int done = 0;
    for (int i = 0; i < kFiles; ++i) done += ReadFileBytes(room.Path(FileName(i))) == ExchangeSorted(originals[i]);
    EXPECT_EQ(done, kFiles);
    EXPECT_EQ(room.Names().size(), static_cast<std::size_t>(kFiles + linked));
  }
}

}  // namespace
