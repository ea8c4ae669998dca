// A held group's pixel counts, slot by slot, each stored as wide as the
// largest of them needs (1, 2, 4 or 8 bytes): the counts of small
// pictures fit in one or two bytes, where 8 bytes for each of 256 slots
// would be most of what a held group costs.
#ifndef PALSORT_PALETTE_SLOT_COUNTS_H_
#define PALSORT_PALETTE_SLOT_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

struct SlotCounts {
  std::vector<std::uint8_t> bytes;  // count x at bytes[x * width], little-endian
  std::uint8_t width = 1;

  // The count of slot x (0 past the slots held).
  std::uint64_t operator[](std::size_t x) const {
    if (x >= Size()) return 0;
    const std::uint8_t* at = bytes.data() + x * width;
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
  std::size_t Size() const { return bytes.size() / width; }
};

// Makes counts hold the n counts given.
void AssignCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n);

// Adds the n counts given to counts (of n slots), slot by slot, widening
// them where a sum needs it (sums wrap past 2^64, as the counts' own type
// does).
void AddCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n);

// Lets go of the counts' room.
void ClearCounts(SlotCounts* counts);

// The bytes the counts hold.
std::size_t CountsBytes(const SlotCounts& counts);

#endif  // PALSORT_PALETTE_SLOT_COUNTS_H_
