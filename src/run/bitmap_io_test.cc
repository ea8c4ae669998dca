#include "run/bitmap_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/reading.h"
#include "palette/palette_order.h"
#include "testing/bitmap_fixture.h"
#include "testing/temp_folder.h"

namespace {

// Pieces so small that rows, code pairs and absolute runs straddle them.
const StreamLimits kTinyPieces[] = {
    {.whole_file = 0, .count_piece = 1, .write_piece = 1},
    {.whole_file = 0, .count_piece = 3, .write_piece = 2},
    {.whole_file = 0, .count_piece = 7, .write_piece = 5},
    {.whole_file = 0, .count_piece = 64, .write_piece = 1000},
};

struct Loaded {
  Folder folder;
  std::string name;
  BitmapFile file;
  FileTrouble trouble;
};

void Load(const std::string& path, const StreamLimits& limits, Loaded* loaded) {
  PathKind kind;
  FileError error;
  ASSERT_EQ(OpenPath(path.c_str(), &kind, &loaded->folder, &loaded->name, &error), 0);
  loaded->file.limits = limits;
  loaded->trouble = LoadBitmapFile(loaded->folder, loaded->name, &loaded->file);
}

// Orders the loaded file's palette by use and writes it back through a
// batch of its own; the rewrite's result.
RewriteResult Save(Loaded* loaded) {
  BitmapFile& file = loaded->file;
  const PaletteChange change = ReorderPalette(file.data.data() + file.layout.palette_offset, file.layout,
                                              file.counts, UsageOrder(file.counts, file.layout.entry_count));
  RewriteBatch batch;
  SaveBitmapFile(&batch, 0, loaded->folder, loaded->name, &file, change.remap);
  FlushBatch(&batch);
  EXPECT_EQ(batch.results.size(), 1u);
  return batch.results.empty() ? RewriteResult{} : batch.results[0];
}

// What the whole file in memory turns into.
Bytes SortedInMemory(Bytes file) {
  BitmapLayout layout;
  EXPECT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  EXPECT_EQ(SortBitmapInMemory(file.data(), layout), 0);
  return file;
}

// Every layout, read and rewritten in tiny pieces, by rename and (with a
// second link) in place, comes out as the whole file sorted in memory.
TEST(StreamedRewriteTest, EveryLayoutMatchesTheWholeFile) {
  std::mt19937 rng(24);
  const LayoutShape layouts[] = {
      {.header_size = 40},
      {.header_size = 40, .colors_used = 17, .entries = 17, .gap = 3},
      {.header_size = 124, .colors_used = 200, .entries = 200},
      {.header_size = 12, .entries = 20, .gap = 2},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (const LayoutShape& layout : layouts) {
    for (const int width : {1, 3, 5, 9}) {
      for (const int height : {1, 3, -2}) {
        if (layout.header_size == 12 && height < 0) continue;
        FixtureShape fixture = RandomFixture(rng, width, height);
        for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(p % layout.entries);
        files.push_back({"rows " + std::to_string(layout.header_size) + " " + std::to_string(width) + "x" +
                             std::to_string(height),
                         MakeBitmap(fixture, layout)});
      }
    }
  }
  for (const int width : {1, 4, 7, 30}) {
    FixtureShape fixture = RandomFixture(rng, width, 3);
    fixture.trailer.clear();
    // Runs of one index, so that the stream has encoded runs beside the
    // absolute ones.
    for (std::size_t i = 0; i < fixture.pixels.size(); ++i) {
      if (i % 5 < 3) fixture.pixels[i] = fixture.pixels[i - i % 5];
    }
    files.push_back({"rle8 " + std::to_string(width),
                     MakeBitmap(fixture, {.header_size = 40, .compression = 1, .rle = EncodeRle8(fixture)})});
  }
  // Below 8 bits: rows that end inside a byte and straddle pieces, and RLE4
  // codes and runs cut anywhere.
  for (const unsigned bits : {1u, 2u, 4u}) {
    for (const int width : {1, 7, 33}) {
      FixtureShape fixture = RandomFixture(rng, width, -3);
      for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(p % (1u << bits));
      files.push_back({std::to_string(bits) + " bits " + std::to_string(width),
                       MakeBitmap(fixture, {.header_size = 40, .entries = std::size_t{1} << bits, .bits = bits})});
      if (bits != 4) continue;
      fixture.height = 3;
      fixture.trailer.clear();
      files.push_back({"rle4 " + std::to_string(width),
                       MakeBitmap(fixture, {.header_size = 40, .entries = 16, .compression = 2,
                                            .rle = EncodeRle4(fixture, 9), .bits = 4})});
    }
  }
  for (const StreamLimits& limits : kTinyPieces) {
    for (const bool in_place : {false, true}) {
      for (const auto& [what, original] : files) {
        SCOPED_TRACE(what + (in_place ? ", in place" : ", replaced") + ", pieces " +
                     std::to_string(limits.count_piece) + "/" + std::to_string(limits.write_piece));
        TempFolder folder;
        const std::string path = folder.Write("a.bmp", original);
        if (in_place) {
          ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
        }
        Loaded loaded;
        Load(path, limits, &loaded);
        ASSERT_FALSE(Troubled(loaded.trouble));
        EXPECT_TRUE(loaded.file.streamed);
        const RewriteResult result = Save(&loaded);
        EXPECT_TRUE(Succeeded(result));
        EXPECT_EQ(result.in_place, in_place);
        EXPECT_EQ(ReadFileBytes(path), SortedInMemory(original));
        EXPECT_EQ(folder.Names().size(), in_place ? 2u : 1u);
      }
    }
  }
}

// Refusals come from the headers, or from the stream as it is counted.
TEST(StreamedRewriteTest, RefusedFilesAreJudgedAsInMemory) {
  FixtureShape picture{.width = 4, .height = 2, .pixels = Bytes(8, 1)};
  Bytes not_eight_bit = MakeFixedBitmap(picture);
  WriteU16(&not_eight_bit, 28, 24);
  Bytes cut_short = MakeFixedBitmap(picture);
  cut_short.resize(cut_short.size() - 1);
  Bytes rle = MakeBitmap(picture, {.header_size = 40, .compression = 1, .rle = EncodeRle8(picture)});
  rle.resize(rle.size() - 2);  // no end of bitmap
  Bytes rle4 = MakeBitmap(picture, {.header_size = 40, .entries = 16, .compression = 2, .rle = EncodeRle4(picture), .bits = 4});
  rle4.resize(rle4.size() - 2);
  const struct {
    const char* what;
    Bytes file;
    Refusal why;
  } cases[] = {
      {"24 bits", not_eight_bit, Refusal::kNotEightBit},
      {"rows cut short", cut_short, Refusal::kDamaged},
      {"rle8 without its end", rle, Refusal::kRle8Incomplete},
      {"rle4 without its end", rle4, Refusal::kRle4Incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Loaded loaded;
    Load(folder.Write("a.bmp", c.file), kTinyPieces[1], &loaded);
    EXPECT_EQ(loaded.trouble.refusal, c.why);
    EXPECT_EQ(loaded.trouble.error.problem, FileProblem::kNone);
  }
}

// A file another program rewrites between the count and the rewrite is left
// as that program wrote it, whichever way it would have been written.
TEST(StreamedRewriteTest, FileChangedBetweenThePassesIsLeftAlone) {
  std::mt19937 rng(5);
  const Bytes original = MakeFixedBitmap(RandomFixture(rng, 9, 4));
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replaced");
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", original);
    if (in_place) {
      ASSERT_EQ(link(path.c_str(), folder.Path("b.bmp").c_str()), 0);
    }
    Loaded loaded;
    Load(path, kTinyPieces[2], &loaded);
    ASSERT_FALSE(Troubled(loaded.trouble));
    Bytes theirs = original;
    theirs.back() ^= 1;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(theirs.begin(), theirs.end());
    const RewriteResult result = Save(&loaded);
    EXPECT_FALSE(Succeeded(result));
    EXPECT_EQ(result.error.problem, FileProblem::kChanged);
    EXPECT_EQ(ReadFileBytes(path), theirs);
    EXPECT_EQ(folder.Names().size(), in_place ? 2u : 1u);
  }
}

// A file that is longer or shorter than its stamp says, as one written
// between the stamp and the read is: refused as changed, never taken at the
// stamp's size (a shorter one would leave bytes in the buffer that are not
// the file's, to be written back with it).
TEST(ReadOpenBitmapFileTest, AFileNotOfItsStampsSizeIsChanged) {
  const struct {
    const char* what;
    std::int64_t more;  // what the stamp says on top of the file's own size
  } cases[] = {
      {"shorter than its stamp says", 16},
      {"longer than its stamp says", -16},
  };
  FixtureShape picture{.width = 5, .height = 3, .pixels = Bytes(15, 1)};
  picture.trailer = Bytes(32, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Loaded loaded;
    PathKind kind;
    FileError error;
    ASSERT_EQ(OpenPath(folder.Write("a.bmp", MakeFixedBitmap(picture)).c_str(), &kind, &loaded.folder, &loaded.name,
                       &error),
              0);
    BitmapFile& file = loaded.file;
    ASSERT_EQ(OpenForReading(loaded.folder, loaded.name, &file.read_file, &file.stamp, &error), 0);
    file.stamp.size += c.more;
    const FileTrouble trouble = ReadOpenBitmapFile(file.read_file.get(), &file);
    EXPECT_EQ(trouble.error.problem, FileProblem::kChanged);
    EXPECT_EQ(trouble.refusal, Refusal::kNone);
    ReleaseBitmapFile(&file);
  }
}

// A file whose bytes were kept from its first read is taken from them only
// while it is still the file of its stamp: one written since (here with
// bytes of the same size) is refused as changed, whatever it holds now.
TEST(LoadKnownBitmapFileTest, KeptBytesServeOnlyTheFileOfTheirStamp) {
  FixtureShape picture{.width = 5, .height = 3, .pixels = Bytes(15, 1)};
  const Bytes original = MakeFixedBitmap(picture);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "written since" : "unchanged");
    TempFolder folder;
    const std::string path = folder.Write("a.bmp", original);
    Loaded loaded;
    Load(path, StreamLimits{}, &loaded);
    ASSERT_FALSE(Troubled(loaded.trouble));
    const FileStamp stamp = loaded.file.stamp;
    FileBytes kept = loaded.file.data;
    ReleaseBitmapFile(&loaded.file);
    if (changed) {
      Bytes theirs = original;
      theirs.back() ^= 1;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(theirs.begin(), theirs.end());
      const struct timespec later[2] = {{0, UTIME_OMIT}, {stamp.modified / 1000000000 + 10, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    }
    BitmapFile file;
    const FileTrouble trouble = LoadKnownBitmapFile(loaded.folder, loaded.name, stamp, &kept, &file, true);
    if (changed) {
      EXPECT_EQ(trouble.error.problem, FileProblem::kChanged);
      EXPECT_FALSE(file.read_file.is_open());
    } else {
      EXPECT_FALSE(Troubled(trouble));
      EXPECT_EQ(Bytes(file.data.begin(), file.data.end()), original);
      EXPECT_EQ(file.counts[1], 15u);
      EXPECT_TRUE(file.read_file.is_open());
    }
    ReleaseBitmapFile(&file);
  }
}

}  // namespace
