// Set order: what the files of a group get once the sets are formed, the
// order of its set in the group's own slots (palette_sets.h).
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "palette/catalog_index.h"
#include "palette/palette_sets.h"

namespace {

using Index = PaletteCatalogIndex;
using EntrySlotCounts = std::vector<std::pair<std::uint32_t, std::size_t>>;

// One entry's place in a set's order: the entry, with the set's use of it.
struct EntryRank {
  std::uint64_t total = 0;  // pixels of the set in its slots
  std::size_t first = 0;    // its lowest slot in the first palette
  std::uint32_t entry = 0;
};

// What the order of a group in its set is made from: the set's first
// palette, its counts in that palette's slots, which slot of this group's
// went to each of that palette's slots of the zero entry (from_zero; the
// others are not read), and the fewest slots of each entry over the set's
// palettes (null for a set of one group).
struct SetView {
  const PaletteGroupDetails* first = nullptr;
  ColorUseCount counts{};
  PaletteOrder from_zero{};
  const EntrySlotCounts* fewest = nullptr;
};

SetView ViewOfSet(const Index& index, const CatalogGroup& group) {
  SetView view;
  const PaletteGroupDetails& own = *group.details;
  view.first = &own;
  std::iota(view.from_zero.begin(), view.from_zero.end(), 0);
  if (group.set == kNoGroup) {
    for (std::size_t x = 0; x < own.entries.size(); ++x) view.counts[x] = own.counts[x];
    return view;
  }
  const CatalogSet& set = index.sets[group.set];
  view.first = index.groups[set.first].details.get();
  view.counts = set.counts;
  for (const auto& [t, x] : own.to_zero) view.from_zero[t] = x;
  if (set.groups > 1) view.fewest = &set.fewest;
  return view;
}

// The set's order ranks entries, not slots: the slots that hold one entry
// go together, in slot order, at the rank of the entry's use over them all
// (ties: the entry met first in the first palette goes first), and an
// entry that the set uses keeps all its slots, used or not. So where a
// palette holds one colour twice, the order does not hang on which of the
// two slots each file's pixels use, which a palette rewritten in the set's
// order no longer tells; and a run stopped midway is finished as an
// uninterrupted one. Entries no file uses are cleared to the zero entry;
// so the zero entry's slots are told apart by use instead: its used slots
// go together at its rank (*zero_block: the first palette's used slots of
// the zero entry), its unused ones with the cleared. Its rank among
// entries as used as it is still that of its lowest slot, used or not: in
// a palette rewritten in this order no zero entry lies before its used
// ones, so a rerun, which cannot tell which zero slot a rewritten file's
// pixels were in, ranks it as the first run did.
std::vector<EntryRank> RankEntries(const SetView& view, std::size_t n, const KeptSlots& kept,
                                   std::vector<std::size_t>* zero_block) {
  std::vector<std::pair<std::uint32_t, std::size_t>> by_entry;
  for (std::size_t t = 0; t < n; ++t) {
    if (!kept[t]) by_entry.emplace_back(view.first->entries[t], t);
  }
  std::sort(by_entry.begin(), by_entry.end());
  std::vector<EntryRank> ranks;
  for (std::size_t i = 0; i < by_entry.size();) {
    EntryRank rank;
    rank.entry = by_entry[i].first;
    rank.first = kNoGroup;
    for (; i < by_entry.size() && by_entry[i].first == rank.entry; ++i) {
      const std::size_t t = by_entry[i].second;
      rank.first = std::min(rank.first, t);
      if (rank.entry == 0 && view.counts[t] == 0) continue;
      if (rank.entry == 0) zero_block->push_back(t);
      rank.total += view.counts[t];
    }
    if (rank.total != 0) ranks.push_back(rank);
  }
  std::sort(ranks.begin(), ranks.end(), [](const EntryRank& a, const EntryRank& b) {
    return a.total != b.total ? a.total > b.total : a.first < b.first;
  });
  return ranks;
}

// The fewest slots that the set's palettes hold entry in.
std::size_t FewestSlots(const EntrySlotCounts& table, std::uint32_t entry) {
  const auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(entry, std::size_t{0}));
  return it != table.end() && it->first == entry ? it->second : 0;
}

// The group's slots in their new order, rank by rank, with holes
// (kNoGroup) where this palette holds an entry in fewer slots than the
// set's palettes do; *stays marks the slots placed, whose entries stay.
std::vector<std::size_t> RankedSlots(const SetView& view, const PaletteGroupDetails& own, std::size_t n,
                                     const KeptSlots& kept, std::bitset<256>* stays) {
  std::vector<std::size_t> zero_block;
  const std::vector<EntryRank> ranks = RankEntries(view, n, kept, &zero_block);
  EntrySlotCounts own_by_entry;  // slots not kept, by entry, in slot order
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x]) own_by_entry.emplace_back(own.entries[x], x);
  }
  std::sort(own_by_entry.begin(), own_by_entry.end());
  std::vector<std::size_t> sequence;
  for (const EntryRank& rank : ranks) {
    if (rank.entry == 0) {
      for (const std::size_t t : zero_block) {
        const std::size_t x = view.from_zero[t];  // holds the zero entry too, as MatchSlots paired them
        if ((*stays)[x] || kept[x] || own.entries[x] != 0) continue;
        sequence.push_back(x);
        stays->set(x);
      }
      continue;
    }
    std::vector<std::size_t> slots;
    for (auto it = std::lower_bound(own_by_entry.begin(), own_by_entry.end(), std::make_pair(rank.entry, std::size_t{0}));
         it != own_by_entry.end() && it->first == rank.entry; ++it) {
      slots.push_back(it->second);
    }
    const std::size_t room = view.fewest != nullptr ? FewestSlots(*view.fewest, rank.entry) : slots.size();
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
      stays->set(x);
    }
    sequence.insert(sequence.end(), room > slots.size() ? room - slots.size() : 0, kNoGroup);
  }
  return sequence;
}

// The order from the ranked slots: the slots that are left, in slot order,
// go into the holes, then after; kept slots stay.
PaletteOrder FillOrder(const std::vector<std::size_t>& sequence, const std::bitset<256>& placed, std::size_t n,
                       const KeptSlots& kept) {
  std::vector<std::size_t> left;
  for (std::size_t x = 0; x < n; ++x) {
    if (!kept[x] && !placed[x]) left.push_back(x);
  }
  std::vector<std::size_t> moving;
  std::size_t next_left = 0;
  for (const std::size_t x : sequence) {
    if (x != kNoGroup) {
      moving.push_back(x);
    } else if (next_left < left.size()) {
      moving.push_back(left[next_left++]);
    }
  }
  moving.insert(moving.end(), left.begin() + next_left, left.end());
  PaletteOrder order;
  std::iota(order.begin(), order.end(), 0);
  std::size_t i = 0;
  for (std::size_t slot = 0; slot < n; ++slot) {
    if (!kept[slot]) order[slot] = static_cast<std::uint8_t>(moving[i++]);
  }
  return order;
}

// The order of group g's files in its set (of more than one file): see
// GroupOrder.
PaletteGroupDetails::Final SetOrder(const Index& index, std::size_t g) {
  const KeptSlots& kept = index.kept;
  const CatalogGroup& group = index.groups[g];
  const PaletteGroupDetails& own = *group.details;
  const std::size_t n = group.entry_count;
  const SetView view = ViewOfSet(index, group);
  std::bitset<256> stays;
  const std::vector<std::size_t> sequence = RankedSlots(view, own, n, kept, &stays);
  PaletteGroupDetails::Final result;
  result.order = FillOrder(sequence, stays, n, kept);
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

}  // namespace

void SettleGroup(PaletteCatalogIndex* index, std::size_t g) {
  PaletteGroupDetails& details = *index->groups[g].details;
  if (details.final) return;
  const std::size_t before = DetailsBytes(details);
  details.final = std::make_unique<PaletteGroupDetails::Final>(SetOrder(*index, g));
  index->held_bytes += DetailsBytes(details) - before;
}

void LetGoOfPalette(PaletteCatalogIndex* index, PaletteGroupDetails* details) {
  const std::size_t before = DetailsBytes(*details);
  std::vector<std::uint32_t>().swap(details->entries);
  std::vector<std::uint8_t>().swap(details->map);
  std::vector<std::pair<std::uint8_t, std::uint32_t>>().swap(details->changed);
  details->reference = kNoGroup;
  ClearCounts(&details->counts);
  std::vector<std::pair<std::uint8_t, std::uint8_t>>().swap(details->to_zero);
  index->held_bytes -= before - DetailsBytes(*details);
}

GroupOrder OrderForGroup(const PaletteCatalog& catalog, std::size_t g) {
  GroupOrder result;
  const Index& index = *catalog.index;
  if (!index.formed || g >= index.groups.size()) return result;
  const CatalogGroup& group = index.groups[g];
  if (group.alone || group.next >= index.orders.size()) return result;
  const PaletteGroupDetails::Final& final = index.orders[group.next];
  result.alone = false;
  result.set = final.number;
  result.files = final.set_files;
  result.order = final.order;
  for (std::size_t x = 0; x < group.entry_count; ++x) result.counts[x] = final.keeps[x] ? 1 : 0;
  return result;
}
