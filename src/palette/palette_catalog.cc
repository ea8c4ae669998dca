// The catalogue of a run's palettes and its candidate index: groups of
// identical palettes found by their hash, each marked a candidate when an
// earlier group might join its set or it theirs, and held under the
// memory budget (palette_sets.h).
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "palette/catalog_index.h"
#include "palette/palette_sets.h"

PaletteCatalog::PaletteCatalog(const KeptSlots& kept, std::size_t budget_bytes)
    : budget(budget_bytes), index(std::make_unique<PaletteCatalogIndex>()) {
  index->kept = kept;
}
PaletteCatalog::PaletteCatalog(PaletteCatalog&&) noexcept = default;
PaletteCatalog& PaletteCatalog::operator=(PaletteCatalog&&) noexcept = default;
PaletteCatalog::~PaletteCatalog() = default;

// Two lanes take the bytes 8 at a time, each mixing its own multiple of
// every word into a state that is mixed again, and are mixed into each
// other at the end.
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

std::size_t DetailsBytes(const PaletteGroupDetails& details) {
  return sizeof(details) + details.entries.capacity() * sizeof(std::uint32_t) + details.map.capacity() +
         details.changed.capacity() * sizeof(details.changed[0]) +
         CountsBytes(details.counts) + details.to_zero.capacity() * sizeof(details.to_zero[0]) +
         (details.final ? sizeof(PaletteGroupDetails::Final) : 0);
}

const std::uint32_t* HeldEntries(const PaletteCatalogIndex& index, const PaletteGroupDetails& details,
                                 std::array<std::uint32_t, 256>* scratch) {
  if (details.reference == kNoGroup || !details.entries.empty()) return details.entries.data();
  const std::vector<std::uint32_t>& whole = index.references[details.reference];
  for (std::size_t x = 0; x < whole.size(); ++x) (*scratch)[x] = details.map.empty() ? whole[x] : whole[details.map[x]];
  for (const auto& [slot, entry] : details.changed) (*scratch)[slot] = entry;
  return scratch->data();
}

bool UnfoldEntries(PaletteCatalogIndex* index, PaletteGroupDetails* details) {
  if (details->reference == kNoGroup || !details->entries.empty()) return false;
  std::array<std::uint32_t, 256> scratch;
  const std::uint32_t* entries = HeldEntries(*index, *details, &scratch);
  details->entries.assign(entries, entries + index->references[details->reference].size());
  index->held_bytes += details->entries.capacity() * sizeof(std::uint32_t);
  return true;
}

void FoldEntries(PaletteCatalogIndex* index, PaletteGroupDetails* details) {
  if (details->reference == kNoGroup) return;
  index->held_bytes -= details->entries.capacity() * sizeof(std::uint32_t);
  std::vector<std::uint32_t>().swap(details->entries);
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

PaletteEntrySet EntriesOf(const std::uint32_t* entries, std::size_t n, const KeptSlots& kept,
                          const std::uint64_t* counts) {
  PaletteEntrySet set;
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && (counts == nullptr || counts[x] != 0)) set.Add(entries[x]);
  }
  return set;
}

namespace {

using Index = PaletteCatalogIndex;

// The entry size, count and kept entries of a palette, hashed: only
// palettes of one shape may join.
std::uint64_t ShapeOf(const ScannedPalette& palette, const KeptSlots& kept) {
  std::uint64_t shape = Mix(palette.entry_size << 16 | palette.entry_count);
  for (std::size_t k = 0; k < palette.entry_count; ++k) {
    if (!kept[k]) continue;
    shape = Mix(shape ^ (std::uint64_t{k} << 32 | EntryKey(palette.entries + k * palette.entry_size, palette.entry_size)));
  }
  return shape;
}

constexpr unsigned kMostHolderBits = 16;

std::size_t HolderIndex(const Index& index, std::uint64_t h) {
  return index.holder_bits == 0 ? 0 : h >> (64 - index.holder_bits);
}

}  // namespace

std::uint64_t RarestUsed(const PaletteCatalogIndex& index, const std::uint32_t* entries,
                         const std::uint64_t* counts, std::size_t n) {
  const KeptSlots& kept = index.kept;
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

namespace {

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
  const std::uint64_t bit = StoredKey(bucket) >> index.present_shift;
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
  const std::uint64_t bit = StoredKey(bucket) >> index->present_shift;
  bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// Puts group g at the head of bucket's chain in table.
void Push(Index* index, FlatTable* table, std::uint64_t bucket, std::size_t g) {
  if (std::size_t* head = Find(table, bucket)) {
    index->groups[g].next = *head;
    *head = g;
    return;
  }
  index->groups[g].next = kNoGroup;
  Add(table, bucket, g);
  MarkBucketPresent(index, bucket);
}

// Whether a palette uses an entry (not kept) that no palette before it
// held: then no earlier group can be its partner.
bool UsesEntryNotMet(const Index& index, const std::uint32_t* entries, const std::uint64_t* counts, std::size_t n) {
  if (index.entries_met.empty()) return true;
  for (std::size_t x = 0; x < n; ++x) {
    if (index.kept[x] || counts[x] == 0) continue;
    const std::uint64_t bit = EntryHash(entries[x]) >> index.met_shift;
    if ((index.entries_met[bit >> 6] >> (bit & 63) & 1) == 0) return true;
  }
  return false;
}

constexpr unsigned kFewestMetBits = 16, kMostMetBits = 24;

// Doubles the bits while they are fewer than 512 for each group (up to
// 2^24): each bit splits in two that both keep it.
void GrowEntriesMet(Index* index) {
  std::vector<std::uint64_t>& met = index->entries_met;
  if (met.empty()) {
    met.assign((std::size_t{1} << kFewestMetBits) / 64, 0);
    index->met_shift = 64 - kFewestMetBits;
  }
  while (index->met_shift > 64 - kMostMetBits && met.size() * 64 < index->groups.size() * 512) {
    std::vector<std::uint64_t> more(met.size() * 2, 0);
    for (std::size_t bit = 0; bit < more.size() * 64; ++bit) {
      const std::size_t old = bit >> 1;
      if ((met[old >> 6] >> (old & 63) & 1) != 0) more[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
    met = std::move(more);
    --index->met_shift;
  }
}

void MeetEntries(Index* index, const std::uint32_t* entries, std::size_t n) {
  GrowEntriesMet(index);
  for (std::size_t x = 0; x < n; ++x) {
    if (index->kept[x]) continue;
    const std::uint64_t bit = EntryHash(entries[x]) >> index->met_shift;
    index->entries_met[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

// Notes the used entries of one more file of group (its palette's entries
// and that file's counts) among its few used ones.
void NoteUsed(const KeptSlots& kept, CatalogGroup* group, const std::uint32_t* entries, const std::uint64_t* counts) {
  for (std::size_t x = 0; x < group->entry_count && !group->many_used; ++x) {
    if (kept[x] || counts[x] == 0) continue;
    const auto end = group->few_used.begin() + group->few_used_count;
    if (std::find(group->few_used.begin(), end, entries[x]) != end) continue;
    if (group->few_used_count == group->few_used.size()) {
      group->many_used = true;
    } else {
      group->few_used[group->few_used_count++] = entries[x];
    }
  }
}

// Whether all holds every used entry (not kept) of other (held, its
// palette other_entries).
bool HoldsUsedOf(const PaletteEntrySet& all, const CatalogGroup& other, const std::uint32_t* other_entries,
                 const KeptSlots& kept) {
  const PaletteGroupDetails& details = *other.details;
  for (std::size_t x = 0; x < other.entry_count; ++x) {
    if (!kept[x] && details.counts[x] != 0 && !all.Holds(other_entries[x])) return false;
  }
  return true;
}

bool HoldsAll(const PaletteEntrySet& all, const std::vector<std::uint32_t>& entries) {
  return std::all_of(entries.begin(), entries.end(), [&](std::uint32_t entry) { return all.Holds(entry); });
}

// A group whose files use kept slots only (or no pixel) might take in any
// of its shape whose used entries it holds.
void MarkIfKeylessTakeIt(Index* index, CatalogGroup* group) {
  const auto keyless = index->keyless.find(group->shape);
  if (keyless != index->keyless.end() && Within(group->used, keyless->second)) group->candidate = true;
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
// together finds its first partner at once. *partner: the first earlier
// group marked whose palette is held, if any.
void MarkCandidates(Index* index, std::size_t g, const std::uint32_t* entries, const std::uint64_t* counts,
                    std::size_t* partner) {
  const KeptSlots& kept = index->kept;
  CatalogGroup& group = index->groups[g];
  const std::size_t n = group.entry_count;
  if (UsesEntryNotMet(*index, entries, counts, n)) {
    MarkIfKeylessTakeIt(index, &group);
    return;
  }
  const PaletteEntrySet all = EntriesOf(entries, n, kept);
  std::vector<std::uint32_t> used;  // distinct, once a held palette needs them
  auto partners = [&](const CatalogGroup& other) {
    if (other.shape != group.shape || other.entry_count != group.entry_count ||
        other.entry_size != group.entry_size || !Within(other.used, group.all) || !Within(group.used, other.all)) {
      return false;
    }
    if (!other.many_used && !std::all_of(other.few_used.begin(), other.few_used.begin() + other.few_used_count,
                                         [&](std::uint32_t entry) { return all.Holds(entry); })) {
      return false;
    }
    if (!other.details || other.evicted) return true;
    if (used.empty()) used = DistinctEntries(entries, n, kept, counts);
    std::array<std::uint32_t, 256> scratch;
    const std::uint32_t* other_entries = HeldEntries(*index, *other.details, &scratch);
    return HoldsUsedOf(all, other, other_entries, kept) && HoldsAll(EntriesOf(other_entries, n, kept), used);
  };
  auto note_partner = [&](std::size_t b) {
    const CatalogGroup& other = index->groups[b];
    if (*partner == kNoGroup && other.details && !other.evicted) *partner = b;
  };
  for (std::size_t x = 0; x < n; ++x) {
    if (kept[x]) continue;
    const std::uint64_t bucket = BucketKey(group.shape, EntryHash(entries[x]));
    if (!BucketPresent(*index, bucket)) continue;
    if (std::size_t* link = Find(&index->open_chains, bucket)) {
      std::vector<std::size_t> marked;
      while (*link != kNoGroup) {
        CatalogGroup& other = index->groups[*link];
        if (!partners(other)) {
          link = &other.next;
          continue;
        }
        other.candidate = true;
        group.candidate = true;
        note_partner(*link);
        marked.push_back(*link);
        *link = other.next;
      }
      for (const std::size_t b : marked) Push(index, &index->marked_chains, bucket, b);
    }
    if (group.candidate) continue;
    if (std::size_t* head = Find(&index->marked_chains, bucket)) {
      for (std::size_t b = *head; b != kNoGroup && !group.candidate; b = index->groups[b].next) {
        group.candidate = partners(index->groups[b]);
        if (group.candidate) note_partner(b);
      }
    }
  }
  MarkIfKeylessTakeIt(index, &group);
}

constexpr std::size_t kMostChanged = 32;

// Tells the palette of details (whole, of n slots) by the reference of
// partner (held), making partner's palette one if it is not told by one
// yet: by the slots where the two differ, or else by a map of slots and
// the entries the reference lacks, when either takes few entries.
void ReferTo(Index* index, PaletteGroupDetails* details, PaletteGroupDetails* partner, std::size_t n) {
  if (partner->reference == kNoGroup) {
    if (partner->entries.size() != n) return;
    index->references.push_back(std::move(partner->entries));
    partner->entries = {};
    partner->reference = index->references.size() - 1;
  }
  const std::vector<std::uint32_t>& whole = index->references[partner->reference];
  if (whole.size() != n) return;
  const std::vector<std::uint32_t>& entries = details->entries;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> changed;
  for (std::size_t x = 0; x < n && changed.size() <= kMostChanged; ++x) {
    if (entries[x] != whole[x]) changed.emplace_back(static_cast<std::uint8_t>(x), entries[x]);
  }
  std::vector<std::uint8_t> map;
  if (changed.size() > kMostChanged) {
    // The reference's lowest slot of each entry, open-addressed.
    std::array<std::uint32_t, 512> keys{};
    std::array<std::int16_t, 512> slots;
    slots.fill(-1);
    for (std::size_t t = n; t-- > 0;) {
      std::size_t at = EntryHash(whole[t]) >> 55;
      while (slots[at] >= 0 && keys[at] != whole[t]) at = (at + 1) & 511;
      keys[at] = whole[t];
      slots[at] = static_cast<std::int16_t>(t);
    }
    changed.clear();
    map.assign(n, 0);
    for (std::size_t x = 0; x < n && changed.size() <= kMostChanged; ++x) {
      std::size_t at = EntryHash(entries[x]) >> 55;
      while (slots[at] >= 0 && keys[at] != entries[x]) at = (at + 1) & 511;
      if (slots[at] >= 0) {
        map[x] = static_cast<std::uint8_t>(slots[at]);
      } else {
        changed.emplace_back(static_cast<std::uint8_t>(x), entries[x]);
      }
    }
    if (changed.size() > kMostChanged) return;
  }
  details->reference = partner->reference;
  details->map = std::move(map);
  details->changed.assign(changed.begin(), changed.end());  // no room to spare
  std::vector<std::uint32_t>().swap(details->entries);
}

std::size_t AddGroup(PaletteCatalog* catalog, const ScannedPalette& palette, const Hash128& hash,
                     const std::uint32_t* entries) {
  Index& index = *catalog->index;
  const KeptSlots& kept = index.kept;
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
  std::size_t partner = kNoGroup;
  MarkCandidates(&index, g, entries, palette.counts->data(), &partner);
  MeetEntries(&index, entries, n);
  NoteUsed(kept, &group, entries, palette.counts->data());
  const std::uint64_t rarest = RarestUsed(index, entries, palette.counts->data(), n);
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
  AssignCounts(&details->counts, palette.counts->data(), n);
  if (partner != kNoGroup) {
    PaletteGroupDetails& other = *index.groups[partner].details;
    const std::size_t before = DetailsBytes(other), references = index.references.size();
    ReferTo(&index, details.get(), &other, n);
    index.held_bytes -= before - DetailsBytes(other);
    if (index.references.size() != references) {
      index.held_bytes += index.references.back().capacity() * sizeof(std::uint32_t);
    }
  }
  index.held_bytes += DetailsBytes(*details);
  group.details = std::move(details);
  if (!group.candidate) index.evictable.push_back(g);
  EvictOverBudget(&index, catalog->budget);
  return g;
}

}  // namespace

std::size_t CatalogPalette(PaletteCatalog* catalog, const ScannedPalette& palette) {
  Index& index = *catalog->index;
  const KeptSlots& kept = index.kept;
  const std::size_t n = palette.entry_count;
  std::array<std::uint32_t, 256> entries{};
  for (std::size_t x = 0; x < n; ++x) entries[x] = EntryKey(palette.entries + x * palette.entry_size, palette.entry_size);
  const Hash128 hash = PaletteHash(palette);
  // A held group's palette is compared byte for byte; an evicted group has
  // only its hash, which must then serve: 128 bits, so that two palettes of
  // a run that differ share it only by a chance far below that of a failing
  // memory bit. (Every file of such a group is handed again before the sets
  // are formed, and a palette that differs is caught then.)
  std::size_t found = kNoGroup;
  ForEachValue(index.by_hash, hash.low, [&](std::size_t g) {
    const CatalogGroup& group = index.groups[g];
    if (group.hash != hash || group.entry_count != n || group.entry_size != palette.entry_size) return false;
    if (group.details) {
      std::array<std::uint32_t, 256> scratch;
      const std::uint32_t* held = HeldEntries(index, *group.details, &scratch);
      if (!std::equal(entries.begin(), entries.begin() + n, held)) return false;
    }
    found = g;
    return true;
  });
  if (found == kNoGroup) return AddGroup(catalog, palette, hash, entries.data());
  CatalogGroup& group = index.groups[found];
  ++group.files;
  NoteUsed(kept, &group, entries.data(), palette.counts->data());
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && (*palette.counts)[x] != 0) AddBit(&group.used, EntryHash(entries[x]));
  }
  if (group.details) AddCounts(&group.details->counts, palette.counts->data(), n);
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
    const ColorUseCount none{};
    AssignCounts(&group.details->counts, none.data(), n);
  }
  PaletteGroupDetails& details = *group.details;
  ++details.refills;
  if (!group.alone) {
    bool same = PaletteHash(palette) == group.hash && palette.entry_count == n && palette.entry_size == group.entry_size;
    for (std::size_t x = 0; x < n && same; ++x) {
      same = details.entries[x] == EntryKey(palette.entries + x * palette.entry_size, palette.entry_size);
    }
    if (same) {
      AddCounts(&details.counts, palette.counts->data(), n);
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
      SettleGroup(&index, g);
      LetGoOfPalette(&index, &details);
    }
  }
}

CatalogSummary SummarizeCatalog(const PaletteCatalog& catalog) { return catalog.index->summary; }

std::size_t CatalogBytes(const PaletteCatalog& catalog) {
  const Index& index = *catalog.index;
  std::size_t bytes = sizeof(Index) + index.groups.size() * sizeof(CatalogGroup) + TableBytes(index.by_hash) +
                      TableBytes(index.open_chains) + TableBytes(index.marked_chains) +
                      index.buckets_present.capacity() * sizeof(std::uint64_t) +
                      index.holders.capacity() * sizeof(std::uint32_t) +
                      index.entries_met.capacity() * sizeof(std::uint64_t) +
                      index.held_bytes +
                      index.keyless.size() * (sizeof(Signature) + 4 * sizeof(void*)) +
                      index.evictable.size() * sizeof(std::size_t) + index.sets.capacity() * sizeof(CatalogSet) +
                      index.orders.size() * sizeof(PaletteGroupDetails::Final);
  for (const CatalogSet& set : index.sets) bytes += set.fewest.capacity() * sizeof(set.fewest[0]);
  return bytes;
}
