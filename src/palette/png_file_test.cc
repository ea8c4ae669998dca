/*
 * Checks reading, decoding and rebuilding of indexed PNG files against files that MakePng builds
 * from a PngFixture description. The round trip reads a file, unpacks its rows, reverses the
 * palette, rebuilds and reads the result back, then compares pixels, colours and chunks with the
 * start. The other tests start from small fixtures and change one thing: the tRNS entries, a
 * header field, a chunk, the pixel stream or the bytes after IEND. The steps depend on each other:
 * DecodePngPixels and BuildPngFile both need the PngFile that ReadPngChunks filled from the same
 * bytes, so reading is asserted first.
 */
#include "palette/png_file.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/png_fixture.h"

namespace {

// Fills in a fixture with each kind of chunk that names palette entries, and with others that must
// be carried through untouched. The random values come from the caller's generator, so the content
// depends on how many draws came before.
PngFixture RandomPng(std::mt19937& rng, int width, int height, int bits, bool interlaced, int filter) {
  PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bits = bits;
  fixture.interlaced = interlaced;
  fixture.filter = filter;
  // At 8 bits the palette stops at 200 entries, which leaves it shorter than the depth allows and
  // keeps the hIST counts that the round trip checks, entry number plus one, within a single byte.
  const int entries = std::min(1 << bits, 200);
  for (int i = 0; i < entries * 3; ++i) fixture.palette.push_back(static_cast<std::uint8_t>(rng()));
  // Covers just over half of the entries (101 of 200, 3 of 4), so at 2 bits and above the last
  // entries have no alpha of their own and must read as opaque.
  for (int i = 0; i < entries / 2 + 1; ++i) fixture.trns.push_back(static_cast<std::uint8_t>(rng()));
  fixture.background = static_cast<int>(rng() % entries);
  fixture.hist = true;
  for (int i = 0; i < width * height; ++i) {
    // A few colours most of the time, so that the filters and the
    // compression have runs to find.
    fixture.pixels.push_back(static_cast<std::uint8_t>(rng() % 4 ? rng() % std::min(3, entries) : rng() % entries));
  }
  fixture.before_palette.push_back({"gAMA", {0, 0, 0xb1, 0x8f}});
  fixture.after_palette.push_back({"tEXt", {'a', 0, 'b'}});
  fixture.after_pixels.push_back({"prVt", {1, 2, 3}});  // private, safe to copy
  // Several IDAT chunks make the decoder carry its inflate state from one to the next; the rebuilt
  // file is expected to hold them as one.
  fixture.idat_pieces = 3;
  return fixture;
}

Refusal Read(const Bytes& file, PngFile* png) { return ReadPngChunks(file.data(), file.size(), png); }

// Index x of a packed row, as the file packs it.
unsigned IndexAt(const Bytes& rows, const PngFile& png, std::size_t x, std::size_t y) {
  // At 2 bits, index 5 starts at bit 10: byte 1 of the row, 2 bits in, so it is shifted down by 8
  // - 2 - 2 = 4 and masked with 3.
  const std::size_t bit = x * png.bits;
  const std::uint8_t byte = rows[y * png.row_bytes + bit / 8];
  return (byte >> (8 - png.bits - bit % 8)) & ((1u << png.bits) - 1);
}

// Replaces one index and leaves its neighbours in the byte alone. The value isn't masked, so it
// must be below 2^bits or it would spill into the index to the left.
void SetIndexAt(Bytes* rows, const PngFile& png, std::size_t x, std::size_t y, unsigned value) {
  const std::size_t bit = x * png.bits;
  const unsigned shift = 8 - png.bits - static_cast<unsigned>(bit % 8);
  std::uint8_t& byte = (*rows)[y * png.row_bytes + bit / 8];
  byte = static_cast<std::uint8_t>((byte & ~(((1u << png.bits) - 1) << shift)) | (value << shift));
}

TEST(PngFileTest, DecodesAndRebuildsEveryDepthLayoutAndFilter) {
  // The fixed seed makes a failure repeatable, but one generator serves all the cases: adding or
  // reordering any changes the content of those after it.
  std::mt19937 rng(29);
  // 1x1 leaves six of the seven Adam7 passes empty and 3x5 leaves the second one empty. Widths 13
  // and 33 end in a partly used byte at depths below 8.
  const int sizes[][2] = {{1, 1}, {3, 5}, {13, 7}, {33, 17}};
  for (int bits : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      // 0 to 4 are the filter types of PNG. 5 can only be a mode of the fixture, since a row
      // stored with filter byte 5 would decode as kDamaged.
      for (int filter = 0; filter <= 5; ++filter) {
        for (const auto& size : sizes) {
          SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced << ", filter " << filter
                                          << ", " << size[0] << "x" << size[1]);
          const PngFixture fixture = RandomPng(rng, size[0], size[1], bits, interlaced, filter);
          const Bytes file = MakePng(fixture);
          PngFile png;
          ASSERT_EQ(Read(file, &png), Refusal::kNone);
          ASSERT_EQ(png.entry_count, fixture.palette.size() / 3);
          EXPECT_EQ(png.background, fixture.background);
          for (std::size_t i = 0; i < png.entry_count; ++i) {
            const std::uint8_t alpha = i < fixture.trns.size() ? fixture.trns[i] : 255;
            // The fixture holds red, green, blue; PngFile holds blue first and the alpha inverted,
            // so an alpha of 255 reads as 0.
            EXPECT_EQ(png.palette[i * 4], fixture.palette[i * 3 + 2]);
            EXPECT_EQ(png.palette[i * 4 + 2], fixture.palette[i * 3]);
            EXPECT_EQ(png.palette[i * 4 + 3], 255 - alpha);
          }
          Bytes rows;
          ASSERT_EQ(DecodePngPixels(file.data(), png, &rows), PngDecode::kDecoded);
          for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
              ASSERT_EQ(IndexAt(rows, png, x, y), fixture.pixels[y * fixture.width + x]);
            }
          }

          // The palette reversed: new slot s holds old entry n - 1 - s.
          const std::size_t n = png.entry_count;
          std::array<std::uint8_t, 256> order{};
          // The remap goes from old slot to new while the palette is laid out by new slot, and the
          // two must describe the same move. With 4 entries, new slot 0 takes old entry 3 and
          // remap[3] is 0.
          RemapTable remap{};
          std::array<std::uint8_t, 256 * 4> palette{};
          for (std::size_t s = 0; s < n; ++s) {
            order[s] = static_cast<std::uint8_t>(n - 1 - s);
            remap[n - 1 - s] = static_cast<std::uint8_t>(s);
            std::memcpy(&palette[s * 4], &png.palette[(n - 1 - s) * 4], 4);
          }
          for (int y = 0; y < fixture.height; ++y) {
            // Working in place is sound because each pixel is read and written just once.
            for (int x = 0; x < fixture.width; ++x) SetIndexAt(&rows, png, x, y, remap[IndexAt(rows, png, x, y)]);
          }
          Bytes rebuilt;
          ASSERT_EQ(BuildPngFile(file.data(), png, palette.data(), remap, rows.data(), &rebuilt), 0);
          EXPECT_LE(rebuilt.size(), MostBuiltPngSize(png));
          PngFile again;
          ASSERT_EQ(Read(rebuilt, &again), Refusal::kNone);
          Bytes rows_again;
          ASSERT_EQ(DecodePngPixels(rebuilt.data(), again, &rows_again), PngDecode::kDecoded);
          // This compares the spare bits at the row ends too: decoding leaves them zero and
          // SetIndexAt doesn't touch them.
          EXPECT_EQ(rows_again, rows);
          EXPECT_EQ(again.background, static_cast<int>(remap[fixture.background]));
          // Each pixel shows the colour, alpha included, that it showed.
          for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
              const unsigned before = fixture.pixels[y * fixture.width + x], after = IndexAt(rows_again, again, x, y);
              ASSERT_EQ(0, std::memcmp(&png.palette[before * 4], &again.palette[after * 4], 4));
            }
          }
          // Every chunk that names no entry comes back byte for byte, in
          // its place.
          const PngChunkList old_chunks = ListPngChunks(file), new_chunks = ListPngChunks(rebuilt);
          std::vector<std::string> old_types, new_types;
          for (std::size_t i = 0; i < old_chunks.types.size(); ++i) {
            const std::string& type = old_chunks.types[i];
            // Folds a run of IDAT chunks into one name, as the pixels encoded anew come back in a
            // single chunk.
            if (type == "IDAT" && !old_types.empty() && old_types.back() == "IDAT") continue;
            old_types.push_back(type);
          }
          // Equal lists also mean that tRNS survived, which needs at least one random alpha below
          // 255.
          EXPECT_EQ(new_chunks.types, old_types);
          for (std::size_t i = 0; i < new_chunks.types.size(); ++i) {
            const std::string& type = new_chunks.types[i];
            if (type == "hIST") {
              const Bytes& hist = new_chunks.chunks[i];
              for (std::size_t s = 0; s < n; ++s) {
                // Past the 8 bytes of length and type, each count takes two bytes, the low one
                // second. Old entry i counts i + 1, so new slot s, holding old entry n - 1 - s,
                // must show n - s.
                EXPECT_EQ(hist[8 + 2 * s + 1], n - s);
              }
            }
            if (type == "PLTE" || type == "tRNS" || type == "bKGD" || type == "hIST" || type == "IDAT") continue;
            for (std::size_t j = 0; j < old_chunks.types.size(); ++j) {
              // Matches by type alone, so two differing chunks of one type in the fixture would
              // fail here.
              if (old_chunks.types[j] == type) {
                EXPECT_EQ(new_chunks.chunks[i], old_chunks.chunks[j]) << type;
              }
            }
          }
        }
      }
    }
  }
}

TEST(PngFileTest, TransparencyTakesTheLengthItsLastEntryNeeds) {
  PngFixture fixture;
  fixture.width = 2;
  fixture.height = 1;
  fixture.palette = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  fixture.trns = {255, 255, 7};
  fixture.pixels = {0, 2};
  const Bytes file = MakePng(fixture);
  PngFile png;
  ASSERT_EQ(Read(file, &png), Refusal::kNone);
  // The only transparent entry is old entry 2. Moved to slot 0 it needs one tRNS byte; left in
  // slot 2 it needs three, the opaque ones before it included; once made opaque, the chunk goes.
  struct Case {
    std::array<std::uint8_t, 3> order;
    std::string trns;  // the new tRNS's data, or "none"
  } cases[] = {{{2, 0, 1}, std::string("\x07", 1)}, {{0, 1, 2}, "\xff\xff\x07"}, {{0, 1, 2}, "none"}};
  for (int i = 0; i < 3; ++i) {
    std::array<std::uint8_t, 256> order{};
    RemapTable remap{};
    std::array<std::uint8_t, 256 * 4> palette{};
    for (std::size_t s = 0; s < 3; ++s) {
      order[s] = cases[i].order[s];
      // The inverse of order: {2, 0, 1} gives remap[2] = 0, remap[0] = 1 and remap[1] = 2.
      remap[order[s]] = static_cast<std::uint8_t>(s);
      std::memcpy(&palette[s * 4], &png.palette[order[s] * 4], 4);
    }
    // The fourth byte is 255 minus alpha, so 0 means opaque; it was 255 - 7 = 248.
    if (i == 2) palette[2 * 4 + 3] = 0;  // the transparent entry cleared
    Bytes rebuilt;
    // Null rows keep the old pixel stream, whose indices then don't follow the moved entries; only
    // tRNS is looked at here.
    ASSERT_EQ(BuildPngFile(file.data(), png, palette.data(), remap, nullptr, &rebuilt), 0);
    EXPECT_LE(rebuilt.size(), MostBuiltPngSize(png)) << i;  // tRNS grown too
    const PngChunkList chunks = ListPngChunks(rebuilt);
    std::string trns = "none";
    for (std::size_t c = 0; c < chunks.types.size(); ++c) {
      if (chunks.types[c] == "tRNS") trns.assign(chunks.chunks[c].begin() + 8, chunks.chunks[c].end() - 4);
    }
    EXPECT_EQ(trns, cases[i].trns) << i;
  }
}

// A file with one thing wrong, and what palsort makes of it.
struct BadPng {
  const char* what;
  // Called when the loop reaches the case, so each file is built afresh.
  std::function<Bytes()> make;
  Refusal refusal;
};

// A valid file with two entries at a depth that allows four. That gap lets a case exceed the
// palette (a third alpha, background 2) without exceeding the depth, or exceed the depth itself
// with five entries.
PngFixture Plain() {
  PngFixture fixture;
  fixture.width = 4;
  fixture.height = 2;
  fixture.bits = 2;
  fixture.palette = {1, 2, 3, 4, 5, 6};
  fixture.pixels = {0, 1, 1, 0, 1, 1, 0, 0};
  return fixture;
}

Bytes WithHeaderByte(std::size_t field, std::uint8_t value) {
  Bytes file = MakePng(Plain());
  // The IHDR data starts at byte 16, after the signature and the chunk's length and type. Field 8
  // is the depth, 9 the colour type and 12 the interlace method.
  file[16 + field] = value;
  // The CRC made again, so that only the field is wrong.
  const Bytes chunk = PngChunkBytes("IHDR", Bytes(file.begin() + 16, file.begin() + 29));
  std::copy(chunk.begin(), chunk.end(), file.begin() + 8);
  return file;
}

TEST(PngFileTest, RefusesWhatItCannotRewriteExactly) {
  // Byte 33 is the first length byte of the chunk after IHDR, and the last 12 bytes are IEND. The
  // case of a chunk's letters carries meaning: a capital first letter marks it critical, a capital
  // last letter unsafe to copy. So prVT is refused, while prVt passes in the round trip.
  const BadPng cases[] = {
      {"RGB", [] { return WithHeaderByte(9, 2); }, Refusal::kNotIndexedPng},
      {"colour type 1", [] { return WithHeaderByte(9, 1); }, Refusal::kDamagedPng},
      {"depth 16", [] { return WithHeaderByte(8, 16); }, Refusal::kDamagedPng},
      {"interlace 2", [] { return WithHeaderByte(12, 2); }, Refusal::kDamagedPng},
      {"bad CRC", [] { Bytes f = MakePng(Plain()); f[f.size() - 20] ^= 1; return f; }, Refusal::kDamagedPng},
      {"cut short", [] { Bytes f = MakePng(Plain()); f.resize(f.size() - 5); return f; }, Refusal::kDamagedPng},
      {"length past the end", [] { Bytes f = MakePng(Plain()); f[33] = 0x7f; return f; }, Refusal::kDamagedPng},
      {"palette past the depth",
       [] { PngFixture s = Plain(); s.palette.assign(5 * 3, 9); return MakePng(s); }, Refusal::kDamagedPng},
      {"tRNS past PLTE", [] { PngFixture s = Plain(); s.trns = {1, 2, 3}; return MakePng(s); }, Refusal::kDamagedPng},
      {"bKGD past PLTE", [] { PngFixture s = Plain(); s.background = 2; return MakePng(s); }, Refusal::kDamagedPng},
      {"unknown critical chunk",
       [] { PngFixture s = Plain(); s.after_palette.push_back({"ZZZZ", {1}}); return MakePng(s); }, Refusal::kUnsafeChunk},
      {"unknown chunk unsafe to copy",
       [] { PngFixture s = Plain(); s.after_pixels.push_back({"prVT", {1}}); return MakePng(s); }, Refusal::kUnsafeChunk},
      {"animated",
       [] { PngFixture s = Plain(); s.before_palette.push_back({"acTL", Bytes(8, 0)}); return MakePng(s); },
       Refusal::kAnimatedPng},
      {"no IEND", [] { Bytes f = MakePng(Plain()); f.resize(f.size() - 12); return f; }, Refusal::kDamagedPng},
      {"PLTE after IDAT",
       [] { PngFixture s = Plain(); s.after_pixels.push_back({"PLTE", {1, 2, 3}}); return MakePng(s); },
       Refusal::kDamagedPng},
      {"a picture no stream of that size holds",
       [] {
         Bytes f = MakePng(Plain());
         // Sets the top byte of the width, so that two rows at 2 bits need about 2^27 bytes.
         // Deflate expands by little more than a thousand to one, so the few bytes of IDAT can't
         // hold them, and reading alone can tell.
         f[16] = 0x10;  // 2^28 pixels wide
         const Bytes chunk = PngChunkBytes("IHDR", Bytes(f.begin() + 16, f.begin() + 29));
         std::copy(chunk.begin(), chunk.end(), f.begin() + 8);
         return f;
       },
       Refusal::kDamagedPng},
  };
  for (const BadPng& bad : cases) {
    PngFile png;
    EXPECT_EQ(Read(bad.make(), &png), bad.refusal) << bad.what;
  }
}

TEST(PngFileTest, AStreamOfAnotherSizeThanThePictureIsDamaged) {
  // The header says 4x2 at 2 bits: 2 rows of 1 + 1 bytes. Streams one byte
  // short, one byte long, and with bytes after their end.
  for (int change : {-1, 1, 2}) {
    PngFixture fixture = Plain();
    Bytes file = MakePng(fixture);
    PngFixture other = fixture;
    // One row inflates to 2 bytes and three rows to 6, against the 4 that the header implies. For
    // change 2 this picture's stream is replaced below.
    other.height = change == -1 ? 1 : 3;
    other.pixels.resize(other.width * other.height, 0);
    Bytes stream_of = MakePng(other);
    // The IDAT of the other picture in the first one's file.
    const PngChunkList mine = ListPngChunks(file), theirs = ListPngChunks(stream_of);
    Bytes mixed(file.begin(), file.begin() + 8);
    for (std::size_t i = 0; i < mine.types.size(); ++i) {
      if (mine.types[i] != "IDAT") {
        mixed.insert(mixed.end(), mine.chunks[i].begin(), mine.chunks[i].end());
        continue;
      }
      for (std::size_t j = 0; j < theirs.types.size(); ++j) {
        if (theirs.types[j] != "IDAT") continue;
        Bytes data(theirs.chunks[j].begin() + 8, theirs.chunks[j].end() - 4);
        if (change == 2) {
          data = Bytes(mine.chunks[i].begin() + 8, mine.chunks[i].end() - 4);
          // The stream still inflates to the right 4 bytes; what gives it away is that IDAT holds
          // one byte more than zlib consumed.
          data.push_back(0);  // a byte after the stream's end
        }
        // A proper length and CRC around the foreign data let the file pass ReadPngChunks, so the
        // mismatch is left for DecodePngPixels to find.
        const Bytes chunk = PngChunkBytes("IDAT", data);
        mixed.insert(mixed.end(), chunk.begin(), chunk.end());
      }
    }
    PngFile png;
    ASSERT_EQ(Read(mixed, &png), Refusal::kNone) << change;
    Bytes rows;
    EXPECT_EQ(DecodePngPixels(mixed.data(), png, &rows), PngDecode::kDamaged) << change;
  }
}

TEST(PngFileTest, KeepsBytesAfterTheEnd) {
  Bytes file = MakePng(Plain());
  file.push_back('x');
  PngFile png;
  ASSERT_EQ(Read(file, &png), Refusal::kNone);
  // The identity for Plain's two entries. With the palette unchanged and null rows, the rebuilt
  // file must equal the input, the byte after IEND included.
  RemapTable remap{0, 1};
  Bytes rebuilt;
  ASSERT_EQ(BuildPngFile(file.data(), png, png.palette.data(), remap, nullptr, &rebuilt), 0);
  EXPECT_EQ(rebuilt, file);
}

}  // namespace
