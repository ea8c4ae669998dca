#include "palette/pixel_scan.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A register's worth of bytes: 8 on 64-bit targets, 4 on 32-bit ones, where
// a 64-bit shift takes several instructions.
using Word = std::uintptr_t;
constexpr std::size_t kWordBytes = sizeof(Word);

Word LoadWord(const std::uint8_t* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Every byte of a word set to 1: times a byte value, that value in every byte.
constexpr Word kEveryByte = ~Word{0} / 0xff;

// ---- Counting --------------------------------------------------------------
//
// Each byte costs a load, an addition and a store to its counter, and the
// stores bound the speed. Sixteen tables take turns by byte position, so that
// a run of one value does not wait on its counter's previous store. The
// tables lie 1088 bytes apart, not 1024, so that the counters of one value in
// two tables never agree in their low 12 address bits, which the CPU takes
// for a dependency between them (4 KiB aliasing). Counters are 32-bit, and are folded
// into the 64-bit result before any of them can reach 2^32.

constexpr int kTables = 16;
constexpr std::size_t kTableLength = 256 + 16;
// A counter gains at most one per byte counted, so folding after this many
// bytes keeps every counter below 2^32.
constexpr std::uint64_t kFoldBytes = std::uint64_t{1} << 31;
// Below this many bytes, emptying and folding the tables would take longer
// than counting straight into the result.
constexpr std::size_t kFewBytes = 2048;
// Blocks of this many bytes that hold one value throughout (the backgrounds
// and flat areas of drawn pictures) are counted with one addition.
constexpr std::size_t kBlock = 64;

class Tally {
 public:
  explicit Tally(ColorUseCount* counts) : counts_(counts) {}

  // Counts the n bytes at p.
  void Add(const std::uint8_t* p, std::size_t n) {
    while (n != 0) {
      const std::uint64_t room = kFoldBytes - since_fold_;
      const std::size_t take = n < room ? n : static_cast<std::size_t>(room);
      CountRun(p, take);
      p += take;
      n -= take;
      since_fold_ += take;
      if (since_fold_ == kFoldBytes) Fold();
    }
  }

  // Adds the tables into counts and empties them.
  void Fold() {
    for (std::size_t value = 0; value < 256; ++value) {
      std::uint64_t sum = 0;
      for (const auto& table : table_) sum += table[value];
      (*counts_)[value] += sum;
    }
    std::memset(table_, 0, sizeof table_);
    since_fold_ = 0;
  }

 private:
  // Counts 16 bytes, byte i to table i, a word at a time.
  void Count16(const std::uint8_t* p) {
#pragma GCC unroll 4
    for (std::size_t at = 0; at < 16; at += kWordBytes) {
      Word word = LoadWord(p + at);
#pragma GCC unroll 8
      for (std::size_t byte = 0; byte < kWordBytes; ++byte) {
        ++table_[at + byte][word & 0xff];
        word >>= 8;
      }
    }
  }

  // Whether the kBlock bytes at p all equal the low byte of first, their
  // first word. The first and last words are looked at before the rest, which
  // settles it at once for nearly every block that is not of one value.
  static bool OneValue(const std::uint8_t* p, Word first) {
    const Word same = (first & 0xff) * kEveryByte;
    if (first != same || LoadWord(p + kBlock - kWordBytes) != same) return false;
    Word differ = 0;
    for (std::size_t i = kWordBytes; i < kBlock - kWordBytes; i += kWordBytes) differ |= LoadWord(p + i) ^ same;
    return differ == 0;
  }

  void CountRun(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      const Word first = LoadWord(p + i);
      if (OneValue(p + i, first)) {
        table_[0][first & 0xff] += kBlock;
        continue;
      }
      for (std::size_t j = 0; j < kBlock; j += 16) Count16(p + i + j);
    }
    for (; i + 16 <= n; i += 16) Count16(p + i);
    for (; i < n; ++i) ++table_[i % kTables][p[i]];
  }

  std::uint32_t table_[kTables][kTableLength] = {};
  std::uint64_t since_fold_ = 0;
  ColorUseCount* counts_;
};

// ---- Remapping -------------------------------------------------------------

// Remaps the n bytes at p one look-up at a time, storing a word at once.
void RemapRunScalar(std::uint8_t* p, std::size_t n, const RemapTable& remap) {
  std::size_t i = 0;
  for (; i + kWordBytes <= n; i += kWordBytes) {
    std::uint8_t out[kWordBytes];
#pragma GCC unroll 8
    for (std::size_t byte = 0; byte < kWordBytes; ++byte) out[byte] = remap[p[i + byte]];
    std::memcpy(p + i, out, sizeof out);
  }
  for (; i < n; ++i) p[i] = remap[p[i]];
}

void RemapRowsScalar(std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                     const RemapTable& remap) {
  for (std::size_t row = 0; row < row_count; ++row) RemapRunScalar(rows + row * stride, width, remap);
}

#if defined(__i386__) || defined(__x86_64__)

// The 256-entry table as steps for (v)pshufb, which returns entry (i & 15) of
// a 16-byte table for an index i below 0x80 and zero for any other. Slice s of
// the remap table is its entries 16s to 16s + 15. A byte x = 16h + l with
// h < 8, plus 16k with unsigned saturation, is 16(h + k) + l: below 0x80 for
// k = 0 to 7 - h, at or above it for larger k. Bytes from 0x80 on stay there
// for every k. So with low[0] = slice 7 and low[k] = slice 7 - k XOR slice
// 8 - k, the XOR of pshufb(low[k], x + 16k) over k = 0..7 telescopes to entry
// l of slice h for x < 0x80, and is zero for the other bytes. x XOR 0x80
// swaps the two halves, and high[k] is built the same way from slices 8..15.
struct Ladder {
  alignas(16) std::uint8_t low[8][16];
  alignas(16) std::uint8_t high[8][16];
};

Ladder MakeLadder(const RemapTable& remap) {
  Ladder ladder;
  for (int k = 0; k < 8; ++k) {
    for (int l = 0; l < 16; ++l) {
      const int low_slice = 7 - k;
      const int high_slice = 15 - k;
      ladder.low[k][l] = remap[16 * low_slice + l] ^ (k == 0 ? 0 : remap[16 * (low_slice + 1) + l]);
      ladder.high[k][l] = remap[16 * high_slice + l] ^ (k == 0 ? 0 : remap[16 * (high_slice + 1) + l]);
    }
  }
  return ladder;
}

// 32 bytes through the ladder, each 128-bit lane holding all of its steps.
// One half at a time, the steps loaded as they are used: holding all sixteen
// in registers leaves too few for the rest and was slower.
__attribute__((target("avx2"))) inline __m256i MapAvx2(__m256i x, const __m256i* low, const __m256i* high) {
  const __m256i step = _mm256_set1_epi8(16);
  __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const __m256i* steps = half == 0 ? low : high;
    __m256i a = half == 0 ? x : _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k != 0) a = _mm256_adds_epu8(a, step);
      out = _mm256_xor_si256(out, _mm256_shuffle_epi8(_mm256_loadu_si256(steps + k), a));
    }
  }
  return out;
}

// Each row of 32 bytes or more goes by whole vectors, the last one ending at
// the row's end and so overlapping the one before. It is mapped before any
// byte of the row is stored, and stored last, so every byte is mapped from
// its old value once. Shorter rows take the scalar path.
__attribute__((target("avx2"))) void RemapRowsAvx2(std::uint8_t* rows, std::size_t width, std::size_t stride,
                                                   std::size_t row_count, const RemapTable& remap) {
  if (width < 32) {
    RemapRowsScalar(rows, width, stride, row_count, remap);
    return;
  }
  const Ladder ladder = MakeLadder(remap);
  __m256i low[8], high[8];
  for (int k = 0; k < 8; ++k) {
    low[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(ladder.low[k])));
    high[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(ladder.high[k])));
  }
  for (std::size_t row = 0; row < row_count; ++row) {
    std::uint8_t* p = rows + row * stride;
    auto* last = reinterpret_cast<__m256i*>(p + width - 32);
    const __m256i last_out = MapAvx2(_mm256_loadu_si256(last), low, high);
    for (std::size_t i = 0; i + 32 < width; i += 32) {
      auto* at = reinterpret_cast<__m256i*>(p + i);
      _mm256_storeu_si256(at, MapAvx2(_mm256_loadu_si256(at), low, high));
    }
    _mm256_storeu_si256(last, last_out);
  }
}

#endif

}  // namespace

void AddIndexCounts(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                    ColorUseCount* counts) {
  if (width == 0 || row_count == 0) return;
  if (width * row_count < kFewBytes) {
    for (std::size_t row = 0; row < row_count; ++row) {
      for (std::size_t x = 0; x < width; ++x) ++(*counts)[rows[row * stride + x]];
    }
    return;
  }
  Tally tally(counts);
  if (stride == width) {
    tally.Add(rows, width * row_count);
  } else {
    for (std::size_t row = 0; row < row_count; ++row) tally.Add(rows + row * stride, width);
  }
  tally.Fold();
}

bool RemapKernelRuns(RemapKernel kernel) {
  switch (kernel) {
    case RemapKernel::kScalar:
      return true;
#if defined(__i386__) || defined(__x86_64__)
    case RemapKernel::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

RemapKernel ChosenRemapKernel() {
  return RemapKernelRuns(RemapKernel::kAvx2) ? RemapKernel::kAvx2 : RemapKernel::kScalar;
}

void RemapIndicesWith(RemapKernel kernel, std::uint8_t* rows, std::size_t width, std::size_t stride,
                      std::size_t row_count, const RemapTable& remap) {
  if (width == 0 || row_count == 0) return;
  // Rows without padding between them are one run.
  if (stride == width) {
    width *= row_count;
    row_count = 1;
  }
  if (!RemapKernelRuns(kernel)) kernel = RemapKernel::kScalar;
  switch (kernel) {
#if defined(__i386__) || defined(__x86_64__)
    case RemapKernel::kAvx2:
      RemapRowsAvx2(rows, width, stride, row_count, remap);
      return;
#endif
    default:
      RemapRowsScalar(rows, width, stride, row_count, remap);
      return;
  }
}

void RemapIndices(std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                  const RemapTable& remap) {
  RemapIndicesWith(ChosenRemapKernel(), rows, width, stride, row_count, remap);
}

// ---- Packed indices ----------------------------------------------------------
//
// Below 8 bits a byte holds 8 / bits whole pixels, so the whole bytes of the
// rows are counted and remapped as bytes: counted by value with the kernels
// above and each value's count then split among the pixels it holds, and
// remapped through a byte table that renumbers every pixel of a byte at
// once, with the kernels above. Only the last byte of a row, when the row
// ends inside it, is taken pixel by pixel, its pad bits kept.

namespace {

// The pixel at position k (0 = the high bits) of a byte of bits-bit pixels.
unsigned PixelOf(unsigned byte, unsigned bits, unsigned k) {
  return (byte >> (8 - bits * (k + 1))) & ((1u << bits) - 1);
}

}  // namespace

void AddPackedIndexCounts(const std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                          std::size_t row_count, ColorUseCount* counts) {
  if (bits == 8) {
    AddIndexCounts(rows, width, stride, row_count, counts);
    return;
  }
  if (width == 0 || row_count == 0) return;
  const unsigned per_byte = 8 / bits;
  const std::size_t whole = width / per_byte;
  const auto rest = static_cast<unsigned>(width % per_byte);
  if (whole != 0) {
    ColorUseCount bytes{};
    AddIndexCounts(rows, whole, stride, row_count, &bytes);
    for (unsigned value = 0; value < 256; ++value) {
      if (bytes[value] == 0) continue;
      for (unsigned k = 0; k < per_byte; ++k) (*counts)[PixelOf(value, bits, k)] += bytes[value];
    }
  }
  if (rest != 0) {
    for (std::size_t row = 0; row < row_count; ++row) {
      const unsigned last = rows[row * stride + whole];
      for (unsigned k = 0; k < rest; ++k) ++(*counts)[PixelOf(last, bits, k)];
    }
  }
}

RemapTable PackedByteRemap(unsigned bits, const RemapTable& remap) {
  if (bits == 8) return remap;
  const unsigned per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  RemapTable bytes;
  for (unsigned value = 0; value < 256; ++value) {
    unsigned out = 0;
    for (unsigned k = 0; k < per_byte; ++k) {
      const unsigned shift = 8 - bits * (k + 1);
      out |= (remap[(value >> shift) & mask] & mask) << shift;
    }
    bytes[value] = static_cast<std::uint8_t>(out);
  }
  return bytes;
}

void RemapPackedIndices(std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                        std::size_t row_count, const RemapTable& remap) {
  if (bits == 8) {
    RemapIndices(rows, width, stride, row_count, remap);
    return;
  }
  if (width == 0 || row_count == 0) return;
  const unsigned per_byte = 8 / bits;
  const RemapTable bytes = PackedByteRemap(bits, remap);
  const std::size_t whole = width / per_byte;
  const auto rest = static_cast<unsigned>(width % per_byte);
  if (whole != 0) RemapIndices(rows, whole, stride, row_count, bytes);
  if (rest != 0) {
    // The high rest * bits bits are pixels; the low ones are kept.
    const unsigned kept = 0xffu >> (rest * bits);
    for (std::size_t row = 0; row < row_count; ++row) {
      std::uint8_t& last = rows[row * stride + whole];
      last = static_cast<std::uint8_t>((bytes[last] & ~kept) | (last & kept));
    }
  }
}
