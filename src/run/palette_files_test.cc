#include "run/palette_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
  plan.counts[0] = 1;
  plan.counts[1] = 2;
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
  EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kFailed);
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
    // Left out of step with the bitmaps: a failure.
    EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kFailed);
    EXPECT_EQ(Text(ReadFileBytes(f.path)), kPalette);
  }
}

// A run stopped after the bitmaps but before the palette file leaves the
// bitmaps in their new order and the file in the old: it holds the colours
// the files use in other entries, and so is theirs, as a set's member
// would be, and is put in step.
TEST(PaletteFiles, ColoursInOtherEntriesAreTheSetsAndTakeItsOrder) {
  Fixture f;
  PaletteOrder same;
  for (int i = 0; i < 256; ++i) same[i] = static_cast<std::uint8_t>(i);
  NoteRunFile(&f.run, "x.bmp", 1, PlanOf(kAfter, same, kAfter));
  FinishPaletteFiles(&f.run, false);
  EXPECT_EQ(f.run.jobs[0].result, PaletteFileResult::kSorted);
  EXPECT_EQ(Text(ReadFileBytes(f.path)), kSorted);
}

// A colour a pixel uses that the palette file lacks makes it another
// set's, whatever its unused entries hold.
TEST(PaletteFiles, OnlyTheColoursInUseMustBeThere) {
  for (const bool first_used : {false, true}) {
    SCOPED_TRACE(first_used);
    Fixture f;
    const std::uint8_t other[] = {1, 0, 255, 0, 0, 128, 0, 0};  // entry 0 another red
    SlotPlan plan = PlanOf(other, Swapped(), kAfter);
    plan.counts[0] = first_used ? 1 : 0;
    NoteRunFile(&f.run, "x.bmp", 1, plan);
    FinishPaletteFiles(&f.run, true);
    EXPECT_EQ(f.run.jobs[0].verdict, first_used ? PaletteFileVerdict::kNoMatch : PaletteFileVerdict::kNone);
  }
}

TEST(PaletteFiles, UnreadableOrUnknownFilesAreSettledAtOnce) {
  TempFolder folder;
  const std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});
  const std::string missing = folder.Path("missing.pal");
  PaletteFileRun run = LoadPaletteFiles({text.c_str(), missing.c_str(), folder.path().c_str()});
  EXPECT_FALSE(WantsMatches(run));
  FinishPaletteFiles(&run, false);
  EXPECT_FALSE(AllPaletteFilesRead(run));
  EXPECT_EQ(run.jobs[0].verdict, PaletteFileVerdict::kUnknownFormat);
  EXPECT_EQ(run.jobs[0].result, PaletteFileResult::kFailed);
  EXPECT_EQ(run.jobs[1].result, PaletteFileResult::kFailed);
  EXPECT_EQ(run.jobs[1].error.problem, FileProblem::kSystem);
  EXPECT_EQ(run.jobs[2].result, PaletteFileResult::kFailed);
  EXPECT_EQ(run.jobs[2].error.problem, FileProblem::kNotRegular);
}

// A palette file is a few KiB: one past 1 MiB is refused before a byte of
// it is held (a sparse one of 2 GiB would otherwise take as much memory).
TEST(PaletteFiles, LargeFileIsRefusedUnread) {
  TempFolder folder;
  const std::string huge = folder.Write("huge.pal", Bytes{'J'});
  ASSERT_EQ(truncate(huge.c_str(), off_t{2} << 30), 0);
  const std::string edge = folder.Write("edge.pal", Bytes(kMostPaletteFileBytes + 1, '0'));
  PaletteFileRun run = LoadPaletteFiles({huge.c_str(), edge.c_str()});
  for (const PaletteFileJob& job : run.jobs) {
    EXPECT_EQ(job.result, PaletteFileResult::kFailed) << job.path;
    EXPECT_EQ(job.error.problem, FileProblem::kTooLarge) << job.path;
    EXPECT_TRUE(job.bytes.empty());
  }
}

}  // namespace
