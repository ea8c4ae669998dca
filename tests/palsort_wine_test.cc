// The Windows program, run under Wine with exact command-line texts, as
// Explorer starts it when files are dropped onto its icon.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "palette/palette_order.h"
#include "testing/bitmap_fixture.h"
#include "testing/bmp_suite.h"
#include "testing/set_check.h"
#include "testing/small_file_system.h"
#include "testing/temp_folder.h"

namespace {

// Exit code of a run that ended with a message: -1 as a DWORD.
constexpr unsigned long kFailed = 4294967295ul;

std::string WinePath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// path in double quotes, as Explorer passes a path with blanks.
std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted += path;
  quoted += '"';
  return quoted;
}

// A helper program built beside the launcher.
std::string SiblingOfLauncher(const char* name) {
  return (std::filesystem::path(PALSORT_WIN32_LAUNCHER).parent_path() / name).string();
}

// What palsort_scanner.exe reports of a run.
struct Scan {
  long long held = -1;    // files it held open
  long long ran_ms = -1;  // how long the launcher, and palsort.exe in it, ran
};

struct WineRun {
  std::string lang = "ja_JP.UTF-8";
  long file_size_limit = -1;  // RLIMIT_FSIZE, none when negative
  // When set, receives each message box the program showed, as Wine's call
  // trace records it: text, caption and flags, one line each.
  std::vector<std::string>* message_boxes = nullptr;
  // Files that another Windows program (the launcher) holds open for
  // writing while palsort.exe runs, shared with nobody or, when held_shared,
  // with anyone.
  std::vector<std::string> held = {};
  bool held_shared = false;
  // When not empty, the run goes on under palsort_scanner.exe (built beside
  // the launcher, tests/wine/scanner.cc) with these options, which holds
  // files in scan_folder open for a while as virus scanners and indexers
  // do; scanned then receives how many it held and how long the run took.
  std::vector<std::string> scanner = {};
  std::string scan_folder = {};
  Scan* scanned = nullptr;
};

// Turns Wine's trace form of a wide string (L"\5931\6557") into UTF-8.
std::string DecodeTracedString(const std::string& traced) {
  std::u32string text;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    if (traced[i] == '\\' && i + 4 < traced.size() && std::isxdigit(static_cast<unsigned char>(traced[i + 1]))) {
      text += static_cast<char32_t>(std::stoul(traced.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      text += static_cast<char32_t>(static_cast<unsigned char>(traced[i]));
    }
  }
  std::string utf8;
  for (char32_t c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xc0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      utf8 += static_cast<char>(0xe0 | c >> 12);
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return utf8;
}

// Message boxes in a Wine call trace: "text|caption|flags" for each call.
std::vector<std::string> TracedMessageBoxes(const std::string& trace) {
  static const std::regex call(R"re(Call user32\.MessageBoxW\([0-9a-f]+,[0-9a-f]+ L"([^"]*)",[0-9a-f]+ L"([^"]*)",([0-9a-f]+)\))re");
  std::vector<std::string> boxes;
  for (std::sregex_iterator it(trace.begin(), trace.end(), call), end; it != end; ++it) {
    boxes.push_back(DecodeTracedString((*it)[1]) + "|" + DecodeTracedString((*it)[2]) + "|" + (*it)[3].str());
  }
  return boxes;
}

// Runs wine with args in the tests' own prefix, in the environment of the
// current process, and returns its exit status (-1 if it did not exit).
int Wine(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("WINEPREFIX", PALSORT_WINEPREFIX, 1);
    // Where Wine keeps its server's socket, inside the prefix rather than in
    // /tmp (tests/wine/with-prefix.sh, which makes it).
    setenv("TMPDIR", PALSORT_WINEPREFIX "/tmp", 1);
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>("wine")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("wine", argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Makes Wine's call trace record only MessageBoxW: tracing every call would
// take minutes.
void TraceOnlyMessageBoxes() {
  static const int status = Wine({"reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t",
                                  "REG_SZ", "/d", "user32.MessageBoxW", "/f"});
  ASSERT_EQ(status, 0) << "wine reg add failed";
}

// Starts palsort.exe with command_line (UTF-8, after the program's name) in
// folder and returns its exit code, or -1 when it could not be run.
long long RunUnderWine(const std::string& command_line, const std::string& folder, const WineRun& options = {}) {
  TempFolder scratch;
  const std::string line_file = scratch.Write("command-line", [&] {
    const std::string text = "palsort.exe " + command_line;
    return Bytes(text.begin(), text.end());
  }());
  const std::string out_path = scratch.Path("stdout");
  const std::string trace_path = scratch.Path("stderr");
  if (options.message_boxes) TraceOnlyMessageBoxes();
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    const int err = options.message_boxes ? open(trace_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                          : open("/dev/null", O_WRONLY);
    dup2(err, 2);
    setenv("LANG", options.lang.c_str(), 1);
    setenv("LC_ALL", options.lang.c_str(), 1);
    setenv("WINEDEBUG", options.message_boxes ? "-all,+relay" : "-all", 1);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<std::string> args;
    if (!options.scanner.empty()) {
      args.push_back(SiblingOfLauncher("palsort_scanner.exe"));
      args.insert(args.end(), options.scanner.begin(), options.scanner.end());
      args.insert(args.end(), {WinePath(options.scan_folder), "--"});
    }
    args.push_back(PALSORT_WIN32_LAUNCHER);
    for (const std::string& path : options.held) {
      args.push_back(options.held_shared ? "--hold-shared" : "--hold");
      args.push_back(WinePath(path));
    }
    args.insert(args.end(), {WinePath(PALSORT_WIN32_EXE), WinePath(line_file), WinePath(folder)});
    _exit(Wine(args));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  if (options.message_boxes) {
    const Bytes trace = ReadFileBytes(trace_path);
    *options.message_boxes = TracedMessageBoxes(std::string(trace.begin(), trace.end()));
  }
  const Bytes out = ReadFileBytes(out_path);
  std::istringstream text(std::string(out.begin(), out.end()));
  long long exit_code = -1;
  if (!(text >> exit_code)) return -1;
  if (options.scanned) {
    std::string held, ran;
    text >> held >> options.scanned->held >> ran >> options.scanned->ran_ms;
    if (held != "held" || ran != "ran") return -1;
  }
  return exit_code;
}

// What Windows programs see of a file (tests/wine/file_state.cc).
struct WindowsFileState {
  unsigned long attributes = 0;
  unsigned long long created = 0;  // 100 ns units
  unsigned long long written = 0;
  unsigned long links = 0;
  unsigned long listed = 0;  // the attributes its folder's listing shows for the name itself
  bool operator==(const WindowsFileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WindowsFileState& state) {
  return out << std::hex << state.attributes << std::dec << " created " << state.created << " written "
             << state.written << " links " << state.links << " listed " << std::hex << state.listed << std::dec;
}

// The lines palsort_file_state.exe (built beside the launcher) prints with
// options for the files at paths, one for each; fails the test for a file
// it cannot see.
std::vector<std::string> FileStateLines(const std::vector<std::string>& options, const std::vector<std::string>& paths) {
  TempFolder scratch;
  const std::string out_path = scratch.Path("stdout");
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    std::vector<std::string> args{SiblingOfLauncher("palsort_file_state.exe")};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& path : paths) args.push_back(WinePath(path));
    _exit(Wine(args));
  }
  int status = 0;
  EXPECT_TRUE(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "palsort_file_state.exe did not run";
  const Bytes out = ReadFileBytes(out_path);
  std::istringstream text(std::string(out.begin(), out.end()));
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& path : paths) {
    std::getline(text, line);
    EXPECT_NE(line.rfind("error", 0), 0u) << path << ": " << line;
    lines.push_back(line);
  }
  return lines;
}

// The state of each file at paths, as palsort_file_state.exe reports it.
std::vector<WindowsFileState> WindowsView(const std::vector<std::string>& paths) {
  std::vector<WindowsFileState> states;
  for (const std::string& line : FileStateLines({}, paths)) {
    WindowsFileState state;
    std::istringstream fields(line);
    fields >> std::hex >> state.attributes >> std::dec >> state.created >> state.written >> state.links >> std::hex >>
        state.listed >> std::dec;
    EXPECT_FALSE(fields.fail()) << line;
    states.push_back(state);
  }
  return states;
}

// The size, volume serial number and file index of the file at path, as
// Windows programs see them and an undo copy's name records them:
// "SIZE-VOLUME-FILE".
std::string WindowsIdentity(const std::string& path) {
  const std::vector<std::string> lines = FileStateLines({"--identity"}, {path});
  std::istringstream fields(lines.empty() ? "" : lines[0]);
  std::string size, volume, index;
  fields >> size >> volume >> index;
  EXPECT_FALSE(fields.fail()) << path;
  return size + "-" + volume + "-" + index;
}

class PalsortWineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PALSORT_WIN32_EXE).empty()) GTEST_SKIP() << "palsort.exe was not built (needs mingw-w64 and Wine)";
    Reset();
  }

  // Starts again with an empty folder.
  void Reset() {
    folder_ = std::make_unique<TempFolder>();
    originals_.clear();
  }

  // Writes a random 8-bit bitmap to name in folder_ and remembers it.
  void Add(const std::string& name, unsigned seed) {
    std::mt19937 rng(seed);
    originals_.emplace_back(name, MakeFixedBitmap(RandomFixture(rng, 11, 3)));
    folder_->Write(name, originals_.back().second);
  }

  // Checks every file added: those in changed hold the exchange sort's
  // result, all others their original bytes.
  void ExpectChanged(const std::vector<std::string>& changed) {
    for (const auto& [name, original] : originals_) {
      const bool is_changed = std::find(changed.begin(), changed.end(), name) != changed.end();
      EXPECT_EQ(ReadFileBytes(folder_->Path(name)), is_changed ? ExchangeSorted(original) : original) << name;
    }
  }

  // SharedSetProblem for the files added under the names given, which all
  // hold the fixture's palette.
  std::string SetProblem(const std::vector<std::string>& names, const std::vector<int>& kept = {}) {
    std::vector<Bytes> before, after;
    for (const auto& [name, original] : originals_) {
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      before.push_back(original);
      after.push_back(ReadFileBytes(folder_->Path(name)));
    }
    return SharedSetProblem(before, after, kept);
  }

  std::unique_ptr<TempFolder> folder_;
  std::vector<std::pair<std::string, Bytes>> originals_;
};

struct SplitCase {
  const char* command_line;
  unsigned long exit_code;
  std::vector<std::string> changed;
};

TEST_F(PalsortWineTest, CommandLineSplitting) {
  const SplitCase cases[] = {
      {"", kFailed, {}},
      {"   ", kFailed, {}},
      {"\"a b.bmp\" c.bmp", 0, {"a b.bmp", "c.bmp"}},
      {"\"a b.bmp\"xc.bmp", 0, {"a b.bmp", "c.bmp"}},
      {"\"a b.bmp", 0, {"a b.bmp"}},
      {"c.bmp  d.bmp", kFailed, {"c.bmp"}},
      {"c.bmp ", 0, {"c.bmp"}},
      {"c.bmp  ", kFailed, {"c.bmp"}},  // the second path is one blank
      {"\"\"", kFailed, {}},
      {"c.bmp missing.bmp d.bmp", kFailed, {"c.bmp"}},
      {"\"c.bmp\"\"d.bmp\"", kFailed, {"c.bmp"}},
      {"sub c.bmp", 0, {"sub/c.bmp"}},
  };
  for (const SplitCase& c : cases) {
    Reset();
    ASSERT_EQ(mkdir(folder_->Path("sub").c_str(), 0755), 0);
    Add("a b.bmp", 1);
    Add("c.bmp", 2);
    Add("d.bmp", 3);
    Add("xc.bmp", 4);
    Add("sub/c.bmp", 5);
    EXPECT_EQ(RunUnderWine(c.command_line, folder_->path()), static_cast<long long>(c.exit_code))
        << "[" << c.command_line << "]";
    SCOPED_TRACE(c.command_line);
    ExpectChanged(c.changed);
  }
}

// Wine without a display closes a message box at once; its call trace shows
// what the box said.
TEST_F(PalsortWineTest, MessagesInJapaneseWhateverTheSystemLanguage) {
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    std::vector<std::string> boxes;
    EXPECT_EQ(RunUnderWine("", "/", {.lang = lang, .message_boxes = &boxes}), kFailed);
    EXPECT_EQ(boxes, std::vector<std::string>{"ファイルやフォルダをＤ＆Ｄしてください||00000000"});
    EXPECT_EQ(RunUnderWine("missing.bmp", folder_->path(), {.lang = lang, .message_boxes = &boxes}),
              kFailed);
    EXPECT_EQ(boxes, std::vector<std::string>{"失敗||00000000"});
  }
}

// A shortcut's target may put /shared and /keep:SLOTS before the dropped
// paths; a drop alone never has them.
TEST_F(PalsortWineTest, SwitchesBeforeTheDroppedPaths) {
  struct SwitchCase {
    const char* command_line;  // {one}, {two}: the folders' Windows paths
    unsigned long exit_code;
    std::vector<std::vector<std::string>> sets;  // each shares one palette afterwards
    std::vector<int> kept = {};
    std::vector<std::string> changed = {};       // sorted each by itself
    std::vector<std::string> box = {};           // the message box shown, if any
  };
  const SwitchCase cases[] = {
      {"/shared {one} {two}", 0, {{"one/a.bmp", "one/b.bmp", "two/c.bmp"}}},
      // A relative path after a folder is taken inside it, and stays so
      // until the set is rewritten after the sweep.
      {"/shared {one} a.bmp {two} c.bmp", 0, {{"one/a.bmp", "one/b.bmp", "two/c.bmp"}}},
      {"/keep:0 {one}", 0, {{"one/a.bmp"}, {"one/b.bmp"}}, {0}},
      // In any case, as Windows users write switches.
      {"/SHARED /Keep:0 {one} {two}", 0, {{"one/a.bmp", "one/b.bmp", "two/c.bmp"}}, {0}},
      {"/shared /keep:0-9,246-255 {one} {two}", 0, {{"one/a.bmp", "one/b.bmp", "two/c.bmp"}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255}},
      {"{one} /shared", kFailed, {}, {}, {"one/a.bmp", "one/b.bmp"}, {"失敗||00000000"}},
      {"/keep:256 {one}", kFailed, {}, {}, {}, {"失敗||00000000"}},
      {"/shared /keep:x {one}", kFailed, {}, {}, {}, {"失敗||00000000"}},
      {"/keep: {one}", kFailed, {}, {}, {}, {"失敗||00000000"}},
      {"/shared", kFailed, {}, {}, {}, {"ファイルやフォルダをＤ＆Ｄしてください||00000000"}},
  };
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    for (const SwitchCase& c : cases) {
      SCOPED_TRACE(std::string(lang) + " [" + c.command_line + "]");
      Reset();
      ASSERT_EQ(mkdir(folder_->Path("one").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(folder_->Path("two").c_str(), 0755), 0);
      Add("one/a.bmp", 1);
      Add("one/b.bmp", 2);
      Add("two/c.bmp", 3);
      std::string line = c.command_line;
      for (const char* which : {"one", "two"}) {
        const std::string slot = std::string("{") + which + "}";
        const std::size_t at = line.find(slot);
        if (at != std::string::npos) line.replace(at, slot.size(), Quoted(WinePath(folder_->Path(which))));
      }
      std::vector<std::string> boxes;
      EXPECT_EQ(RunUnderWine(line, "/", {.lang = lang, .message_boxes = &boxes}), static_cast<long long>(c.exit_code));
      EXPECT_EQ(boxes, c.box);
      std::vector<std::string> in_sets;
      for (const std::vector<std::string>& set : c.sets) {
        EXPECT_EQ(SetProblem(set, c.kept), "") << set[0];
        in_sets.insert(in_sets.end(), set.begin(), set.end());
      }
      for (const auto& [name, original] : originals_) {
        if (std::find(in_sets.begin(), in_sets.end(), name) != in_sets.end()) continue;
        const bool sorted = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
        EXPECT_EQ(ReadFileBytes(folder_->Path(name)), sorted ? ExchangeSorted(original) : original) << name;
      }
    }
  }
}

TEST_F(PalsortWineTest, FolderSweep) {
  ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder_->Path("dir/d.bmp").c_str(), 0755), 0);
  Add("dir/a.bmp", 1);
  Add("dir/B.BMP", 2);
  Add("dir/c.png", 3);
  Add("dir/d.bmp/e.bmp", 4);
  Add("dir/x.bmpx", 5);
  EXPECT_EQ(RunUnderWine(Quoted(WinePath(folder_->Path("dir"))), "/"), 0);
  ExpectChanged({"dir/a.bmp", "dir/B.BMP"});
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder_->Path("dir"))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.BMP", "a.bmp", "c.png", "d.bmp", "x.bmpx"}));
}

TEST_F(PalsortWineTest, FilesItCannotHandleAreUntouched) {
  Bytes rgb24 = MakeFixedBitmap(FixtureShape{4, 2, Bytes(8, 1), 0, {}});
  WriteU16(&rgb24, 28, 24);
  folder_->Write("rgb24.bmp", rgb24);
  Add("readonly.bmp", 1);
  ASSERT_EQ(chmod(folder_->Path("readonly.bmp").c_str(), 0444), 0);
  Add(".hidden.bmp", 2);  // Wine shows names that begin with a dot as hidden files
  // 4-bit files, rows and RLE4, whose palettes are out of order: the Linux
  // program sorts them, a drop has always passed over them.
  const FixtureShape four{.width = 5, .height = 2, .pixels = {1, 1, 2, 2, 2, 2, 2, 2, 1, 1}};
  const Bytes rows4 = MakeBitmap(four, {.header_size = 40, .entries = 16, .bits = 4});
  const Bytes rle4 = MakeBitmap(four, {.header_size = 40, .entries = 16, .compression = 2,
                                       .rle = EncodeRle4(four), .bits = 4});
  folder_->Write("four.bmp", rows4);
  folder_->Write("rle4.bmp", rle4);
  const long long times[] = {SetOldModificationTime(folder_->Path("rgb24.bmp")),
                             SetOldModificationTime(folder_->Path("readonly.bmp")),
                             SetOldModificationTime(folder_->Path("four.bmp")),
                             SetOldModificationTime(folder_->Path("rle4.bmp"))};
  EXPECT_EQ(RunUnderWine("rgb24.bmp readonly.bmp .hidden.bmp four.bmp rle4.bmp", folder_->path()), 0);
  EXPECT_EQ(ReadFileBytes(folder_->Path("rgb24.bmp")), rgb24);
  EXPECT_EQ(ReadFileBytes(folder_->Path("four.bmp")), rows4);
  EXPECT_EQ(ReadFileBytes(folder_->Path("rle4.bmp")), rle4);
  ExpectChanged({});
  EXPECT_EQ(ModificationTime(folder_->Path("rgb24.bmp")), times[0]);
  EXPECT_EQ(ModificationTime(folder_->Path("readonly.bmp")), times[1]);
  EXPECT_EQ(ModificationTime(folder_->Path("four.bmp")), times[2]);
  EXPECT_EQ(ModificationTime(folder_->Path("rle4.bmp")), times[3]);
  EXPECT_EQ(folder_->Names().size(), 5u);
}

// A dropped file is sorted whatever its name; one in order already is not
// written at all.
TEST_F(PalsortWineTest, AnyDroppedFileIsSortedAndOneInOrderIsNotWritten) {
  Add("picture.dat", 1);
  std::mt19937 rng(2);
  const Bytes ordered = ExchangeSorted(MakeFixedBitmap(RandomFixture(rng, 9, 4)));
  folder_->Write("ordered.bmp", ordered);
  const long long old_time = SetOldModificationTime(folder_->Path("ordered.bmp"));
  EXPECT_EQ(RunUnderWine("picture.dat ordered.bmp", folder_->path()), 0);
  ExpectChanged({"picture.dat"});
  EXPECT_EQ(ReadFileBytes(folder_->Path("ordered.bmp")), ordered);
  EXPECT_EQ(ModificationTime(folder_->Path("ordered.bmp")), old_time);
}

// Through a temporary file, and in place with an undo copy for a file with
// a second name: neither may stay behind.
TEST_F(PalsortWineTest, FailedWriteKeepsTheOriginal) {
  std::mt19937 rng(9);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 300, 50));
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links" : "one link");
    Reset();
    folder_->Write("big.bmp", original);
    std::vector<std::string> names{"big.bmp"};
    if (linked) {
      ASSERT_EQ(link(folder_->Path("big.bmp").c_str(), folder_->Path("big-link.bmp").c_str()), 0);
      names.push_back("big-link.bmp");
    }
    // A running wineserver would not share the limit; the write is made by
    // the program itself, which does.
    EXPECT_EQ(RunUnderWine("big.bmp", folder_->path(), {.file_size_limit = 8192}), 0);
    EXPECT_EQ(ReadFileBytes(folder_->Path("big.bmp")), original);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_->Names(), names);
  }
}

// A file with a second name is written in place: a replacement would leave
// the other name with the old bytes. Whichever name it is reached by.
TEST_F(PalsortWineTest, HardLinkedFileIsWrittenInPlace) {
  for (const char* command_line : {"dir\\a.bmp", "b.bmp", "dir"}) {
    SCOPED_TRACE(command_line);
    Reset();
    ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
    Add("dir/a.bmp", 1);
    ASSERT_EQ(link(folder_->Path("dir/a.bmp").c_str(), folder_->Path("b.bmp").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(folder_->Path("dir/a.bmp").c_str(), &before), 0);
    EXPECT_EQ(RunUnderWine(command_line, folder_->path()), 0);
    ExpectChanged({"dir/a.bmp"});
    EXPECT_EQ(ReadFileBytes(folder_->Path("b.bmp")), ExchangeSorted(originals_[0].second));
    for (const char* name : {"dir/a.bmp", "b.bmp"}) {
      struct stat after;
      ASSERT_EQ(stat(folder_->Path(name).c_str(), &after), 0) << name;
      EXPECT_EQ(after.st_ino, before.st_ino) << name;
      EXPECT_EQ(after.st_nlink, 2u) << name;
    }
    EXPECT_EQ(folder_->Names(), (std::vector<std::string>{"b.bmp", "dir"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_->Path("dir")),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// What a run of palsort.exe stopped short (killed, or a power loss) left
// beside a dropped file or in a dropped folder: a file half written in
// place, beside its undo copy, is put back and then sorted; with a copy of
// another size than its name records, both are left as they are. A
// temporary file whose maker is gone is removed; one another program holds
// open is not, nor an original moved aside (".old"), which is the user's.
TEST_F(PalsortWineTest, WhatAStoppedRunLeftIsMended) {
  const std::string gone = "4194300";  // an ID that no process of Wine's has
  std::mt19937 rng(17);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 13, 5));
  Bytes torn = ExchangeSorted(original);
  std::copy(original.begin() + 1100, original.end(), torn.begin() + 1100);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "undo copy as it was made" : "undo copy of another size");
    Reset();
    const std::string path = folder_->Write("a.bmp", torn);
    const std::string copy = "palsort-undo-" + gone + "-7-" + WindowsIdentity(path) + "-a.bmp";
    folder_->Write(copy, whole ? original : Bytes(original.begin(), original.end() - 1));
    EXPECT_EQ(RunUnderWine("a.bmp", folder_->path()), 0);
    EXPECT_EQ(ReadFileBytes(path), whole ? ExchangeSorted(original) : torn);
    const std::vector<std::string> left = whole ? std::vector<std::string>{"a.bmp"} : std::vector<std::string>{"a.bmp", copy};
    EXPECT_EQ(folder_->Names(), left);
  }
  Reset();
  Add("a.bmp", 3);
  for (const char* name : {"-3.tmp", "-4.old", "-5.tmp"}) folder_->Write("palsort-" + gone + name, original);
  const WineRun options{.held = {folder_->Path("palsort-" + gone + "-5.tmp")}};
  EXPECT_EQ(RunUnderWine(Quoted(WinePath(folder_->path())), "/", options), 0);
  ExpectChanged({"a.bmp"});
  EXPECT_EQ(folder_->Names(), (std::vector<std::string>{"a.bmp", "palsort-" + gone + "-4.old", "palsort-" + gone + "-5.tmp"}));
}

// A file larger than what is read whole is read in pieces, and the 32-bit
// program sorts it to the bytes the whole file sorted in memory gives, by
// replacement and in place.
TEST_F(PalsortWineTest, LargeFileIsSortedInPieces) {
  std::mt19937 rng(9);
  FixtureShape fixture{.width = 3001, .height = 3001, .pixels = Bytes(std::size_t{3001} * 3001)};
  std::geometric_distribution<int> skewed(0.04);
  for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(std::min(skewed(rng), 255));
  fixture.padding = 0xa5;
  const Bytes original = MakeFixedBitmap(fixture);
  Bytes sorted = original;
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(sorted.data(), sorted.size(), &layout), Refusal::kNone);
  ASSERT_EQ(SortBitmapInMemory(sorted.data(), layout), 0);
  ASSERT_NE(sorted, original);
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replaced");
    Reset();
    folder_->Write("big.bmp", original);
    if (in_place) {
      ASSERT_EQ(link(folder_->Path("big.bmp").c_str(), folder_->Path("other.bmp").c_str()), 0);
    }
    EXPECT_EQ(RunUnderWine("big.bmp", folder_->path()), 0);
    EXPECT_TRUE(ReadFileBytes(folder_->Path("big.bmp")) == sorted);
    EXPECT_EQ(folder_->Names().size(), in_place ? 2u : 1u);
  }
}

// A file that another program has open for writing, perhaps half written, is
// neither read nor replaced, whether that program shares it or not, dropped
// by itself or in its folder.
TEST_F(PalsortWineTest, FileHeldOpenByAnotherProgramIsUntouched) {
  for (const bool shared : {false, true}) {
    for (const bool in_folder : {false, true}) {
      SCOPED_TRACE(std::string(shared ? "shared" : "not shared") + (in_folder ? ", folder" : ", files"));
      Reset();
      Add("held.bmp", 1);
      Add("free.bmp", 2);
      const long long old_time = SetOldModificationTime(folder_->Path("held.bmp"));
      const std::string command_line = in_folder ? Quoted(WinePath(folder_->path())) : "held.bmp free.bmp";
      const WineRun options{.held = {folder_->Path("held.bmp")}, .held_shared = shared};
      EXPECT_EQ(RunUnderWine(command_line, folder_->path(), options), 0);
      ExpectChanged({"free.bmp"});
      EXPECT_EQ(ModificationTime(folder_->Path("held.bmp")), old_time);
      EXPECT_EQ(folder_->Names(), (std::vector<std::string>{"free.bmp", "held.bmp"}));
    }
  }
}

// Programs that open new and changed files for a moment, shared with
// nobody, as on-access virus scanners, search indexers and sync clients do:
// one that takes each of palsort's own files as it appears, and one that
// crawls the folder, holding every file in turn, originals and new files
// alike. A moment's hold costs time, not a file: every file is sorted,
// nothing is left behind, and the run ends as usual. Under a Japanese and a
// Western system language.
struct ScannerCase {
  const char* what;
  std::vector<std::string> options;  // palsort_scanner.exe's
  bool catches;  // the scanner must get hold of some file: palsort holds its
                 // own temporary files itself, so that one which takes only
                 // those may get none
};

TEST_F(PalsortWineTest, ProgramsThatHoldFilesForAMomentCostNoFile) {
  const ScannerCase cases[] = {
      {"palsort's own files as they appear", {"--prefix", "palsort-", "--hold", "100"}, false},
      {"every file in turn", {"--existing", "--at-once", "8", "--hold", "100"}, true},
  };
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    for (const ScannerCase& c : cases) {
      SCOPED_TRACE(std::string(lang) + ", " + c.what);
      Reset();
      ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
      std::vector<std::string> names;
      for (unsigned i = 0; i < 300; ++i) {
        names.push_back(std::string("f").append(std::to_string(1000 + i)).append(".bmp"));
        Add("dir/" + names.back(), i);
      }
      Scan scan;
      const WineRun options{.lang = lang, .scanner = c.options, .scan_folder = folder_->Path("dir"), .scanned = &scan};
      EXPECT_EQ(RunUnderWine("dir", folder_->path(), options), 0);
      if (c.catches) {
        EXPECT_GT(scan.held, 0) << "the scanner caught no file";
      }
      std::vector<std::string> changed;
      for (const std::string& name : names) changed.push_back("dir/" + name);
      ExpectChanged(changed);
      std::vector<std::string> left;
      for (auto& e : std::filesystem::directory_iterator(folder_->Path("dir"))) left.push_back(e.path().filename());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, names);
    }
  }
}

// A file that another program keeps open for longer than palsort waits for
// it (an editor) is left alone and whole, the other files are sorted and
// nothing is left behind; and the run does not wait for that program to let
// go.
TEST_F(PalsortWineTest, FileHeldForSecondsIsLeftAloneWithoutWaitingItOut) {
  constexpr long long kHoldMs = 8000;
  ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
  std::vector<std::string> names, changed;
  for (unsigned i = 0; i < 20; ++i) {
    names.push_back(std::string("f").append(std::to_string(10 + i)).append(".bmp"));
    Add("dir/" + names.back(), i);
    if (i != 7) changed.push_back("dir/" + names.back());
  }
  const long long old_time = SetOldModificationTime(folder_->Path("dir/f17.bmp"));
  Scan scan;
  const WineRun options{.scanner = {"--existing", "--prefix", "f17.bmp", "--hold", std::to_string(kHoldMs)},
                        .scan_folder = folder_->Path("dir"),
                        .scanned = &scan};
  EXPECT_EQ(RunUnderWine("dir", folder_->path(), options), 0);
  EXPECT_EQ(scan.held, 1);
  EXPECT_LT(scan.ran_ms, kHoldMs) << "palsort waited until the file was let go";
  ExpectChanged(changed);
  EXPECT_EQ(ModificationTime(folder_->Path("dir/f17.bmp")), old_time);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder_->Path("dir"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, names);
}

// A program that opens each of palsort's own files again and again, shared
// with nobody, and holds it each time for longer than palsort waits for
// another program (a scanner that looks at new files over and over):
// palsort holds each temporary file itself, shared for deletion only, from
// its creation until it takes the original's place or is removed, so that
// such a program cannot get in between. Every file is sorted and nothing is
// left behind.
TEST_F(PalsortWineTest, OwnFilesHeldAgainAndAgainAreNotLeftBehind) {
  ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
  std::vector<std::string> names, changed;
  for (unsigned i = 0; i < 200; ++i) {
    names.push_back(std::string("f").append(std::to_string(1000 + i)).append(".bmp"));
    Add("dir/" + names.back(), i);
    changed.push_back("dir/" + names.back());
  }
  Scan scan;
  const WineRun options{.scanner = {"--prefix", "palsort-", "--again", "--hold", "3000"},
                        .scan_folder = folder_->Path("dir"),
                        .scanned = &scan};
  EXPECT_EQ(RunUnderWine("dir", folder_->path(), options), 0);
  ExpectChanged(changed);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder_->Path("dir"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, names);
  std::printf("the scanner held %lld files; the run took %lld ms\n", scan.held, scan.ran_ms);
}

// The same program, told besides of each file renamed in the folder the
// moment it is (as scanners that watch a folder are), takes palsort's own
// new file in the moment between palsort letting go of it and the
// replacement of the original (a few files of the run). When it lets go,
// and looks at the folder again to take it once more, palsort must have it
// back first: each moment lost costs a hold, until palsort's patience runs
// out with the file in the other program's hands. A program that takes the
// file again faster than palsort can may still win a moment now and then,
// and that file is then left as it was: every file is sorted or as it was,
// and nothing is left behind.
TEST_F(PalsortWineTest, OwnFileTakenTheMomentItIsLetGoIsTakenBackFirst) {
  ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
  std::vector<std::string> names;
  for (unsigned i = 0; i < 40; ++i) {
    names.push_back(std::string("f").append(std::to_string(100 + i)).append(".bmp"));
    Add("dir/" + names.back(), i);
  }
  Scan scan;
  const WineRun options{.scanner = {"--prefix", "palsort-", "--again", "--watch", "3", "--hold", "3000"},
                        .scan_folder = folder_->Path("dir"),
                        .scanned = &scan};
  EXPECT_EQ(RunUnderWine("dir", folder_->path(), options), 0);
  EXPECT_GE(scan.held, 3) << "the scanner did not get to palsort's new files";
  std::size_t sorted = 0;
  for (const auto& [name, original] : originals_) {
    const Bytes now = ReadFileBytes(folder_->Path(name));
    sorted += now == ExchangeSorted(original);
    EXPECT_TRUE(now == original || now == ExchangeSorted(original)) << name << ": neither as it was nor sorted";
  }
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder_->Path("dir"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, names);
  std::printf("the scanner held %lld files; %zu of %zu sorted; the run took %lld ms\n", scan.held, sorted,
              originals_.size(), scan.ran_ms);
}

// A dropped file far larger than the room left on its disk once written out
// (a 1 GiB sparse bitmap on a small file system): left alone before a byte
// of it is copied, so that the room the file system keeps back for root,
// whom Wine runs as here, is never touched, and nothing is left beside it.
// Once replaced by a new file, once written in place (a second link).
TEST_F(PalsortWineTest, FileLargerThanTheRoomLeftIsLeftAlone) {
  for (const bool second_link : {false, true}) {
    SmallFileSystem fs(64);
    if (!fs.skip().empty()) GTEST_SKIP() << fs.skip();
    SCOPED_TRACE(second_link ? "written in place" : "replaced");
    const std::string big = fs.Path("big.bmp");
    ASSERT_GT(WriteSparseBitmap(big, 32768, 32768), 0);
    if (second_link) {
      ASSERT_EQ(link(big.c_str(), fs.Path("big-too.bmp").c_str()), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(big.c_str(), &before), 0);
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> least{fs.Available()};
    std::thread watch([&] {
      while (!done) least = std::min(least.load(), fs.Available());
    });
    const long long exit_code = RunUnderWine(Quoted(WinePath(big)), folder_->path());
    done = true;
    watch.join();
    EXPECT_EQ(exit_code, 0);
    EXPECT_GT(least.load(), 0u) << "the run took the room kept back for root";
    struct stat after;
    ASSERT_EQ(stat(big.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(fs.Path(""))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"big.bmp", "lost+found"};
    if (second_link) expected.insert(expected.begin(), "big-too.bmp");
    EXPECT_EQ(left, expected);
  }
}

// A symbolic link met in a dropped folder is left alone, whatever it leads
// to, where Wine shows it to Windows programs as a reparse point.
TEST_F(PalsortWineTest, LinkInADroppedFolderIsLeftAlone) {
  constexpr unsigned long kReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
  ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
  Add("target.bmp", 1);
  Add("dir/plain.bmp", 2);
  ASSERT_EQ(symlink(folder_->Path("target.bmp").c_str(), folder_->Path("dir/link.bmp").c_str()), 0);
  if (!(WindowsView({folder_->Path("dir/link.bmp")})[0].listed & kReparsePoint)) {
    GTEST_SKIP() << "this Wine lists a symbolic link to a file as a plain file, not as a reparse point";
  }
  EXPECT_EQ(RunUnderWine("dir", folder_->path()), 0);
  ExpectChanged({"dir/plain.bmp"});
  struct stat link_state;
  ASSERT_EQ(lstat(folder_->Path("dir/link.bmp").c_str(), &link_state), 0);
  EXPECT_TRUE(S_ISLNK(link_state.st_mode));
}

// Wine keeps the read-only attribute in the Unix mode, hidden and system in
// the extended attribute user.DOSATTRIB ("0x6"), reports every file as
// archived and keeps no other attribute. It reports the last write time as
// the creation time and ignores setting it, so only a file left alone can
// show that it kept its creation time.
struct AttributeCase {
  const char* name;
  const char* dos_attributes;  // user.DOSATTRIB, none when null
  bool linked;                 // a second name, so that it is written in place
  bool rewritten;
};

TEST_F(PalsortWineTest, AttributesAreKept) {
  const AttributeCase cases[] = {
      {"plain.bmp", nullptr, false, true},
      {"archive.bmp", "0x20", false, true},  // as Samba records the archive bit
      {"linked.bmp", "0x20", true, true},
      {"hidden.bmp", "0x2", false, false},
      {"system.bmp", "0x4", false, false},
      {"hidden-system.bmp", "0x6", true, false},
  };
  std::vector<std::string> paths, changed, names;
  std::string command_line;
  for (const AttributeCase& c : cases) {
    Add(c.name, static_cast<unsigned>(paths.size()));
    paths.push_back(folder_->Path(c.name));
    names.push_back(c.name);
    if (c.dos_attributes) {
      ASSERT_EQ(setxattr(paths.back().c_str(), "user.DOSATTRIB", c.dos_attributes, std::strlen(c.dos_attributes), 0), 0)
          << c.name;
    }
    if (c.linked) {
      names.push_back(std::string("link-") + c.name);
      ASSERT_EQ(link(paths.back().c_str(), folder_->Path(names.back()).c_str()), 0);
    }
    if (c.rewritten) changed.push_back(c.name);
    command_line += std::string(c.name) + " ";
  }
  const std::vector<WindowsFileState> before = WindowsView(paths);
  EXPECT_EQ(RunUnderWine(command_line, folder_->path()), 0);
  ExpectChanged(changed);
  const std::vector<WindowsFileState> after = WindowsView(paths);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const AttributeCase& c = cases[i];
    EXPECT_EQ(after[i].attributes, before[i].attributes) << c.name;
    EXPECT_EQ(after[i].links, c.linked ? 2u : 1u) << c.name;
    if (c.rewritten) continue;
    EXPECT_EQ(after[i], before[i]) << c.name;
    if (c.dos_attributes) {
      char value[16] = {};
      EXPECT_EQ(getxattr(paths[i].c_str(), "user.DOSATTRIB", value, sizeof value - 1),
                static_cast<ssize_t>(std::strlen(c.dos_attributes)))
          << c.name;
      EXPECT_STREQ(value, c.dos_attributes) << c.name;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder_->Names(), names);
}

// Names outside any one ANSI code page, in a dropped folder and on the
// command line, under a Japanese and a Western system language.
TEST_F(PalsortWineTest, AnyFileName) {
  const std::vector<std::string> names = {"한글.bmp", "Кириллица.bmp", "emoji 🎨.bmp", "日本語.bmp"};
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    Reset();
    ASSERT_EQ(mkdir(folder_->Path("dir").c_str(), 0755), 0);
    std::vector<std::string> in_dir, direct;
    std::string command_line;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Add("dir/" + names[i], static_cast<unsigned>(i));
      in_dir.push_back("dir/" + names[i]);
      Add(names[i], static_cast<unsigned>(10 + i));
      direct.push_back(names[i]);
      command_line += "\"" + names[i] + "\" ";
    }
    EXPECT_EQ(RunUnderWine("dir", folder_->path(), {.lang = lang}), 0);
    ExpectChanged(in_dir);
    EXPECT_EQ(RunUnderWine(command_line, folder_->path(), {.lang = lang}), 0);
    in_dir.insert(in_dir.end(), direct.begin(), direct.end());
    ExpectChanged(in_dir);
  }
}

TEST_F(PalsortWineTest, PathsLongerThan260Characters) {
  std::string deep = "dir";
  while (deep.size() < 320) deep += "/folder-with-a-long-name-" + std::to_string(deep.size());
  ASSERT_TRUE(std::filesystem::create_directories(folder_->Path(deep)));
  Add(deep + "/in-folder.bmp", 1);
  Add(deep + "/direct.bmp", 2);
  EXPECT_EQ(RunUnderWine(Quoted(WinePath(folder_->Path(deep + "/direct.bmp"))), "/"), 0);
  EXPECT_EQ(RunUnderWine(Quoted(WinePath(folder_->Path(deep))), "/"), 0);
  ExpectChanged({deep + "/in-folder.bmp", deep + "/direct.bmp"});
}

TEST_F(PalsortWineTest, BmpSuite) {
  if (!HaveBmpSuite()) GTEST_SKIP() << "no BMP suite at " << PALSORT_BMPSUITE_DIR;
  const NamedFiles files = CopyBmpSuite(*folder_);
  EXPECT_EQ(RunUnderWine(Quoted(WinePath(folder_->path())), "/"), 0);
  ExpectBmpSuiteResult(*folder_, files, false);
}

}  // namespace

namespace {

// What palsort.exe needs from the system: only its own DLLs, and the wide
// forms of every file and message call.
TEST(PalsortExeImportsTest, OnlySystemDllsAndWideCalls) {
  if (std::string(PALSORT_WIN32_EXE).empty() || std::string(PALSORT_OBJDUMP).empty()) {
    GTEST_SKIP() << "palsort.exe was not built (needs mingw-w64 and Wine)";
  }
  TempFolder scratch;
  const std::string listing = scratch.Path("imports");
  const std::string command =
      std::string("'") + PALSORT_OBJDUMP + "' -p '" + PALSORT_WIN32_EXE + "' > '" + listing + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes bytes = ReadFileBytes(listing);
  const std::string text(bytes.begin(), bytes.end());

  std::vector<std::string> dlls;
  static const std::regex dll_name(R"(DLL Name: (\S+))");
  for (std::sregex_iterator it(text.begin(), text.end(), dll_name), end; it != end; ++it) {
    dlls.push_back((*it)[1]);
  }
  std::sort(dlls.begin(), dlls.end());
  EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}));

  auto imports = [&](const std::string& name) {
    return std::regex_search(text, std::regex("\\s" + name + "\\n"));
  };
  for (const char* wide : {"MessageBoxW", "CreateFileW", "GetFileAttributesW", "SetCurrentDirectoryW",
                           "FindFirstFileW", "FindNextFileW", "FindClose", "ReplaceFileW", "GetCommandLineW",
                           "GetFullPathNameW", "GetFinalPathNameByHandleW", "DeleteFileW", "MoveFileExW",
                           "GetTempPathW", "FormatMessageW"}) {
    EXPECT_TRUE(imports(wide)) << wide;
  }
  for (const char* ansi : {"MessageBoxA", "CreateFileA", "GetFileAttributesA", "SetCurrentDirectoryA",
                           "FindFirstFileA", "FindNextFileA", "ReplaceFileA", "MoveFileExA", "DeleteFileA",
                           "GetFullPathNameA", "GetCommandLineA", "lstrcpyA", "GetFinalPathNameByHandleA",
                           "GetTempPathA", "FormatMessageA", "SetFileAttributesA"}) {
    EXPECT_FALSE(imports(ansi)) << ansi;
  }
}

}  // namespace
