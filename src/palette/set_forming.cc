// Set forming: the groups of a catalogue joined, one by one in the order
// they were first met, each to the first set it matches, and the sets
// numbered (palette_sets.h).
#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "palette/catalog_index.h"
#include "palette/palette_sets.h"

namespace {

using Index = PaletteCatalogIndex;

// Matches the slots of group to those of set's first group (first), one to
// one: every slot that group's files use goes to a settled slot with the
// same entry, and every slot that the set's files use gets a slot of
// group's with the same entry. Kept slots stay where they are and must
// hold the same entry. Fills *to_set and returns true when that can be done.
bool MatchSlots(const CatalogSet& set, const PaletteGroupDetails& first, const PaletteGroupDetails& group,
                const KeptSlots& kept, PaletteOrder* to_set) {
  const std::size_t n = group.entries.size();
  std::array<std::size_t, 256> map, from;
  map.fill(kNoGroup);
  from.fill(kNoGroup);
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
      if (from[it->second] == kNoGroup && want(it->second)) return it->second;
    }
    return kNoGroup;
  };
  // Used slots onto used slots first, then the rest of group's used slots
  // onto unused settled ones, then the rest of the set's used slots.
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNoGroup || group.counts[x] == 0) continue;
    const std::size_t t = find(x, [&](std::size_t t) { return set.counts[t] != 0; });
    if (t != kNoGroup) pair(x, t);
  }
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNoGroup || group.counts[x] == 0) continue;
    const std::size_t t = find(x, [&](std::size_t t) { return set.settled[t]; });
    if (t == kNoGroup) return false;
    pair(x, t);
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (from[t] != kNoGroup || set.counts[t] == 0) continue;
    const auto [begin, end] = slots_of(group_slots, first.entries[t]);
    auto it = begin;
    while (it != end && map[it->second] != kNoGroup) ++it;
    if (it == end) return false;
    pair(it->second, t);
  }
  // The unused slots that are left: onto slots with the same entry where
  // there is one, so that more slots stay settled; the rest in slot order.
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNoGroup) continue;
    const std::size_t t = find(x, [](std::size_t) { return true; });
    if (t != kNoGroup) pair(x, t);
  }
  std::size_t t = 0;
  for (std::size_t x = 0; x < n; ++x) {
    if (map[x] != kNoGroup) continue;
    while (from[t] != kNoGroup) ++t;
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


// The sets made so far, by bucket: a group can only join a set whose used
// entries it holds all of, so under the one entry the set is kept under
// (the rarest that its first files use); and, by shape, the sets whose
// files use kept slots only.
struct SetBuckets {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> keyed;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> keyless;
  std::vector<std::size_t> tries;
};

// The sets that use each entry, exactly, while the entries that sets use
// are few (up to kMostPosted): a group whose palette lacks one of them
// cannot join a set that uses it, which rules those sets out without a
// look at each. Palettes of one family, which share most entries, make
// many sets that each use most of them; this keeps the time a group takes
// near that of the sets it might join.
struct SetPostings {
  std::vector<std::uint32_t> entries;              // the entries that sets use, as first used
  std::vector<std::vector<std::uint32_t>> users;   // the sets that use each of them
  std::unordered_map<std::uint32_t, std::uint32_t> place;  // entry -> its place in entries
  std::vector<std::vector<std::uint32_t>> used;    // by set: its used entries, sorted
  std::vector<std::uint8_t> ruled_out;             // by set, for the group at hand
  std::vector<std::size_t> marked;                 // the sets ruled out
  bool on = true;
};

constexpr std::size_t kMostPosted = 4096;

// Adds the used entries (not kept) of a group that joined or started set
// s to the set's.
void PostUses(SetPostings* postings, std::size_t s, const CatalogGroup& group, const KeptSlots& kept) {
  if (!postings->on) return;
  if (postings->used.size() <= s) {
    postings->used.resize(s + 1);
    postings->ruled_out.resize(s + 1, 0);
  }
  std::vector<std::uint32_t>& mine = postings->used[s];
  const PaletteGroupDetails& details = *group.details;
  for (std::size_t x = 0; x < group.entry_count; ++x) {
    if (kept[x] || details.counts[x] == 0) continue;
    const std::uint32_t entry = details.entries[x];
    const auto at = std::lower_bound(mine.begin(), mine.end(), entry);
    if (at != mine.end() && *at == entry) continue;
    mine.insert(at, entry);
    const auto [place, added] = postings->place.try_emplace(entry, static_cast<std::uint32_t>(postings->entries.size()));
    if (added) {
      postings->entries.push_back(entry);
      postings->users.emplace_back();
    }
    postings->users[place->second].push_back(static_cast<std::uint32_t>(s));
  }
  if (postings->entries.size() > kMostPosted) {
    SetPostings off;
    off.on = false;
    *postings = std::move(off);
  }
}

// Rules out the sets that use an entry that the group's palette (all)
// lacks.
void RuleOut(SetPostings* postings, const PaletteEntrySet& all) {
  if (!postings->on) return;
  for (std::size_t i = 0; i < postings->entries.size(); ++i) {
    if (all.Holds(postings->entries[i])) continue;
    for (const std::uint32_t s : postings->users[i]) {
      if (postings->ruled_out[s] != 0) continue;
      postings->ruled_out[s] = 1;
      postings->marked.push_back(s);
    }
  }
}

void ClearRuledOut(SetPostings* postings) {
  for (const std::size_t s : postings->marked) postings->ruled_out[s] = 0;
  postings->marked.clear();
}

bool RuledOut(const SetPostings& postings, std::size_t s) {
  return postings.on && s < postings.ruled_out.size() && postings.ruled_out[s] != 0;
}

// The group being joined: its wide signatures, of all its entries and of
// the used ones (not kept).
struct Joining {
  WideSignature all{}, used{};
};

Joining JoiningOf(const Index& index, const CatalogGroup& group) {
  Joining joining;
  const PaletteGroupDetails& details = *group.details;
  for (std::size_t x = 0; x < group.entry_count; ++x) {
    if (index.kept[x]) continue;
    const std::uint64_t h = EntryHash(details.entries[x]);
    AddWideBit(&joining.all, h);
    if (details.counts[x] != 0) AddWideBit(&joining.used, h);
  }
  return joining;
}

// The sets that group (with its details) might join, in the order they
// were made: those in its entries' buckets and the keyless of its shape.
const std::vector<std::size_t>& SetsToTry(const Index& index, const CatalogGroup& group, SetBuckets* buckets) {
  std::vector<std::size_t>& tries = buckets->tries;
  tries.clear();
  for (const std::uint32_t entry : DistinctEntries(group.details->entries.data(), group.entry_count, index.kept, nullptr)) {
    const auto bucket = buckets->keyed.find(BucketKey(group.shape, EntryHash(entry)));
    if (bucket == buckets->keyed.end()) continue;
    tries.insert(tries.end(), bucket->second.begin(), bucket->second.end());
  }
  if (const auto sets = buckets->keyless.find(group.shape); sets != buckets->keyless.end()) {
    tries.insert(tries.end(), sets->second.begin(), sets->second.end());
  }
  std::sort(tries.begin(), tries.end());
  tries.erase(std::unique(tries.begin(), tries.end()), tries.end());
  return tries;
}

// The entries of the set's first palette (first) in the slots that a
// group's used slots may go to: those the set uses, and the settled ones
// (not kept).
void NoteJoinable(CatalogSet* set, const PaletteGroupDetails& first, const KeptSlots& kept) {
  set->joinable.fill(0);
  for (std::size_t t = 0; t < first.entries.size(); ++t) {
    if (!kept[t] && (set->settled[t] || set->counts[t] != 0)) AddWideBit(&set->joinable, EntryHash(first.entries[t]));
  }
}

// Joins group to set s if it matches (the wide signatures first: the
// set's used entries among the group's, the group's among those its used
// slots may go to; then MatchSlots): adds its counts and used entries to
// the set's.
bool JoinIfMatching(Index* index, CatalogGroup* group, const Joining& joining, std::size_t s) {
  CatalogSet& set = index->sets[s];
  const CatalogGroup& first = index->groups[set.first];
  PaletteGroupDetails& details = *group->details;
  const std::size_t n = group->entry_count;
  PaletteOrder to_set;
  if (first.entry_count != n || first.entry_size != group->entry_size || !WithinWide(joining.used, set.joinable) ||
      !WithinWide(set.used, joining.all) || !MatchSlots(set, *first.details, details, index->kept, &to_set)) {
    return false;
  }
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t t = to_set[x];
    set.counts[t] += details.counts[x];
    if (details.entries[x] != first.details->entries[t]) set.settled[t] = false;
  }
  for (std::size_t i = 0; i < set.used.size(); ++i) set.used[i] |= joining.used[i];
  NoteJoinable(&set, *first.details, index->kept);
  set.files += group->files;
  ++set.groups;
  const std::size_t before = DetailsBytes(details);
  for (std::size_t x = 0; x < n; ++x) {
    if (first.details->entries[to_set[x]] == 0) details.to_zero.emplace_back(to_set[x], static_cast<std::uint8_t>(x));
  }
  details.to_zero.shrink_to_fit();
  index->held_bytes += DetailsBytes(details) - before;
  return true;
}

// A new set whose first group is g.
std::size_t StartSet(Index* index, std::size_t g, const Joining& joining) {
  const CatalogGroup& group = index->groups[g];
  CatalogSet& set = index->sets.emplace_back();
  set.first = g;
  set.files = group.files;
  set.groups = 1;
  for (std::size_t x = 0; x < group.entry_count; ++x) set.counts[x] = group.details->counts[x];
  set.settled.set();
  set.used = joining.used;
  NoteJoinable(&set, *group.details, index->kept);
  return index->sets.size() - 1;
}

// A set is kept under one used entry for good (used entries only grow);
// one whose files use kept slots only waits among the keyless of its shape
// until a group that uses others joins it.
void KeySet(const Index& index, const CatalogGroup& group, CatalogSet* set, std::size_t s, SetBuckets* buckets) {
  if (set->keyed) return;
  const PaletteGroupDetails& details = *group.details;
  ColorUseCount counts{};
  for (std::size_t x = 0; x < group.entry_count; ++x) counts[x] = details.counts[x];
  const std::uint64_t rarest = RarestUsed(index, details.entries.data(), counts.data(), group.entry_count);
  std::vector<std::size_t>& waiting = buckets->keyless[group.shape];
  if (rarest == UINT64_MAX) {
    if (set->groups == 1) waiting.push_back(s);
    return;
  }
  set->keyed = true;
  buckets->keyed[BucketKey(group.shape, rarest)].push_back(s);
  if (set->groups > 1) waiting.erase(std::find(waiting.begin(), waiting.end(), s));
}

// Joins every candidate group, in the order groups were first met, to the
// first set it matches, else to a new set of its own. A group without its
// details (of one file on its own, or not handed again) is sorted alone,
// which is always safe.
void JoinGroups(Index* index) {
  SetBuckets buckets;
  SetPostings postings;
  for (std::size_t g = 0; g < index->groups.size(); ++g) {
    CatalogGroup& group = index->groups[g];
    if (group.evicted || !group.details) {
      group.alone = true;
      group.details.reset();
      continue;
    }
    if (!group.candidate || group.alone) continue;
    // Its palette whole while it is joined; whole for good when it starts
    // a set, which other groups are matched against.
    const bool unfolded = UnfoldEntries(index, group.details.get());
    std::size_t joined = kNoGroup;
    const Joining joining = JoiningOf(*index, group);
    RuleOut(&postings, EntriesOf(group.details->entries.data(), group.entry_count, index->kept));
    for (const std::size_t s : SetsToTry(*index, group, &buckets)) {
      if (!RuledOut(postings, s) && JoinIfMatching(index, &group, joining, s)) {
        joined = s;
        break;
      }
    }
    ClearRuledOut(&postings);
    if (joined == kNoGroup) joined = StartSet(index, g, joining);
    group.set = joined;
    PostUses(&postings, joined, group, index->kept);
    KeySet(*index, group, &index->sets[joined], joined, &buckets);
    if (unfolded && index->sets[joined].first != g) FoldEntries(index, group.details.get());
  }
}

// The fewest slots each entry has in the palettes of a set of more than
// one group (see SetOrder).
void CountFewestSlots(Index* index) {
  for (std::size_t g = 0; g < index->groups.size(); ++g) {
    const CatalogGroup& group = index->groups[g];
    if (group.set == kNoGroup || index->sets[group.set].groups < 2) continue;
    CatalogSet& set = index->sets[group.set];
    const bool unfolded = UnfoldEntries(index, group.details.get());
    const auto slots = EntrySlots(group.details->entries, index->kept);
    if (unfolded) FoldEntries(index, group.details.get());
    if (set.first == g) {
      set.fewest = slots;
      continue;
    }
    for (auto& [entry, count] : set.fewest) {
      const auto it = std::lower_bound(slots.begin(), slots.end(), std::make_pair(entry, std::size_t{0}));
      count = std::min(count, it != slots.end() && it->first == entry ? it->second : 0);
    }
  }
}

// Numbers the sets of more than one file, in the order of their first
// groups; the details of a group whose files are each sorted alone are no
// longer needed.
void NumberSets(Index* index) {
  for (std::size_t g = 0; g < index->groups.size(); ++g) {
    CatalogGroup& group = index->groups[g];
    if (group.alone) {
      index->summary.alone += group.files;
      continue;
    }
    std::size_t files = group.files;
    if (group.set != kNoGroup) {
      CatalogSet& set = index->sets[group.set];
      if (set.first == g && set.files > 1) set.number = ++index->summary.sets;
      group.details->number = set.number;
      files = set.files;
    } else if (files > 1) {
      group.details->number = ++index->summary.sets;
    }
    group.details->set_files = files;
    if (files == 1) {
      index->summary.alone += 1;
      index->held_bytes -= DetailsBytes(*group.details);
      group.details.reset();
    }
  }
}

}  // namespace

void FormSets(PaletteCatalog* catalog) {
  Index& index = *catalog->index;
  if (index.formed) return;
  index.formed = true;
  JoinGroups(&index);
  CountFewestSlots(&index);
  NumberSets(&index);
  // Every order, then only those are kept. A group's order needs its set's
  // first palette, which is let go once every order is known; any other
  // group's palette as soon as its own order is.
  for (std::size_t g = 0; g < index.groups.size(); ++g) {
    CatalogGroup& group = index.groups[g];
    if (!group.details) continue;
    UnfoldEntries(&index, group.details.get());
    SettleGroup(&index, g);
    if (group.set == kNoGroup || index.sets[group.set].first != g) LetGoOfPalette(&index, group.details.get());
  }
  for (CatalogGroup& group : index.groups) {
    group.next = kNoGroup;
    if (!group.details) continue;
    PaletteGroupDetails& details = *group.details;
    index.held_bytes -= DetailsBytes(details);
    if (details.final) {
      details.final->number = details.number;
      details.final->set_files = details.set_files;
      group.next = index.orders.size();
      index.orders.push_back(*details.final);
    }
    group.details.reset();
  }
  std::vector<CatalogSet>().swap(index.sets);
  for (const std::vector<std::uint32_t>& reference : index.references) {
    index.held_bytes -= reference.capacity() * sizeof(std::uint32_t);
  }
  std::vector<std::vector<std::uint32_t>>().swap(index.references);
}
