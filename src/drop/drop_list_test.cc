#include "drop/drop_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* text;
  std::vector<std::string> paths;
};

std::vector<std::string> Split(const std::string& text) {
  std::string copy = text;
  std::vector<std::string> paths;
  for (char* path : SplitDropList(&copy)) {
    EXPECT_GE(path, copy.data());
    EXPECT_LE(path, copy.data() + copy.size());
    paths.emplace_back(path);
  }
  return paths;
}

TEST(SplitDropListTest, Cases) {
  const SplitCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      // The byte after a closing quote is consumed whatever it is.
      {"\"a\"bc", {"a", "c"}},
      {"\"never closed", {"never closed"}},
      {"\"never closed ", {"never closed "}},
      {"a  b", {"a", " b"}},
      {"a ", {"a"}},
      {"a  ", {"a", " "}},
      {"\"\"", {""}},
      {"\"", {""}},
      {"\"a\"\"b\"", {"a", "b\""}},
      {"a\"b c", {"a\"b", "c"}},
      {"a\tb c", {"a\tb", "c"}},
      {"\"C:\\My Pictures\\x.bmp\" C:\\y.bmp", {"C:\\My Pictures\\x.bmp", "C:\\y.bmp"}},
      {" a", {" a"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Split(c.text), c.paths) << "text: [" << c.text << "]";
  }
}

TEST(SplitDropListTest, StopsAtFirstTerminator) {
  std::string text("a b", 3);
  text += std::string("\0c d", 4);
  EXPECT_EQ(Split(text), (std::vector<std::string>{"a", "b"}));
}

TEST(SplitDropListTest, WideTextSplitsTheSame) {
  std::wstring text = L"\"\uD55C \uAE00\" \u00E9\"x\" \"y\"z";
  std::vector<std::wstring> paths;
  for (wchar_t* path : SplitDropList(&text)) paths.emplace_back(path);
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"\uD55C \uAE00", L"\u00E9\"x\"", L"y"}));
}

TEST(SplitDropListTest, ManyLongPaths) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("\\\\server\\share\\folder with blanks " + std::string(300, 'x') + std::to_string(i));
    text += "\"" + expected.back() + "\" ";
  }
  EXPECT_EQ(Split(text), expected);
}

struct SkipCase {
  const char* line;
  const char* rest;
};

TEST(SkipProgramNameTest, Cases) {
  const SkipCase cases[] = {
      {"palsort.exe a b", "a b"},
      {"  \tpalsort.exe \t a ", "a "},
      {"\"C:\\Program Files\\palsort.exe\" \"a b\"", "\"a b\""},
      {"\"C:\\Program Files\\palsort.exe\"x", "x"},
      {"\"unclosed name", ""},
      {"\"name\twith tab\" rest", "with tab\" rest"},
      {"palsort.exe", ""},
      {"palsort.exe   ", ""},
      {"", ""},
  };
  for (const SkipCase& c : cases) {
    EXPECT_STREQ(SkipProgramName(c.line), c.rest) << "line: [" << c.line << "]";
  }
}

}  // namespace

namespace {

struct SwitchCase {
  const char* text;
  int taken;
  bool shared;
  std::size_t kept;  // how many slots are kept
};

TEST(TakeDropSwitchesTest, OnlyLeadingSwitchesAreTaken) {
  const SwitchCase cases[] = {
      {"C:\\a.bmp", 0, false, 0},
      {"\\\\server\\share\\a.bmp /shared", 0, false, 0},
      {"/shared C:\\a.bmp", 1, true, 0},
      {"/keep:0 C:\\a.bmp", 1, false, 1},
      // In any case, as Windows users write switches.
      {"/SHARED /Keep:0 C:\\a.bmp", 2, true, 1},
      {"/Shared /KEEP:0-1 C:\\a.bmp", 2, true, 2},
      {"/shared /keep:0-9,246-255 /keep:100 C:\\a.bmp", 3, true, 21},
      {"/keep:0 C:\\a.bmp /shared", 1, false, 1},
      {"/shared", 1, true, 0},
      {"/sharedx C:\\a.bmp", 0, false, 0},
      {"/keep C:\\a.bmp", 0, false, 0},
      {"/keep:256 C:\\a.bmp", -1, false, 0},
      {"/keep: C:\\a.bmp", -1, false, 0},
      {"/keep:5-2 C:\\a.bmp", -1, false, 0},
      {"/shared /keep:x C:\\a.bmp", -1, true, 0},
  };
  for (const SwitchCase& c : cases) {
    std::string copy = c.text;
    DropSwitches switches;
    EXPECT_EQ(TakeDropSwitches(SplitDropList(&copy), &switches), c.taken) << c.text;
    EXPECT_EQ(switches.shared, c.shared) << c.text;
    EXPECT_EQ(switches.kept.count(), c.kept) << c.text;
  }
  std::wstring wide = L"/shared /keep:0 \"C:\\\u00E9 x.bmp\"";
  DropSwitches switches;
  EXPECT_EQ(TakeDropSwitches(SplitDropList(&wide), &switches), 2);
  EXPECT_TRUE(switches.shared && switches.kept[0]);
}

}  // namespace
