#include "run/shared_sets.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "platform/folders.h"
#include "run/sort_run.h"

namespace {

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

// The report of member id.
FileReport* ReportOf(SortRun* run, std::size_t id) { return &run->reports[id - run->first_report]; }

}  // namespace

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

void ScanIntoSharedSets(SortRun* run, const Folder& folder, const PathString& name, std::size_t id,
                        FileReport* report) {
  SharedSets& shared = run->shared;
  SetMember member;
  member.id = id;
  // Files named one by one on a command line each come with a folder of
  // their own, held open until the rewrite pass: one of the same folder as
  // the file before shares that one's instead.
  const bool same_folder = !shared.members.empty() && SameFolder(shared.members.back().folder, folder);
  member.folder = same_folder ? shared.members.back().folder : folder;
  member.name = name;
  FileError error;
  Refusal refusal = Refusal::kNone;
  if (ScanBitmapFile(folder, name, &run->file, &shared.scan, &error, &refusal) != 0) {
    SetFailure(report, error, refusal);
    return;
  }
  const BitmapScan& scan = shared.scan;
  member.stamp = scan.stamp;
  // The same file named again, unchanged: counted once, and given the
  // first one's outcome.
  const auto [same, first_time] =
      shared.member_of.try_emplace({member.stamp.volume, member.stamp.file}, shared.members.size());
  if (!first_time) {
    const std::size_t m = same->second;
    if (shared.members[m].stamp == member.stamp) {
      member.same_as = m;
      member.group = shared.members[m].group;
      shared.members.push_back(std::move(member));
      return;
    }
    same->second = shared.members.size();
  }
  const std::size_t bytes = scan.layout.entry_count * scan.layout.entry_size;
  std::string key(1, static_cast<char>(scan.layout.entry_size));
  key.append(reinterpret_cast<const char*>(scan.palette.data()), bytes);
  const auto [found, added] = shared.group_of.try_emplace(std::move(key), shared.groups.size());
  if (added) {
    PaletteGroup group;
    group.entry_size = scan.layout.entry_size;
    group.entry_count = scan.layout.entry_count;
    group.palette = scan.palette;
    shared.groups.push_back(group);
  }
  PaletteGroup& group = shared.groups[found->second];
  for (std::size_t i = 0; i < group.counts.size(); ++i) group.counts[i] += scan.counts[i];
  member.group = found->second;
  shared.members.push_back(std::move(member));
}

void RewriteSharedSets(SortRun* run) {
  SharedSets& shared = run->shared;
  const std::vector<PaletteSet> sets = FormPaletteSets(&shared.groups, run->kept);
  // Each group's order: the set's order, in the group's own slots.
  for (PaletteGroup& group : shared.groups) {
    const PaletteSet& set = sets[group.set];
    const PaletteOrder order = UsageOrder(set.counts, set.entry_count, run->kept);
    PaletteOrder from;
    for (std::size_t x = 0; x < group.entry_count; ++x) from[group.to_set[x]] = static_cast<std::uint8_t>(x);
    std::iota(group.order.begin(), group.order.end(), 0);
    for (std::size_t slot = 0; slot < group.entry_count; ++slot) group.order[slot] = from[order[slot]];
    // The slots that no file of the set uses end up cleared whichever old
    // slot goes where; in slot order, a file in order already stays so.
    std::vector<std::uint8_t> unused_slots, unused_old;
    for (std::size_t slot = 0; slot < group.entry_count; ++slot) {
      if (set.counts[order[slot]] != 0 || run->kept[slot]) continue;
      unused_slots.push_back(static_cast<std::uint8_t>(slot));
      unused_old.push_back(group.order[slot]);
    }
    std::sort(unused_old.begin(), unused_old.end());
    for (std::size_t i = 0; i < unused_slots.size(); ++i) group.order[unused_slots[i]] = unused_old[i];
  }
  for (const SetMember& member : shared.members) {
    if (member.same_as != kNone) continue;
    StopIfInterrupted(run);
    const PaletteGroup& group = shared.groups[member.group];
    const PaletteSet& set = sets[group.set];
    ColorUseCount counts{};
    for (std::size_t x = 0; x < group.entry_count; ++x) counts[x] = set.counts[group.to_set[x]];
    FileReport* report = ReportOf(run, member.id);
    FileError error;
    Refusal refusal = Refusal::kNone;
    bool changed = false;
    RewriteBatch* batch = run->check_only ? nullptr : &run->batch;
    int rewritten = RewriteScannedBitmap(batch, member.id, member.folder, member.name, member.stamp, group.order,
                                         counts, run->kept, &run->file, &changed, &error, &refusal);
    if (rewritten != 0 && IsOutOfFiles(error) && !run->batch.staged.empty()) {
      // The staged files hold what the process may open: they are finished
      // first, and the file is read again.
      FlushBatch(&run->batch);
      CollectRewriteResults(run);
      report = ReportOf(run, member.id);
      error = FileError{};
      refusal = Refusal::kNone;
      rewritten = RewriteScannedBitmap(batch, member.id, member.folder, member.name, member.stamp, group.order, counts,
                                       run->kept, &run->file, &changed, &error, &refusal);
    }
    if (rewritten != 0) {
      SetFailure(report, error, refusal);
      continue;
    }
    // A file in the set's order already is not written.
    if (!changed) {
      report->outcome = Outcome::kInOrder;
    } else if (run->check_only) {
      report->outcome = Outcome::kWouldSort;
    }
    CollectRewriteResults(run);
  }
  FlushBatch(&run->batch);
  CollectRewriteResults(run);
  for (const SetMember& member : shared.members) {
    if (member.same_as == kNone) continue;
    FileReport* report = ReportOf(run, member.id);
    const FileReport& first = *ReportOf(run, shared.members[member.same_as].id);
    report->outcome = first.outcome;
    report->refusal = first.refusal;
    report->error = first.error;
    report->landing = first.landing;
    report->kept = first.kept;
  }
  shared = SharedSets{};
}
