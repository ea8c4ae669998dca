#include "palette/slot_counts.h"

#include <algorithm>

namespace {

constexpr std::size_t kMostSlots = 256;

std::uint8_t WidthFor(std::uint64_t value) {
  if (value <= 0xffu) return 1;
  if (value <= 0xffffu) return 2;
  if (value <= 0xffffffffu) return 4;
  return 8;
}

void Store(SlotCounts* counts, const std::uint64_t* values, std::size_t n) {
  n = std::min(n, kMostSlots);
  std::uint8_t width = 1;
  std::size_t used = 0;
  counts->used.fill(0);
  for (std::size_t x = 0; x < n; ++x) {
    if (values[x] == 0) continue;
    counts->used[x >> 6] |= std::uint64_t{1} << (x & 63);
    width = std::max(width, WidthFor(values[x]));
    ++used;
  }
  counts->slots = static_cast<std::uint16_t>(n);
  counts->width = width;
  if (counts->bytes.size() != used * width) std::vector<std::uint8_t>(used * width).swap(counts->bytes);
  std::uint8_t* at = counts->bytes.data();
  for (std::size_t x = 0; x < n; ++x) {
    if (values[x] == 0) continue;
    for (std::size_t b = 0; b < width; ++b) *at++ = static_cast<std::uint8_t>(values[x] >> (8 * b));
  }
}

}  // namespace

void AssignCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n) { Store(counts, values, n); }

void AddCounts(SlotCounts* counts, const std::uint64_t* values, std::size_t n) {
  std::array<std::uint64_t, kMostSlots> sums;
  n = std::min(n, sums.size());
  for (std::size_t x = 0; x < n; ++x) sums[x] = (*counts)[x] + values[x];
  Store(counts, sums.data(), n);
}

void ClearCounts(SlotCounts* counts) {
  std::vector<std::uint8_t>().swap(counts->bytes);
  counts->used.fill(0);
  counts->slots = 0;
  counts->width = 1;
}

std::size_t CountsBytes(const SlotCounts& counts) { return counts.bytes.capacity(); }
