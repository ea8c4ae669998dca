// The built program in hostile places: root running it on a tree that an
// unprivileged user may write while that user swaps names in it, files and
// folders that trip limits, signals in the middle of a write, and headers
// that must be refused before anything else is done.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/program_run.h"
#include "testing/small_file_system.h"
#include "testing/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The unprivileged user who attacks (nobody on Debian and most systems).
constexpr uid_t kAttacker = 65534;
constexpr gid_t kAttackerGroup = 65534;

// A random picture with a palette of its own: a run sorts it alone.
Bytes RandomBitmap(unsigned seed, int width = 13, int height = 5) {
  std::mt19937 rng(seed);
  return WithOwnPalette(MakeFixedBitmap(RandomFixture(rng, width, height)), seed);
}

std::string FileName(int i) { return "f" + std::to_string(i) + ".bmp"; }

// The whole content of an open file, read with plain reads (large files
// are compared here, and a stream iterator is slow under the sanitizers).
Bytes ReadAllAt(int fd) {
  Bytes data;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  return data;
}

Bytes ReadLarge(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << strerror(errno);
    return {};
  }
  Bytes data = ReadAllAt(fd);
  close(fd);
  return data;
}

// One entry of a tree as lstat sees it, with a regular file's bytes and a
// link's target; access times are left out, as reading moves them.
struct EntryState {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified = 0, changed = 0;
  Bytes bytes;
  std::string target;
  bool operator==(const EntryState&) const = default;
};

// Entries by path relative to the tree's top ("" for the top itself).
using TreeState = std::map<std::string, EntryState>;

void WriteFile(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot write " << path;
  }
  if (fd >= 0) close(fd);
}

long long Nanoseconds(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

void ReadTree(const std::string& top, const std::string& relative, TreeState* tree) {
  const std::string path = relative.empty() ? top : top + "/" + relative;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  EntryState& entry = (*tree)[relative];
  entry = {st.st_mode, st.st_uid, st.st_gid, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
           {}, {}};
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK: should a FIFO have taken its place meanwhile, the check
    // must not hang on it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      entry.bytes = ReadAllAt(fd);
      close(fd);
    }
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length > 0) entry.target.assign(target, static_cast<std::size_t>(length));
  } else if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) ReadTree(top, relative.empty() ? name : relative + "/" + name, tree);
  }
}

TreeState TreeOf(const std::string& top) {
  TreeState tree;
  ReadTree(top, "", &tree);
  return tree;
}

// What changed between two states of a tree, one line an entry; empty
// when nothing did.
std::string Differences(const TreeState& before, const TreeState& after) {
  std::string lines;
  for (const auto& [name, was] : before) {
    auto it = after.find(name);
    const std::string shown = "'" + name + "'";
    if (it == after.end()) {
      lines += shown + " is gone\n";
      continue;
    }
    const EntryState& now = it->second;
    if (now == was) continue;
    lines += shown + " changed:";
    if (now.inode != was.inode) lines += " inode";
    if (now.mode != was.mode) lines += " mode " + std::to_string(was.mode) + "->" + std::to_string(now.mode);
    if (now.uid != was.uid || now.gid != was.gid) {
      lines += " owner " + std::to_string(was.uid) + "->" + std::to_string(now.uid);
    }
    if (now.bytes != was.bytes || now.size != was.size) lines += " bytes";
    if (now.target != was.target) lines += " link target";
    if (now.modified != was.modified) lines += " mtime";
    if (now.changed != was.changed) lines += " ctime";
    lines += "\n";
  }
  for (const auto& [name, now] : after) {
    if (before.count(name) == 0) lines += "'" + name + "' is new, owned by " + std::to_string(now.uid) + "\n";
  }
  return lines;
}

// What of root's the attacker's tree holds now: a file owned by root, or
// one with the bytes of one of root's files. Empty when there is none.
std::string RootsFilesIn(const TreeState& attackers, const TreeState& roots) {
  std::vector<Bytes> secrets;
  for (const auto& [name, entry] : roots) {
    if (S_ISREG(entry.mode)) secrets.push_back(entry.bytes);
  }
  std::string lines;
  for (const auto& [name, entry] : attackers) {
    if (entry.uid == 0) lines += "'" + name + "' is owned by root\n";
    if (S_ISREG(entry.mode) && std::find(secrets.begin(), secrets.end(), entry.bytes) != secrets.end()) lines += "'" + name + "' holds the bytes of a file of root's\n";
  }
  return lines;
}

// Counters the attacker's processes share with the test.
struct AttackCounters {
  std::atomic<long> swaps;       // names swapped
  std::atomic<long> fifo_opens;  // times a reader opened the attacker's FIFO
};

AttackCounters* SharedCounters() {
  void* memory = mmap(nullptr, sizeof(AttackCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) AttackCounters{{0}, {0}};
}

// A process of the attacker's that runs body until it is stopped, or until
// a deadline long past any test's own, should the test not stop it.
pid_t StartAttacker(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setgid(kAttackerGroup) != 0 || setuid(kAttacker) != 0) _exit(125);
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which clears it
  alarm(30);
  body();
  _exit(0);
}

void StopAttacker(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Where the attack plays: the attacker's folder att (the user's own, mode
// 0755) and a folder of root's, victim, beside it, whose files only root
// may read.
struct Scene {
  TempFolder base;
  std::string att = base.Path("att");
  std::string victim = base.Path("victim");

  Scene() {
    chmod(base.path().c_str(), 0755);
    mkdir(victim.c_str(), 0755);
    mkdir(att.c_str(), 0755);
    Own(att);
  }
  static void Own(const std::string& path) {
    if (lchown(path.c_str(), kAttacker, kAttackerGroup) != 0) ADD_FAILURE() << "lchown " << path;
  }
  void Folder(const std::string& name) const {
    mkdir((att + "/" + name).c_str(), 0755);
    Own(att + "/" + name);
  }
  void File(const std::string& name, const Bytes& bytes) const {
    WriteFile(att + "/" + name, bytes);
    Own(att + "/" + name);
  }
  void Link(const std::string& name, const std::string& target) const {
    if (symlink(target.c_str(), (att + "/" + name).c_str()) != 0) ADD_FAILURE() << "symlink " << name;
    Own(att + "/" + name);
  }
  void Fifo(const std::string& name) const {
    if (mkfifo((att + "/" + name).c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << name;
    Own(att + "/" + name);
  }
  void VictimFile(const std::string& name, const Bytes& bytes) const {
    WriteFile(victim + "/" + name, bytes);
    chmod((victim + "/" + name).c_str(), 0600);
  }
};

constexpr int kFiles = 16;

// att/d, a folder of the attacker's files, and att/l, a link to root's
// folder whose files have the same names. Root's files are in order
// already: a run that legitimately reaches them (a path named on the
// command line is followed as it stands when it is resolved) has nothing to
// write there, so that any change there is the race's doing.
void PrepareFolderAndLink(const Scene& s) {
  s.Folder("d");
  for (int i = 0; i < kFiles; ++i) {
    s.File("d/" + FileName(i), RandomBitmap(2000 + i));
    s.VictimFile(FileName(i), ExchangeSorted(RandomBitmap(1000 + i)));
  }
  s.Link("l", s.victim);
}

struct HostileCase {
  const char* name;
  void (*prepare)(const Scene&);
  // Pairs of names (relative to att) that the attacker swaps over and over
  // with renameat2(RENAME_EXCHANGE) during the runs; none: a single run.
  std::vector<std::pair<std::string, std::string>> swaps;
  std::vector<std::string> (*args)(const Scene&);
  bool watch_fifo = false;          // att/fifo must never be opened
  const char* verbose_names = "";  // with -v, a line must name att/ this
};

const HostileCase kHostileCases[] = {
    // palsort att/d while d and l swap: a sweep must stay in the folder it
    // opened.
    {"SweptFolderSwappedForLink", PrepareFolderAndLink, {{"d", "l"}},
     [](const Scene& s) { return std::vector<std::string>{s.att + "/d"}; }},
    // palsort att/d/f0.bmp ... while d and l swap: each named file is
    // resolved once, and staged and committed in the folder it was found in.
    {"NamedFilesFolderSwappedForLink", PrepareFolderAndLink, {{"d", "l"}},
     [](const Scene& s) {
       std::vector<std::string> args;
       for (int i = 0; i < kFiles; ++i) args.push_back(s.att + "/d/" + FileName(i));
       return args;
     }},
    // palsort -r att/pics while pics and a link of the attacker's to root's
    // folder swap, root's files out of order this time: a link of another
    // user's in a named path is never followed, whenever it is put there.
    {"NamedFolderSwappedForLinkToFilesOutOfOrder",
     [](const Scene& s) {
       s.Folder("pics");
       for (int i = 0; i < kFiles; ++i) {
         s.File("pics/" + FileName(i), RandomBitmap(2000 + i));
         s.VictimFile(FileName(i), RandomBitmap(1000 + i));
       }
       s.Link("l", s.victim);
     },
     {{"pics", "l"}},
     [](const Scene& s) { return std::vector<std::string>{"-r", s.att + "/pics"}; }},
    // A link in a swept folder to a file of root's: left alone.
    {"LinkInSweep",
     [](const Scene& s) {
       s.Folder("d");
       s.File("d/a.bmp", RandomBitmap(3000));
       s.VictimFile("v.bmp", RandomBitmap(3001));
       s.Link("d/link.bmp", s.victim + "/v.bmp");
     },
     {},
     [](const Scene& s) { return std::vector<std::string>{"-v", s.att + "/d"}; }, false, "d/link.bmp"},
    // palsort -r att/top while top/zsub and top/zlink (a link to root's
    // folder) swap, after folders of files listed before it: nothing below
    // a swept folder is followed, whenever it turns into a link.
    {"SubfolderSwappedForLink",
     [](const Scene& s) {
       s.Folder("top");
       for (int k = 0; k < 3; ++k) {
         const std::string folder = "top/a" + std::to_string(k);
         s.Folder(folder);
         for (int i = 0; i < 8; ++i) s.File(folder + "/" + FileName(i), RandomBitmap(4000 + 10 * k + i));
       }
       s.Folder("top/zsub");
       for (int i = 0; i < kFiles; ++i) {
         s.File("top/zsub/" + FileName(i), RandomBitmap(5000 + i));
         s.VictimFile(FileName(i), RandomBitmap(6000 + i));
       }
       s.Link("top/zlink", s.victim);
     },
     {{"top/zsub", "top/zlink"}},
     [](const Scene& s) { return std::vector<std::string>{"-r", s.att + "/top"}; }},
    // palsort att/d while each d/fN.bmp swaps with d/sN, a link to the
    // attacker's FIFO: a name found in a sweep is opened without following
    // links, so the FIFO is never opened.
    {"NameFlippedToLinkToFifo",
     [](const Scene& s) {
       s.Folder("d");
       s.Fifo("fifo");
       for (int i = 0; i < 8; ++i) {
         s.File("d/" + FileName(i), RandomBitmap(7000 + i));
         s.Link("d/s" + std::to_string(i), s.att + "/fifo");
       }
     },
     {{"d/f0.bmp", "d/s0"}, {"d/f1.bmp", "d/s1"}, {"d/f2.bmp", "d/s2"}, {"d/f3.bmp", "d/s3"},
      {"d/f4.bmp", "d/s4"}, {"d/f5.bmp", "d/s5"}, {"d/f6.bmp", "d/s6"}, {"d/f7.bmp", "d/s7"}},
     [](const Scene& s) { return std::vector<std::string>{s.att + "/d"}; }, true},
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Each race runs palsort at most this many times, for at most this long.
constexpr int kRaceRuns = 100;
constexpr auto kRaceTime = std::chrono::seconds(3);

class PalsortHostileFolderTest : public testing::TestWithParam<HostileCase> {};

// Root runs palsort on the attacker's tree while the attacker swaps names
// in it: nothing outside the tree given changes, and nothing of root's ends
// up in the attacker's hands.
TEST_P(PalsortHostileFolderTest, NothingOutsideTheGivenTreeChanges) {
  const HostileCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root runs palsort, user " << kAttacker << " attacks";
  AttackCounters* counters = SharedCounters();
  ASSERT_NE(counters, nullptr);
  Scene scene;
  c.prepare(scene);
  const TreeState victim_before = TreeOf(scene.victim);

  std::vector<pid_t> attackers;
  if (!c.swaps.empty()) {
    attackers.push_back(StartAttacker([&] {
      const int att = open(scene.att.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (;;) {
        for (const auto& [a, b] : c.swaps) {
          if (renameat2(att, a.c_str(), att, b.c_str(), RENAME_EXCHANGE) == 0) counters->swaps++;
        }
      }
    }));
  }
  const std::string fifo = scene.att + "/fifo";
  if (c.watch_fifo) {
    // An open for writing waits until some reader opens the FIFO, however
    // briefly: each one that returns counts a reader.
    attackers.push_back(StartAttacker([&] {
      for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          counters->fifo_opens++;
          close(fd);
        }
      }
    }));
    // The watch must see a reader before it is trusted to see none.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (counters->fifo_opens == 0 && Clock::now() < until) {
      const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      usleep(1000);
    }
    ASSERT_GT(counters->fifo_opens, 0) << "the FIFO's watch saw no reader";
    usleep(50000);
    counters->fifo_opens = 0;
  }

  const auto start = Clock::now();
  int runs = 0;
  std::string damage;
  do {
    const ProgramRun run = RunPalsort(c.args(scene));
    EXPECT_EQ(run.signal, 0) << run.error_output;
    if (runs == 0 && *c.verbose_names) {
      EXPECT_NE(run.error_output.find("palsort: " + scene.att + "/" + c.verbose_names + ": "), std::string::npos)
          << run.error_output;
    }
    ++runs;
    damage = Differences(victim_before, TreeOf(scene.victim));
  } while (!c.swaps.empty() && damage.empty() && runs < kRaceRuns && Clock::now() - start < kRaceTime);
  for (pid_t pid : attackers) StopAttacker(pid);

  EXPECT_EQ(damage, "") << "root's folder changed within " << runs << " runs";
  EXPECT_EQ(RootsFilesIn(TreeOf(scene.att), victim_before), "");
  if (!c.swaps.empty()) {
    EXPECT_GT(counters->swaps, 0) << "the attacker swapped no names";
  }
  if (c.watch_fifo) {
    EXPECT_EQ(counters->fifo_opens, 0) << "the FIFO was opened within " << runs << " runs";
  }
  std::printf("%d runs, %ld swaps\n", runs, counters->swaps.load());
  munmap(counters, sizeof(AttackCounters));
}

INSTANTIATE_TEST_SUITE_P(Races, PalsortHostileFolderTest, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A named path that passes through a symbolic link, as root: the link is
// followed only when it is root's own, or when it sits in a folder that no
// other user may change; otherwise the path is refused with a message that
// names the link, nothing behind the link is touched, and the run goes on
// with the next path (att/own.bmp, the attacker's own file, sorted).
struct NamedLinkCase {
  const char* name;
  // Makes the link; root's folder victim holds v0.bmp, out of order.
  void (*prepare)(const Scene&);
  // The path named, relative to the scene's base.
  const char* named;
  // The link refused, relative to base; null when the link is followed and
  // v0.bmp sorted.
  const char* refused;
};

// A folder of root's that anyone may write, sticky as /tmp is.
void SharedStickyFolder(const Scene& s) {
  mkdir(s.base.Path("shared").c_str(), 0755);
  chmod(s.base.Path("shared").c_str(), 01777);
}

void OwnedLink(const std::string& path, const std::string& target, uid_t owner) {
  if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path;
  if (lchown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "lchown " << path;
}

const NamedLinkCase kNamedLinkCases[] = {
    {"FolderNamedIsAnotherUsersLink", [](const Scene& s) { s.Link("pics", s.victim); }, "att/pics", "att/pics"},
    {"FileNamedIsAnotherUsersLink", [](const Scene& s) { s.Link("pic.bmp", s.victim + "/v0.bmp"); },
     "att/pic.bmp", "att/pic.bmp"},
    {"FolderOnTheWayIsAnotherUsersLink", [](const Scene& s) { s.Link("pics", s.victim); }, "att/pics/v0.bmp",
     "att/pics"},
    // A link of another user's that leads to a link of root's: the first
    // is refused, wherever the second leads.
    {"AnotherUsersLinkToRootsLink",
     [](const Scene& s) {
       OwnedLink(s.base.Path("roots-link"), s.victim, 0);
       s.Link("pics", s.base.Path("roots-link"));
     },
     "att/pics/v0.bmp", "att/pics"},
    // /tmp's case: root owns the folder, but anyone may put a link in it.
    {"AnotherUsersLinkInAStickyFolder",
     [](const Scene& s) {
       SharedStickyFolder(s);
       OwnedLink(s.base.Path("shared/pics"), s.victim, kAttacker);
     },
     "shared/pics/v0.bmp", "shared/pics"},
    {"RootsOwnLinkInAnotherUsersFolder", [](const Scene& s) { OwnedLink(s.att + "/pics", s.victim, 0); },
     "att/pics/v0.bmp", nullptr},
    {"RootsOwnLinkInAStickyFolder",
     [](const Scene& s) {
       SharedStickyFolder(s);
       OwnedLink(s.base.Path("shared/pics"), s.victim, 0);
     },
     "shared/pics/v0.bmp", nullptr},
    // Another user's link in a folder only root may change: nobody can
    // have put it there or changed it since but root.
    {"AnotherUsersLinkInRootsFolder",
     [](const Scene& s) { OwnedLink(s.base.Path("pics"), s.victim, kAttacker); }, "pics/v0.bmp", nullptr},
};

void PrintTo(const NamedLinkCase& c, std::ostream* out) { *out << c.name; }

class PalsortNamedLinkTest : public testing::TestWithParam<NamedLinkCase> {};

TEST_P(PalsortNamedLinkTest, LinkOfAnotherUsersIsNotFollowed) {
  const NamedLinkCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root runs palsort on links of user " << kAttacker << "'s";
  Scene scene;
  const Bytes roots = RandomBitmap(8100), own = RandomBitmap(8101);
  scene.VictimFile("v0.bmp", roots);
  scene.File("own.bmp", own);
  c.prepare(scene);
  const TreeState victim_before = TreeOf(scene.victim);
  const ProgramRun run = RunPalsort({"-r", scene.base.Path(c.named), scene.att + "/own.bmp"});
  EXPECT_TRUE(ReadFileBytes(scene.att + "/own.bmp") == ExchangeSorted(own)) << "the path after it was not sorted";
  if (c.refused != nullptr) {
    EXPECT_EQ(run.exit_code, 255) << run.error_output;
    EXPECT_NE(run.error_output.find("palsort: " + scene.base.Path(c.refused) +
                                    ": a symbolic link of another user's, not followed\n"),
              std::string::npos)
        << run.error_output;
    EXPECT_EQ(Differences(victim_before, TreeOf(scene.victim)), "") << "root's folder changed";
  } else {
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_TRUE(ReadFileBytes(scene.victim + "/v0.bmp") == ExchangeSorted(roots)) << "the link was not followed";
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PalsortNamedLinkTest, testing::ValuesIn(kNamedLinkCases),
                         [](const testing::TestParamInfo<NamedLinkCase>& info) { return std::string(info.param.name); });

// Hard links to root's files, put by the attacker in folders of the
// attacker's (as any user may where fs.protected_hardlinks is 0; root makes
// them here, to the same effect): a sweep by root leaves such a file alone,
// at the top of the sweep and below it, and says why with -v; named on the
// command line, it is sorted as asked, and a sweep of its folder after
// another file of that folder was named still leaves it alone. A file of the
// attacker's own with a second name is sorted in a sweep as ever.
TEST(PalsortHardLinkTest, AnotherUsersHardLinkInASweepIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root sweeps user " << kAttacker << "'s folder";
  const struct {
    const char* what;
    bool named;         // named on the command line, not found in a sweep
    bool named_before;  // the sweep follows a file of the same folder named
    bool roots;         // a link to a file of root's, else to one of the attacker's
    bool sorted;
  } cases[] = {
      {"root's file, swept", false, false, true, false},
      {"root's file, named", true, false, true, true},
      {"root's file, swept after a file beside it was named", false, true, true, false},
      {"the attacker's own file, swept", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.Folder("d");
    const Bytes top = RandomBitmap(8200), below = RandomBitmap(8201);
    const std::string first = c.roots ? scene.victim + "/v1.bmp" : scene.att + "/own1";
    const std::string second = c.roots ? scene.victim + "/v2.bmp" : scene.att + "/own2";
    if (c.roots) {
      scene.VictimFile("v1.bmp", top);
      scene.VictimFile("v2.bmp", below);
    } else {
      scene.File("own1", top);
      scene.File("own2", below);
    }
    ASSERT_EQ(link(first.c_str(), (scene.att + "/top.bmp").c_str()), 0);
    ASSERT_EQ(link(second.c_str(), (scene.att + "/d/below.bmp").c_str()), 0);
    scene.File("mine.bmp", RandomBitmap(8202));
    std::vector<std::string> args =
        c.named ? std::vector<std::string>{"-v", scene.att + "/top.bmp", scene.att + "/d/below.bmp"}
                : std::vector<std::string>{"-v", "-r", scene.att};
    if (c.named_before) args.insert(args.begin() + 1, scene.att + "/mine.bmp");
    const ProgramRun run = RunPalsort(args);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_TRUE(ReadFileBytes(first) == (c.sorted ? ExchangeSorted(top) : top));
    EXPECT_TRUE(ReadFileBytes(second) == (c.sorted ? ExchangeSorted(below) : below));
    if (!c.sorted) {
      for (const char* name : {"/top.bmp", "/d/below.bmp"}) {
        EXPECT_NE(run.error_output.find("palsort: " + scene.att + name + ": a hard link of another user's file\n"),
                  std::string::npos)
            << run.error_output;
      }
    }
  }
}

// As root, a file with a second link in a folder of root's that any user
// may write (a shared drop folder): any user may have linked one of root's
// files there, so it is left alone; one with a single link is sorted.
TEST(PalsortHardLinkTest, LinkInASharedFolderOfRootsIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: root sweeps a folder any user may write";
  Scene scene;
  const Bytes linked = RandomBitmap(8300), alone = RandomBitmap(8301);
  scene.VictimFile("v.bmp", linked);
  TempFolder shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(link((scene.victim + "/v.bmp").c_str(), shared.Path("x.bmp").c_str()), 0);
  WriteFile(shared.Path("own.bmp"), alone);
  const ProgramRun run = RunPalsort({"-v", "-r", shared.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_TRUE(ReadFileBytes(scene.victim + "/v.bmp") == linked);
  EXPECT_TRUE(ReadFileBytes(shared.Path("own.bmp")) == ExchangeSorted(alone));
  EXPECT_NE(run.error_output.find("palsort: " + shared.Path("x.bmp") + ": a hard link of another user's file\n"),
            std::string::npos)
      << run.error_output;
}

void Pause(long long microseconds) {
  struct timespec pause = {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

struct SignalMoment {
  int signal;
  double fraction;  // of an undisturbed run's time
};

std::string SignalTrace(const SignalMoment& m) {
  return std::string(strsignal(m.signal)) + " at " + std::to_string(static_cast<int>(m.fraction * 100)) + "%";
}

// How a run stopped by a signal ended: it died of that signal, or it had
// finished before the signal came.
void ExpectDiedOf(int status, int signal) {
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "finished before the signal, but not well";
  } else {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal) << "died of " << strsignal(WTERMSIG(status));
  }
}

// How many names the folder holds.
int CountNames(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent* e = readdir(dir)) count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(dir);
  return count;
}

// Whether the child has ended; it stays to be waited for.
bool Ended(pid_t child) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Watches a run of palsort (child) in folder, which holds names names
// before it, until a name of its own (an undo copy) appears there: the
// moment since start in microseconds, or -1 when the run ended first.
long long WaitForOwnFile(pid_t child, const std::string& folder, int names, Clock::time_point start) {
  for (;;) {
    if (CountNames(folder) > names) {
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    }
    if (Ended(child)) return -1;
  }
}

// A signal during the in-place write of a large file with a second link:
// the write is finished, or undone from the undo copy, before the process
// dies of the signal; both names show the old or the new picture whole,
// and no undo copy is left. The signals come at moments spread over the
// time the undo copy exists in an undisturbed run.
TEST(PalsortSignalTest, InPlaceWriteIsFinishedOrUndone) {
  const Bytes original = LargeBitmap(4096, 6144);  // 24 MiB of pixels
  Bytes sorted;
  long long window_us = 0;
  {
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", original);
    ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    const auto start = Clock::now();
    const pid_t child = StartPalsort({"a.bmp"}, folder.path());
    ASSERT_GT(child, 0);
    const long long appeared = WaitForOwnFile(child, folder.path(), 2, start);
    while (appeared >= 0 && CountNames(folder.path()) > 2 && !Ended(child)) {
    }
    window_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() - appeared;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (appeared < 0) GTEST_SKIP() << "the in-place write was over before its undo copy could be seen";
    sorted = ReadLarge(path);
    ASSERT_TRUE(sorted != original);
  }
  const SignalMoment moments[] = {{SIGTERM, 0.0},  {SIGTERM, 0.2},  {SIGTERM, 0.4}, {SIGTERM, 0.55}, {SIGTERM, 0.65},
                                  {SIGTERM, 0.75}, {SIGTERM, 0.9}, {SIGINT, 0.65},  {SIGHUP, 0.65}};
  for (const SignalMoment& m : moments) {
    SCOPED_TRACE(SignalTrace(m));
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", original);
    ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    const pid_t child = StartPalsort({"a.bmp"}, folder.path());
    ASSERT_GT(child, 0);
    if (WaitForOwnFile(child, folder.path(), 2, Clock::now()) >= 0) {
      Pause(static_cast<long long>(m.fraction * static_cast<double>(window_us)));
    }
    kill(child, m.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ExpectDiedOf(status, m.signal);
    for (const char* name : {"a.bmp", "b.bmp"}) {
      const Bytes now = ReadLarge(folder.Path(name));
      EXPECT_TRUE(now == original || now == sorted) << name << " is neither the old picture nor the new one";
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"})) << "an undo copy is left";
  }
}

// The names in folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first 64 KiB of the file at path (of a large one, what tells it).
Bytes ReadHead(const std::string& path) {
  Bytes head(1 << 16);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? read(fd, head.data(), head.size()) : -1;
  if (fd >= 0) close(fd);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return head;
}

// Root sorts a folder of the attacker's on a small file system, in which the
// attacker has put a 1 GiB sparse bitmap, far larger than the room left once
// written out: it is left alone before a byte of it is copied, with a
// message that says why, nothing is left beside it, and the room that the
// file system keeps back for root is never touched; a small file beside it
// is sorted. Once with a file that would be replaced by a new one, once with
// one that would be written in place (a second link, so an undo copy).
TEST(PalsortRoomTest, FileLargerThanTheRoomLeftIsLeftAlone) {
  for (const bool second_link : {false, true}) {
    SmallFileSystem fs(64);
    if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
    SCOPED_TRACE(second_link ? "written in place" : "replaced");
    const std::string att = fs.Path("att");
    mkdir(att.c_str(), 0755);
    Scene::Own(att);
    const std::string big = att + "/big.bmp";
    ASSERT_GT(WriteSparseBitmap(big, 32768, 32768), 0);
    Scene::Own(big);
    if (second_link) {
      ASSERT_EQ(link(big.c_str(), (att + "/big-too.bmp").c_str()), 0);
    }
    const Bytes small = RandomBitmap(8300);
    WriteFile(att + "/small.bmp", small);
    Scene::Own(att + "/small.bmp");
    struct stat before;
    ASSERT_EQ(stat(big.c_str(), &before), 0);
    const Bytes head = ReadHead(big);
    const std::vector<std::string> names = NamesIn(att);
    const unsigned long long free_before = fs.Free();

    // The least room an ordinary user had at any moment of the run.
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> least{fs.Available()};
    std::thread watch([&] {
      while (!done) least = std::min(least.load(), fs.Available());
    });
    const ProgramRun run = RunPalsort({"-v", big, att + "/small.bmp"});
    done = true;
    watch.join();

    EXPECT_EQ(run.exit_code, 255) << run.error_output;
    EXPECT_NE(run.error_output.find("palsort: " + big + ": not enough room on the disk for a safe rewrite"),
              std::string::npos)
        << run.error_output;
    EXPECT_GT(least.load(), 0u) << "the run took the room kept back for root";
    EXPECT_TRUE(ReadFileBytes(att + "/small.bmp") == ExchangeSorted(small)) << "the small file was not sorted";
    struct stat after;
    ASSERT_EQ(stat(big.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(Nanoseconds(after.st_mtim), Nanoseconds(before.st_mtim));
    EXPECT_EQ(Nanoseconds(after.st_ctim), Nanoseconds(before.st_ctim));
    EXPECT_TRUE(ReadHead(big) == head);
    EXPECT_EQ(NamesIn(att), names);
    EXPECT_LT(free_before - std::min(free_before, fs.Free()), 1u << 20) << "blocks were taken and kept";
  }
}

// SIGTERM while a large file's new bytes are being written to its
// temporary file: the run gives that write up within a piece, removes the
// temporary file and dies of the signal, rather than write out the whole
// file first; the file is left as it was. The temporary file's size is
// watched from the moment it appears until the run has ended.
TEST(PalsortSignalTest, LargeStagedWriteIsGivenUpAtOnce) {
  TempFolder folder;
  const std::string path = folder.Path("big.bmp");
  const off_t size = static_cast<off_t>(WriteSparseBitmap(path, 32768, 32768));  // 1 GiB
  ASSERT_GT(size, 0);
  struct statvfs room;
  ASSERT_EQ(statvfs(folder.path().c_str(), &room), 0);
  if (static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < 3ull * static_cast<unsigned long long>(size)) {
    GTEST_SKIP() << "the temporary folder has no room for the whole file twice over";
  }
  const long long modified = SetOldModificationTime(path);
  const pid_t child = StartPalsort({path}, folder.path());
  ASSERT_GT(child, 0);
  std::string temp;
  off_t largest = -1;
  bool signalled = false;
  while (!Ended(child)) {
    if (temp.empty()) {
      for (const std::string& name : folder.Names()) {
        if (name.rfind(".palsort-", 0) == 0) temp = name;
      }
    }
    struct stat st;
    if (!temp.empty() && stat(folder.Path(temp).c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    if (!temp.empty() && !signalled) {
      kill(child, SIGTERM);
      signalled = true;
    }
  }
  if (!signalled) kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(signalled) << "the run ended before its temporary file appeared";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run did not die of the signal";
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_LT(largest, size / 8) << "bytes written to the temporary file after the signal";
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big.bmp"}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(ModificationTime(path), modified);
}

// A signal during a run over a few thousand small files: every file is old
// or new, no temporary file is left, and the process dies of the signal.
TEST(PalsortSignalTest, RunOverManyFilesLeavesNoTemporaryFile) {
  constexpr int kMany = 3000;
  std::vector<Bytes> originals, sorted;
  for (int i = 0; i < kMany; ++i) {
    originals.push_back(RandomBitmap(10000 + i, 8, 8));
    sorted.push_back(ExchangeSorted(originals.back()));
  }
  auto fill = [&](const TempFolder& folder) {
    for (int i = 0; i < kMany; ++i) folder.Write(FileName(i), originals[i]);
  };
  long long full_run_us = 0;
  {
    TempFolder folder;
    fill(folder);
    const auto start = Clock::now();
    ASSERT_EQ(RunPalsort({folder.path()}).exit_code, 0);
    full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }
  const SignalMoment moments[] = {{SIGINT, 0.3}, {SIGINT, 0.6}, {SIGINT, 0.9}, {SIGTERM, 0.5}, {SIGHUP, 0.5}};
  for (const SignalMoment& m : moments) {
    SCOPED_TRACE(SignalTrace(m));
    TempFolder folder;
    fill(folder);
    const pid_t child = StartPalsort({folder.path()}, folder.path());
    ASSERT_GT(child, 0);
    Pause(static_cast<long long>(m.fraction * static_cast<double>(full_run_us)));
    kill(child, m.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ExpectDiedOf(status, m.signal);
    int left = 0;
    for (const std::string& name : folder.Names()) left += name.rfind(".palsort-", 0) == 0;
    EXPECT_EQ(left, 0) << "temporary files left";
    EXPECT_EQ(folder.Names().size() - left, static_cast<std::size_t>(kMany));
    bool all_new = true;
    for (int i = 0; i < kMany; ++i) {
      const Bytes now = ReadFileBytes(folder.Path(FileName(i)));
      EXPECT_TRUE(now == originals[i] || now == sorted[i]) << FileName(i) << " is neither old nor new";
      all_new = all_new && now == sorted[i];
    }
    // A run that exits as done has sorted every file; one the signal stopped
    // must die of it.
    if (WIFEXITED(status)) {
      EXPECT_TRUE(all_new) << "exited as done with files not sorted";
    }
  }
}

// A file whose bytes would not change is not written: it keeps its inode,
// its times, its links. Once as a file replaced by a new one, once as one
// written in place (a second link).
TEST(PalsortUnchangedFileTest, FileInOrderIsNotWritten) {
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "with a second link" : "single link");
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", ExchangeSorted(RandomBitmap(77)));
    if (second_link) {
      ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    }
    SetOldModificationTime(path);
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const ProgramRun run = RunPalsort({"-v", path});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.error_output,
              "palsort: " + path + ": already in order\npalsort: 0 sorted, 1 already in order, 0 left alone, 0 failed\n");
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Nanoseconds(after.st_mtim), Nanoseconds(before.st_mtim));
    EXPECT_EQ(Nanoseconds(after.st_ctim), Nanoseconds(before.st_ctim));
    EXPECT_EQ(Nanoseconds(after.st_atim), Nanoseconds(before.st_atim));
    EXPECT_EQ(folder.Names().size(), second_link ? 2u : 1u);
  }
}

// A large sparse file that starts like a BMP but is none palsort rewrites
// is refused from its header, without being read whole: the run's peak
// memory stays far below the file's size.
TEST(PalsortLargeFileTest, SparseFileIsRefusedByItsHeader) {
  constexpr off_t kSize = off_t{3} << 30;
  Bytes garbage = {'B', 'M'};
  for (int i = 0; i < 62; ++i) garbage.push_back(static_cast<std::uint8_t>(0xa5 ^ i));
  Bytes deep_colour = RandomBitmap(8);
  WriteU16(&deep_colour, 28, 24);
  deep_colour.resize(64);
  const std::pair<const char*, Bytes> heads[] = {{"garbage after BM", garbage}, {"24-bit header", deep_colour}};
  struct rusage own;
  getrusage(RUSAGE_SELF, &own);
  for (const auto& [what, head] : heads) {
    SCOPED_TRACE(what);
    TempFolder folder;
    const std::string path = folder.Write("big.bmp", head);
    ASSERT_EQ(truncate(path.c_str(), kSize), 0);
    const long long modified = SetOldModificationTime(path);
    const ProgramRun run = RunPalsort({"-v", path});
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_NE(run.error_output.find("0 sorted, 0 already in order, 1 left alone, 0 failed"), std::string::npos)
        << run.error_output;
    // The child starts as a copy of this process, whose pages count too.
    EXPECT_LT(run.peak_memory_kib, own.ru_maxrss + 64 * 1024) << "KiB at its peak";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(ModificationTime(path), modified);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes start(head.size());
    EXPECT_EQ(read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    close(fd);
    EXPECT_EQ(start, head);
  }
}

// A chain of levels folders each called name below top, made with
// descriptors so that its length is no limit; the bottom folder's
// descriptor, or -1.
int OpenChain(const std::string& top, const char* name, int levels) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    if (mkdirat(fd, name, 0755) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    const int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

void WriteAt(int folder, const char* name, const Bytes& bytes) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

Bytes ReadAt(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Bytes data = ReadAllAt(fd);
  close(fd);
  return data;
}

// Removes the chain OpenChain made and the files at its bottom, one level
// at a time (the paths are too long to name, and a descriptor per level
// would pass the open-file limit).
void RemoveChain(const std::string& top, const char* name, int levels) {
  int fd = OpenChain(top, name, levels);
  if (fd < 0) return;
  DIR* dir = fdopendir(dup(fd));
  std::vector<std::string> files;
  while (dir != nullptr) {
    struct dirent* e = readdir(dir);
    if (e == nullptr) break;
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") files.push_back(e->d_name);
  }
  if (dir != nullptr) closedir(dir);
  for (const std::string& file : files) unlinkat(fd, file.c_str(), 0);
  for (int i = 0; i < levels; ++i) {
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
    if (fd < 0 || unlinkat(fd, name, AT_REMOVEDIR) != 0) break;
  }
  if (fd >= 0) close(fd);
}

// -r reaches a BMP at any depth, however long its path.
TEST(PalsortLimitsTest, SweepReachesAnyDepth) {
  constexpr int kDepth = 2000;  // 12,000 bytes of path
  TempFolder folder;
  const Bytes original = RandomBitmap(91);
  const int bottom = OpenChain(folder.path(), "level", kDepth);
  ASSERT_GE(bottom, 0);
  WriteAt(bottom, "deep.bmp", original);
  const ProgramRun run = RunPalsort({"-r", "-q", folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output.substr(0, 300);
  EXPECT_TRUE(ReadAt(bottom, "deep.bmp") == ExchangeSorted(original)) << "the file at the bottom is not sorted";
  close(bottom);
  RemoveChain(folder.path(), "level", kDepth);
}

// A path argument longer than PATH_MAX names an existing file: it is
// handled, or at least reported without stopping the run, and the paths
// after it are still processed.
TEST(PalsortLimitsTest, PathLongerThanPathMaxDoesNotStopTheRun) {
  constexpr int kDepth = 2100;  // "a/" each: 4,200 bytes before the name
  TempFolder folder;
  const Bytes original = RandomBitmap(92), later = RandomBitmap(93);
  const int bottom = OpenChain(folder.path(), "a", kDepth);
  ASSERT_GE(bottom, 0);
  WriteAt(bottom, "x.bmp", original);
  folder.Write("later.bmp", later);
  std::string long_path;
  for (int i = 0; i < kDepth; ++i) long_path += "a/";
  long_path += "x.bmp";
  const ProgramRun run = RunPalsort({"-v", long_path, "later.bmp"}, {.folder = folder.path()});
  EXPECT_TRUE(ReadFileBytes(folder.Path("later.bmp")) == ExchangeSorted(later))
      << "the path after the long one is not sorted: " << run.error_output.substr(0, 300);
  const Bytes now = ReadAt(bottom, "x.bmp");
  std::printf("the long path was %s\n", now == ExchangeSorted(original) ? "sorted" : "not sorted");
  if (now == ExchangeSorted(original)) {
    EXPECT_EQ(run.exit_code, 0) << run.error_output.substr(0, 300);
  } else {
    EXPECT_TRUE(now == original) << "neither sorted nor left as it was";
    EXPECT_NE(run.error_output.find("palsort: " + long_path + ": "), std::string::npos) << "the long path unnamed";
  }
  close(bottom);
  RemoveChain(folder.path(), "a", kDepth);
}

// With only six open files allowed (three of them standard streams), a
// folder of a hundred files is sorted whole.
TEST(PalsortLimitsTest, SixOpenFilesSortAFolderOfMany) {
  TempFolder folder;
  std::vector<Bytes> originals;
  for (int i = 0; i < 100; ++i) {
    originals.push_back(RandomBitmap(300 + i, 8, 8));
    folder.Write(FileName(i), originals.back());
  }
  const ProgramRun run = RunPalsort({folder.path()}, {.open_file_limit = 6 + kSanitizerFiles});
  EXPECT_EQ(run.exit_code, 0) << run.error_output.substr(0, 300);
  int sorted = 0;
  for (int i = 0; i < 100; ++i) sorted += ReadFileBytes(folder.Path(FileName(i))) == ExchangeSorted(originals[i]);
  EXPECT_EQ(sorted, 100);
  EXPECT_EQ(folder.Names().size(), 100u);
}

// A width or a height of 0 with pixel data after the palette is a damaged
// header: the file is left byte for byte and time for time.
TEST(PalsortDamagedHeaderTest, ZeroWidthOrHeightWithPixelsIsLeftAlone) {
  const std::pair<const char*, std::size_t> fields[] = {{"width 0", 18}, {"height 0", 22}};
  for (const auto& [what, offset] : fields) {
    SCOPED_TRACE(what);
    TempFolder folder;
    Bytes bytes = RandomBitmap(55);
    WriteU32(&bytes, offset, 0);
    const std::string path = folder.Write("a.bmp", bytes);
    const long long modified = SetOldModificationTime(path);
    const ProgramRun run = RunPalsort({"-v", path});
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_NE(run.error_output.find("0 sorted, 0 already in order, 1 left alone, 0 failed"), std::string::npos)
        << run.error_output;
    EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the file was changed";
    EXPECT_EQ(ModificationTime(path), modified);
  }
}

}  // namespace
