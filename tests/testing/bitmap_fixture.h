// Small bitmaps built in memory for tests, and the plain exchange sort that
// says what palsort must turn them into.
#ifndef PALSORT_TESTING_BITMAP_FIXTURE_H_
#define PALSORT_TESTING_BITMAP_FIXTURE_H_

#include <cstdint>
#include <random>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct FixtureShape {
  int width = 0;
  int height = 0;               // negative: rows stored top-down
  Bytes pixels = {};            // |height| rows of width indices, as stored
  std::uint8_t padding = 0;     // value of every row-padding byte; below 8
                                // bits, its low bits fill the pad bits of a
                                // row's last byte
  Bytes trailer = {};           // bytes after the last row
};

// How a fixture is laid out in its file.
struct LayoutShape {
  std::uint32_t header_size = 40;   // 12: OS/2 1.x core header, 3-byte entries
  std::uint32_t colors_used = 0;    // biClrUsed (not in a core header)
  std::size_t entries = 256;        // palette entries written
  std::size_t gap = 0;              // bytes between the palette and the pixels
  std::uint32_t compression = 0;    // 1: RLE8, 2: RLE4, pixels taken from rle
  Bytes rle = {};                   // the RLE stream
  unsigned bits = 8;                // bits per pixel: 1, 2, 4 or 8
};

// A BMP of fixture's picture laid out as layout says. Entry i holds
// (i, 255 - i, i ^ 0x5a, 0x80 | i), or its first three bytes, so that every
// entry, its fourth byte included, can be told apart.
Bytes MakeBitmap(const FixtureShape& fixture, const LayoutShape& layout);

// The layout the tool was first made for: a 40-byte info header, 256 RGBQUAD
// entries, rows at byte 1078.
Bytes MakeFixedBitmap(const FixtureShape& fixture);

// A picture of width x height in the layout above whose colour use runs
// against its palette's order, made quickly (for large files: 4096 x 6144
// is some 24 MiB, whose write takes long enough to be stopped midway).
Bytes LargeBitmap(int width, int height);

// A random picture of the given size: padding, trailer and colour use
// (including ties and unused entries) drawn from rng.
FixtureShape RandomFixture(std::mt19937& rng, int width, int height);

// fixture's rows (as stored, bottom row first) as an RLE8 stream: encoded runs
// and absolute runs, each row closed by an end of line, then end of bitmap.
Bytes EncodeRle8(const FixtureShape& fixture);

// fixture's rows (4-bit indices) as an RLE4 stream: encoded runs of one or
// two alternating indices and absolute runs, odd ones with the unused low
// half of their last byte set to unused_half, each row closed by an end of
// line, then end of bitmap.
Bytes EncodeRle4(const FixtureShape& fixture, std::uint8_t unused_half = 0);

// file (of the fixed layout) with a palette no other seed gives: the first
// two bytes of every entry XORed with the seed's low and next bytes. A run
// sorts files of different seeds each alone, as the files share no palette.
Bytes WithOwnPalette(Bytes file, unsigned seed);

// The reference result: the palette ordered by adjacent exchanges, every
// exchange walking all rows, on a file of the fixed layout.
Bytes ExchangeSorted(Bytes file);

std::uint32_t ReadU32(const Bytes& data, std::size_t offset);
void WriteU32(Bytes* data, std::size_t offset, std::uint32_t value);
void WriteU16(Bytes* data, std::size_t offset, std::uint16_t value);

#endif  // PALSORT_TESTING_BITMAP_FIXTURE_H_
