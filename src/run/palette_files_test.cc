#include "run/palette_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/report_sink.h"
#include "testing/temp_folder.h"

namespace {

// Two entries (blue, green, red, reserved): red, then green.
const std::uint8_t kBefore[] = {0, 0, 255, 0, 0, 128, 0, 0};
// Sorted: green first, red second.
const std::uint8_t kAfter[] = {0, 128, 0, 0, 0, 0, 255, 0};
const char kPalette[] = "JASC-PAL\n0100\n2\n255 0 0\n0 128 0\n";
const char kSorted[] = "JASC-PAL\n0100\n2\n0 128 0\n255 0 0\n";

PaletteOrder Swapped() {
  PaletteOrder order;
  for (int i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  order[0] = 1;
  order[1] = 0;
  return order;
}

// The plan of a file of two four-byte entries: before, in order, after.
SlotPlan PlanOf(const std::uint8_t* before, const PaletteOrder& order, const std::uint8_t* after) {
  SlotPlan plan;
  plan.entry_count = 2;
  plan.entry_size = 4;
  plan.order = order;
  std::copy(before, before + 8, plan.before.begin());
  std::copy(after, after + 8, plan.palette.begin());
  return plan;
}

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Fixture {
  TempFolder folder;
  std::string path = folder.Write("a.pal", Bytes(kPalette, kPalette + sizeof kPalette - 1));
  PaletteFileRun run = LoadPaletteFiles({path.c_str()});
};

TEST(PaletteFiles, OneSetSortedWholeRewritesTheFile) {
  Fixture f;
  ASSERT_TRUE(WantsMatches(f.run));
  const PaletteOrder order = Swapped();
  NoteRunFile(&f.run, "x.bmp", 1, PlanOf(kBefore, order, kAfter));
  NoteRunFile(&f.run, "y.bmp", 1, PlanOf(kBefore, order, kAfter));
  FinishPaletteFiles(&f.run, false);
  EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kSorted);
  EXPECT_EQ(f.run.jobs[0].verdict, PaletteFileVerdict::kNone);
  EXPECT_EQ(Text(ReadFileBytes(f.path)), kSorted);
  EXPECT_EQ(f.folder.Names(), std::vector<std::string>{"a.pal"});
}

TEST(PaletteFiles, TwoFilesAloneWithOneOrderAreOneMatch) {
  Fixture f;
  const PaletteOrder order = Swapped();
  NoteRunFile(&f.run, "x.bmp", 0, PlanOf(kBefore, order, kAfter));
  NoteRunFile(&f.run, "y.bmp", 0, PlanOf(kBefore, order, kAfter));
  FinishPaletteFiles(&f.run, true);
  EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kWouldSort);
  EXPECT_EQ(Text(ReadFileBytes(f.path)), kPalette);
}

TEST(PaletteFiles, SetWithAFileNotSortedLeavesTheFile) {
  Fixture f;
  const PaletteOrder order = Swapped();
  NoteRunFile(&f.run, "x.bmp", 2, PlanOf(kBefore, order, kAfter));
  NoteBrokenSet(&f.run, 2, "y.bmp");
  FinishPaletteFiles(&f.run, false);
  EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kLeftAlone);
  EXPECT_EQ(f.run.jobs[0].verdict, PaletteFileVerdict::kSetNotSorted);
  EXPECT_EQ(f.run.jobs[0].not_sorted, "y.bmp");
  EXPECT_EQ(Text(ReadFileBytes(f.path)), kPalette);
}

TEST(PaletteFiles, TwoOrdersOrNoneLeaveTheFile) {
  for (const int matches : {0, 2}) {
    SCOPED_TRACE(matches);
    Fixture f;
    const PaletteOrder swapped = Swapped();
    PaletteOrder same;
    for (int i = 0; i < 256; ++i) same[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t other[] = {1, 0, 255, 0, 0, 128, 0, 0};
    NoteRunFile(&f.run, "z.bmp", 0, PlanOf(other, swapped, kAfter));
    if (matches == 2) {
      NoteRunFile(&f.run, "x.bmp", 0, PlanOf(kBefore, swapped, kAfter));
      NoteRunFile(&f.run, "y.bmp", 0, PlanOf(kBefore, same, kBefore));
    }
    FinishPaletteFiles(&f.run, false);
    EXPECT_EQ(f.run.jobs[0].verdict,
              matches == 0 ? PaletteFileVerdict::kNoMatch : PaletteFileVerdict::kSeveralMatches);
    EXPECT_EQ(Text(ReadFileBytes(f.path)), kPalette);
  }
}

TEST(PaletteFiles, UnreadableOrUnknownFilesAreSettledAtOnce) {
  TempFolder folder;
  const std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});
  const std::string missing = folder.Path("missing.pal");
  PaletteFileRun run = LoadPaletteFiles({text.c_str(), missing.c_str(), folder.path().c_str()});
  EXPECT_FALSE(WantsMatches(run));
  FinishPaletteFiles(&run, false);
  EXPECT_EQ(run.jobs[0].verdict, PaletteFileVerdict::kUnknownFormat);
  EXPECT_EQ(run.jobs[0].result, PaletteFileResult::kLeftAlone);
  EXPECT_EQ(run.jobs[1].result, PaletteFileResult::kFailed);
  EXPECT_EQ(run.jobs[1].error.problem, FileProblem::kSystem);
  EXPECT_EQ(run.jobs[2].error.problem, FileProblem::kNotRegular);
}

}  // namespace
