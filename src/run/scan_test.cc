// The scan, plan and write stages on one file, as a run strings them.
#include "run/scan.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "run/plan.h"
#include "run/write.h"
#include "testing/bitmap_fixture.h"
#include "testing/temp_folder.h"

namespace {

// Pieces so small that rows straddle them.
const StreamLimits kTinyPieces = {.whole_file = 0, .count_piece = 7, .write_piece = 5};

// A file as a run finds one named on its command line, scanned.
struct Scanned {
  Folder where;
  std::string name;
  BitmapFile buffer;
  ScannedFile scan;
  FileTrouble trouble;
};

void Scan(const std::string& path, Scanned* s) {
  PathKind kind;
  FileError error;
  ASSERT_EQ(OpenPath(path.c_str(), &kind, &s->where, &s->name, &error), 0);
  s->trouble = ScanFile(s->where, s->name, false, &s->buffer, &s->scan);
}

// The file read again and written in the order of its own use, through a
// batch of its own; the batch's results.
std::vector<RewriteResult> RewriteAlone(Scanned* s, FileTrouble* trouble, WriteStart* start) {
  *trouble = ScanAgain(s->where, s->name, s->scan.stamp, true, &s->buffer);
  if (Troubled(*trouble)) return {};
  Writer writer;
  *start = WriteOrdered(&writer, 7, s->where, s->name, &s->buffer,
                        OrderAlone(s->buffer.counts, s->buffer.layout.entry_count, {}));
  FlushWrites(&writer);
  return TakeLandings(&writer);
}

// Scanned, then read again and rewritten, a file read whole and one read in
// pieces comes out as the sort of the file.
TEST(ScanAndWriteTest, ScanThenRewriteIsTheSortOfTheFile) {
  for (const StreamLimits& limits : {StreamLimits{}, kTinyPieces}) {
    SCOPED_TRACE(limits.whole_file == 0 ? "in pieces" : "whole");
    TempFolder folder;
    std::mt19937 rng(3);
    const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
    const std::string path = folder.Write("a.bmp", original);
    Scanned s;
    s.buffer.limits = limits;
    Scan(path, &s);
    ASSERT_FALSE(Troubled(s.trouble));
    EXPECT_EQ(std::vector<std::uint8_t>(s.scan.palette.begin(), s.scan.palette.end()),
              Bytes(original.begin() + 54, original.begin() + 54 + 1024));
    FileTrouble trouble;
    WriteStart start;
    const std::vector<RewriteResult> landed = RewriteAlone(&s, &trouble, &start);
    ASSERT_FALSE(Troubled(trouble));
    EXPECT_TRUE(start.pending);
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].id, 7u);
    EXPECT_TRUE(Succeeded(landed[0]));
    const Bytes sorted = ExchangeSorted(original);
    EXPECT_EQ(ReadFileBytes(path), sorted);
    // What the outcome tells of the new palette is what the file holds.
    ASSERT_NE(start.plan, nullptr);
    EXPECT_EQ(Bytes(start.plan->palette.begin(), start.plan->palette.end()),
              Bytes(sorted.begin() + 54, sorted.begin() + 54 + 1024));
  }
}

// A file another program rewrote since the scan, with another picture or
// something that is no bitmap, is refused at the second read.
TEST(ScanAndWriteTest, SecondReadRefusesAFileChangedSinceItsScan) {
  TempFolder folder;
  std::mt19937 rng(4);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
  const std::string path = folder.Write("a.bmp", original);
  Scanned s;
  Scan(path, &s);
  ASSERT_FALSE(Troubled(s.trouble));
  for (const Bytes& other : {MakeFixedBitmap(RandomFixture(rng, 7, 4)), Bytes{'x'}}) {
    folder.Write("a.bmp", other);
    FileTrouble trouble;
    WriteStart start;
    EXPECT_TRUE(RewriteAlone(&s, &trouble, &start).empty());
    EXPECT_EQ(trouble.error.problem, FileProblem::kChanged);
    EXPECT_EQ(trouble.refusal, Refusal::kNone);
    EXPECT_EQ(ReadFileBytes(path), other);
  }
}

TEST(ScanAndWriteTest, ScanRefusesAnIndexPastThePalette) {
  TempFolder folder;
  LayoutShape layout;
  layout.entries = 4;
  layout.colors_used = 4;
  Scanned s;
  Scan(folder.Write("a.bmp", MakeBitmap(FixtureShape{2, 1, {1, 9}}, layout)), &s);
  EXPECT_EQ(s.trouble.refusal, Refusal::kIndexPastPalette);
}

// A file in order already, or one of a run that only checks, is written not
// at all.
TEST(ScanAndWriteTest, NothingIsWrittenInOrderOrInACheck) {
  std::mt19937 rng(5);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
  const struct {
    const char* what;
    Bytes file;
    bool check_only;
    Outcome outcome;
  } cases[] = {
      {"in order", ExchangeSorted(original), false, Outcome::kInOrder},
      {"a check", original, true, Outcome::kWouldSort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", c.file);
    Scanned s;
    Scan(path, &s);
    ASSERT_FALSE(Troubled(ScanAgain(s.where, s.name, s.scan.stamp, true, &s.buffer)));
    Writer writer;
    writer.check_only = c.check_only;
    const WriteStart start = WriteOrdered(&writer, 0, s.where, s.name, &s.buffer,
                                          OrderAlone(s.buffer.counts, s.buffer.layout.entry_count, {}));
    EXPECT_EQ(start.outcome, c.outcome);
    EXPECT_FALSE(start.pending);
    EXPECT_FALSE(s.buffer.read_file.is_open()) << "the file is still open";
    FlushWrites(&writer);
    EXPECT_TRUE(TakeLandings(&writer).empty());
    EXPECT_EQ(ReadFileBytes(path), c.file);
  }
}

}  // namespace

namespace {

// The writer settles a file's outcome, in its set and with its plan, at
// once when nothing is written, and when its rewrite lands otherwise.
TEST(ScanAndWriteTest, WriterSettlesAtOnceOrWhenTheRewriteLands) {
  std::mt19937 rng(6);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 7, 3));
  const struct {
    const char* what;
    Bytes file;
    Outcome outcome;
    bool at_once;
  } cases[] = {
      {"in order", ExchangeSorted(original), Outcome::kInOrder, true},
      {"to sort", original, Outcome::kSorted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Scanned s;
    Scan(folder.Write("a.bmp", c.file), &s);
    ASSERT_FALSE(Troubled(ScanAgain(s.where, s.name, s.scan.stamp, true, &s.buffer)));
    Writer writer;
    std::vector<Settled> settled = WriteFile(&writer, 4, s.where, s.name, &s.buffer,
                                             OrderAlone(s.buffer.counts, s.buffer.layout.entry_count, {}), 2);
    EXPECT_EQ(settled.empty(), !c.at_once);
    FlushWrites(&writer);
    for (Settled& landed : TakeLanded(&writer)) settled.push_back(std::move(landed));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].id, 4u);
    EXPECT_EQ(settled[0].outcome.outcome, c.outcome);
    EXPECT_EQ(settled[0].outcome.set, 2u);
    EXPECT_NE(settled[0].outcome.plan, nullptr);
    EXPECT_TRUE(writer.waiting.empty());
  }
}

}  // namespace
