// The records inside a PaletteCatalog (palette_sets.h), shared by its
// rooms: the catalogue and its candidate index (palette_catalog.cc), set
// forming (set_forming.cc) and set order (set_order.cc). Nothing outside
// src/palette includes this.
#ifndef PALSORT_PALETTE_CATALOG_INDEX_H_
#define PALSORT_PALETTE_CATALOG_INDEX_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "palette/flat_table.h"
#include "palette/mix.h"
#include "palette/palette_sets.h"
#include "palette/slot_counts.h"

inline constexpr std::size_t kNoGroup = SIZE_MAX;

struct Hash128 {
  std::uint64_t low = 0, high = 0;
  bool operator==(const Hash128&) const = default;
};

// A 128-bit hash of a palette's bytes with its entry size and count.
Hash128 PaletteHash(const ScannedPalette& palette);

// An entry's bytes as one number; the zero entry (a cleared one) is 0.
inline std::uint32_t EntryKey(const std::uint8_t* entry, std::size_t entry_size) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < entry_size; ++i) key |= std::uint32_t{entry[i]} << (8 * i);
  return key;
}

// One to one, so that two entries have the same hash only when they are
// the same; the index orders entries by it.
inline std::uint64_t EntryHash(std::uint32_t key) { return Mix(key ^ 0x9e3779b97f4a7c15u); }

// Entries of one shape (entry size, count, kept entries) and hash h.
inline std::uint64_t BucketKey(std::uint64_t shape, std::uint64_t h) {
  return Mix(shape ^ Mix(h + 0x632be59bd9b4e019u));
}

// 256 bits, one set for each entry hash's top byte: a palette holds an
// entry only if the entry's bit is among the palette's.
using Signature = std::array<std::uint64_t, 4>;

inline void AddBit(Signature* signature, std::uint64_t h) {
  const unsigned bit = static_cast<unsigned>(h >> 56);
  (*signature)[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

inline bool Within(const Signature& part, const Signature& whole) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if ((part[i] & ~whole[i]) != 0) return false;
  }
  return true;
}

// The distinct entries of one palette's slots, for exact tests of whether
// it holds an entry: open addressing over twice as many slots as a palette
// has entries (0 marks an empty slot; the zero entry is told apart).
struct PaletteEntrySet {
  std::array<std::uint32_t, 512> slots{};
  bool zero = false;
  void Add(std::uint32_t entry) {
    if (entry == 0) {
      zero = true;
      return;
    }
    std::size_t at = EntryHash(entry) >> 55;
    while (slots[at] != 0 && slots[at] != entry) at = (at + 1) & 511;
    slots[at] = entry;
  }
  bool Holds(std::uint32_t entry) const {
    if (entry == 0) return zero;
    for (std::size_t at = EntryHash(entry) >> 55; slots[at] != 0; at = (at + 1) & 511) {
      if (slots[at] == entry) return true;
    }
    return false;
  }
};

// The entries of the slots of a palette (of n) that are not kept, and, given
// counts, used.
PaletteEntrySet EntriesOf(const std::uint32_t* entries, std::size_t n, const KeptSlots& kept,
                          const std::uint64_t* counts = nullptr);

// 4096 bits, one set for each entry hash's top 12 bits: finer than a
// Signature, for the few records (sets) that many groups are held against.
using WideSignature = std::array<std::uint64_t, 64>;

inline void AddWideBit(WideSignature* signature, std::uint64_t h) {
  const unsigned bit = static_cast<unsigned>(h >> 52);
  (*signature)[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

inline bool WithinWide(const WideSignature& part, const WideSignature& whole) {
  std::uint64_t outside = 0;
  for (std::size_t i = 0; i < part.size(); ++i) outside |= part[i] & ~whole[i];
  return outside == 0;
}

// What a group holds while it is held: its palette and its files' counts.
// A group that might join another's set is most often alike to it, so its
// palette is told by how it differs from a palette kept for that
// (PaletteCatalogIndex::references): by the slots whose entries differ,
// or, where the two hold the same entries in other slots, by a map of
// slots and the entries the other lacks.
struct PaletteGroupDetails {
  std::vector<std::uint32_t> entries;    // EntryKey of each slot (empty while it is
                                         // told by a reference and not unfolded)
  std::size_t reference = kNoGroup;      // the palette it is told by
  std::vector<std::uint8_t> map;         // empty, or: slot x holds the entry of
                                         // the reference's slot map[x]
  std::vector<std::pair<std::uint8_t, std::uint32_t>> changed;  // then these slots hold these entries
  SlotCounts counts;                     // over all its files
  // Once it joined a set: for each slot t of the set's first palette that
  // holds the zero entry, the slot x of its own that went to t (what its
  // order needs of where its slots went; the others hold their entries).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> to_zero;
  std::size_t refills = 0;               // files handed again after an eviction
  std::size_t number = 0;                // its set's number
  std::size_t set_files = 0;             // its set's files
  // Once known, what its files get; entries, counts and to_zero are let go
  // then.
  struct Final {
    PaletteOrder order;         // order[new slot] = old slot
    std::bitset<256> keeps;     // the slots whose entry is not cleared
    std::size_t number = 0;     // its set's number
    std::size_t set_files = 0;  // its set's files
  };
  std::unique_ptr<Final> final;
};

// Files with one palette, byte for byte. Kept small: a run may meet a
// great many palettes, and holds this much of each to the end.
struct CatalogGroup {
  Hash128 hash;
  std::uint64_t shape = 0;     // entry size, count and kept entries
  std::size_t next = kNoGroup; // the group before it in its bucket; once the
                               // sets are formed, the place of its order in
                               // the index's orders (kNoGroup: none, alone)
  std::size_t files = 0;
  std::size_t set = kNoGroup;  // its set, once formed (kNoGroup: a set of its own)
  Signature all{}, used{};     // entries of its slots that are not kept, of all / of the used ones
  std::unique_ptr<PaletteGroupDetails> details;
  // Its used entries (not kept), exactly, while there are few of them:
  // what an evicted group is held against when its signature lets a
  // palette through.
  std::array<std::uint32_t, 6> few_used{};
  std::uint8_t few_used_count = 0;
  bool many_used = false;      // more than few_used holds
  std::uint16_t entry_count = 0;
  std::uint8_t entry_size = 0;
  bool keyed = false;          // some slot that is not kept is used
  bool candidate = false;      // another group might join its set or it theirs
  bool evicted = false;        // its details were let go
  bool alone = false;          // its files are sorted each by its own counts
};

// Groups joined into one, as FormSets makes them.
struct CatalogSet {
  std::size_t first = 0;     // its first group: the set's slots are that palette's
  std::size_t files = 0;
  std::size_t groups = 0;
  std::size_t number = 0;    // 1-based, when it has more than one file
  ColorUseCount counts{};    // over all its files, in the first group's slots
  std::bitset<256> settled;  // slots where every palette holds the first group's entry
  WideSignature used{};      // entries its files use
  WideSignature joinable{};  // entries of its first palette where a group's used slot may go
  bool keyed = false;        // in a bucket of FormSets' index
  // For each entry, the fewest slots (not kept) that any of its palettes
  // hold it in, when it has more than one group.
  std::vector<std::pair<std::uint32_t, std::size_t>> fewest;
};

struct PaletteCatalogIndex {
  KeptSlots kept;                   // as the catalogue was made with
  std::deque<CatalogGroup> groups;  // grows without copies or spare room
  FlatTable by_hash;                // Hash128::low -> group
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
  // One bit for each value of an entry hash's top bits (some 512 bits a
  // group, up to 2^24), set once a palette holds such an entry in a slot
  // not kept: a new palette that uses an entry whose bit is clear uses a
  // colour that no palette before it held, so no group before it can join
  // its set or it theirs.
  std::vector<std::uint64_t> entries_met;
  unsigned met_shift = 64;
  // For each shape, the entries of its groups whose files use kept slots
  // only (or no pixel at all): any such group might take in any other.
  std::unordered_map<std::uint64_t, Signature> keyless;
  std::deque<std::size_t> evictable;  // held groups without candidates, oldest first
  // The palettes other groups' palettes are told by (whole, EntryKey of
  // each slot), kept until the sets are formed.
  std::vector<std::vector<std::uint32_t>> references;
  std::size_t held_bytes = 0;
  std::vector<CatalogSet> sets;
  // Once the sets are formed, all that is kept of the groups' details:
  // what the files of each group not alone get (CatalogGroup::next).
  std::deque<PaletteGroupDetails::Final> orders;
  CatalogSummary summary;
  bool formed = false;
};

// The bytes a group's details hold.
std::size_t DetailsBytes(const PaletteGroupDetails& details);

// The palette of a held group, EntryKey of each slot: its entries, or,
// while it is told by a reference, those made from it into *scratch.
const std::uint32_t* HeldEntries(const PaletteCatalogIndex& index, const PaletteGroupDetails& details,
                                 std::array<std::uint32_t, 256>* scratch);

// Makes a held group's entries whole (details->entries), for the steps
// that read them slot by slot; FoldEntries lets go of them again where
// the group is told by a reference. UnfoldEntries returns whether it made
// them (false: they were whole already).
bool UnfoldEntries(PaletteCatalogIndex* index, PaletteGroupDetails* details);
void FoldEntries(PaletteCatalogIndex* index, PaletteGroupDetails* details);

// The distinct entries of a palette's slots that are not kept (and, given
// counts, used), sorted.
std::vector<std::uint32_t> DistinctEntries(const std::uint32_t* entries, std::size_t n, const KeptSlots& kept,
                                           const std::uint64_t* counts);

// The hash of the used entry (not in a kept slot) that the fewest
// palettes hold, by the index's holders (ties: the lowest hash);
// UINT64_MAX if none.
std::uint64_t RarestUsed(const PaletteCatalogIndex& index, const std::uint32_t* entries,
                         const std::uint64_t* counts, std::size_t n);

// Settles group g's order (it has its details and is in a set of more
// than one file, or a set of its own with more than one file) and lets go
// of what only that needed (set_order.cc).
void SettleGroup(PaletteCatalogIndex* index, std::size_t g);

// Lets go of a group's palette, counts and place in its set, once its
// order is known.
void LetGoOfPalette(PaletteCatalogIndex* index, PaletteGroupDetails* details);

#endif  // PALSORT_PALETTE_CATALOG_INDEX_H_
