#include "palette/pixel_stream.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "palette/palette_order.h"
#include "palette/rle.h"
#include "palette/test_task_runner.h"
#include "testing/bitmap_fixture.h"

namespace {

// How a file is cut into pieces: the length of each next piece.
using Cutter = std::function<std::size_t()>;

Cutter Fixed(std::size_t size) {
  return [size] { return size; };
}

Cutter Random(unsigned seed, std::size_t longest) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, longest] { return 1 + (*rng)() % longest; };
}

struct Split {
  const char* what;
  std::function<Cutter()> make;
};

const Split kSplits[] = {
    {"1-byte pieces", [] { return Fixed(1); }},
    {"2-byte pieces", [] { return Fixed(2); }},
    {"3-byte pieces", [] { return Fixed(3); }},
    {"7-byte pieces", [] { return Fixed(7); }},
    {"random pieces up to 5", [] { return Random(1, 5); }},
    {"random pieces up to 40", [] { return Random(2, 40); }},
    {"one piece", [] { return Fixed(SIZE_MAX); }},
};

// Counts the pixels of file through pieces cut by cut. Returns what
// FinishPixelStream says; *calls gets every piece's result.
int StreamCount(const Bytes& file, const BitmapLayout& layout, Cutter cut, ColorUseCount* counts,
                std::vector<int>* calls = nullptr, const TaskRunner& runner = {}) {
  PixelStream stream;
  StartPixelStream(&stream, layout, runner);
  *counts = ColorUseCount{};
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t size = std::min(cut(), file.size() - at);
    const int result = CountPixelPiece(&stream, file.data() + at, at, size, counts);
    if (calls != nullptr) calls->push_back(result);
    at += size;
  }
  return FinishPixelStream(stream);
}

// Remaps the pixels of *file through pieces cut by cut.
int StreamRemap(Bytes* file, const BitmapLayout& layout, Cutter cut, const RemapTable& remap,
                const TaskRunner& runner = {}) {
  PixelStream stream;
  StartPixelStream(&stream, layout, runner);
  for (std::size_t at = 0; at < file->size();) {
    const std::size_t size = std::min(cut(), file->size() - at);
    RemapPixelPiece(&stream, file->data() + at, at, size, remap);
    at += size;
  }
  return FinishPixelStream(stream);
}

// The table SortBitmapInMemory renumbers pixels by.
RemapTable RemapFor(const ColorUseCount& counts, std::size_t entry_count) {
  const PaletteOrder order = UsageOrder(counts, entry_count);
  RemapTable remap;
  std::iota(remap.begin(), remap.end(), 0);
  for (std::size_t slot = 0; slot < entry_count; ++slot) remap[order[slot]] = static_cast<std::uint8_t>(slot);
  return remap;
}

// Holds the stream passes against CountColorUse and SortBitmapInMemory on
// the whole file, for every split.
void ExpectStreamMatchesWholeFile(const Bytes& file, const std::string& what) {
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone) << what;
  const ColorUseCount whole_counts = CountColorUse(file.data(), layout);
  Bytes sorted = file;
  ASSERT_EQ(SortBitmapInMemory(sorted.data(), layout), 0) << what;
  const RemapTable remap = RemapFor(whole_counts, layout.entry_count);
  for (const Split& split : kSplits) {
    SCOPED_TRACE(what + ", " + split.what);
    ColorUseCount counts;
    EXPECT_EQ(StreamCount(file, layout, split.make(), &counts), 0);
    EXPECT_EQ(counts, whole_counts);
    Bytes remapped = file;
    EXPECT_EQ(StreamRemap(&remapped, layout, split.make(), remap), 0);
    const auto pixels = static_cast<std::ptrdiff_t>(layout.pixel_offset);
    EXPECT_EQ(Bytes(remapped.begin(), remapped.begin() + pixels), Bytes(file.begin(), file.begin() + pixels));
    EXPECT_EQ(Bytes(remapped.begin() + pixels, remapped.end()), Bytes(sorted.begin() + pixels, sorted.end()));
  }
}

// A file of fixture's size with stream as its RLE8 data, and a palette of
// entries entries.
Bytes Rle8File(const FixtureShape& fixture, const Bytes& stream, std::size_t entries = 256) {
  return MakeBitmap(fixture, {.header_size = 40, .colors_used = static_cast<std::uint32_t>(entries),
                              .entries = entries, .gap = 0,
                              .compression = 1, .rle = stream});
}

TEST(PixelStreamTest, EveryLayoutMatchesTheWholeFilePass) {
  std::mt19937 rng(20261224);
  const LayoutShape layouts[] = {
      {.header_size = 40},
      {.header_size = 40, .colors_used = 17, .entries = 17, .gap = 3},
      {.header_size = 124, .colors_used = 200, .entries = 200},
      {.header_size = 64, .colors_used = 16, .entries = 16},
      {.header_size = 12, .entries = 256},
      {.header_size = 12, .entries = 20, .gap = 2},
      {.header_size = 40, .colors_used = 300, .entries = 300},
  };
  for (const unsigned bits : {8u, 4u, 2u, 1u}) {
    for (LayoutShape layout : layouts) {
      layout.bits = bits;
      const std::size_t most = std::size_t{1} << bits;
      // Rows of up to 70 pixels: below 8 bits, rows of many bytes, and a
      // last byte that holds 1 to 8 / bits pixels.
      for (const int width : {1, 2, 3, 4, 5, 9, 13, 70}) {
        for (const int height : {1, 3, -1, -4}) {
          if (layout.header_size == 12 && height < 0) continue;  // core headers have no top-down rows
          FixtureShape fixture = RandomFixture(rng, width, height);
          // Indices within a short palette and the depth.
          for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(p % std::min(layout.entries, most));
          ExpectStreamMatchesWholeFile(MakeBitmap(fixture, layout),
                                       std::to_string(bits) + " bits, header " + std::to_string(layout.header_size) +
                                           ", " + std::to_string(width) + "x" + std::to_string(height));
        }
      }
    }
  }
}

// RLE4 in pieces: encoded runs of one index and of two in turn, of odd
// and even lengths (the unused half of an odd run's byte kept), absolute
// runs with their pad bytes, a code or a run cut anywhere.
TEST(PixelStreamTest, Rle4MatchesTheWholeFilePass) {
  std::mt19937 rng(1225);
  for (const int width : {1, 3, 4, 7, 12, 40}) {
    for (const int height : {1, 2, 5}) {
      for (int round = 0; round < 3; ++round) {
        FixtureShape fixture = RandomFixture(rng, width, height);
        for (std::size_t i = 0; i < fixture.pixels.size(); ++i) {
          fixture.pixels[i] = i >= 2 && rng() % 3 ? fixture.pixels[i - 2] : static_cast<std::uint8_t>(rng() % 16);
        }
        const Bytes stream = EncodeRle4(fixture, static_cast<std::uint8_t>(rng()));
        ExpectStreamMatchesWholeFile(
            MakeBitmap(fixture, {.header_size = 40, .entries = 16, .compression = 2, .rle = stream, .bits = 4}),
            "RLE4 " + std::to_string(width) + "x" + std::to_string(height));
      }
    }
  }
  // Runs into the row padding (up to 8 pixels a word) and a short palette
  // whose last index is named there only.
  FixtureShape picture;
  picture.width = 3;
  picture.height = 2;
  ExpectStreamMatchesWholeFile(
      MakeBitmap(picture, {.header_size = 40, .colors_used = 4, .entries = 4, .compression = 2,
                           .rle = {8, 0x12, 0, 0, 0, 5, 0x12, 0x3f, 0xf0, 0, 0, 1}, .bits = 4}),
      "RLE4 runs into the padding");
}

TEST(PixelStreamTest, Rle8MatchesTheWholeFilePass) {
  std::mt19937 rng(1224);
  // Random pictures give encoded runs and absolute runs of odd and even
  // lengths, those of odd length with their pad byte.
  for (const int width : {1, 3, 4, 7, 12, 40}) {
    for (const int height : {1, 2, 5}) {
      for (int round = 0; round < 3; ++round) {
        FixtureShape fixture = RandomFixture(rng, width, height);
        // Longer runs of one index now and then, for encoded runs.
        for (std::size_t i = 1; i < fixture.pixels.size(); ++i) {
          if (rng() % 3 == 0) fixture.pixels[i] = fixture.pixels[i - 1];
        }
        ExpectStreamMatchesWholeFile(Rle8File(fixture, EncodeRle8(fixture)),
                                     "RLE8 " + std::to_string(width) + "x" + std::to_string(height));
      }
    }
  }
  // Runs into the row padding (clipped pixels, an index past a short
  // palette there), no end of line before the end of bitmap, bytes after it.
  struct Case {
    const char* what;
    int width;
    Bytes stream;
  };
  const Case cases[] = {
      {"runs into the padding", 3, {2, 1, 2, 2, 0, 0, 0, 4, 1, 2, 3, 200, 0, 1}},
      {"odd absolute run into the padding", 3, {0, 3, 1, 2, 3, 0, 0, 0, 0, 3, 5, 6, 7, 0, 0, 1}},
      {"no end of line before the end", 4, {4, 1, 0, 0, 2, 2, 2, 3, 0, 1}},
      {"bytes after the end", 4, {4, 1, 0, 0, 4, 2, 0, 1, 9, 9, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    FixtureShape picture;
    picture.width = c.width;
    picture.height = 2;
    ExpectStreamMatchesWholeFile(Rle8File(picture, c.stream, 16), c.what);
  }
}

// The stream walk fails where WalkRle fails, wherever the pieces are cut,
// and once it has failed every later piece is refused.
TEST(PixelStreamTest, Rle8FailsWhereTheWholeWalkFails) {
  struct Case {
    const char* what;
    Bytes stream;
  };
  // A picture of 4 x 2 pixels.
  const Case cases[] = {
      {"run past the row end", {3, 1, 2, 2, 0, 0, 4, 2, 0, 1}},
      {"absolute run past the row padding", {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 2, 0, 1}},
      {"delta", {2, 1, 0, 2, 2, 0, 0, 0, 4, 2, 0, 1}},
      {"end of bitmap before the last row", {4, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"short line", {3, 1, 0, 0, 4, 2, 0, 1}},
      {"more rows than the picture", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}},
      {"no end of bitmap", {4, 1, 0, 0, 4, 2, 0, 0}},
      {"cut inside an absolute run", {4, 1, 0, 0, 0, 4, 1, 2}},
      {"cut before an absolute run's pad byte", {4, 1, 0, 0, 0, 3, 1, 2, 3}},
      {"cut inside an escape", {4, 1, 0, 0, 4, 2, 0}},
  };
  for (const Case& c : cases) {
    FixtureShape picture;
    picture.width = 4;
    picture.height = 2;
    const Bytes file = Rle8File(picture, c.stream, 16);
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapHead(file.data(), file.size(), file.size(), &layout), Refusal::kNone) << c.what;
    ASSERT_EQ(CheckRleStream(file.data(), layout), -1) << c.what;
    for (const Split& split : kSplits) {
      SCOPED_TRACE(std::string(c.what) + ", " + split.what);
      ColorUseCount counts;
      std::vector<int> calls;
      EXPECT_EQ(StreamCount(file, layout, split.make(), &counts, &calls), -1);
      // Pieces are taken until one fails; from there on all fail.
      const auto failed = std::find(calls.begin(), calls.end(), -1);
      EXPECT_TRUE(std::all_of(failed, calls.end(), [](int r) { return r == -1; }));
      Bytes remapped = file;
      RemapTable remap;
      std::iota(remap.begin(), remap.end(), 0);
      EXPECT_EQ(StreamRemap(&remapped, layout, split.make(), remap), -1);
    }
  }
}

// Streams with random damage and cut at every length: the stream walk and
// WalkRle agree on every one, and on the counts of those they accept.
TEST(PixelStreamTest, Rle8AgreesWithTheWholeWalkOnDamagedStreams) {
  std::mt19937 rng(99);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 300; ++round) {
    FixtureShape picture = RandomFixture(rng, 1 + static_cast<int>(rng() % 9), 1 + static_cast<int>(rng() % 4));
    for (std::size_t i = 1; i < picture.pixels.size(); ++i) {
      if (rng() % 2 == 0) picture.pixels[i] = picture.pixels[i - 1];
    }
    Bytes stream = EncodeRle8(picture);
    // Small values, so that escapes of every kind turn up.
    const int changes = static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) stream[rng() % stream.size()] = static_cast<std::uint8_t>(rng() % 6);
    const Bytes full = Rle8File(picture, stream);
    for (std::size_t cut = full.size() - stream.size(); cut <= full.size(); ++cut) {
      const Bytes file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
      BitmapLayout layout;
      if (RecognizeBitmapHead(file.data(), file.size(), file.size(), &layout) != Refusal::kNone) continue;  // too short a stream
      ColorUseCount whole{};
      const int expected = WalkRle(
          file.data(), layout, [&](std::size_t at, std::size_t n) { whole[file[at]] += n; },
          [](std::size_t, std::size_t, std::size_t, bool) {});
      (expected == 0 ? accepted : refused)++;
      ColorUseCount counts;
      const unsigned seed = static_cast<unsigned>(rng());
      ASSERT_EQ(StreamCount(file, layout, Random(seed, 4), &counts), expected) << "round " << round << " cut " << cut;
      if (expected == 0) {
        EXPECT_EQ(counts, whole) << "round " << round << " cut " << cut;
      }
    }
  }
  // Both kinds of stream were met, many times.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

TEST(PixelStreamTest, RowsEndWithTheLastRowsPadding) {
  FixtureShape picture;
  picture.width = 3;
  picture.height = 2;
  picture.pixels = {1, 2, 3, 4, 5, 6};
  picture.trailer = {9, 9};
  const Bytes file = MakeFixedBitmap(picture);
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  ASSERT_EQ(RowsEnd(layout), 1078u + 8u);
  for (std::size_t end = 1078; end <= file.size(); ++end) {
    PixelStream stream;
    StartPixelStream(&stream, layout);
    ColorUseCount counts{};
    ASSERT_EQ(CountPixelPiece(&stream, file.data(), 0, end, &counts), 0);
    EXPECT_EQ(FinishPixelStream(stream), end >= RowsEnd(layout) ? 0 : -1) << end;
  }
  // From the pixel data on, without the headers.
  PixelStream stream;
  StartPixelStream(&stream, layout);
  ColorUseCount counts{};
  EXPECT_EQ(FinishPixelStream(stream), -1);  // nothing taken yet
  ASSERT_EQ(CountPixelPiece(&stream, file.data() + 1078, 1078, 8, &counts), 0);
  EXPECT_EQ(FinishPixelStream(stream), 0);
  EXPECT_EQ(counts[1] + counts[2] + counts[3] + counts[4] + counts[5] + counts[6], 6u);
}

TEST(PixelStreamTest, PiecesOutOfOrderFailThePass) {
  const Bytes file = MakeFixedBitmap({.width = 5, .height = 3, .pixels = Bytes(15, 1)});
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  struct Case {
    const char* what;
    std::size_t first_offset, first_size, second_offset;
  };
  const Case cases[] = {
      {"a gap", 0, 1080, 1081},
      {"an overlap", 0, 1080, 1079},
      {"a piece again", 0, 1080, 0},
      {"first piece past the pixel offset", 1079, 1, 1080},
  };
  for (const Case& c : cases) {
    PixelStream stream;
    StartPixelStream(&stream, layout);
    ColorUseCount counts{};
    const int first = CountPixelPiece(&stream, file.data() + c.first_offset, c.first_offset, c.first_size, &counts);
    const int second = CountPixelPiece(&stream, file.data() + c.second_offset, c.second_offset,
                                       file.size() - c.second_offset, &counts);
    EXPECT_EQ(first == -1 || second == -1, true) << c.what;
    EXPECT_EQ(FinishPixelStream(stream), -1) << c.what;
    // Once failed, the right next piece is refused too.
    EXPECT_EQ(CountPixelPiece(&stream, file.data() + file.size(), file.size(), 0, &counts), -1) << c.what;
  }
}

// Pieces large enough to be shared out among threads, cut inside rows,
// give what one plain pass gives.
TEST(PixelStreamTest, LargePiecesOnThreadsMatchOnePlainPass) {
  std::mt19937 rng(5);
  FixtureShape fixture;
  fixture.width = 2047;
  fixture.height = 4100;
  fixture.pixels.resize(static_cast<std::size_t>(fixture.width) * fixture.height);
  std::geometric_distribution<int> skewed(0.05);
  for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(std::min(skewed(rng), 255));
  fixture.padding = 0xa5;
  const Bytes file = MakeFixedBitmap(fixture);
  BitmapLayout layout;
  ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &layout), Refusal::kNone);
  const ColorUseCount whole_counts = CountColorUse(file.data(), layout);
  Bytes sorted = file;
  ASSERT_EQ(SortBitmapInMemory(sorted.data(), layout), 0);

  const TaskRunner threads = ThreadedTestRunner(4);
  const std::size_t calls = ThreadedTestRunnerCalls();
  ColorUseCount counts;
  // 5 MiB and a bit: whole rows enough to share out, and a row cut in two.
  ASSERT_EQ(StreamCount(file, layout, Fixed((std::size_t{5} << 20) + 12345), &counts, nullptr, threads), 0);
  EXPECT_EQ(counts, whole_counts);
  Bytes remapped = file;
  ASSERT_EQ(StreamRemap(&remapped, layout, Fixed((std::size_t{5} << 20) + 12345),
                        RemapFor(counts, layout.entry_count), threads),
            0);
  EXPECT_GE(ThreadedTestRunnerCalls() - calls, 2u);
  const auto pixels = static_cast<std::ptrdiff_t>(layout.pixel_offset);
  EXPECT_TRUE(std::equal(remapped.begin() + pixels, remapped.end(), sorted.begin() + pixels));
}

// Pixel data that starts just below 4 GiB into the file and ends past it:
// offsets that a 32-bit size_t would wrap. The headers say the pixels begin
// at 0xfffffff0, after a gap that is never fed; pieces of the pixel data
// follow from there on.
TEST(PixelStreamTest, PixelDataAcrossFourGibibytes) {
  std::mt19937 rng(4);
  FixtureShape picture = RandomFixture(rng, 5, 7);
  for (std::size_t i = 1; i < picture.pixels.size(); i += 2) picture.pixels[i] = picture.pixels[i - 1];
  const std::uint64_t far = 0xfffffff0u;
  for (const bool rle8 : {false, true}) {
    SCOPED_TRACE(rle8 ? "RLE8" : "rows");
    const Bytes file = rle8 ? Rle8File(picture, EncodeRle8(picture)) : MakeFixedBitmap(picture);
    BitmapLayout near_layout;
    ASSERT_EQ(RecognizeBitmapLayout(file.data(), file.size(), &near_layout), Refusal::kNone);
    const ColorUseCount whole_counts = CountColorUse(file.data(), near_layout);
    Bytes sorted = file;
    ASSERT_EQ(SortBitmapInMemory(sorted.data(), near_layout), 0);

    Bytes head(file.begin(), file.begin() + kBitmapHeadBytes);
    WriteU32(&head, 10, static_cast<std::uint32_t>(far));
    const Bytes pixels(file.begin() + 1078, file.end());
    BitmapLayout layout;
    ASSERT_EQ(RecognizeBitmapHead(head.data(), head.size(), far + pixels.size(), &layout), Refusal::kNone);
    ASSERT_EQ(layout.pixel_offset, far);
    ASSERT_GT(far + pixels.size(), std::uint64_t{1} << 32);

    PixelStream stream;
    StartPixelStream(&stream, layout);
    ColorUseCount counts{};
    for (std::size_t at = 0; at < pixels.size(); at += 3) {
      ASSERT_EQ(CountPixelPiece(&stream, pixels.data() + at, far + at, std::min<std::size_t>(3, pixels.size() - at),
                                &counts),
                0);
    }
    EXPECT_EQ(FinishPixelStream(stream), 0);
    EXPECT_EQ(counts, whole_counts);

    Bytes remapped = pixels;
    StartPixelStream(&stream, layout);
    const RemapTable remap = RemapFor(counts, layout.entry_count);
    for (std::size_t at = 0; at < remapped.size(); at += 3) {
      ASSERT_EQ(RemapPixelPiece(&stream, remapped.data() + at, far + at,
                                std::min<std::size_t>(3, remapped.size() - at), remap),
                0);
    }
    EXPECT_EQ(FinishPixelStream(stream), 0);
    EXPECT_EQ(remapped, Bytes(sorted.begin() + 1078, sorted.end()));
  }
}

}  // namespace
