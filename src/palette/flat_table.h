// A table from 64-bit keys to numbers with open addressing, for the
// catalogue of palettes: two plain arrays, no node per entry, so that a
// run's many palettes cost a few bytes each. A key may be there more than
// once. Keys are kept with their lowest bit set, so that 0 marks an empty
// slot: two keys that differ in that bit alone are one.
#ifndef PALSORT_PALETTE_FLAT_TABLE_H_
#define PALSORT_PALETTE_FLAT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/mix.h"

struct FlatTable {
  std::vector<std::uint64_t> keys;    // stored keys (key | 1), 0 for an empty slot
  std::vector<std::size_t> values;
  std::size_t used = 0;               // slots that hold a key
};

// key as the table holds it.
inline std::uint64_t StoredKey(std::uint64_t key) { return key | 1; }

// Where a probe for the stored key starts.
inline std::size_t FirstSlot(const FlatTable& table, std::uint64_t stored) {
  return Mix(stored) & (table.keys.size() - 1);
}

// Adds key (again, when it is there already) with value; returns where the
// value is, until the next Add.
std::size_t* Add(FlatTable* table, std::uint64_t key, std::size_t value);

// The value of key's first slot, or null.
std::size_t* Find(FlatTable* table, std::uint64_t key);

// Calls visit(value) for each slot holding key until it returns true.
template <typename Visit>
void ForEachValue(const FlatTable& table, std::uint64_t key, Visit visit) {
  if (table.keys.empty()) return;
  const std::uint64_t stored = StoredKey(key);
  for (std::size_t slot = FirstSlot(table, stored); table.keys[slot] != 0;
       slot = (slot + 1) & (table.keys.size() - 1)) {
    if (table.keys[slot] == stored && visit(table.values[slot])) return;
  }
}

// The bytes the table holds.
std::size_t TableBytes(const FlatTable& table);

#endif  // PALSORT_PALETTE_FLAT_TABLE_H_
