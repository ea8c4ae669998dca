#include "run/bitmap_io.h"

#include <random>

#include <gtest/gtest.h>

#include "testing/bitmap_fixture.h"
#include "testing/temp_folder.h"

namespace {

TEST(BitmapStepsTest, ScanThenRewriteIsTheSortOfTheFile) {
  TempFolder folder;
  std::mt19937 rng(3);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
  const std::string path = folder.Write("a.bmp", original);
  BitmapFile buffer;
  BitmapScan scan;
  FileError error;
  Refusal why;
  ASSERT_EQ(ScanBitmapFile(path.c_str(), &buffer, &scan, &error, &why), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(scan.palette.begin(), scan.palette.end()),
            Bytes(original.begin() + 54, original.begin() + 54 + 1024));
  RewriteBatch batch;
  bool changed = false;
  ASSERT_EQ(RewriteScannedBitmap(&batch, 7, path.c_str(), scan.stamp, UsageOrder(scan.counts, 256), scan.counts, {},
                                 &buffer, &changed, &error, &why),
            0);
  EXPECT_TRUE(changed);
  FlushBatch(&batch);
  ASSERT_EQ(batch.results.size(), 1u);
  EXPECT_EQ(batch.results[0].id, 7u);
  EXPECT_EQ(batch.results[0].status, 0);
  EXPECT_EQ(ReadFileBytes(path), ExchangeSorted(original));
}

TEST(BitmapStepsTest, RewriteRefusesAFileChangedSinceItsScan) {
  TempFolder folder;
  std::mt19937 rng(4);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
  const std::string path = folder.Write("a.bmp", original);
  BitmapFile buffer;
  BitmapScan scan;
  FileError error;
  Refusal why;
  ASSERT_EQ(ScanBitmapFile(path.c_str(), &buffer, &scan, &error, &why), 0);
  // Another program writes another picture, or something that is no bitmap.
  for (const Bytes& other : {MakeFixedBitmap(RandomFixture(rng, 7, 4)), Bytes{'x'}}) {
    folder.Write("a.bmp", other);
    RewriteBatch batch;
    bool changed = false;
    EXPECT_EQ(RewriteScannedBitmap(&batch, 0, path.c_str(), scan.stamp, UsageOrder(scan.counts, 256), scan.counts, {},
                                   &buffer, &changed, &error, &why),
              -1);
    EXPECT_EQ(error.problem, FileProblem::kChanged);
    EXPECT_EQ(why, Refusal::kNone);
    FlushBatch(&batch);
    EXPECT_TRUE(batch.results.empty());
    EXPECT_EQ(ReadFileBytes(path), other);
  }
}

TEST(BitmapStepsTest, ScanRefusesAnIndexPastThePalette) {
  TempFolder folder;
  LayoutSpec layout;
  layout.entries = 4;
  layout.colors_used = 4;
  const std::string path = folder.Write("a.bmp", MakeBitmap(FixtureSpec{2, 1, {1, 9}}, layout));
  BitmapFile buffer;
  BitmapScan scan;
  FileError error;
  Refusal why;
  EXPECT_EQ(ScanBitmapFile(path.c_str(), &buffer, &scan, &error, &why), -1);
  EXPECT_EQ(why, Refusal::kIndexPastPalette);
}

}  // namespace
