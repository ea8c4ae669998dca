#include "palette/pixel_scan.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows of width bytes, stride = width + gap, the first starting offset bytes
// into a buffer that ends with the last row's last byte.
struct Shape {
  std::size_t width;
  std::size_t gap;
  std::size_t rows;
  std::size_t offset;
};

std::string Describe(const Shape& s) {
  return "width " + std::to_string(s.width) + " gap " + std::to_string(s.gap) + " rows " + std::to_string(s.rows) +
         " offset " + std::to_string(s.offset);
}

// What the rows hold. The bytes outside them are always random.
enum class Content {
  kNoise,     // every byte random
  kRuns,      // runs of 1 to 300 bytes of one value
  kOneValue,  // one value throughout
};

// The buffer for shape: random filler, rows filled as content says.
class Picture {
 public:
  Picture(const Shape& shape, Content content, std::mt19937& rng) : shape_(shape) {
    const std::size_t span = shape.rows == 0 ? 0 : (shape.rows - 1) * Stride() + shape.width;
    bytes_.resize(shape.offset + span);
    for (std::size_t i = 0; i < bytes_.size(); i += 4) {
      const auto r = static_cast<std::uint32_t>(rng());
      std::memcpy(bytes_.data() + i, &r, std::min<std::size_t>(4, bytes_.size() - i));
    }
    const auto one = static_cast<std::uint8_t>(rng());
    std::size_t run_left = 0;
    std::uint8_t run_value = 0;
    for (std::size_t row = 0; row < shape.rows; ++row) {
      for (std::size_t x = 0; x < shape.width; ++x) {
        std::uint8_t& b = bytes_[shape.offset + row * Stride() + x];
        if (content == Content::kOneValue) b = one;
        if (content == Content::kRuns) {
          if (run_left == 0) {
            run_left = 1 + rng() % 300;
            run_value = static_cast<std::uint8_t>(rng());
          }
          b = run_value;
          --run_left;
        }
      }
    }
  }

  std::size_t Stride() const { return shape_.width + shape_.gap; }
  std::uint8_t* Rows() { return bytes_.data() + shape_.offset; }
  const std::uint8_t* Rows() const { return bytes_.data() + shape_.offset; }
  const Bytes& bytes() const { return bytes_; }

  // Marks every byte outside the rows as out of bounds for AddressSanitizer
  // (as far as its 8-byte granules allow: from the end of a row to the last
  // granule boundary before the next one), so that any read or write of
  // them stops the test. No effect in other builds.
  void Fence() { Mark(true); }
  void Unfence() { Mark(false); }

 private:
  void Mark(bool fenced) {
    auto mark = [&](std::size_t begin, std::size_t end) {
      if (end <= begin) return;
      if (fenced) {
        ASAN_POISON_MEMORY_REGION(bytes_.data() + begin, end - begin);
      } else {
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + begin, end - begin);
      }
    };
    mark(0, shape_.offset);
    for (std::size_t row = 0; row + 1 < shape_.rows; ++row) {
      const std::size_t end = shape_.offset + row * Stride() + shape_.width;
      mark(end, end + shape_.gap);
    }
  }

  Shape shape_;
  Bytes bytes_;
};

ColorUseCount PlainCounts(const Picture& picture, const Shape& s, ColorUseCount counts) {
  for (std::size_t row = 0; row < s.rows; ++row) {
    for (std::size_t x = 0; x < s.width; ++x) ++counts[picture.Rows()[row * picture.Stride() + x]];
  }
  return counts;
}

Bytes PlainRemap(Picture picture, const Shape& s, const RemapTable& remap) {
  for (std::size_t row = 0; row < s.rows; ++row) {
    for (std::size_t x = 0; x < s.width; ++x) {
      std::uint8_t& b = picture.Rows()[row * picture.Stride() + x];
      b = remap[b];
    }
  }
  return picture.bytes();
}

// A table that is neither the identity nor a permutation: repeated values
// and entries that map to themselves included.
RemapTable RandomRemap(std::mt19937& rng) {
  RemapTable remap;
  for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? i : rng());
  return remap;
}

// Widths 0 to 70 (below, across and above the word, vector and block sizes),
// with and without gaps between rows: 0, 1 and 3 rows at start offsets 0 to
// 15 into the buffer, and 1000 rows at one offset each.
std::vector<Shape> SmallShapes() {
  const std::size_t gaps[] = {0, 1, 5, 31};
  const std::size_t row_counts[] = {0, 1, 3};
  std::vector<Shape> shapes;
  for (std::size_t width = 0; width <= 70; ++width) {
    for (std::size_t gap : gaps) {
      for (std::size_t rows : row_counts) {
        for (std::size_t offset = 0; offset < 16; ++offset) shapes.push_back({width, gap, rows, offset});
      }
      shapes.push_back({width, gap, 1000, width % 16});
    }
  }
  return shapes;
}

// A 4 MiB picture without gaps, a column of a million one-byte rows with and
// without gaps, and long rows that end away from any vector or block size.
const Shape kLargeShapes[] = {
    {4096, 0, 1024, 0}, {1, 0, 1 << 20, 0}, {1, 3, 1 << 20, 1}, {4099, 1, 300, 3}, {100003, 5, 12, 7}, {33, 3, 30000, 9},
};

const Content kContents[] = {Content::kNoise, Content::kRuns, Content::kOneValue};

void ExpectCountsMatch(const Shape& s, Content content, std::mt19937& rng) {
  Picture picture(s, content, rng);
  ColorUseCount start;
  for (auto& c : start) c = rng() % 1000;
  const ColorUseCount want = PlainCounts(picture, s, start);
  ColorUseCount counts = start;
  picture.Fence();
  AddIndexCounts(picture.Rows(), s.width, picture.Stride(), s.rows, &counts);
  picture.Unfence();
  ASSERT_EQ(counts, want) << Describe(s) << " content " << static_cast<int>(content);
}

TEST(AddIndexCountsTest, MatchesPlainLoopOnSmallShapes) {
  std::mt19937 rng(7);
  for (const Shape& s : SmallShapes()) {
    for (Content content : kContents) ExpectCountsMatch(s, content, rng);
  }
}

TEST(AddIndexCountsTest, MatchesPlainLoopOnLargeShapes) {
  std::mt19937 rng(8);
  for (const Shape& s : kLargeShapes) {
    for (Content content : kContents) ExpectCountsMatch(s, content, rng);
  }
}

// Rows of one value with one other byte in them, at every place in turn.
TEST(AddIndexCountsTest, OneOtherByteInRowsOfOneValueIsCounted) {
  const std::size_t gaps[] = {0, 3};
  for (std::size_t gap : gaps) {
    const Shape s = {2100, gap, 2, 0};
    std::mt19937 rng(9);
    Picture picture(s, Content::kOneValue, rng);
    for (std::size_t at = 0; at < s.rows * s.width; ++at) {
      std::uint8_t& other = picture.Rows()[at / s.width * picture.Stride() + at % s.width];
      ++other;
      const ColorUseCount want = PlainCounts(picture, s, {});
      ColorUseCount counts{};
      AddIndexCounts(picture.Rows(), s.width, picture.Stride(), s.rows, &counts);
      --other;
      ASSERT_EQ(counts, want) << "gap " << gap << " other byte at " << at;
    }
  }
}

#if !defined(_WIN32)
// One run of more than 2^32 bytes of one value, in zero pages that the system
// maps on reading: a counter that is not folded in time wraps.
TEST(AddIndexCountsTest, CountsPastFourGibibytes) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  const std::uint64_t size = (std::uint64_t{1} << 32) + 4099;
  void* zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << size << " bytes";
  ColorUseCount counts{};
  AddIndexCounts(static_cast<const std::uint8_t*>(zeros), size, size, 1, &counts);
  munmap(zeros, size);
  ColorUseCount want{};
  want[0] = size;
  EXPECT_EQ(counts, want);
}
#endif

// RemapIndices and every kernel that runs here.
struct Remapper {
  std::string name;
  std::function<void(std::uint8_t*, std::size_t, std::size_t, std::size_t, const RemapTable&)> remap;
};

std::vector<Remapper> Remappers() {
  struct Kernel {
    const char* name;
    RemapKernel kernel;
  };
  const Kernel kernels[] = {{"scalar", RemapKernel::kScalar}, {"avx2", RemapKernel::kAvx2}};
  std::vector<Remapper> remappers = {{"RemapIndices", RemapIndices}};
  for (const Kernel& k : kernels) {
    if (!RemapKernelRuns(k.kernel)) continue;
    const RemapKernel kernel = k.kernel;
    remappers.push_back({k.name, [kernel](std::uint8_t* rows, std::size_t width, std::size_t stride,
                                          std::size_t row_count, const RemapTable& remap) {
                           RemapIndicesWith(kernel, rows, width, stride, row_count, remap);
                         }});
  }
  return remappers;
}

void ExpectRemapMatches(const Shape& s, Content content, std::mt19937& rng) {
  const Picture original(s, content, rng);
  const RemapTable remap = RandomRemap(rng);
  const Bytes want = PlainRemap(original, s, remap);
  for (const Remapper& remapper : Remappers()) {
    Picture picture = original;
    picture.Fence();
    remapper.remap(picture.Rows(), s.width, picture.Stride(), s.rows, remap);
    picture.Unfence();
    ASSERT_EQ(picture.bytes(), want) << remapper.name << ", " << Describe(s) << " content "
                                     << static_cast<int>(content);
  }
}

TEST(RemapIndicesTest, MatchesPlainLoopOnSmallShapes) {
  std::mt19937 rng(10);
  for (const Shape& s : SmallShapes()) {
    for (Content content : kContents) ExpectRemapMatches(s, content, rng);
  }
}

TEST(RemapIndicesTest, MatchesPlainLoopOnLargeShapes) {
  std::mt19937 rng(11);
  for (const Shape& s : kLargeShapes) ExpectRemapMatches(s, Content::kNoise, rng);
}

// Each of the 256 values through a table of 256 different values, so that a
// wrong entry anywhere shows.
TEST(RemapIndicesTest, EveryValueThroughAPermutation) {
  std::mt19937 rng(12);
  RemapTable remap;
  for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(i);
  std::shuffle(remap.begin(), remap.end(), rng);
  Bytes want(256);
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = remap[i];
  for (const Remapper& remapper : Remappers()) {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    remapper.remap(bytes.data(), bytes.size(), bytes.size(), 1, remap);
    EXPECT_EQ(bytes, want) << remapper.name;
  }
}

// ---- Packed indices ----------------------------------------------------------

// The bytes a row of width pixels of bits bits takes.
std::size_t PackedRowBytes(std::size_t width, unsigned bits) { return (width * bits + 7) / 8; }

// Pixel x of a row of bits-bit pixels, read bit by bit from the high end.
unsigned PlainPixel(const std::uint8_t* row, unsigned bits, std::size_t x) {
  unsigned value = 0;
  for (unsigned b = 0; b < bits; ++b) {
    const std::size_t bit = x * bits + b;
    value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return value;
}

void SetPlainPixel(std::uint8_t* row, unsigned bits, std::size_t x, unsigned value) {
  for (unsigned b = 0; b < bits; ++b) {
    const std::size_t bit = x * bits + b;
    const auto one = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    const bool set = (value >> (bits - 1 - b)) & 1u;
    row[bit / 8] = static_cast<std::uint8_t>(set ? row[bit / 8] | one : row[bit / 8] & ~one);
  }
}

const unsigned kPackedBits[] = {1, 2, 4, 8};

// Pixel widths 0 to 80 at each depth (whole bytes and every partial last
// byte, below and above the block and vector sizes of the byte kernels),
// rows with and without gaps, and a few large pictures. The last byte of a
// row holds random pad bits, which must be neither counted nor changed.
struct PackedCase {
  unsigned bits;
  std::size_t width;  // pixels
  std::size_t gap;    // bytes between a row's last byte and the next row
  std::size_t rows;
  std::size_t offset;
};

std::vector<PackedCase> PackedCases() {
  std::vector<PackedCase> cases;
  const std::size_t gaps[] = {0, 1, 3};
  const std::size_t row_counts[] = {0, 1, 3, 700};
  for (unsigned bits : kPackedBits) {
    for (std::size_t width = 0; width <= 80; ++width) {
      for (std::size_t gap : gaps) {
        for (std::size_t rows : row_counts) cases.push_back({bits, width, gap, rows, width % 8});
      }
    }
    cases.push_back({bits, 8191, 1, 300, 5});
    cases.push_back({bits, 32768, 0, 64, 0});
    cases.push_back({bits, 3, 1, 100000, 2});
  }
  return cases;
}

std::string Describe(const PackedCase& c) {
  return std::to_string(c.bits) + " bits, width " + std::to_string(c.width) + " gap " + std::to_string(c.gap) +
         " rows " + std::to_string(c.rows);
}

Shape ByteShape(const PackedCase& c) { return {PackedRowBytes(c.width, c.bits), c.gap, c.rows, c.offset}; }

TEST(AddPackedIndexCountsTest, MatchesPlainLoop) {
  std::mt19937 rng(13);
  for (const PackedCase& c : PackedCases()) {
    for (Content content : kContents) {
      Picture picture(ByteShape(c), content, rng);
      ColorUseCount start;
      for (auto& n : start) n = rng() % 1000;
      ColorUseCount want = start;
      for (std::size_t row = 0; row < c.rows; ++row) {
        for (std::size_t x = 0; x < c.width; ++x) ++want[PlainPixel(picture.Rows() + row * picture.Stride(), c.bits, x)];
      }
      ColorUseCount counts = start;
      picture.Fence();
      AddPackedIndexCounts(picture.Rows(), c.bits, c.width, picture.Stride(), c.rows, &counts);
      picture.Unfence();
      ASSERT_EQ(counts, want) << Describe(c) << " content " << static_cast<int>(content);
    }
  }
}

TEST(RemapPackedIndicesTest, MatchesPlainLoopAndKeepsPadBits) {
  std::mt19937 rng(14);
  for (const PackedCase& c : PackedCases()) {
    for (Content content : kContents) {
      Picture picture(ByteShape(c), content, rng);
      RemapTable remap = RandomRemap(rng);
      // Every index of the depth to another of the depth; the entries past
      // 2^bits are left random, as the kernel must not use them.
      for (std::size_t i = 0; i < (std::size_t{1} << c.bits) && i < remap.size(); ++i) {
        remap[i] = static_cast<std::uint8_t>(remap[i] & ((1u << c.bits) - 1));
      }
      Picture want = picture;
      for (std::size_t row = 0; row < c.rows; ++row) {
        std::uint8_t* at = want.Rows() + row * want.Stride();
        for (std::size_t x = 0; x < c.width; ++x) SetPlainPixel(at, c.bits, x, remap[PlainPixel(at, c.bits, x)]);
      }
      picture.Fence();
      RemapPackedIndices(picture.Rows(), c.bits, c.width, picture.Stride(), c.rows, remap);
      picture.Unfence();
      ASSERT_EQ(picture.bytes(), want.bytes()) << Describe(c) << " content " << static_cast<int>(content);
    }
  }
}

}  // namespace
