// Set forming for a run's palettes, held whole in memory: every group
// keeps its palette and counts, and groups are matched against every set
// formed before them. (A stand-in for the linear catalog with its bounded
// memory, with the same results.)
#include "palette/palette_sets.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

namespace {

// The files whose palettes are the same byte for byte, and their use.
struct PaletteGroup {
  std::size_t entry_size = 0;
  std::size_t entry_count = 0;
  std::array<std::uint8_t, 256 * 4> palette{};  // entry_count entries; zeros after
  ColorUseCount counts{};                       // over all its files
  std::size_t files = 0;
  std::size_t set = 0;       // the set it joined
  PaletteOrder to_set{};     // its slot x is slot to_set[x] of the set's first palette
};

// Groups whose palettes are one as far as their files' pixels show: the
// first group's slots are the set's.
struct PaletteSet {
  std::size_t first_group = 0;
  std::size_t entry_size = 0;
  std::size_t entry_count = 0;
  ColorUseCount counts{};  // over all its files, in the first group's slots
  // Slots where every palette of the set holds the first group's entry.
  std::bitset<256> settled;
  std::size_t files = 0;
  std::size_t number = 0;  // 1, 2, ... for sets of more than one file
};

constexpr std::size_t kNone = SIZE_MAX;

bool SameEntry(const PaletteGroup& a, std::size_t x, const PaletteGroup& b, std::size_t t) {
  return std::memcmp(&a.palette[x * a.entry_size], &b.palette[t * b.entry_size], a.entry_size) == 0;
}

// One bit of 64 for an entry's bytes: a set's entries are found in a
// palette only if their bits are among the palette's.
std::uint64_t EntryBit(const PaletteGroup& group, std::size_t slot) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < group.entry_size; ++i) {
    hash = (hash ^ group.palette[slot * group.entry_size + i]) * 16777619u;
  }
  return std::uint64_t{1} << (hash >> 26);
}

// The bits of the entries of group's slots, of all of them or of those
// that counts marks used.
std::uint64_t EntryBits(const PaletteGroup& group, const ColorUseCount* counts) {
  std::uint64_t bits = 0;
  for (std::size_t slot = 0; slot < group.entry_count; ++slot) {
    if (counts == nullptr || (*counts)[slot] != 0) bits |= EntryBit(group, slot);
  }
  return bits;
}

// Matches the slots of group to those of set's first group (first), one to
// one: every slot that group's files use goes to a settled slot with the
// same entry, and every slot that the set's files use gets a slot of
// group's with the same entry. Kept slots stay where they are and must
// hold the same entry. Fills *to_set and returns true when that can be done.
bool MatchSlots(const PaletteSet& set, const PaletteGroup& first, const PaletteGroup& group, const KeptSlots& kept,
                PaletteOrder* to_set) {
  const std::size_t n = group.entry_count;
  std::array<std::size_t, 256> map, from;
  map.fill(kNone);
  from.fill(kNone);
  auto pair = [&](std::size_t x, std::size_t t) {
    map[x] = t;
    from[t] = x;
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (!kept[k]) continue;
    if (!SameEntry(group, k, first, k)) return false;
    pair(k, k);
  }
  // Find, for slot x of group, a free slot of the set with its entry that
  // meets want.
  auto find = [&](std::size_t x, auto want) {
    for (std::size_t t = 0; t < n; ++t) {
      if (from[t] == kNone && want(t) && SameEntry(group, x, first, t)) return t;
    }
    return kNone;
  };
  // Used slots onto used slots first, then the rest of group's used slots
  // onto unused settled ones, then the rest of the set's used slots.
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNone || group.counts[x] == 0) continue;
    const std::size_t t = find(x, [&](std::size_t t) { return set.counts[t] != 0; });
    if (t != kNone) pair(x, t);
  }
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNone || group.counts[x] == 0) continue;
    const std::size_t t = find(x, [&](std::size_t t) { return set.settled[t]; });
    if (t == kNone) return false;
    pair(x, t);
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (from[t] != kNone || set.counts[t] == 0) continue;
    std::size_t x = 0;
    while (x < n && (map[x] != kNone || !SameEntry(group, x, first, t))) ++x;
    if (x == n) return false;
    pair(x, t);
  }
  // The unused slots that are left: onto slots with the same entry where
  // there is one, so that more slots stay settled; the rest in slot order.
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNone) continue;
    const std::size_t t = find(x, [](std::size_t) { return true; });
    if (t != kNone) pair(x, t);
  }
  std::size_t t = 0;
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNone) continue;
    while (from[t] != kNone) ++t;
    pair(x, t);
  }
  std::iota(to_set->begin(), to_set->end(), 0);
  for (std::size_t x = 0; x < n; ++x) (*to_set)[x] = static_cast<std::uint8_t>(map[x]);
  return true;
}

// Adds group to set through to_set.
void Join(PaletteSet* set, const PaletteGroup& first, PaletteGroup* group) {
  for (std::size_t x = 0; x < group->entry_count; ++x) {
    const std::size_t t = group->to_set[x];
    set->counts[t] += group->counts[x];
    if (!SameEntry(*group, x, first, t)) set->settled[t] = false;
  }
}


std::vector<PaletteSet> FormPaletteSets(std::vector<PaletteGroup>* groups, const KeptSlots& kept);

}  // namespace

struct PaletteCatalogIndex {
  std::vector<PaletteGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;  // palette bytes -> group
  std::vector<PaletteSet> sets;
};

PaletteCatalog::PaletteCatalog() : PaletteCatalog(kPaletteCatalogBudget) {}
PaletteCatalog::PaletteCatalog(std::size_t budget_bytes)
    : budget(budget_bytes), index(std::make_unique<PaletteCatalogIndex>()) {}
PaletteCatalog::PaletteCatalog(PaletteCatalog&&) noexcept = default;
PaletteCatalog& PaletteCatalog::operator=(PaletteCatalog&&) noexcept = default;
PaletteCatalog::~PaletteCatalog() = default;

namespace {

std::vector<PaletteSet> FormPaletteSets(std::vector<PaletteGroup>* groups, const KeptSlots& kept) {
  std::vector<PaletteSet> sets;
  // For a quick refusal: the bits of each set's used entries and of its
  // first palette's entries.
  std::vector<std::uint64_t> used_bits, all_bits;
  for (std::size_t g = 0; g < groups->size(); ++g) {
    PaletteGroup& group = (*groups)[g];
    const std::uint64_t group_used = EntryBits(group, &group.counts), group_all = EntryBits(group, nullptr);
    std::size_t joined = kNone;
    for (std::size_t s = 0; s < sets.size() && joined == kNone; ++s) {
      PaletteSet& set = sets[s];
      if (set.entry_size != group.entry_size || set.entry_count != group.entry_count ||
          (group_used & ~all_bits[s]) != 0 || (used_bits[s] & ~group_all) != 0) {
        continue;
      }
      const PaletteGroup& first = (*groups)[set.first_group];
      if (!MatchSlots(set, first, group, kept, &group.to_set)) continue;
      Join(&set, first, &group);
      used_bits[s] |= group_used;
      joined = s;
    }
    if (joined == kNone) {
      PaletteSet set;
      set.first_group = g;
      set.entry_size = group.entry_size;
      set.entry_count = group.entry_count;
      set.counts = group.counts;
      set.settled.set();
      std::iota(group.to_set.begin(), group.to_set.end(), 0);
      joined = sets.size();
      sets.push_back(set);
      used_bits.push_back(group_used);
      all_bits.push_back(group_all);
    }
    group.set = joined;
  }
  return sets;
}


}  // namespace

std::size_t CatalogPalette(PaletteCatalog* catalog, const ScannedPalette& palette, const KeptSlots&) {
  PaletteCatalogIndex& index = *catalog->index;
  const std::size_t bytes = palette.entry_count * palette.entry_size;
  std::string key(1, static_cast<char>(palette.entry_size));
  key.append(reinterpret_cast<const char*>(palette.entries), bytes);
  const auto [found, added] = index.group_of.try_emplace(std::move(key), index.groups.size());
  if (added) {
    PaletteGroup group;
    group.entry_size = palette.entry_size;
    group.entry_count = palette.entry_count;
    std::memcpy(group.palette.data(), palette.entries, bytes);
    index.groups.push_back(group);
  }
  PaletteGroup& group = index.groups[found->second];
  for (std::size_t i = 0; i < group.counts.size(); ++i) group.counts[i] += (*palette.counts)[i];
  ++group.files;
  return found->second;
}

std::vector<std::size_t> GroupsToRefill(const PaletteCatalog&) { return {}; }

void RefillGroup(PaletteCatalog*, std::size_t, const ScannedPalette&) {}

void FormSets(PaletteCatalog* catalog, const KeptSlots& kept) {
  PaletteCatalogIndex& index = *catalog->index;
  index.sets = FormPaletteSets(&index.groups, kept);
  for (const PaletteGroup& group : index.groups) index.sets[group.set].files += group.files;
  std::size_t number = 0;
  for (PaletteSet& set : index.sets) {
    if (set.files > 1) set.number = ++number;
  }
}

GroupOrder OrderForGroup(const PaletteCatalog& catalog, std::size_t group_number, const KeptSlots& kept) {
  const PaletteCatalogIndex& index = *catalog.index;
  const PaletteGroup& group = index.groups[group_number];
  const PaletteSet& set = index.sets[group.set];
  GroupOrder result;
  if (set.files <= 1) return result;
  result.alone = false;
  result.set = set.number;
  result.files = set.files;
  const PaletteOrder order = UsageOrder(set.counts, set.entry_count, kept);
  PaletteOrder from;
  for (std::size_t x = 0; x < group.entry_count; ++x) from[group.to_set[x]] = static_cast<std::uint8_t>(x);
  std::iota(result.order.begin(), result.order.end(), 0);
  for (std::size_t slot = 0; slot < group.entry_count; ++slot) result.order[slot] = from[order[slot]];
  // The slots that no file of the set uses end up cleared whichever old
  // slot goes where; in slot order, a file in order already stays so.
  std::vector<std::uint8_t> unused_slots, unused_old;
  for (std::size_t slot = 0; slot < group.entry_count; ++slot) {
    if (set.counts[order[slot]] != 0 || kept[slot]) continue;
    unused_slots.push_back(static_cast<std::uint8_t>(slot));
    unused_old.push_back(result.order[slot]);
  }
  std::sort(unused_old.begin(), unused_old.end());
  for (std::size_t i = 0; i < unused_slots.size(); ++i) result.order[unused_slots[i]] = unused_old[i];
  for (std::size_t x = 0; x < group.entry_count; ++x) result.counts[x] = set.counts[group.to_set[x]];
  return result;
}

CatalogSummary SummarizeCatalog(const PaletteCatalog& catalog) {
  CatalogSummary summary;
  for (const PaletteSet& set : catalog.index->sets) {
    if (set.files > 1) {
      ++summary.sets;
    } else {
      summary.alone += set.files;
    }
  }
  return summary;
}

std::size_t CatalogBytes(const PaletteCatalog& catalog) {
  return catalog.index->groups.size() * sizeof(PaletteGroup) + catalog.index->sets.size() * sizeof(PaletteSet);
}
