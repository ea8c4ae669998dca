#include "palette/slot_counts.h"

#include <algorithm>
#include <array>

namespace {

std::uint8_t WidthFor(std::uint64_t value) {
  if (value <= 0xffu) return 1;
  if (value <= 0xffffu) return 2;
  if (value <= 0xffffffffu) return 4;
  return 8;
}

void Store(SlotCounts* counts, const std::uint64_t* values, std::size_t n, std::uint8_t width) {
  if (counts->width != width || counts->bytes.size() != n * width) {
    counts->width = width;
    std::vector<std::uint8_t>(n * width).swap(counts->bytes);
  }
  for (std::size_t x = 0; x < n; ++x) {
    for (std::size_t b = 0; b < width; ++b) counts->bytes[x * width + b] = static_cast<std::uint8_t>(values[x] >> (8 * b));
  }
}

}  // namespace

void AssignCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n) {
  std::uint8_t width = 1;
  for (std::size_t x = 0; x < n; ++x) width = std::max(width, WidthFor(values[x]));
  Store(counts, values, n, width);
}

void AddCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n) {
  std::array<std::uint64_t, 256> sums;  // a palette has 256 slots at most
  n = std::min(n, sums.size());
  std::uint8_t width = counts->width;
  for (std::size_t x = 0; x < n; ++x) {
    sums[x] = (*counts)[x] + values[x];
    width = std::max(width, WidthFor(sums[x]));
  }
  Store(counts, sums.data(), n, width);
}

void ClearCounts(SlotCounts* counts) {
  std::vector<std::uint8_t>().swap(counts->bytes);
  counts->width = 1;
}

std::size_t CountsBytes(const SlotCounts& counts) { return counts.bytes.capacity(); }
