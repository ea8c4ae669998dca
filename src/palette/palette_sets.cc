#include "palette/palette_sets.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "palette/mix.h"

namespace {

constexpr std::size_t kNone = SIZE_MAX;

struct Hash128 {
  std::uint64_t low = 0, high = 0;
  bool operator==(const Hash128&) const = default;
};

// A 128-bit hash of a palette's bytes with its entry size and count. Two
// lanes take the bytes 8 at a time, each mixing its own multiple of every
// word into a state that is mixed again, and are mixed into each other at
// the end.
Hash128 PaletteHash(const ScannedPalette& palette) {
  const std::size_t size = palette.entry_count * palette.entry_size;
  std::uint64_t a = 0x243f6a8885a308d3u ^ (palette.entry_size << 16 | palette.entry_count);
  std::uint64_t b = 0x13198a2e03707344u ^ size;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, palette.entries + i, std::min<std::size_t>(8, size - i));
    a = Mix(a ^ (word * 0x9e3779b97f4a7c15u));
    b = Mix(b + (word ^ 0xc2b2ae3d27d4eb4fu) * 0x165667b19e3779f9u);
  }
  return {Mix(a ^ Mix(b)), Mix(b + Mix(a ^ 0x85ebca6bu))};
}

// An entry's bytes as one number; the zero entry (a cleared one) is 0.
std::uint32_t EntryKey(const std::uint8_t* entry, std::size_t entry_size) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < entry_size; ++i) key |= std::uint32_t{entry[i]} << (8 * i);
  return key;
}

// One to one, so that two entries have the same hash only when they are
// the same; the index orders entries by it.
std::uint64_t EntryHash(std::uint32_t key) { return Mix(key ^ 0x9e3779b97f4a7c15u); }

// Entries of one shape (entry size, count, kept entries) and hash h.
std::uint64_t BucketKey(std::uint64_t shape, std::uint64_t h) { return Mix(shape ^ Mix(h + 0x632be59bd9b4e019u)); }

// 256 bits, one set for each entry hash's top byte: a palette holds an
// entry only if the entry's bit is among the palette's.
using Signature = std::array<std::uint64_t, 4>;

void AddBit(Signature* signature, std::uint64_t h) {
  const unsigned bit = static_cast<unsigned>(h >> 56);
  (*signature)[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

bool Within(const Signature& part, const Signature& whole) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if ((part[i] & ~whole[i]) != 0) return false;
  }
  return true;
}

// A table from 64-bit keys to numbers, with open addressing; a key may be
// there more than once. Keys are kept with their lowest bit set, so that 0
// marks an empty slot (two keys that differ in that bit alone are one).
struct FlatTable {
  std::vector<std::uint64_t> keys;
  std::vector<std::size_t> values;
  std::size_t used = 0;
};

std::uint64_t Stored(std::uint64_t key) { return key | 1; }

std::size_t FirstSlot(const FlatTable& table, std::uint64_t stored) { return Mix(stored) & (table.keys.size() - 1); }

void Grow(FlatTable* table) {
  FlatTable bigger;
  bigger.keys.assign(table->keys.empty() ? 64 : table->keys.size() * 2, 0);
  bigger.values.assign(bigger.keys.size(), 0);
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

// Adds key (again, when it is there already) with value; returns where
// the value is, until the next Add.
std::size_t* Add(FlatTable* table, std::uint64_t key, std::size_t value) {
  if ((table->used + 1) * 20 > table->keys.size() * 17) Grow(table);
  const std::uint64_t stored = Stored(key);
  std::size_t slot = FirstSlot(*table, stored);
  while (table->keys[slot] != 0) slot = (slot + 1) & (table->keys.size() - 1);
  table->keys[slot] = stored;
  table->values[slot] = value;
  ++table->used;
  return &table->values[slot];
}

// The value of key's first slot, or null.
std::size_t* Find(FlatTable* table, std::uint64_t key) {
  if (table->keys.empty()) return nullptr;
  const std::uint64_t stored = Stored(key);
  for (std::size_t slot = FirstSlot(*table, stored); table->keys[slot] != 0;
       slot = (slot + 1) & (table->keys.size() - 1)) {
    if (table->keys[slot] == stored) return &table->values[slot];
  }
  return nullptr;
}

// Calls visit(value) for each slot holding key until it returns true.
template <typename Visit>
void ForEachValue(const FlatTable& table, std::uint64_t key, Visit visit) {
  if (table.keys.empty()) return;
  const std::uint64_t stored = Stored(key);
  for (std::size_t slot = FirstSlot(table, stored); table.keys[slot] != 0;
       slot = (slot + 1) & (table.keys.size() - 1)) {
    if (table.keys[slot] == stored && visit(table.values[slot])) return;
  }
}

std::size_t TableBytes(const FlatTable& table) {
  return table.keys.capacity() * sizeof(std::uint64_t) + table.values.capacity() * sizeof(std::size_t);
}

}  // namespace

// What a group holds while it is held: its palette and its files' counts.
struct PaletteGroupDetails {
  std::vector<std::uint32_t> entries;  // EntryKey of each slot
  std::vector<std::uint64_t> counts;   // over all its files
  std::unique_ptr<PaletteOrder> to_set;  // its slot x is slot to_set[x] of its set's first palette
  std::size_t refills = 0;    // files handed again after an eviction
  std::size_t number = 0;     // its set's number
  std::size_t set_files = 0;  // its set's files
  // Once known, what its files get; entries, counts and to_set are let go
  // then.
  struct Final {
    PaletteOrder order;      // order[new slot] = old slot
    std::bitset<256> keeps;  // the slots whose entry is not cleared
  };
  std::unique_ptr<Final> final;
};

namespace {

// Files with one palette, byte for byte. Kept small: a run may meet a
// great many palettes, and holds this much of each to the end.
struct CatalogGroup {
  Hash128 hash;
  std::uint64_t shape = 0;         // entry size, count and kept entries
  std::size_t next = kNone;        // the group before it in its bucket
  std::size_t files = 0;
  std::size_t set = kNone;         // its set, once formed (kNone: a set of its own)
  Signature all{}, used{};         // entries of its slots that are not kept, of all / of the used ones
  std::unique_ptr<PaletteGroupDetails> details;
  std::uint16_t entry_count = 0;
  std::uint8_t entry_size = 0;
  bool keyed = false;              // some slot that is not kept is used
  bool candidate = false;          // another group might join its set or it theirs
  bool evicted = false;            // its details were let go
  bool alone = false;              // its files are sorted each by its own counts
};

// Groups joined into one, as FormSets makes them.
struct CatalogSet {
  std::size_t first = 0;    // its first group: the set's slots are that palette's
  std::size_t files = 0;
  std::size_t groups = 0;
  std::size_t number = 0;   // 1-based, when it has more than one file
  ColorUseCount counts{};   // over all its files, in the first group's slots
  std::bitset<256> settled; // slots where every palette holds the first group's entry
  Signature used{};
  bool keyed = false;  // in a bucket of FormSets' index
  // For each entry, the fewest slots (not kept) that any of its palettes
  // hold it in, when it has more than one group.
  std::vector<std::pair<std::uint32_t, std::size_t>> fewest;
};

}  // namespace

struct PaletteCatalogIndex {
  std::deque<CatalogGroup> groups;  // grows without copies or spare room
  FlatTable by_hash;   // Hash128::low -> group
  // Each keyed group is in one bucket, BucketKey(shape, one of its used
  // entries): a chain of the groups without candidates so far, and one of
  // those with; each table holds the bucket's latest group.
  FlatTable open_chains, marked_chains;
  // One bit for each bucket, at the top bits of its key: most entries of a
  // new palette have no bucket, and this tells so from a few bits a group,
  // where the tables themselves would be a cache miss each.
  std::vector<std::uint64_t> buckets_present;
  unsigned present_shift = 64;
  // How many palettes hold each entry, by the top bits of its hash (about
  // one counter a group, up to 2^16; entries that share the bits are
  // counted together): a group goes into the bucket of its used entry that
  // the fewest palettes met before held, so that a run of palettes of one
  // family, which share most entries, does not pile up in a few buckets
  // that each new palette would walk.
  std::vector<std::uint32_t> holders;
  unsigned holder_bits = 0;
  // For each shape, the entries of its groups whose files use kept slots
  // only (or no pixel at all): any such group might take in any other.
  std::unordered_map<std::uint64_t, Signature> keyless;
  std::deque<std::size_t> evictable;  // held groups without candidates, oldest first
  KeptSlots kept;                     // as CatalogPalette was given them
  std::size_t held_bytes = 0;
  std::vector<CatalogSet> sets;
  CatalogSummary summary;
  bool formed = false;
};

PaletteCatalog::PaletteCatalog() : PaletteCatalog(kPaletteCatalogBudget) {}
PaletteCatalog::PaletteCatalog(std::size_t budget_bytes)
    : budget(budget_bytes), index(std::make_unique<PaletteCatalogIndex>()) {}
PaletteCatalog::PaletteCatalog(PaletteCatalog&&) noexcept = default;
PaletteCatalog& PaletteCatalog::operator=(PaletteCatalog&&) noexcept = default;
PaletteCatalog::~PaletteCatalog() = default;

namespace {

using Index = PaletteCatalogIndex;

std::size_t DetailsBytes(const PaletteGroupDetails& details) {
  return sizeof(details) + details.entries.capacity() * sizeof(std::uint32_t) +
         details.counts.capacity() * sizeof(std::uint64_t) + (details.to_set ? sizeof(PaletteOrder) : 0) +
         (details.final ? sizeof(PaletteGroupDetails::Final) : 0);
}

std::uint64_t ShapeOf(const ScannedPalette& palette, const KeptSlots& kept) {
  std::uint64_t shape = Mix(palette.entry_size << 16 | palette.entry_count);
  for (std::size_t k = 0; k < palette.entry_count; ++k) {
    if (!kept[k]) continue;
    shape = Mix(shape ^ (std::uint64_t{k} << 32 | EntryKey(palette.entries + k * palette.entry_size, palette.entry_size)));
  }
  return shape;
}

// The distinct entries of a palette's slots that are not kept, sorted.
std::vector<std::uint32_t> DistinctEntries(const std::uint32_t* entries, std::size_t n, const KeptSlots& kept,
                                           const std::uint64_t* counts) {
  std::vector<std::uint32_t> distinct;
  distinct.reserve(n);
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && (counts == nullptr || counts[x] != 0)) distinct.push_back(entries[x]);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return distinct;
}

bool Includes(const std::vector<std::uint32_t>& whole, const std::vector<std::uint32_t>& part) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

void EvictOverBudget(Index* index, std::size_t budget) {
  while (index->held_bytes > budget && !index->evictable.empty()) {
    CatalogGroup& group = index->groups[index->evictable.front()];
    index->evictable.pop_front();
    if (group.candidate || !group.details || !group.keyed) continue;
    index->held_bytes -= DetailsBytes(*group.details);
    group.details.reset();
    group.evicted = true;
  }
}

constexpr unsigned kMostHolderBits = 16;

std::size_t HolderIndex(const Index& index, std::uint64_t h) {
  return index.holder_bits == 0 ? 0 : h >> (64 - index.holder_bits);
}

// Doubles the holders while they are fewer than the groups: each counter
// splits in two that both keep its count (an estimate either way).
void GrowHolders(Index* index) {
  if (index->holders.empty()) index->holders.assign(1, 0);
  while (index->holder_bits < kMostHolderBits && index->holders.size() < index->groups.size()) {
    std::vector<std::uint32_t> more(index->holders.size() * 2);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = index->holders[i >> 1];
    index->holders = std::move(more);
    ++index->holder_bits;
  }
}

bool BucketPresent(const Index& index, std::uint64_t bucket) {
  if (index.buckets_present.empty()) return false;
  const std::uint64_t bit = Stored(bucket) >> index.present_shift;
  return (index.buckets_present[bit >> 6] >> (bit & 63) & 1) != 0;
}

// Adds bucket to the bits, doubling them (32 a bucket at least) as the
// buckets grow.
void MarkBucketPresent(Index* index, std::uint64_t bucket) {
  std::vector<std::uint64_t>& bits = index->buckets_present;
  const std::size_t buckets = index->open_chains.used + index->marked_chains.used;
  if (bits.size() * 64 < buckets * 32) {
    std::size_t size = std::max<std::size_t>(bits.size() * 2, 64);
    while (size * 64 < buckets * 32) size *= 2;
    bits.assign(size, 0);
    index->present_shift = 64 - static_cast<unsigned>(std::countr_zero(size * 64));
    for (const FlatTable* table : {&index->open_chains, &index->marked_chains}) {
      for (const std::uint64_t key : table->keys) {
        if (key == 0) continue;
        const std::uint64_t bit = key >> index->present_shift;
        bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
    }
  }
  const std::uint64_t bit = Stored(bucket) >> index->present_shift;
  bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// Puts group g at the head of bucket's chain in table.
void Push(Index* index, FlatTable* table, std::uint64_t bucket, std::size_t g) {
  if (std::size_t* head = Find(table, bucket)) {
    index->groups[g].next = *head;
    *head = g;
    return;
  }
  index->groups[g].next = kNone;
  Add(table, bucket, g);
  MarkBucketPresent(index, bucket);
}

// The hash of the used entry (not in a kept slot) that the fewest
// palettes hold, by holders (ties: the lowest hash); UINT64_MAX if none.
std::uint64_t RarestUsed(const Index& index, const std::uint32_t* entries, const std::uint64_t* counts,
                         std::size_t n, const KeptSlots& kept) {
  std::uint64_t best = UINT64_MAX;
  std::uint32_t fewest = UINT32_MAX;
  for (std::size_t x = 0; x < n; ++x) {
    if (kept[x] || counts[x] == 0) continue;
    const std::uint64_t h = EntryHash(entries[x]);
    const std::uint32_t holders = index.holders.empty() ? 0 : index.holders[HolderIndex(index, h)];
    if (holders < fewest || (holders == fewest && h < best)) {
      best = h;
      fewest = holders;
    }
  }
  return best;
}

// Marks as candidates of each other the new group g (whose palette is at
// hand as entries and counts) and the earlier groups that it might join or
// that might join it: those whose used entries it holds all of, and that
// hold all of its own. An earlier group b can only be one if g holds the
// entry of b's bucket (one of b's used entries, which only grow with more
// files), so g looks in the bucket of each of its entries; the signatures
// refuse most of what is there without a look at a palette, and a held
// palette settles the rest. A group marked leaves its bucket's open chain
// for the marked one, where g only looks while it has no candidate yet: so
// each group is marked once, and a long run of palettes that all go
// together finds its first partner at once.
void MarkCandidates(Index* index, std::size_t g, const std::uint32_t* entries, const std::uint64_t* counts,
                    const KeptSlots& kept) {
  CatalogGroup& group = index->groups[g];
  const std::size_t n = group.entry_count;
  std::vector<std::uint32_t> all, used;  // sorted, once a held palette needs them
  auto partners = [&](const CatalogGroup& other) {
    if (other.shape != group.shape || other.entry_count != group.entry_count ||
        other.entry_size != group.entry_size || !Within(other.used, group.all) || !Within(group.used, other.all)) {
      return false;
    }
    if (!other.details || other.evicted) return true;
    if (all.empty()) {
      all = DistinctEntries(entries, n, kept, nullptr);
      used = DistinctEntries(entries, n, kept, counts);
    }
    const PaletteGroupDetails& details = *other.details;
    return Includes(all, DistinctEntries(details.entries.data(), n, kept, details.counts.data())) &&
           Includes(DistinctEntries(details.entries.data(), n, kept, nullptr), used);
  };
  for (std::size_t x = 0; x < n; ++x) {
    if (kept[x]) continue;
    const std::uint64_t bucket = BucketKey(group.shape, EntryHash(entries[x]));
    if (!BucketPresent(*index, bucket)) continue;
    if (std::size_t* link = Find(&index->open_chains, bucket)) {
      std::vector<std::size_t> marked;
      while (*link != kNone) {
        CatalogGroup& other = index->groups[*link];
        if (!partners(other)) {
          link = &other.next;
          continue;
        }
        other.candidate = true;
        group.candidate = true;
        marked.push_back(*link);
        *link = other.next;
      }
      for (const std::size_t b : marked) Push(index, &index->marked_chains, bucket, b);
    }
    if (group.candidate) continue;
    if (std::size_t* head = Find(&index->marked_chains, bucket)) {
      for (std::size_t b = *head; b != kNone && !group.candidate; b = index->groups[b].next) {
        group.candidate = partners(index->groups[b]);
      }
    }
  }
  const auto keyless = index->keyless.find(group.shape);
  if (keyless != index->keyless.end() && Within(group.used, keyless->second)) group.candidate = true;
}

std::size_t AddGroup(PaletteCatalog* catalog, const ScannedPalette& palette, const KeptSlots& kept,
                     const Hash128& hash, const std::uint32_t* entries) {
  Index& index = *catalog->index;
  const std::size_t g = index.groups.size();
  index.groups.emplace_back();
  CatalogGroup& group = index.groups.back();
  const std::size_t n = palette.entry_count;
  group.hash = hash;
  group.shape = ShapeOf(palette, kept);
  group.files = 1;
  group.entry_count = static_cast<std::uint16_t>(n);
  group.entry_size = static_cast<std::uint8_t>(palette.entry_size);
  for (std::size_t x = 0; x < n; ++x) {
    if (kept[x]) continue;
    const std::uint64_t h = EntryHash(entries[x]);
    AddBit(&group.all, h);
    if ((*palette.counts)[x] == 0) continue;
    AddBit(&group.used, h);
    group.keyed = true;
  }
  MarkCandidates(&index, g, entries, palette.counts->data(), kept);
  const std::uint64_t rarest = RarestUsed(index, entries, palette.counts->data(), n, kept);
  GrowHolders(&index);
  for (std::size_t x = 0; x < n; ++x) {
    std::uint32_t* holders = &index.holders[HolderIndex(index, EntryHash(entries[x]))];
    if (!kept[x] && *holders != UINT32_MAX) ++*holders;
  }
  if (group.keyed) {
    Push(&index, group.candidate ? &index.marked_chains : &index.open_chains, BucketKey(group.shape, rarest), g);
  } else {
    // Kept rarely: a picture all of whose pixels lie in kept slots.
    Signature& keyless = index.keyless[group.shape];
    for (std::size_t i = 0; i < keyless.size(); ++i) keyless[i] |= group.all[i];
    group.candidate = true;
  }
  Add(&index.by_hash, hash.low, g);
  auto details = std::make_unique<PaletteGroupDetails>();
  details->entries.assign(entries, entries + n);
  details->counts.assign(palette.counts->begin(), palette.counts->begin() + n);
  index.held_bytes += DetailsBytes(*details);
  group.details = std::move(details);
  if (!group.candidate) index.evictable.push_back(g);
  EvictOverBudget(&index, catalog->budget);
  return g;
}

}  // namespace

std::size_t CatalogPalette(PaletteCatalog* catalog, const ScannedPalette& palette, const KeptSlots& kept) {
  Index& index = *catalog->index;
  index.kept = kept;
  const std::size_t n = palette.entry_count;
  std::array<std::uint32_t, 256> entries{};
  for (std::size_t x = 0; x < n; ++x) entries[x] = EntryKey(palette.entries + x * palette.entry_size, palette.entry_size);
  const Hash128 hash = PaletteHash(palette);
  // A held group's palette is compared byte for byte; an evicted group has
  // only its hash, which must then serve: 128 bits, so that two palettes of
  // a run that differ share it only by a chance far below that of a failing
  // memory bit. (Every file of such a group is handed again before the sets
  // are formed, and a palette that differs is caught then.)
  std::size_t found = kNone;
  ForEachValue(index.by_hash, hash.low, [&](std::size_t g) {
    const CatalogGroup& group = index.groups[g];
    if (group.hash != hash || group.entry_count != n || group.entry_size != palette.entry_size) return false;
    if (group.details && !std::equal(entries.begin(), entries.begin() + n, group.details->entries.begin())) {
      return false;
    }
    found = g;
    return true;
  });
  if (found == kNone) return AddGroup(catalog, palette, kept, hash, entries.data());
  CatalogGroup& group = index.groups[found];
  ++group.files;
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && (*palette.counts)[x] != 0) AddBit(&group.used, EntryHash(entries[x]));
  }
  if (group.details) {
    for (std::size_t x = 0; x < n; ++x) group.details->counts[x] += (*palette.counts)[x];
  }
  return found;
}

std::vector<std::size_t> GroupsToRefill(const PaletteCatalog& catalog) {
  std::vector<std::size_t> groups;
  const Index& index = *catalog.index;
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    const CatalogGroup& group = index.groups[g];
    if (group.evicted && (group.files > 1 || group.candidate)) groups.push_back(g);
  }
  return groups;
}

namespace {
void Settle(Index* index, std::size_t g, const KeptSlots& kept);
void LetGo(Index* index, PaletteGroupDetails* details);
}  // namespace

void RefillGroup(PaletteCatalog* catalog, std::size_t g, const ScannedPalette& palette) {
  Index& index = *catalog->index;
  if (g >= index.groups.size()) return;
  CatalogGroup& group = index.groups[g];
  if (!group.evicted) return;
  const std::size_t n = group.entry_count;
  if (!group.details) {
    group.details = std::make_unique<PaletteGroupDetails>();
    group.details->entries.resize(n);
    for (std::size_t x = 0; x < n && x < palette.entry_count; ++x) {
      group.details->entries[x] = EntryKey(palette.entries + x * palette.entry_size, palette.entry_size);
    }
    group.details->counts.assign(n, 0);
  }
  PaletteGroupDetails& details = *group.details;
  ++details.refills;
  if (!group.alone) {
    bool same = PaletteHash(palette) == group.hash && palette.entry_count == n && palette.entry_size == group.entry_size;
    for (std::size_t x = 0; x < n && same; ++x) {
      same = details.entries[x] == EntryKey(palette.entries + x * palette.entry_size, palette.entry_size);
    }
    if (same) {
      for (std::size_t x = 0; x < n; ++x) details.counts[x] += (*palette.counts)[x];
    } else {
      group.alone = true;  // two palettes with one hash: each file is sorted alone
    }
  }
  if (details.refills == group.files) {
    group.evicted = false;
    if (group.alone) {
      group.details.reset();
      return;
    }
    index.held_bytes += DetailsBytes(details);
    // A group no other can join is a set of its own, whose order is known
    // now: it keeps only that.
    if (!group.candidate) {
      Settle(&index, g, index.kept);
      LetGo(&index, &details);
    }
  }
}

namespace {

// Matches the slots of group to those of set's first group (first), one to
// one: every slot that group's files use goes to a settled slot with the
// same entry, and every slot that the set's files use gets a slot of
// group's with the same entry. Kept slots stay where they are and must
// hold the same entry. Fills *to_set and returns true when that can be done.
bool MatchSlots(const CatalogSet& set, const PaletteGroupDetails& first, const PaletteGroupDetails& group,
                const KeptSlots& kept, PaletteOrder* to_set) {
  const std::size_t n = group.entries.size();
  std::array<std::size_t, 256> map, from;
  map.fill(kNone);
  from.fill(kNone);
  auto same = [&](std::size_t x, std::size_t t) { return group.entries[x] == first.entries[t]; };
  auto pair = [&](std::size_t x, std::size_t t) {
    map[x] = t;
    from[t] = x;
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (!kept[k]) continue;
    if (!same(k, k)) return false;
    pair(k, k);
  }
  // The slots of each entry, in slot order, of first and of group.
  auto slots_by_entry = [n](const std::vector<std::uint32_t>& entries) {
    std::vector<std::pair<std::uint32_t, std::size_t>> slots(n);
    for (std::size_t x = 0; x < n; ++x) slots[x] = {entries[x], x};
    std::sort(slots.begin(), slots.end());
    return slots;
  };
  const auto first_slots = slots_by_entry(first.entries), group_slots = slots_by_entry(group.entries);
  auto slots_of = [](const std::vector<std::pair<std::uint32_t, std::size_t>>& slots, std::uint32_t entry) {
    return std::equal_range(slots.begin(), slots.end(), std::make_pair(entry, std::size_t{0}),
                            [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  // Find, for slot x of group, a free slot of the set with its entry that
  // meets want.
  auto find = [&](std::size_t x, auto want) {
    const auto [begin, end] = slots_of(first_slots, group.entries[x]);
    for (auto it = begin; it != end; ++it) {
      if (from[it->second] == kNone && want(it->second)) return it->second;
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
    const auto [begin, end] = slots_of(group_slots, first.entries[t]);
    auto it = begin;
    while (it != end && map[it->second] != kNone) ++it;
    if (it == end) return false;
    pair(it->second, t);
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

// How many slots (not kept) of each entry a palette has, sorted by entry.
std::vector<std::pair<std::uint32_t, std::size_t>> EntrySlots(const std::vector<std::uint32_t>& entries,
                                                              const KeptSlots& kept) {
  std::vector<std::uint32_t> sorted;
  for (std::size_t x = 0; x < entries.size(); ++x) {
    if (!kept[x]) sorted.push_back(entries[x]);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<std::uint32_t, std::size_t>> slots;
  for (const std::uint32_t entry : sorted) {
    if (slots.empty() || slots.back().first != entry) slots.emplace_back(entry, 0);
    ++slots.back().second;
  }
  return slots;
}

}  // namespace

void FormSets(PaletteCatalog* catalog, const KeptSlots& kept) {
  Index& index = *catalog->index;
  if (index.formed) return;
  index.formed = true;
  // Sets are found like groups: a group can only join a set whose used
  // entries it holds all of, so the one entry the set is kept under (the
  // rarest that its first files use); a group tries, in the order the sets
  // were made, those in its entries' buckets that the signatures let
  // through.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> keyless;  // shape -> sets without used entries
  std::vector<std::size_t> tries;
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    CatalogGroup& group = index.groups[g];
    if (group.evicted || !group.details) {
      // A group of one file on its own, or one not handed again: its files
      // are sorted each alone, which is always safe.
      group.alone = true;
      group.details.reset();
      continue;
    }
    if (!group.candidate || group.alone) continue;
    PaletteGroupDetails& details = *group.details;
    const std::size_t n = group.entry_count;
    tries.clear();
    for (const std::uint32_t entry : DistinctEntries(details.entries.data(), n, kept, nullptr)) {
      const auto bucket = buckets.find(BucketKey(group.shape, EntryHash(entry)));
      if (bucket == buckets.end()) continue;
      tries.insert(tries.end(), bucket->second.begin(), bucket->second.end());
    }
    if (const auto sets = keyless.find(group.shape); sets != keyless.end()) {
      tries.insert(tries.end(), sets->second.begin(), sets->second.end());
    }
    std::sort(tries.begin(), tries.end());
    tries.erase(std::unique(tries.begin(), tries.end()), tries.end());
    std::size_t joined = kNone;
    PaletteOrder to_set;
    for (const std::size_t s : tries) {
      CatalogSet& set = index.sets[s];
      const CatalogGroup& first = index.groups[set.first];
      if (first.entry_count != n || first.entry_size != group.entry_size || !Within(group.used, first.all) ||
          !Within(set.used, group.all) || !MatchSlots(set, *first.details, details, kept, &to_set)) {
        continue;
      }
      for (std::size_t x = 0; x < n; ++x) {
        const std::size_t t = to_set[x];
        set.counts[t] += details.counts[x];
        if (details.entries[x] != first.details->entries[t]) set.settled[t] = false;
      }
      for (std::size_t i = 0; i < set.used.size(); ++i) set.used[i] |= group.used[i];
      set.files += group.files;
      ++set.groups;
      details.to_set = std::make_unique<PaletteOrder>(to_set);
      index.held_bytes += sizeof(PaletteOrder);
      joined = s;
      break;
    }
    if (joined == kNone) {
      joined = index.sets.size();
      CatalogSet& set = index.sets.emplace_back();
      set.first = g;
      set.files = group.files;
      set.groups = 1;
      std::copy(details.counts.begin(), details.counts.end(), set.counts.begin());
      set.settled.set();
      set.used = group.used;
    }
    group.set = joined;
    // A set is kept under one used entry for good (used entries only grow);
    // one whose files use kept slots only waits among the keyless of its
    // shape until a group that uses others joins it.
    CatalogSet& set = index.sets[joined];
    if (set.keyed) continue;
    const std::uint64_t rarest = RarestUsed(index, details.entries.data(), details.counts.data(), n, kept);
    std::vector<std::size_t>& waiting = keyless[group.shape];
    if (rarest == UINT64_MAX) {
      if (set.groups == 1) waiting.push_back(joined);
      continue;
    }
    set.keyed = true;
    buckets[BucketKey(group.shape, rarest)].push_back(joined);
    if (set.groups > 1) waiting.erase(std::find(waiting.begin(), waiting.end(), joined));
  }
  buckets.clear();
  keyless.clear();
  // The fewest slots each entry has in the palettes of a set of more than
  // one group (see OrderForGroup).
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    const CatalogGroup& group = index.groups[g];
    if (group.set == kNone || index.sets[group.set].groups < 2) continue;
    CatalogSet& set = index.sets[group.set];
    const auto slots = EntrySlots(group.details->entries, kept);
    if (set.first == g) {
      set.fewest = slots;
      continue;
    }
    for (auto& [entry, count] : set.fewest) {
      const auto it = std::lower_bound(slots.begin(), slots.end(), std::make_pair(entry, std::size_t{0}));
      count = std::min(count, it != slots.end() && it->first == entry ? it->second : 0);
    }
  }
  // Numbers, in the order of the sets' first groups; the details of a
  // group whose files are each sorted alone are no longer needed.
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    CatalogGroup& group = index.groups[g];
    if (group.alone) {
      index.summary.alone += group.files;
      continue;
    }
    std::size_t files = group.files;
    if (group.set != kNone) {
      CatalogSet& set = index.sets[group.set];
      if (set.first == g && set.files > 1) set.number = ++index.summary.sets;
      group.details->number = set.number;
      files = set.files;
    } else if (files > 1) {
      group.details->number = ++index.summary.sets;
    }
    group.details->set_files = files;
    if (files == 1) {
      index.summary.alone += 1;
      index.held_bytes -= DetailsBytes(*group.details);
      group.details.reset();
    }
  }
  // Every order, then only those are kept.
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    if (index.groups[g].details) Settle(&index, g, kept);
  }
  for (CatalogGroup& group : index.groups) {
    if (group.details) LetGo(&index, group.details.get());
  }
  std::vector<CatalogSet>().swap(index.sets);
}

namespace {

// One entry's place in a set's order: the entry, with the set's use of it.
struct EntryRank {
  std::uint64_t total = 0;  // pixels of the set in its slots
  std::size_t first = 0;    // its lowest slot in the first palette
  std::uint32_t entry = 0;
};

// The order of group g's files in its set (of more than one file): see
// GroupOrder.
PaletteGroupDetails::Final SetOrder(const Index& index, std::size_t g, const KeptSlots& kept) {
  PaletteGroupDetails::Final result;
  const CatalogGroup& group = index.groups[g];
  const PaletteGroupDetails& own = *group.details;
  const std::size_t n = group.entry_count;
  // The set's first palette, its counts in that palette's slots, and where
  // this group's slots lie in it.
  const PaletteGroupDetails* first = &own;
  ColorUseCount counts{};
  PaletteOrder to_set;
  std::iota(to_set.begin(), to_set.end(), 0);
  const std::vector<std::pair<std::uint32_t, std::size_t>>* fewest = nullptr;
  if (group.set == kNone) {
    std::copy(own.counts.begin(), own.counts.end(), counts.begin());
  } else {
    const CatalogSet& set = index.sets[group.set];
    first = index.groups[set.first].details.get();
    counts = set.counts;
    if (own.to_set) to_set = *own.to_set;
    if (set.groups > 1) fewest = &set.fewest;
  }
  auto slots_of = [&](std::uint32_t entry) {
    const auto& table = *fewest;
    const auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(entry, std::size_t{0}));
    return it != table.end() && it->first == entry ? it->second : 0;
  };
  // The set's order ranks entries, not slots: the slots that hold one entry
  // go together, in slot order, at the rank of the entry's use over them
  // all (ties: the entry met first in the first palette goes first), and an
  // entry that the set uses keeps all its slots, used or not. So where a
  // palette holds one colour twice, the order does not hang on which of the
  // two slots each file's pixels use, which a palette rewritten in the
  // set's order no longer tells; and a run stopped midway is finished as
  // an uninterrupted one. Entries no file uses are cleared to the zero
  // entry; so the zero entry's slots are told apart by use instead: its
  // used slots go together at its rank, its unused ones with the cleared.
  // Its rank among entries as used as it is still that of its lowest slot,
  // used or not: in a palette rewritten in this order no zero entry lies
  // before its used ones, so a rerun, which cannot tell which zero slot a
  // rewritten file's pixels were in, ranks it as the first run did.
  std::vector<EntryRank> ranks;
  std::vector<std::size_t> zero_block;  // the first palette's used slots of the zero entry
  {
    std::vector<std::pair<std::uint32_t, std::size_t>> by_entry;
    for (std::size_t t = 0; t < n; ++t) {
      if (!kept[t]) by_entry.emplace_back(first->entries[t], t);
    }
    std::sort(by_entry.begin(), by_entry.end());
    for (std::size_t i = 0; i < by_entry.size();) {
      EntryRank rank;
      rank.entry = by_entry[i].first;
      rank.first = kNone;
      for (; i < by_entry.size() && by_entry[i].first == rank.entry; ++i) {
        const std::size_t t = by_entry[i].second;
        rank.first = std::min(rank.first, t);
        if (rank.entry == 0 && counts[t] == 0) continue;
        if (rank.entry == 0) zero_block.push_back(t);
        rank.total += counts[t];
      }
      if (rank.total != 0) ranks.push_back(rank);
    }
    std::sort(ranks.begin(), ranks.end(), [](const EntryRank& a, const EntryRank& b) {
      return a.total != b.total ? a.total > b.total : a.first < b.first;
    });
  }
  PaletteOrder from;
  for (std::size_t x = 0; x < n; ++x) from[to_set[x]] = static_cast<std::uint8_t>(x);
  std::vector<std::pair<std::uint32_t, std::size_t>> own_by_entry;  // slots not kept, by entry, in slot order
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x]) own_by_entry.emplace_back(own.entries[x], x);
  }
  std::sort(own_by_entry.begin(), own_by_entry.end());
  // The group's slots in their new order, with holes (kNone) where this
  // palette holds an entry in fewer slots than the set's palettes do.
  std::vector<std::size_t> sequence;
  std::bitset<256> placed, stays;
  for (const EntryRank& rank : ranks) {
    if (rank.entry == 0) {
      for (const std::size_t t : zero_block) {
        const std::size_t x = from[t];  // holds the zero entry too, as MatchSlots paired them
        if (placed[x] || kept[x] || own.entries[x] != 0) continue;
        sequence.push_back(x);
        placed.set(x);
        stays.set(x);
      }
      continue;
    }
    std::vector<std::size_t> slots;
    for (auto it = std::lower_bound(own_by_entry.begin(), own_by_entry.end(), std::make_pair(rank.entry, std::size_t{0}));
         it != own_by_entry.end() && it->first == rank.entry; ++it) {
      slots.push_back(it->second);
    }
    const std::size_t room = fewest != nullptr ? slots_of(rank.entry) : slots.size();
    if (slots.size() > room) {
      // More slots than the set's other palettes have: the used ones, then
      // the lowest others; the rest are cleared with the unused.
      std::stable_partition(slots.begin(), slots.end(), [&](std::size_t x) { return own.counts[x] != 0; });
      slots.resize(std::max(room, static_cast<std::size_t>(std::count_if(
                                      slots.begin(), slots.end(), [&](std::size_t x) { return own.counts[x] != 0; }))));
      std::sort(slots.begin(), slots.end());
    }
    for (const std::size_t x : slots) {
      sequence.push_back(x);
      placed.set(x);
      stays.set(x);
    }
    sequence.insert(sequence.end(), room > slots.size() ? room - slots.size() : 0, kNone);
  }
  // The slots that are left, in slot order: into the holes, then after.
  std::vector<std::size_t> left;
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && !placed[x]) left.push_back(x);
  }
  std::vector<std::size_t> moving;
  std::size_t next_left = 0;
  for (const std::size_t x : sequence) {
    if (x != kNone) {
      moving.push_back(x);
    } else if (next_left < left.size()) {
      moving.push_back(left[next_left++]);
    }
  }
  moving.insert(moving.end(), left.begin() + next_left, left.end());
  std::iota(result.order.begin(), result.order.end(), 0);
  std::size_t i = 0;
  for (std::size_t slot = 0; slot < n; ++slot) {
    if (!kept[slot]) result.order[slot] = static_cast<std::uint8_t>(moving[i++]);
  }
  // The slots whose entry stays: never one the group's own files have
  // pixels in.
  for (std::size_t x = 0; x < n; ++x) result.keeps[x] = kept[x] || stays[x] || own.counts[x] != 0;
  // An order that leaves the palette's bytes as they are moves no pixel
  // either: such files are in order already, and stay as they are (their
  // pixels might otherwise move between slots holding one entry, which a
  // rerun could not tell from a file not yet rewritten).
  bool same_bytes = true;
  for (std::size_t slot = 0; slot < n && same_bytes; ++slot) {
    const std::size_t old = result.order[slot];
    const std::uint32_t entry = !result.keeps[old] && !kept[slot] ? 0 : own.entries[old];
    same_bytes = entry == own.entries[slot];
  }
  if (same_bytes) std::iota(result.order.begin(), result.order.end(), 0);
  return result;
}

// Settles group g's order (it has its details and is in a set of more than
// one file) and lets go of what only that needed.
void Settle(Index* index, std::size_t g, const KeptSlots& kept) {
  PaletteGroupDetails& details = *index->groups[g].details;
  if (details.final) return;
  const std::size_t before = DetailsBytes(details);
  details.final = std::make_unique<PaletteGroupDetails::Final>(SetOrder(*index, g, kept));
  index->held_bytes += DetailsBytes(details) - before;
}

void LetGo(Index* index, PaletteGroupDetails* details) {
  const std::size_t before = DetailsBytes(*details);
  std::vector<std::uint32_t>().swap(details->entries);
  std::vector<std::uint64_t>().swap(details->counts);
  details->to_set.reset();
  index->held_bytes -= before - DetailsBytes(*details);
}

}  // namespace

GroupOrder OrderForGroup(const PaletteCatalog& catalog, std::size_t g, const KeptSlots&) {
  GroupOrder result;
  const Index& index = *catalog.index;
  if (!index.formed || g >= index.groups.size()) return result;
  const CatalogGroup& group = index.groups[g];
  if (group.alone || !group.details || !group.details->final) return result;
  const PaletteGroupDetails& details = *group.details;
  result.alone = false;
  result.set = details.number;
  result.files = details.set_files;
  result.order = details.final->order;
  for (std::size_t x = 0; x < group.entry_count; ++x) result.counts[x] = details.final->keeps[x] ? 1 : 0;
  return result;
}

CatalogSummary SummarizeCatalog(const PaletteCatalog& catalog) { return catalog.index->summary; }

std::size_t CatalogBytes(const PaletteCatalog& catalog) {
  const Index& index = *catalog.index;
  std::size_t bytes = sizeof(Index) + index.groups.size() * sizeof(CatalogGroup) + TableBytes(index.by_hash) +
                      TableBytes(index.open_chains) + TableBytes(index.marked_chains) +
                      index.buckets_present.capacity() * sizeof(std::uint64_t) +
                      index.holders.capacity() * sizeof(std::uint32_t) +
                      index.held_bytes +
                      index.keyless.size() * (sizeof(Signature) + 4 * sizeof(void*)) +
                      index.evictable.size() * sizeof(std::size_t) + index.sets.capacity() * sizeof(CatalogSet);
  for (const CatalogSet& set : index.sets) bytes += set.fewest.capacity() * sizeof(set.fewest[0]);
  return bytes;
}
