/*
 * Inserts and looks up keys by linear probing from the slot their mix picks, wrapping at the end
 * of a power-of-two array. Keys are not removed here, so a probe can stop at the first empty slot.
 */
#include "palette/flat_table.h"

#include <utility>

namespace {

// Doubles the slots (64 at first), every key moved to its new place.
void Grow(FlatTable* table) {
  FlatTable bigger;
  bigger.keys.assign(table->keys.empty() ? 64 : table->keys.size() * 2, 0);
  bigger.values.assign(bigger.keys.size(), 0);
  // Equal keys whose run wrapped past the last slot can change order here, since slot 0 is moved
  // first.
  for (std::size_t i = 0; i < table->keys.size(); ++i) {
    if (table->keys[i] == 0) continue;
    std::size_t slot = FirstSlot(bigger, table->keys[i]);
    while (bigger.keys[slot] != 0) slot = (slot + 1) & (bigger.keys.size() - 1);
    bigger.keys[slot] = table->keys[i];
    bigger.values[slot] = table->values[i];
  }
  bigger.used = table->used;
  *table = std::move(bigger);
}

}  // namespace

std::size_t* Add(FlatTable* table, std::uint64_t key, std::size_t value) {
  // Keeps at most 85% of the slots full, so that each probe meets an empty one: 64 slots take 54
  // keys (1080 <= 1088), and the 55th doubles them.
  if ((table->used + 1) * 20 > table->keys.size() * 17) Grow(table);
  const std::uint64_t stored = StoredKey(key);
  std::size_t slot = FirstSlot(*table, stored);
  while (table->keys[slot] != 0) slot = (slot + 1) & (table->keys.size() - 1);
  table->keys[slot] = stored;
  table->values[slot] = value;
  ++table->used;
  return &table->values[slot];
}

std::size_t* Find(FlatTable* table, std::uint64_t key) {
  // Without slots the mask would wrap round and the probe read past the array.
  if (table->keys.empty()) return nullptr;
  const std::uint64_t stored = StoredKey(key);
  for (std::size_t slot = FirstSlot(*table, stored); table->keys[slot] != 0;
       slot = (slot + 1) & (table->keys.size() - 1)) {
    if (table->keys[slot] == stored) return &table->values[slot];
  }
  return nullptr;
}

std::size_t TableBytes(const FlatTable& table) {
  return table.keys.capacity() * sizeof(std::uint64_t) + table.values.capacity() * sizeof(std::size_t);
}
