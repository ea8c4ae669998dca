// A bijective 64-bit mix (the splitmix64 finalizer): spreads the bits of
// a key over the whole word, for the core's hashes and the run's tables.
#ifndef PALSORT_PALETTE_MIX_H_
#define PALSORT_PALETTE_MIX_H_

#include <cstdint>

inline std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  x ^= x >> 31;
  return x;
}

#endif  // PALSORT_PALETTE_MIX_H_
