#include "command_line/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ParseCase {
  std::vector<const char*> args;
  CommandLine expected;  // paths compared by their text
};

CommandLine Sort(std::vector<const char*> paths, Verbosity verbosity = Verbosity::kNormal, bool check = false,
                bool recursive = false) {
  CommandLine line;
  line.paths = std::move(paths);
  line.verbosity = verbosity;
  line.check = check;
  line.recursive = recursive;
  return line;
}

CommandLine Action(CommandAction action) {
  CommandLine line;
  line.action = action;
  return line;
}

CommandLine Wrong(UsageError error, const char* option) {
  CommandLine line;
  line.action = CommandAction::kUsageError;
  line.usage_error = error;
  line.option = option;
  return line;
}

std::vector<std::string> Texts(const std::vector<const char*>& paths) {
  return std::vector<std::string>(paths.begin(), paths.end());
}

std::string Show(const std::vector<const char*>& args) {
  std::string shown;
  for (const char* arg : args) shown += std::string(" [") + arg + "]";
  return shown;
}

TEST(ParseCommandLineTest, Cases) {
  using enum UsageError;
  const ParseCase cases[] = {
      // Paths, and what counts as one.
      {{}, Sort({})},
      {{"art", "sprites"}, Sort({"art", "sprites"})},
      {{"-"}, Sort({"-"})},
      {{"--", "-x.bmp", "--", "-v"}, Sort({"-x.bmp", "--", "-v"})},
      {{"./-x.bmp"}, Sort({"./-x.bmp"})},
      // Each option, short and long, before and after paths.
      {{"-n", "a"}, Sort({"a"}, Verbosity::kNormal, true)},
      {{"a", "--check"}, Sort({"a"}, Verbosity::kNormal, true)},
      {{"-r", "a"}, Sort({"a"}, Verbosity::kNormal, false, true)},
      {{"--recursive", "a"}, Sort({"a"}, Verbosity::kNormal, false, true)},
      {{"a", "-v"}, Sort({"a"}, Verbosity::kVerbose)},
      {{"--verbose"}, Sort({}, Verbosity::kVerbose)},
      {{"-q", "a"}, Sort({"a"}, Verbosity::kQuiet)},
      {{"--quiet", "a"}, Sort({"a"}, Verbosity::kQuiet)},
      // Bundles, and the last of -q and -v deciding.
      {{"-vnr", "a"}, Sort({"a"}, Verbosity::kVerbose, true, true)},
      {{"-vq"}, Sort({}, Verbosity::kQuiet)},
      {{"-q", "--verbose"}, Sort({}, Verbosity::kVerbose)},
      // Long names shortened to a prefix of one name only.
      {{"--verb", "--rec", "--che"}, Sort({}, Verbosity::kVerbose, true, true)},
      {{"--ver"}, Wrong(kAmbiguousOption, "--ver")},
      // Help and version end the parse, even before a wrong option.
      {{"a", "-h", "--bogus"}, Action(CommandAction::kHelp)},
      {{"--help"}, Action(CommandAction::kHelp)},
      {{"-vV"}, Action(CommandAction::kVersion)},
      {{"--version", "-h"}, Action(CommandAction::kVersion)},
      {{"--vers"}, Action(CommandAction::kVersion)},
      // Wrong options: the first one is named, as written.
      {{"-x.bmp"}, Wrong(kUnknownOption, "-x")},
      {{"-vz", "-y"}, Wrong(kUnknownOption, "-z")},
      {{"-v\xc3\xa9t"}, Wrong(kUnknownOption, "-\xc3\xa9t")},
      {{"--bogus", "--help"}, Wrong(kUnknownOption, "--bogus")},
      {{"--verbosely"}, Wrong(kUnknownOption, "--verbosely")},
      {{"--=x"}, Wrong(kUnknownOption, "--")},
      {{"--verbose=yes"}, Wrong(kUnwantedArgument, "--verbose")},
      {{"--verb="}, Wrong(kUnwantedArgument, "--verbose")},
      {{"--bogus=1"}, Wrong(kUnknownOption, "--bogus")},
      {{"--", "-x"}, Sort({"-x"})},
      // Options that take a value, and values that are no slot list.
      {{"-k"}, Wrong(kMissingArgument, "--keep")},
      {{"a", "--keep"}, Wrong(kMissingArgument, "--keep")},
      {{"-k", "256", "a"}, Wrong(kBadSlots, "--keep")},
      {{"--keep=5-2"}, Wrong(kBadSlots, "--keep")},
      {{"--ke="}, Wrong(kBadSlots, "--keep")},
      {{"-vkx"}, Wrong(kBadSlots, "--keep")},
      {{"--shared=1"}, Wrong(kUnwantedArgument, "--shared")},
      {{"--each=1"}, Wrong(kUnwantedArgument, "--each")},
      {{"--s"}, Wrong(kAmbiguousOption, "--s")},
      {{"--sha"}, Sort({})},
      {{"--sho=1"}, Wrong(kUnwantedArgument, "--show")},
      {{"--json=yes"}, Wrong(kUnwantedArgument, "--json")},
      {{"--json", "a", "--show"}, Wrong(kConflicting, "--show")},
      {{"--palette-file"}, Wrong(kMissingArgument, "--palette-file")},
      {{"--color=sometimes"}, Wrong(kBadColor, "--color")},
      {{"--c"}, Wrong(kAmbiguousOption, "--c")},
      // The options with a long name only have no letter.
      {{"-\x01"}, Wrong(kUnknownOption, "-\x01")},
  };
  for (const ParseCase& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    SCOPED_TRACE("args:" + Show(c.args));
    EXPECT_EQ(line.action, c.expected.action);
    EXPECT_EQ(line.usage_error, c.expected.usage_error);
    EXPECT_EQ(line.option, c.expected.option);
    if (c.expected.action == CommandAction::kRun) {
      EXPECT_EQ(Texts(line.paths), Texts(c.expected.paths));
      EXPECT_EQ(line.verbosity, c.expected.verbosity);
      EXPECT_EQ(line.check, c.expected.check);
      EXPECT_EQ(line.recursive, c.expected.recursive);
    }
  }
}

struct ValueCase {
  std::vector<const char*> args;
  bool each;
  std::vector<int> kept;
  std::vector<std::string> paths;
  std::string value = "";  // for a wrong value
};

TEST(ParseCommandLineTest, EachSharedAndKeptSlots) {
  const ValueCase cases[] = {
      {{"a"}, false, {}, {"a"}},
      {{"-e", "a"}, true, {}, {"a"}},
      {{"a", "--each"}, true, {}, {"a"}},
      {{"-s", "a"}, false, {}, {"a"}},
      // The last of --each and --shared decides.
      {{"--each", "--shared", "a"}, false, {}, {"a"}},
      {{"-s", "-e", "a"}, true, {}, {"a"}},
      {{"-k", "0", "a"}, false, {0}, {"a"}},
      {{"-k0", "a"}, false, {0}, {"a"}},
      {{"-evk", "0-2", "a"}, true, {0, 1, 2}, {"a"}},
      {{"--keep=0,255", "a"}, false, {0, 255}, {"a"}},
      {{"--keep", "7", "-k", "9", "a"}, false, {7, 9}, {"a"}},
      // The value is taken whatever it looks like, and only then checked.
      {{"-k", "-v"}, false, {}, {}, "-v"},
      {{"--keep", ""}, false, {}, {}, ""},
      {{"-k", "3,x", "a"}, false, {}, {}, "3,x"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("args:" + Show(c.args));
    const CommandLine line = ParseCommandLine(c.args);
    if (line.action == CommandAction::kUsageError) {
      EXPECT_EQ(line.usage_error, UsageError::kBadSlots);
      EXPECT_EQ(line.value, c.value);
      continue;
    }
    EXPECT_EQ(line.each, c.each);
    std::vector<int> kept;
    for (int slot = 0; slot < 256; ++slot) {
      if (line.kept[slot]) kept.push_back(slot);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(Texts(line.paths), c.paths);
  }
}

TEST(ParseCommandLineTest, JsonShowAndPaletteFiles) {
  const CommandLine line =
      ParseCommandLine({"--js", "a", "--palette-file=p.pal", "--palette-file", "-v.gpl", "--pal=", "b"});
  ASSERT_EQ(line.action, CommandAction::kRun);
  EXPECT_TRUE(line.json);
  EXPECT_TRUE(ParseCommandLine({"--show"}).show);
  EXPECT_EQ(Texts(line.palette_files), (std::vector<std::string>{"p.pal", "-v.gpl", ""}));
  EXPECT_EQ(Texts(line.paths), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(line.verbosity, Verbosity::kNormal);
  const CommandLine plain = ParseCommandLine({"a"});
  EXPECT_FALSE(plain.json);
  EXPECT_FALSE(plain.show);
  EXPECT_TRUE(plain.palette_files.empty());
}

// --color as GNU ls takes it: alone for always, or with a word for each
// choice; the next argument is a path, not its value.
TEST(ParseCommandLineTest, ColorTakesAnOptionalWhen) {
  const struct {
    std::vector<const char*> args;
    ColorWhen when;
  } cases[] = {
      {{"a"}, ColorWhen::kAuto},           {{"--color", "a"}, ColorWhen::kAlways},
      {{"--color=always", "a"}, ColorWhen::kAlways}, {{"--colo=never", "a"}, ColorWhen::kNever},
      {{"--color=no", "a"}, ColorWhen::kNever},      {{"--color=never", "--color=auto", "a"}, ColorWhen::kAuto},
      {{"--color=if-tty", "a"}, ColorWhen::kAuto},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, CommandAction::kRun) << c.args[0];
    EXPECT_EQ(line.color, c.when) << c.args[0];
    EXPECT_EQ(line.paths, std::vector<const char*>{c.args.back()}) << c.args[0];
  }
}

}  // namespace
