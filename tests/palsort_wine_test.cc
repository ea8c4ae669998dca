// The Windows program, run under Wine with exact command-line texts, as
// Explorer starts it when files are dropped onto its icon.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/bmp_suite.h"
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

struct WineRun {
  std::string lang = "ja_JP.UTF-8";
  long file_size_limit = -1;  // RLIMIT_FSIZE, none when negative
  // When set, receives each message box the program showed, as Wine's call
  // trace records it: text, caption and flags, one line each.
  std::vector<std::string>* message_boxes = nullptr;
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
    _exit(Wine({PALSORT_WIN32_LAUNCHER, WinePath(PALSORT_WIN32_EXE), WinePath(line_file), WinePath(folder)}));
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
  const std::string text(out.begin(), out.end());
  return text.empty() ? -1 : std::stoll(text);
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
  Bytes rgb24 = MakeFixedBitmap(FixtureSpec{4, 2, Bytes(8, 1), 0, {}});
  WriteU16(&rgb24, 28, 24);
  folder_->Write("rgb24.bmp", rgb24);
  Add("readonly.bmp", 1);
  ASSERT_EQ(chmod(folder_->Path("readonly.bmp").c_str(), 0444), 0);
  Add(".hidden.bmp", 2);  // Wine shows names that begin with a dot as hidden files
  const long long times[] = {SetOldModificationTime(folder_->Path("rgb24.bmp")),
                             SetOldModificationTime(folder_->Path("readonly.bmp"))};
  EXPECT_EQ(RunUnderWine("rgb24.bmp readonly.bmp .hidden.bmp", folder_->path()), 0);
  EXPECT_EQ(ReadFileBytes(folder_->Path("rgb24.bmp")), rgb24);
  ExpectChanged({});
  EXPECT_EQ(ModificationTime(folder_->Path("rgb24.bmp")), times[0]);
  EXPECT_EQ(ModificationTime(folder_->Path("readonly.bmp")), times[1]);
  EXPECT_EQ(folder_->Names().size(), 3u);
}

TEST_F(PalsortWineTest, AnyDroppedFileIsRewrittenEvenWhenInOrder) {
  Add("picture.dat", 1);
  std::mt19937 rng(2);
  const Bytes ordered = ExchangeSorted(MakeFixedBitmap(RandomFixture(rng, 9, 4)));
  folder_->Write("ordered.bmp", ordered);
  const long long old_time = SetOldModificationTime(folder_->Path("ordered.bmp"));
  EXPECT_EQ(RunUnderWine("picture.dat ordered.bmp", folder_->path()), 0);
  ExpectChanged({"picture.dat"});
  EXPECT_EQ(ReadFileBytes(folder_->Path("ordered.bmp")), ordered);
  EXPECT_NE(ModificationTime(folder_->Path("ordered.bmp")), old_time);
}

TEST_F(PalsortWineTest, FailedWriteKeepsTheOriginal) {
  std::mt19937 rng(9);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 300, 50));
  folder_->Write("big.bmp", original);
  // A running wineserver would not share the limit; the write is made by
  // the program itself, which does.
  EXPECT_EQ(RunUnderWine("big.bmp", folder_->path(), {.file_size_limit = 8192}), 0);
  EXPECT_EQ(ReadFileBytes(folder_->Path("big.bmp")), original);
  EXPECT_EQ(folder_->Names(), std::vector<std::string>{"big.bmp"});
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
  ExpectBmpSuiteResult(*folder_, files);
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
                           "FindFirstFileW", "FindNextFileW", "FindClose", "ReplaceFileW", "GetCommandLineW"}) {
    EXPECT_TRUE(imports(wide)) << wide;
  }
  for (const char* ansi : {"MessageBoxA", "CreateFileA", "GetFileAttributesA", "SetCurrentDirectoryA",
                           "FindFirstFileA", "FindNextFileA", "ReplaceFileA", "MoveFileExA", "DeleteFileA",
                           "GetFullPathNameA", "GetCommandLineA", "lstrcpyA"}) {
    EXPECT_FALSE(imports(ansi)) << ansi;
  }
}

}  // namespace
