// A held group's pixel counts, slot by slot: which slots have a count
// that is not 0, and those counts alone, in slot order, each stored as
// wide as the largest of them needs (1, 2, 4 or 8 bytes). The counts of
// small pictures fit in a byte or two, and many palettes' pixels use few
// of their slots, where 8 bytes for each of 256 slots would be most of
// what a held group costs.
#ifndef PALSORT_PALETTE_SLOT_COUNTS_H_
#define PALSORT_PALETTE_SLOT_COUNTS_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SlotCounts {
  std::array<std::uint64_t, 4> used{};  // bit x: slot x's count is not 0
  std::vector<std::uint8_t> bytes;      // those counts, width bytes each, little-endian
  std::uint16_t slots = 0;
  std::uint8_t width = 1;

  // The count of slot x (0 past the slots held).
  std::uint64_t operator[](std::size_t x) const {
    if (x >= slots) return 0;
    const std::uint64_t word = used[x >> 6], bit = std::uint64_t{1} << (x & 63);
    if ((word & bit) == 0) return 0;
    std::size_t rank = static_cast<std::size_t>(std::popcount(word & (bit - 1)));
    for (std::size_t w = 0; w < (x >> 6); ++w) rank += static_cast<std::size_t>(std::popcount(used[w]));
    const std::uint8_t* at = bytes.data() + rank * width;
    switch (width) {
      case 1:
        return at[0];
      case 2:
        return std::uint64_t{at[0]} | std::uint64_t{at[1]} << 8;
      default: {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < width; ++b) value |= std::uint64_t{at[b]} << (8 * b);
        return value;
      }
    }
  }
  std::size_t Size() const { return slots; }
};

// Makes counts hold the n counts given (n <= 256).
void AssignCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n);

// Adds the n counts given to counts (of n slots), slot by slot, widening
// them where a sum needs it (sums wrap past 2^64, as the counts' own type
// does).
void AddCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n);

// Lets go of the counts' room.
void ClearCounts(SlotCounts* counts);

// The bytes the counts hold beside their own record.
std::size_t CountsBytes(const SlotCounts& counts);

#endif  // PALSORT_PALETTE_SLOT_COUNTS_H_
