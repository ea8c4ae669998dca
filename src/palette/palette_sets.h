// Forming the sets of files that share a palette, on palettes and counts in
// memory (no I/O). Files whose palettes are the same byte for byte make one
// group; groups whose palettes hold the same entries in other slots join one
// set when every entry a file of the set uses lies in every palette of it
// (unused entries may differ or be cleared), so that a run stopped midway,
// leaving some files of a set rewritten in the set's order and others not,
// is finished by the next run as one set.
//
// Identical palettes are found by a hash of their bytes, and a group is
// held against the permuted rule only with the groups an index of their
// entries names as candidates: none when it uses a colour no palette before
// it held, and an evicted group by its few used entries where it has few.
// Forming the sets, a group tries only the sets whose used entries its
// palette holds (sets are ruled out by a colour the group lacks) and whose
// entries take its used ones; so the time grows with the files and with
// the sets a group might join, not with all sets. Each group's
// palette and counts are held under a memory budget: a group that no other
// could join so far may lose them (evicted), and is refilled
// (GroupsToRefill, RefillGroup) if it turns out to have more than one file
// or a candidate after all; a group of one file that stays alone never is,
// and its file is sorted by its own counts at its rewrite. Groups that have
// candidates are held whatever the budget, until FormSets (some 3.3 KiB
// each: many palettes alike may hold far more than the budget). Once
// known, a group keeps only its order (about 300 bytes); the catalog keeps
// some 250 bytes for each group besides.
#ifndef PALSORT_PALETTE_PALETTE_SETS_H_
#define PALSORT_PALETTE_PALETTE_SETS_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "palette/palette_order.h"
#include "palette/pixel_scan.h"

// One file's palette and its pixel counts, as the scan read them.
struct ScannedPalette {
  std::size_t entry_size = 4;             // 3 (OS/2 core) or 4
  std::size_t entry_count = 0;            // 1..256
  const std::uint8_t* entries = nullptr;  // entry_count * entry_size bytes
  const ColorUseCount* counts = nullptr;  // pixels of each index; 0 past entry_count
};

// The bytes a catalog may spend on the palettes and counts it holds, unless
// told otherwise (PaletteCatalog::budget).
inline constexpr std::size_t kPaletteCatalogBudget = std::size_t{1} << 20;

struct PaletteCatalogIndex;  // catalog_index.h

// Every palette of a run, grouped (identical bytes -> one group) and indexed
// for the permuted rule, with the slots kept (KeptSlots) for all of them.
// Only the calls below look inside: the catalogue and its candidate index
// (palette_catalog.cc), set forming (set_forming.cc), set order
// (set_order.cc).
struct PaletteCatalog {
  explicit PaletteCatalog(const KeptSlots& kept = {}, std::size_t budget_bytes = kPaletteCatalogBudget);
  PaletteCatalog(PaletteCatalog&&) noexcept;
  PaletteCatalog& operator=(PaletteCatalog&&) noexcept;
  ~PaletteCatalog();

  std::size_t budget;  // bytes for held palettes and counts
  std::unique_ptr<PaletteCatalogIndex> index;
};

// Adds one file (once: a file named twice is the caller's to count once):
// returns its group, numbered 0, 1, ... in the order palettes were first
// met; identical palettes (same entry size, count and bytes) share one
// group.
std::size_t CatalogPalette(PaletteCatalog* catalog, const ScannedPalette& palette);

// After the last file: the groups, in increasing order, whose palette and
// counts must be handed again before FormSets, because they were evicted
// and then turned out not to be alone (a second file of the same palette,
// or a group that might join theirs). Usually empty.
std::vector<std::size_t> GroupsToRefill(const PaletteCatalog& catalog);

// Hands one file of group (one that GroupsToRefill named) again: call it
// once per file of the group, with the palette and counts its file has
// (the same bytes as when it was catalogued). Any order serves; handing a
// group's files one after the other holds one group's counts at a time. A
// file whose palette turns out not to be the group's (two palettes with one
// hash) makes the whole group's files be sorted each alone.
void RefillGroup(PaletteCatalog* catalog, std::size_t group, const ScannedPalette& palette);

// Forms the sets, with the result of joining the groups one by one in the
// order they were first met, each to the first set it matches (every slot
// its files use goes to a slot of the set holding the same entry that every
// palette of the set holds there, every slot the set's files use gets a
// slot of the group's with the same entry, kept slots hold the same entry
// and stay), else to a new set of its own. Numbers the sets of more than
// one file 1, 2, ... in the order of their first groups. Call it once,
// after every refill.
void FormSets(PaletteCatalog* catalog);

// What the files of a group get, once FormSets ran. A set's order ranks
// entries rather than slots: the slots that hold one entry go together, in
// slot order, at the rank of that entry's use over the set (ties: the
// entry met first in the set's first palette first), and an entry the set
// uses keeps every slot it is in, used or not; entries no file uses are
// cleared and go last, as do the unused slots of the zero entry. So the
// order does not hang on which of two slots holding one colour a file's
// pixels use, and a run stopped midway is finished as an uninterrupted
// one. (A palette that the set's order leaves byte for byte as it is keeps
// its pixels as they are too.) Where no entry is in two slots, this is the
// order of slots by use that a file alone gets (UsageOrder); so it is too
// where only the zero entry is, and pixels use its lowest slot alone.
struct GroupOrder {
  bool alone = true;       // its set is this one file: it is sorted by its
                           // own counts (recounted at its rewrite, as a run
                           // of files each alone does); nothing else is set
  std::size_t set = 0;     // the set's number (1-based) when not alone
  std::size_t files = 1;   // the files of its set
  PaletteOrder order{};    // the set's order in the group's own slots
                           // (order[new slot] = old slot)
  ColorUseCount counts{};  // to hand to ReorderPalette/ApplyPaletteOrder
                           // with order: 1 for a slot whose entry stays
                           // (every slot the group's files use, and the
                           // others of the entries the set uses), 0 for one
                           // cleared
};
GroupOrder OrderForGroup(const PaletteCatalog& catalog, std::size_t group);

// Once FormSets ran: the sets of more than one file, and the files that
// are alone.
struct CatalogSummary {
  std::size_t sets = 0;
  std::size_t alone = 0;
};
CatalogSummary SummarizeCatalog(const PaletteCatalog& catalog);

// The bytes the catalog holds now (its groups, index and held palettes):
// for tests and the benchmark.
std::size_t CatalogBytes(const PaletteCatalog& catalog);

#endif  // PALSORT_PALETTE_PALETTE_SETS_H_
