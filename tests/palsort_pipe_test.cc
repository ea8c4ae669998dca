// The built program as a build pipeline uses it: --json lines read back with
// a JSON parser, --palette-file on each format it reads, --show on a pipe
// and on a terminal, and --check saying when there is nothing to do.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/bitmap_fixture.h"
#include "testing/bmp_picture.h"
#include "testing/program_run.h"
#include "testing/temp_folder.h"

namespace {

using nlohmann::json;

// A random 8-bit picture in the fixture palette (entry i: blue i, green
// 255 - i, red i ^ 0x5a), which no writer leaves in order.
Bytes Sprite(unsigned seed, int width = 11, int height = 5) {
  std::mt19937 rng(seed);
  return MakeFixedBitmap(RandomFixture(rng, width, height));
}

// Each line of output as JSON; a line that is not JSON fails the test.
std::vector<json> JsonLines(const std::string& output) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the last line has no line end: " << output.substr(start);
      end = output.size();
    }
    const std::string line = output.substr(start, end - start);
    try {
      lines.push_back(json::parse(line));
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
    }
    start = end + 1;
  }
  return lines;
}

// The lines of one type.
std::vector<json> OfType(const std::vector<json>& lines, const std::string& type) {
  std::vector<json> found;
  for (const json& line : lines) {
    if (line.value("type", "") == type) found.push_back(line);
  }
  return found;
}

std::string Hex(const Bytes& entry) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", entry[2], entry[1], entry[0]);
  return text;
}

// Empty when line's "map" and "palette" say how before became after (or
// would become it): every pixel of index i has index map[i] afterwards, and
// palette lists after's entries. Otherwise what is wrong.
std::string MapProblem(const json& line, const Bytes& before_file, const Bytes& after_file) {
  const auto before = DecodePicture(before_file), after = DecodePicture(after_file);
  if (!before || !after) return "not a picture";
  const json& map = line.at("map");
  if (!map.is_array() || map.size() != before->palette.size()) return "map of " + map.dump();
  for (std::size_t p = 0; p < before->indices.size(); ++p) {
    if (map.at(before->indices[p]).get<int>() != after->indices[p]) {
      return "pixel " + std::to_string(p) + ": index " + std::to_string(before->indices[p]) + " became " +
             std::to_string(after->indices[p]) + ", map says " + map.at(before->indices[p]).dump();
    }
  }
  const json& palette = line.at("palette");
  if (palette.size() != after->palette.size()) return "palette of " + std::to_string(palette.size());
  for (std::size_t slot = 0; slot < palette.size(); ++slot) {
    if (palette.at(slot).get<std::string>() != Hex(after->palette[slot])) {
      return "palette slot " + std::to_string(slot) + ": " + palette.at(slot).dump() + ", file has " +
             Hex(after->palette[slot]);
    }
  }
  return "";
}

// Bytes from base64 (RFC 4648, padded), written apart from palsort's encoder.
std::string FromBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

TEST(PalsortJsonTest, OneLinePerFileThenTheSummary) {
  TempFolder folder;
  const Bytes sprite = Sprite(1);
  Bytes deep = Sprite(2);
  WriteU16(&deep, 28, 24);  // 24 bits per pixel
  const std::string sorted = folder.Write("a.bmp", sprite);
  const std::string in_order = folder.Write("b.bmp", ExchangeSorted(Sprite(3)));
  const std::string not_8bit = folder.Write("c.bmp", deep);
  const std::string not_bmp = folder.Write("d.bmp", Bytes{'h', 'i'});
  const ProgramRun run = RunPalsort({"--json", "--each", sorted, in_order, not_8bit, not_bmp});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  const std::vector<json> lines = JsonLines(run.output);
  ASSERT_EQ(lines.size(), 5u) << run.output;
  const std::vector<json> files = OfType(lines, "file");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].at("path"), sorted);
  EXPECT_EQ(files[0].at("outcome"), "sorted");
  EXPECT_TRUE(files[0].at("reason").is_null());
  EXPECT_TRUE(files[0].at("set").is_null());
  EXPECT_EQ(MapProblem(files[0], sprite, ReadFileBytes(sorted)), "");
  EXPECT_EQ(files[1].at("outcome"), "in_order");
  // A file in order has its map too: each slot its own.
  ASSERT_EQ(files[1].at("map").size(), 256u);
  for (std::size_t slot = 0; slot < 256; ++slot) EXPECT_EQ(files[1].at("map")[slot], slot);
  EXPECT_EQ(files[1].at("palette").size(), 256u);
  EXPECT_EQ(files[2].at("outcome"), "left_alone");
  EXPECT_EQ(files[2].at("reason").at("code"), "not_8bit");
  EXPECT_EQ(files[2].at("reason").at("message"), "not a BMP of 1, 2, 4 or 8 bits per pixel");
  EXPECT_TRUE(files[2].at("map").is_null());
  EXPECT_TRUE(files[2].at("palette").is_null());
  EXPECT_EQ(files[3].at("reason").at("code"), "not_bmp");
  const json& summary = lines.back();
  EXPECT_EQ(summary.at("type"), "summary");
  EXPECT_EQ(summary.at("sorted"), 1);
  EXPECT_EQ(summary.at("in_order"), 1);
  EXPECT_EQ(summary.at("would_sort"), 0);
  EXPECT_EQ(summary.at("left_alone"), 2);
  EXPECT_EQ(summary.at("failed"), 0);
  EXPECT_EQ(summary.at("restored"), 0);
  EXPECT_EQ(summary.at("check"), false);
  EXPECT_TRUE(summary.at("message").is_null());
  // The fields in a fixed order, the kind of line and its path first.
  EXPECT_EQ(run.output.rfind(R"({"type":"file","path":)", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(R"("outcome":"left_alone","reason":{"code":"not_8bit","message":)"), std::string::npos);
  EXPECT_NE(run.output.find(R"({"type":"summary","sorted":1,)"), std::string::npos) << run.output;
  // Messages stay on standard error: each file named and left alone is
  // told of there.
  EXPECT_EQ(run.error_output, "palsort: " + not_8bit + ": not a BMP of 1, 2, 4 or 8 bits per pixel\npalsort: " + not_bmp + ": not a BMP or PNG file\n");
}

TEST(PalsortJsonTest, CheckGivesTheMapThatASortWouldApply) {
  TempFolder folder;
  const Bytes sprite = Sprite(4);
  const std::string path = folder.Write("a.bmp", sprite);
  const ProgramRun check = RunPalsort({"--json", "--check", path});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(ReadFileBytes(path), sprite);
  const std::vector<json> lines = JsonLines(check.output);
  ASSERT_EQ(lines.size(), 2u) << check.output;
  EXPECT_EQ(lines[0].at("outcome"), "would_sort");
  EXPECT_EQ(lines[1].at("would_sort"), 1);
  EXPECT_EQ(lines[1].at("check"), true);
  // The run itself then does what the check said.
  ASSERT_EQ(RunPalsort({path}).exit_code, 0);
  EXPECT_EQ(MapProblem(lines[0], sprite, ReadFileBytes(path)), "");
}

TEST(PalsortJsonTest, SetsKeptSlotsAndSweptPaths) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("sprites").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.Path("sprites/hero").c_str(), 0755), 0);
  const Bytes a = Sprite(5), b = Sprite(6), alone = Sprite(7);
  folder.Write("sprites/a.bmp", a);
  folder.Write("sprites/hero/b.bmp", b);
  Bytes other = alone;
  other[54] ^= 1;  // another palette: a file alone
  folder.Write("sprites/z.bmp", other);
  const ProgramRun run = RunPalsort({"--json", "-r", "-k", "0", folder.Path("sprites")});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  const std::vector<json> files = OfType(JsonLines(run.output), "file");
  ASSERT_EQ(files.size(), 3u) << run.output;
  std::map<std::string, json> by_path;
  for (const json& file : files) by_path[file.at("path").get<std::string>()] = file;
  const json& first = by_path[folder.Path("sprites") + "/a.bmp"];
  const json& second = by_path[folder.Path("sprites") + "/hero/b.bmp"];
  const json& third = by_path[folder.Path("sprites") + "/z.bmp"];
  EXPECT_EQ(first.at("set"), 1);
  EXPECT_EQ(second.at("set"), 1);
  EXPECT_EQ(first.at("map"), second.at("map"));
  EXPECT_TRUE(third.at("set").is_null());
  for (const json* file : {&first, &second, &third}) EXPECT_EQ(file->at("map").at(0), 0) << *file;
  EXPECT_EQ(MapProblem(first, a, ReadFileBytes(folder.Path("sprites/a.bmp"))), "");
  EXPECT_EQ(MapProblem(second, b, ReadFileBytes(folder.Path("sprites/hero/b.bmp"))), "");
  const json summary = JsonLines(run.output).back();
  EXPECT_EQ(summary.at("sets"), 1);
  EXPECT_EQ(summary.at("alone"), 1);
}

TEST(PalsortJsonTest, NameThatIsNotUtf8KeepsItsBytes) {
  TempFolder folder;
  const std::string name = "caf\xe9\n.bmp";
  folder.Write(name, Sprite(8));
  const ProgramRun run = RunPalsort({"--json", folder.path()});
  const std::vector<json> files = OfType(JsonLines(run.output), "file");
  ASSERT_EQ(files.size(), 1u) << run.output;
  const std::string shown = files[0].at("path");
  EXPECT_EQ(shown, folder.path() + "/caf\xef\xbf\xbd\n.bmp");
  EXPECT_EQ(FromBase64(files[0].at("path_bytes")), folder.path() + "/" + name);
}

TEST(PalsortJsonTest, FailedAndMissingFiles) {
  TempFolder folder;
  const std::string locked = folder.Write("locked.bmp", Sprite(9));
  chmod(locked.c_str(), 0444);
  const ProgramRun run = RunPalsort({"--json", locked});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<json> files = OfType(JsonLines(run.output), "file");
  ASSERT_EQ(files.size(), 1u) << run.output;
  EXPECT_EQ(files[0].at("outcome"), "left_alone");
  EXPECT_EQ(files[0].at("reason").at("code"), "read_only");
  // A path that does not exist: named, nothing changed, the run refused.
  const std::string sprite = folder.Write("a.bmp", Sprite(10));
  const ProgramRun missing =
      RunPalsort({"--json", sprite, folder.Path("missing.bmp"), "--palette-file=" + folder.Path("missing.pal")});
  EXPECT_EQ(missing.exit_code, 2);
  const std::vector<json> lines = JsonLines(missing.output);
  ASSERT_EQ(lines.size(), 3u) << missing.output;
  EXPECT_EQ(lines[0].at("path"), folder.Path("missing.bmp"));
  EXPECT_EQ(lines[0].at("outcome"), "failed");
  EXPECT_EQ(lines[0].at("reason").at("code"), "not_found");
  EXPECT_EQ(lines[0].at("reason").at("message"), "No such file or directory");
  EXPECT_EQ(lines[1].at("type"), "palette_file");
  EXPECT_EQ(lines[1].at("outcome"), "failed");
  EXPECT_EQ(lines[1].at("reason").at("code"), "not_found");
  EXPECT_EQ(lines[2].at("type"), "summary");
  EXPECT_EQ(lines[2].at("failed"), 1);
  EXPECT_EQ(lines[2].at("palette_files").at("failed"), 1);
  EXPECT_EQ(lines[2].at("stopped"), true);
  EXPECT_EQ(ReadFileBytes(sprite), Sprite(10));
}

// Standard output that cannot be written (a full device) is told, whether the run went through or stopped at a missing path first.
TEST(PalsortJsonTest, UnwritableOutputIsTold) {
  TempFolder folder;
  const std::string sprite = folder.Write("a.bmp", Sprite(10));
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a check that went through", {"--json", "--check", sprite}},
      {"a path that does not exist", {"--json", sprite, folder.Path("missing.bmp")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunPalsort(c.args, {.output_full = true});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_NE(run.error_output.find("palsort: standard output: No space left on device\n"), std::string::npos)
        << run.error_output;
    EXPECT_EQ(ReadFileBytes(sprite), Sprite(10));
  }
}

struct NothingToDoCase {
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string said;  // on standard error
};

TEST(PalsortCheckTest, NothingToDoIsSaid) {
  TempFolder folder;
  const std::string a = folder.Write("a.bmp", ExchangeSorted(Sprite(10)));
  const std::string b = folder.Write("b.bmp", ExchangeSorted(Sprite(11)));
  folder.Write("notes.txt", Bytes{'x'});
  const NothingToDoCase cases[] = {
      {{}, {}, "palsort: 2 files in order\n"},
      {{"-q"}, {}, ""},
      {{}, {{"LANG", "ja_JP.UTF-8"}}, "palsort: 2 件のファイルはすべて使用順に並んでいます\n"},
  };
  for (const NothingToDoCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "--check");
    args.push_back(folder.path());
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun run = RunPalsort(args, {.environment = c.environment});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.error_output, c.said);
  }
  const ProgramRun one = RunPalsort({"--check", a});
  EXPECT_EQ(one.error_output, "palsort: 1 file in order\n");
  const ProgramRun json_run = RunPalsort({"--check", "--json", folder.path()});
  const std::vector<json> lines = JsonLines(json_run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("message"), "2 files in order");
  EXPECT_EQ(lines.back().at("in_order"), 2);
  // Not when something would be sorted.
  folder.Write("c.bmp", Sprite(12));
  EXPECT_EQ(RunPalsort({"--check", folder.path()}).error_output.find("in order\n"), std::string::npos);
}

// The palette of the fixture's bitmaps (entry i: blue i, green 255 - i,
// red i ^ 0x5a) as the colours of a palette file, and back.
struct Rgb {
  int red, green, blue;
};

std::vector<Rgb> ColorsOf(const Bytes& bitmap) {
  std::vector<Rgb> colors;
  for (int i = 0; i < 256; ++i) colors.push_back({bitmap[54 + 4 * i + 2], bitmap[54 + 4 * i + 1], bitmap[54 + 4 * i]});
  return colors;
}

std::string Jasc(const std::vector<Rgb>& colors) {
  std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(colors.size()) + "\r\n";
  for (const Rgb& c : colors) {
    text += std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + "\r\n";
  }
  return text;
}

std::string Gimp(const std::vector<Rgb>& colors) {
  std::string text = "GIMP Palette\nName: Hero\nColumns: 16\n#\n";
  for (std::size_t i = 0; i < colors.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %zu\n", colors[i].red, colors[i].green, colors[i].blue, i);
    text += line;
  }
  return text;
}

std::string Raw(const std::vector<Rgb>& colors) {
  std::string bytes;
  for (const Rgb& c : colors) {
    bytes += static_cast<char>(c.red);
    bytes += static_cast<char>(c.green);
    bytes += static_cast<char>(c.blue);
  }
  return bytes;
}

// .act: the raw entries, then 256 in use and the transparent index.
std::string Act(const std::vector<Rgb>& colors, int transparent) {
  return Raw(colors) + std::string{0x01, 0x00, static_cast<char>(transparent >> 8), static_cast<char>(transparent & 0xFF)};
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct PaletteFileCase {
  const char* name;
  // The palette file of colours, and what it must become when its set gets
  // the colours after, old slot i going to slot map[i].
  std::function<std::string(const std::vector<Rgb>& colors)> make;
  std::function<std::string(const std::vector<Rgb>& after, const json& map)> expected;
};

class PalsortPaletteFileTest : public testing::TestWithParam<PaletteFileCase> {};

// Two sprites of one set and the palette file of their palette: the file
// gets the set's new palette, every byte that is not a colour kept.
TEST_P(PalsortPaletteFileTest, TakesTheNewOrderOfItsSet) {
  const PaletteFileCase& c = GetParam();
  TempFolder folder;
  const Bytes a = Sprite(20), b = Sprite(21);
  folder.Write("a.bmp", a);
  folder.Write("b.bmp", b);
  const std::string palette = folder.Write("hero.pal", BytesOf(c.make(ColorsOf(a))));
  const ProgramRun run = RunPalsort({"--json", "--palette-file=" + palette, folder.path()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
  const std::vector<json> lines = JsonLines(run.output);
  const std::vector<json> files = OfType(lines, "file"), palettes = OfType(lines, "palette_file");
  ASSERT_EQ(files.size(), 2u) << run.output;
  ASSERT_EQ(palettes.size(), 1u) << run.output;
  EXPECT_EQ(palettes[0].at("path"), palette);
  EXPECT_EQ(palettes[0].at("outcome"), "sorted");
  EXPECT_EQ(palettes[0].at("set"), 1);
  EXPECT_EQ(lines.back().at("palette_files").at("sorted"), 1);
  const Bytes written = ReadFileBytes(palette);
  const std::string after(written.begin(), written.end());
  EXPECT_EQ(after, c.expected(ColorsOf(ReadFileBytes(folder.Path("a.bmp"))), files[0].at("map")));
  // Sorted once, everything is in order.
  const ProgramRun again = RunPalsort({"--check", "--json", "--palette-file=" + palette, folder.path()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(OfType(JsonLines(again.output), "palette_file").at(0).at("outcome"), "in_order");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PalsortPaletteFileTest,
    testing::Values(
        PaletteFileCase{"Jasc", Jasc, [](const std::vector<Rgb>& after, const json&) { return Jasc(after); }},
        PaletteFileCase{"Gimp", Gimp, [](const std::vector<Rgb>& after, const json&) { return Gimp(after); }},
        PaletteFileCase{"Raw", Raw, [](const std::vector<Rgb>& after, const json&) { return Raw(after); }},
        // The transparent entry 5 follows its colour.
        PaletteFileCase{"Act", [](const std::vector<Rgb>& colors) { return Act(colors, 5); },
                        [](const std::vector<Rgb>& after, const json& map) { return Act(after, map.at(5).get<int>()); }}),
    [](const testing::TestParamInfo<PaletteFileCase>& info) { return std::string(info.param.name); });

// A run stopped after the bitmaps and before their palette file leaves the
// file in the old order: the next run, whose bitmaps are in order, puts it
// in step with them, and a check after finds everything in order.
TEST(PalsortPaletteFileRerun, PaletteFileLeftBehindIsPutInStep) {
  TempFolder folder;
  const Bytes a = Sprite(20), b = Sprite(21);
  folder.Write("a.bmp", a);
  folder.Write("b.bmp", b);
  const Bytes before = BytesOf(Jasc(ColorsOf(a)));
  const std::string palette = folder.Write("hero.pal", before);
  ASSERT_EQ(RunPalsort({"-q", folder.path()}).exit_code, 0);
  const Bytes sorted = ReadFileBytes(folder.Path("a.bmp"));
  ASSERT_NE(sorted, a);
  const ProgramRun rerun = RunPalsort({"--json", "--palette-file=" + palette, folder.path()});
  EXPECT_EQ(rerun.exit_code, 0) << rerun.error_output;
  const std::vector<json> palettes = OfType(JsonLines(rerun.output), "palette_file");
  ASSERT_EQ(palettes.size(), 1u) << rerun.output;
  EXPECT_EQ(palettes[0].at("outcome"), "sorted");
  EXPECT_EQ(ReadFileBytes(folder.Path("a.bmp")), sorted);
  EXPECT_EQ(ReadFileBytes(palette), BytesOf(Jasc(ColorsOf(sorted))));
  const ProgramRun check = RunPalsort({"--check", "--palette-file=" + palette, folder.path()});
  EXPECT_EQ(check.exit_code, 0) << check.error_output;
}

struct LeftAloneCase {
  const char* name;
  std::vector<std::string> options;
  std::function<std::string(const std::vector<Rgb>& colors)> make;
  std::string code;     // its reason in --json
  std::string message;  // on standard error, after its path
  bool written = true;  // the bitmaps are sorted: the palette file was
                        // read and matched to a set before they were written
                        // (with --each, after); else the run stops before it
                        // writes any
};

class PalsortPaletteFileLeftAlone : public testing::TestWithParam<LeftAloneCase> {};

// A palette file that matches no set, or more than one, or that is damaged,
// stays byte for byte and time for time as it was, out of step with the
// bitmaps: a failure (exit status 255). One that cannot be read as a
// palette file stops the run before any bitmap is written.
TEST_P(PalsortPaletteFileLeftAlone, StaysAsItWasAndSaysWhy) {
  const LeftAloneCase& c = GetParam();
  TempFolder folder;
  const Bytes a = Sprite(30), b = Sprite(31);
  folder.Write("a.bmp", a);
  folder.Write("b.bmp", b);
  const Bytes before = BytesOf(c.make(ColorsOf(a)));
  const std::string palette = folder.Write("hero.pal", before);
  const long long time = SetOldModificationTime(palette);
  std::vector<std::string> args = c.options;
  args.push_back("--palette-file=" + palette);
  args.push_back(folder.path());
  const ProgramRun text = RunPalsort(args);
  EXPECT_EQ(text.exit_code, 255);
  EXPECT_NE(text.error_output.find("palsort: " + palette + ": " + c.message), std::string::npos)
      << text.error_output;
  EXPECT_EQ(ReadFileBytes(palette), before);
  EXPECT_EQ(ModificationTime(palette), time);
  EXPECT_EQ(ReadFileBytes(folder.Path("a.bmp")) != a, c.written);
  // --check tells the same.
  std::vector<std::string> checked = args;
  checked.insert(checked.begin(), "--check");
  folder.Write("a.bmp", a);
  const ProgramRun check = RunPalsort(checked);
  EXPECT_EQ(check.exit_code, 255);
  EXPECT_NE(check.error_output.find("palsort: " + palette + ": " + c.message), std::string::npos)
      << check.error_output;
  // The same again, on the bitmaps as they were, with --json.
  folder.Write("a.bmp", a);
  folder.Write("b.bmp", b);
  args.insert(args.begin(), "--json");
  const std::vector<json> lines = OfType(JsonLines(RunPalsort(args).output), "palette_file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome"), "failed");
  EXPECT_EQ(lines[0].at("reason").at("code"), c.code);
  EXPECT_EQ(ReadFileBytes(palette), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PalsortPaletteFileLeftAlone,
    testing::Values(
        // Every colour another: unused entries alone may differ.
        LeftAloneCase{"NoMatch", {},
                      [](std::vector<Rgb> colors) {
                        for (Rgb& color : colors) color.red ^= 1;
                        return Jasc(colors);
                      },
                      "no_match", "its colours are those of no set of files of this run; left as it is", false},
        // Sorted each alone, the two files get two orders.
        LeftAloneCase{"TwoMatches", {"--each"}, Jasc, "several_matches",
                      "its colours are those of more than one set of files of this run ("},
        LeftAloneCase{"Damaged", {},
                      [](const std::vector<Rgb>& colors) { return Jasc(colors) + "1 2\r\n"; }, "damaged",
                      "damaged palette file; left as it is", false},
        LeftAloneCase{"NotAPalette", {}, [](const std::vector<Rgb>&) { return std::string("hello\n"); },
                      "not_palette",
                      "not a palette file palsort reads (JASC-PAL, GIMP, raw RGB or .act); left as it is", false},
        LeftAloneCase{"TooLarge", {}, [](const std::vector<Rgb>& colors) { return Jasc(colors) + std::string(1 << 20, '\n'); },
                      "too_large", "too large to fit in memory", false}),
    [](const testing::TestParamInfo<LeftAloneCase>& info) { return std::string(info.param.name); });

TEST(PalsortPaletteFileCheck, ListsAPaletteFileThatWouldChange) {
  TempFolder folder;
  const Bytes a = Sprite(40);
  const std::string bitmap = folder.Write("a.bmp", a);
  const Bytes before = BytesOf(Jasc(ColorsOf(a)));
  const std::string palette = folder.Write("a.pal", before);
  const ProgramRun run = RunPalsort({"--check", "--palette-file", palette, bitmap});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.error_output, "palsort: " + bitmap + ": would be sorted\npalsort: " + palette + ": would be sorted\n");
  EXPECT_EQ(ReadFileBytes(palette), before);
  EXPECT_EQ(ReadFileBytes(bitmap), a);
}

// -v names each palette file, whose palette it holds, what became of it,
// and counts the palette files in the summary.
TEST(PalsortPaletteFileCheck, VerboseNamesEachPaletteFile) {
  TempFolder folder;
  const Bytes a = Sprite(42);
  const std::string bitmap = folder.Write("a.bmp", a);
  folder.Write("b.bmp", a);
  const std::string palette = folder.Write("a.pal", BytesOf(Jasc(ColorsOf(a))));
  const std::string junk = folder.Write("junk.pal", Bytes{'h', 'i'});
  // One that is no palette file stops the run, which names it alone.
  const ProgramRun stopped = RunPalsort({"-v", "--palette-file", palette, "--palette-file", junk, folder.path()});
  EXPECT_EQ(stopped.exit_code, 255);
  EXPECT_NE(stopped.error_output.find("palsort: " + junk + ": not a palette file palsort reads"), std::string::npos);
  EXPECT_EQ(stopped.error_output.find(palette), std::string::npos) << stopped.error_output;
  EXPECT_EQ(ReadFileBytes(bitmap), a);
  const ProgramRun run = RunPalsort({"-v", "--palette-file", palette, folder.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.error_output.find("palsort: " + palette + ": sorted (the palette of set 1)\n"), std::string::npos)
      << run.error_output;
  EXPECT_NE(run.error_output.find("; palette files: 1 sorted, 0 already in order, 0 left alone, 0 failed\n"),
            std::string::npos)
      << run.error_output;
  const ProgramRun again = RunPalsort({"-v", "--palette-file", palette, bitmap});
  EXPECT_NE(again.error_output.find("palsort: " + palette + ": already in order (the palette of " + bitmap + ")\n"),
            std::string::npos)
      << again.error_output;
}

TEST(PalsortPaletteFileCheck, ReadOnlyPaletteFileIsLeftWhole) {
  TempFolder folder;
  const Bytes a = Sprite(41);
  const std::string bitmap = folder.Write("a.bmp", a);
  const Bytes before = BytesOf(Gimp(ColorsOf(a)));
  const std::string palette = folder.Write("a.gpl", before);
  chmod(palette.c_str(), 0444);
  const ProgramRun run = RunPalsort({"--json", "--palette-file", palette, bitmap});
  const std::vector<json> lines = OfType(JsonLines(run.output), "palette_file");
  ASSERT_EQ(lines.size(), 1u) << run.output;
  EXPECT_EQ(lines[0].at("reason").at("code"), "read_only");
  EXPECT_EQ(ReadFileBytes(palette), before);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "a.gpl"}));
}

// Counts the lines of text.
std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(PalsortShowTest, PlainTableOnAPipeChangesNothing) {
  TempFolder folder;
  const Bytes a = Sprite(50);
  const std::string path = folder.Write("a.bmp", a);
  const ProgramRun run = RunPalsort({"--show", path});
  // A viewer: what would change is shown, not failed on.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), a);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  // The title, the heading, one line per slot.
  EXPECT_EQ(LineCount(run.output), 2u + 256u) << run.output;
  EXPECT_EQ(run.output.rfind(path + "\nslot  before   count  after    count\n", 0), 0u) << run.output.substr(0, 200);
  // Slot 0 before is entry 0 of the fixture: red 0x5a, green 255, blue 0.
  EXPECT_NE(run.output.find("\n   0  #5aff00  "), std::string::npos);
}

TEST(PalsortShowTest, ASetIsShownOnce) {
  TempFolder folder;
  folder.Write("a.bmp", Sprite(51));
  folder.Write("b.bmp", Sprite(52));
  const ProgramRun run = RunPalsort({"--show", folder.path()});
  EXPECT_EQ(LineCount(run.output), 2u + 256u) << run.output;
  EXPECT_EQ(run.output.rfind("set 1: 2 files that share a palette, the first " + folder.path() + "/a.bmp\n", 0), 0u)
      << run.output.substr(0, 200);
}

// The widest line of text in terminal columns, its escape sequences left out.
std::size_t WidestLine(const std::string& text) {
  const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
  std::size_t widest = 0, width = 0;
  for (const char c : plain) {
    width = c == '\n' ? 0 : width + 1;
    widest = std::max(widest, width);
  }
  return widest;
}

TEST(PalsortShowTest, TerminalDrawsCellsInTheirColours) {
  TempFolder folder;
  const Bytes a = Sprite(53);
  const std::string path = folder.Write("a.bmp", a);
  // A terminal of 80 columns: rows of 8 cells, each with its counts, fit.
  const ProgramRun run = RunPalsortOnTerminal({"--show", path});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(path), a);
  EXPECT_LE(WidestLine(run.output), 80u) << run.output;
  // Before: the fixture's entries 0 and 1 open the first row.
  EXPECT_NE(run.output.find("\n  0 \x1b[48;2;90;255;0m  \x1b[48;2;91;254;1m  "), std::string::npos) << run.output;
  // After: slot 0 holds the most used colour, as a sort would leave it.
  const auto sorted = DecodePicture(ExchangeSorted(a));
  ASSERT_TRUE(sorted);
  const Bytes& first = sorted->palette[0];
  const std::string cell = "\x1b[48;2;" + std::to_string(first[2]) + ";" + std::to_string(first[1]) + ";" +
                           std::to_string(first[0]) + "m  ";
  const std::size_t after = run.output.find("after\n");
  ASSERT_NE(after, std::string::npos);
  EXPECT_EQ(run.output.find("  0 " + cell, after), after + 6) << run.output.substr(after);
  // Each coloured row ends with the colour reset, before its counts.
  EXPECT_EQ(LineCount(run.output), 1u + 2u * 33u);
  EXPECT_NE(run.output.find("\n  8 \x1b[48;2;"), std::string::npos);
  EXPECT_NE(run.output.find("\x1b[0m "), std::string::npos);

  // A wider terminal: rows of 16.
  const ProgramRun wide = RunPalsortOnTerminal({"--show", path}, {.columns = 200});
  EXPECT_EQ(LineCount(wide.output), 1u + 2u * 17u);
  EXPECT_LE(WidestLine(wide.output), 200u);

  // No colour where it cannot be shown, or is not wanted.
  for (const auto& [environment, args] :
       std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>>>{
           {{{"NO_COLOR", "1"}}, {"--show", path}},
           {{{"TERM", "dumb"}}, {"--show", path}},
           {{}, {"--show", "--color=never", path}},
       }) {
    const ProgramRun plain = RunPalsortOnTerminal(args, {.environment = environment});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output.substr(0, 200);
    EXPECT_EQ(LineCount(plain.output), 2u + 256u);
  }
  // Colour asked for into a pipe (for less -R), 80 columns wide.
  const ProgramRun piped = RunPalsort({"--show", "--color", path}, {.environment = {{"TERM", "dumb"}}});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_NE(piped.output.find("\x1b[48;2;"), std::string::npos);
  EXPECT_LE(WidestLine(piped.output), 80u);
}

}  // namespace
