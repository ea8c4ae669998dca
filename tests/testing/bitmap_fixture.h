// Small bitmaps built in memory for tests, and the plain exchange sort that
// says what palsort must turn them into.
#ifndef PALSORT_TESTING_BITMAP_FIXTURE_H_
#define PALSORT_TESTING_BITMAP_FIXTURE_H_

#include <cstdint>
#include <random>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct FixtureSpec {
  int width = 0;
  int height = 0;               // negative: rows stored top-down
  Bytes pixels;                 // |height| rows of width indices, as stored
  std::uint8_t padding = 0;     // value of every row-padding byte
  Bytes trailer;                // bytes after the last row
};

// A BMP with a 40-byte info header, 256 RGBQUAD entries, rows at byte 1078.
// Entry i holds (i, 255 - i, i ^ 0x5a, 0x80 | i) so that every entry, its
// fourth byte included, can be told apart.
Bytes MakeFixedBitmap(const FixtureSpec& spec);

// A random picture of the given size: padding, trailer and colour use
// (including ties and unused entries) drawn from rng.
FixtureSpec RandomFixture(std::mt19937& rng, int width, int height);

// The reference result: the palette ordered by adjacent exchanges, every
// exchange walking all rows, on a file of the fixed layout.
Bytes ExchangeSorted(Bytes file);

std::uint32_t ReadU32(const Bytes& data, std::size_t offset);
void WriteU32(Bytes* data, std::size_t offset, std::uint32_t value);
void WriteU16(Bytes* data, std::size_t offset, std::uint16_t value);

#endif  // PALSORT_TESTING_BITMAP_FIXTURE_H_
