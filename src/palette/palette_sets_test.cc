#include "palette/palette_sets.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "palette/palette_order.h"
#include "palette/pixel_scan.h"

namespace {

// A picture as the catalog sees it: its palette's bytes and its pixels'
// indices (one row).
struct Picture {
  std::size_t entry_size = 3;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Picture&) const = default;
};

// A palette whose entries are named by one letter each ('.' is a cleared
// entry, all zero bytes), and pixels that use the given slots.
Picture Pic(const std::string& entries, std::vector<std::uint8_t> pixels, std::size_t entry_size = 3) {
  Picture picture;
  picture.entry_size = entry_size;
  for (const char c : entries) {
    for (std::size_t b = 0; b < entry_size; ++b) picture.palette.push_back(c == '.' ? 0 : static_cast<std::uint8_t>(c + b));
  }
  picture.pixels = std::move(pixels);
  return picture;
}

// Entries as hex bytes, then the pixels.
void PrintTo(const Picture& picture, std::ostream* out) {
  for (std::size_t i = 0; i < picture.palette.size(); ++i) {
    *out << (i % picture.entry_size == 0 ? (i == 0 ? "[" : " ") : "") << std::hex << int{picture.palette[i]} << std::dec;
  }
  *out << "] pixels";
  for (const std::uint8_t pixel : picture.pixels) *out << ' ' << int{pixel};
}

std::size_t EntryCount(const Picture& picture) { return picture.palette.size() / picture.entry_size; }

ColorUseCount CountsOf(const Picture& picture) {
  ColorUseCount counts{};
  AddIndexCounts(picture.pixels.data(), picture.pixels.size(), picture.pixels.size(), 1, &counts);
  return counts;
}

ScannedPalette Scanned(const Picture& picture, const ColorUseCount& counts) {
  ScannedPalette scanned;
  scanned.entry_size = picture.entry_size;
  scanned.entry_count = EntryCount(picture);
  scanned.entries = picture.palette.data();
  scanned.counts = &counts;
  return scanned;
}

KeptSlots Kept(const std::vector<int>& slots) {
  KeptSlots kept;
  for (const int slot : slots) kept.set(slot);
  return kept;
}

// What a run does with the catalog: every picture in, the evicted groups
// that are needed handed again, the sets formed. Returns each picture's
// group's order.
std::vector<GroupOrder> Catalogue(const std::vector<Picture>& pictures, const KeptSlots& kept,
                                  std::size_t budget = kPaletteCatalogBudget, std::vector<std::size_t>* refilled = nullptr) {
  PaletteCatalog catalog(kept, budget);
  std::vector<std::size_t> groups;
  for (const Picture& picture : pictures) {
    const ColorUseCount counts = CountsOf(picture);
    groups.push_back(CatalogPalette(&catalog, Scanned(picture, counts)));
  }
  const std::vector<std::size_t> refill = GroupsToRefill(catalog);
  if (refilled != nullptr) *refilled = refill;
  for (const std::size_t group : refill) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (groups[i] != group) continue;
      const ColorUseCount counts = CountsOf(pictures[i]);
      RefillGroup(&catalog, group, Scanned(pictures[i], counts));
    }
  }
  FormSets(&catalog);
  std::vector<GroupOrder> orders;
  for (const std::size_t group : groups) orders.push_back(OrderForGroup(catalog, group));
  return orders;
}

// The pictures as an uninterrupted run leaves them: each in its set's
// order, or sorted by its own counts when alone.
std::vector<Picture> SortAll(const std::vector<Picture>& pictures, const KeptSlots& kept,
                             std::size_t budget = kPaletteCatalogBudget) {
  const std::vector<GroupOrder> orders = Catalogue(pictures, kept, budget);
  std::vector<Picture> sorted = pictures;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    Picture& picture = sorted[i];
    BitmapLayout layout{};
    layout.entry_size = picture.entry_size;
    layout.entry_count = EntryCount(picture);
    ColorUseCount counts = orders[i].counts;
    PaletteOrder order = orders[i].order;
    if (orders[i].alone) {
      counts = CountsOf(picture);
      order = UsageOrder(counts, layout.entry_count, kept);
    }
    const PaletteChange change = ReorderPalette(picture.palette.data(), layout, counts, order, kept);
    RemapIndices(picture.pixels.data(), picture.pixels.size(), picture.pixels.size(), 1, change.remap);
  }
  return sorted;
}

// The set number of each picture, 0 for one alone.
std::vector<std::size_t> SetsOf(const std::vector<GroupOrder>& orders) {
  std::vector<std::size_t> sets;
  for (const GroupOrder& order : orders) sets.push_back(order.alone ? 0 : order.set);
  return sets;
}

TEST(PaletteSetsTest, WhichPalettesJoin) {
  struct Case {
    const char* what;
    std::vector<Picture> pictures;
    std::vector<int> kept;
    std::vector<std::size_t> sets;  // each picture's set, 0: alone
  };
  const std::vector<Case> cases = {
      {"identical palettes", {Pic("rgbk", {0, 1}), Pic("rgbk", {3}), Pic("rgbk", {2, 2})}, {}, {1, 1, 1}},
      {"the same entries in another order", {Pic("rgbk", {0, 1, 3}), Pic("kgrb", {0, 2})}, {}, {1, 1}},
      // What a run stopped midway leaves: pictures rewritten in the set's
      // order with the unused entries cleared, and pictures not yet.
      {"a palette sorted with its unused entries cleared", {Pic("rgbk", {0, 2, 3}), Pic("krb.", {0, 1, 2})}, {}, {1, 1}},
      {"the same, the sorted one met first", {Pic("krb.", {0, 1, 2}), Pic("rgbk", {0, 2, 3})}, {}, {1, 1}},
      {"differences only where no picture looks", {Pic("rgbk", {0}), Pic("rgbw", {0})}, {}, {1, 1}},
      {"an entry used by one that the other lacks", {Pic("rgbk", {0, 1, 2, 3}), Pic("rgbw", {3})}, {}, {0, 0}},
      {"an entry that the set uses and the other lacks", {Pic("rgbk", {0, 1, 2, 3}), Pic("rgbw", {0})}, {}, {0, 0}},
      // The set's palettes hold r in one slot only: so must the first.
      {"a colour twice in one palette, once in the other", {Pic("rrgb", {0, 2}), Pic("rgbk", {0, 1})}, {}, {1, 1}},
      {"distinct palettes", {Pic("abcd", {0}), Pic("efgh", {1}), Pic("ijkl", {2})}, {}, {0, 0, 0}},
      // The second joins with x where the first holds b; no picture may
      // then use b there, which the second's would show as x.
      {"a slot the set left unsettled", {Pic("rgb", {0}), Pic("rgx", {0}), Pic("brg", {0, 1})}, {}, {1, 1, 0}},
      {"identical ones among distinct ones", {Pic("abcd", {0}), Pic("efgh", {1}), Pic("abcd", {2})}, {}, {1, 0, 1}},
      {"two sets, numbered as first met",
       {Pic("efgh", {1}), Pic("abcd", {0}), Pic("efgh", {2}), Pic("dcba", {3})}, {}, {1, 2, 1, 2}},
      {"another number of entries", {Pic("rgb", {0, 1, 2}), Pic("rgbk", {0, 1, 2})}, {}, {0, 0}},
      {"another entry size", {Pic("rgbk", {0, 1}, 3), Pic("rgbk", {0, 1}, 4)}, {}, {0, 0}},
      {"a kept slot must not move", {Pic("rgbk", {0, 1, 2, 3}), Pic("grbk", {0, 1, 2, 3})}, {0}, {0, 0}},
      {"a kept slot must hold the same entry, used or not", {Pic("rgbk", {0, 1, 3}), Pic("rgwk", {0, 1, 3})}, {2},
       {0, 0}},
      {"the other slots may move around kept ones", {Pic("rgbk", {0, 1, 2, 3}), Pic("rbgk", {0, 1, 2, 3})}, {0, 3},
       {1, 1}},
      {"pictures of kept slots only", {Pic("rgbk", {0}), Pic("rwxy", {0})}, {0}, {1, 1}},
      // A palette that uses a colour no palette before it held joins none
      // of them, and a later one may still join it.
      {"a colour new to the run, then a palette that shares it",
       {Pic("abcd", {0}), Pic("abxd", {2}), Pic("xbad", {0, 2})}, {}, {0, 1, 1}},
      // The first set uses c, which the third palette lacks: it joins the
      // second set.
      {"a set ruled out by a colour the palette lacks",
       {Pic("abcd", {0, 2}), Pic("abdc", {0, 2, 3}), Pic("abde", {0, 1}), Pic("abed", {0, 1})}, {}, {1, 1, 2, 2}},
      {"a set of kept slots only, then of others",
       {Pic("rgbk", {0}), Pic("rgwk", {1}), Pic("rbgk", {2}), Pic("rxyz", {1})}, {0}, {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t budget : {kPaletteCatalogBudget, std::size_t{0}}) {
      SCOPED_TRACE(budget);
      const KeptSlots kept = Kept(c.kept);
      EXPECT_EQ(SetsOf(Catalogue(c.pictures, kept, budget)), c.sets);
      // Pictures of one set end with one palette, and every picture shows
      // what it showed.
      const std::vector<Picture> sorted = SortAll(c.pictures, kept, budget);
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (c.sets[i] != 0 && c.sets[i] == c.sets[j]) {
            EXPECT_EQ(sorted[i].palette, sorted[j].palette) << i << " and " << j;
          }
        }
        for (std::size_t p = 0; p < sorted[i].pixels.size(); ++p) {
          const std::size_t size = sorted[i].entry_size;
          EXPECT_TRUE(std::equal(&c.pictures[i].palette[c.pictures[i].pixels[p] * size],
                                 &c.pictures[i].palette[c.pictures[i].pixels[p] * size] + size,
                                 &sorted[i].palette[sorted[i].pixels[p] * size]))
              << "picture " << i << " pixel " << p;
        }
      }
    }
  }
}

TEST(PaletteSetsTest, SetsCountTheirFiles) {
  PaletteCatalog catalog;
  const std::vector<Picture> pictures = {Pic("rgbk", {0}), Pic("abcd", {1}), Pic("kbgr", {0}), Pic("rgbk", {2})};
  std::vector<std::size_t> groups;
  for (const Picture& picture : pictures) {
    const ColorUseCount counts = CountsOf(picture);
    groups.push_back(CatalogPalette(&catalog, Scanned(picture, counts)));
  }
  EXPECT_EQ(groups, (std::vector<std::size_t>{0, 1, 2, 0}));
  EXPECT_TRUE(GroupsToRefill(catalog).empty());
  FormSets(&catalog);
  EXPECT_EQ(OrderForGroup(catalog, 0).files, 3u);
  EXPECT_EQ(OrderForGroup(catalog, 2).files, 3u);
  EXPECT_TRUE(OrderForGroup(catalog, 1).alone);
  const CatalogSummary summary = SummarizeCatalog(catalog);
  EXPECT_EQ(summary.sets, 1u);
  EXPECT_EQ(summary.alone, 1u);
}

TEST(PaletteSetsTest, OrderFollowsTheSetsUse) {
  // k is used most over the set, then r, then b; g by none.
  const std::vector<Picture> pictures = {Pic("rgbk", {0, 0, 0, 0, 0, 2, 2, 3, 3, 3, 3, 3, 3, 3}),
                                         Pic("krb.", {0, 0, 0, 1, 2})};
  const std::vector<GroupOrder> orders = Catalogue(pictures, {});
  EXPECT_EQ(std::vector<int>(orders[0].order.begin(), orders[0].order.begin() + 4), (std::vector<int>{3, 0, 2, 1}));
  EXPECT_EQ(orders[0].counts[1], 0u);  // g is cleared
  // The sorted palette is in order already.
  EXPECT_EQ(std::vector<int>(orders[1].order.begin(), orders[1].order.begin() + 4), (std::vector<int>{0, 1, 2, 3}));
  const std::vector<Picture> sorted = SortAll(pictures, {});
  EXPECT_EQ(sorted[0], Pic("krb.", {1, 1, 1, 1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sorted[1], pictures[1]);
}

// Where no entry is in two slots (but for unused cleared ones), a set's
// order is the order by use over its summed counts, as a file alone gets.
TEST(PaletteSetsTest, OrderOfDistinctEntriesIsUsageOrder) {
  struct Case {
    const char* what;
    std::vector<Picture> pictures;  // of one palette
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {"ties keep slot order", {Pic("abcdef", {5, 5, 1, 3}), Pic("abcdef", {1, 3, 0, 0, 4})}, {}},
      {"a used zero entry and cleared ones", {Pic("a.b..c", {1, 1, 1, 5}), Pic("a.b..c", {0, 5})}, {}},
      {"kept slots", {Pic("abcdef", {0, 5, 5, 2}), Pic("abcdef", {4, 4, 4, 1})}, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeptSlots kept = Kept(c.kept);
    ColorUseCount sum{};
    for (const Picture& picture : c.pictures) {
      const ColorUseCount counts = CountsOf(picture);
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += counts[i];
    }
    const std::size_t n = EntryCount(c.pictures[0]);
    const PaletteOrder expected = UsageOrder(sum, n, kept);
    const GroupOrder order = Catalogue(c.pictures, kept)[0];
    ASSERT_FALSE(order.alone);
    EXPECT_EQ(std::vector<int>(order.order.begin(), order.order.begin() + n),
              std::vector<int>(expected.begin(), expected.begin() + n));
    for (std::size_t x = 0; x < n; ++x) EXPECT_EQ(order.counts[x] != 0, sum[x] != 0 || kept[x]) << "slot " << x;
  }
}

// A group that lost its palette under a small budget and is then needed
// (a second file of it, or a later palette that might join it) is handed
// again, and the sets come out as with a budget that holds everything.
TEST(PaletteSetsTest, EvictedGroupsRefilledGiveTheSameSets) {
  struct Case {
    const char* what;
    std::vector<Picture> pictures;
    std::vector<std::size_t> refilled;  // groups handed again with no budget
  };
  const std::vector<Case> cases = {
      {"a second file of an evicted palette",
       {Pic("abcd", {0}), Pic("efgh", {1}), Pic("abcd", {2}), Pic("ijkl", {0})}, {0}},
      {"a later palette that might join an evicted one",
       {Pic("abcd", {0, 1}), Pic("efgh", {1}), Pic("badx", {0, 1})}, {0}},
      {"all alone", {Pic("abcd", {0}), Pic("efgh", {1}), Pic("ijkl", {2})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> refilled;
    const std::vector<GroupOrder> tight = Catalogue(c.pictures, {}, 0, &refilled);
    EXPECT_EQ(refilled, c.refilled);
    const std::vector<GroupOrder> roomy = Catalogue(c.pictures, {}, kPaletteCatalogBudget, &refilled);
    EXPECT_TRUE(refilled.empty());
    ASSERT_EQ(tight.size(), roomy.size());
    for (std::size_t i = 0; i < tight.size(); ++i) {
      EXPECT_EQ(tight[i].alone, roomy[i].alone) << i;
      if (tight[i].alone) continue;
      EXPECT_EQ(tight[i].set, roomy[i].set) << i;
      EXPECT_EQ(tight[i].files, roomy[i].files) << i;
      EXPECT_EQ(tight[i].order, roomy[i].order) << i;
      EXPECT_EQ(tight[i].counts, roomy[i].counts) << i;
    }
  }
}

// Two pictures of one palette and one of another, catalogued with no room
// to hold a palette: the first group is let go, to be handed again.
const std::vector<Picture> kTwoOfOne = {Pic("abcd", {0}), Pic("efgh", {1}), Pic("abcd", {2})};
PaletteCatalog CatalogWithNoRoom() {
  PaletteCatalog catalog({}, 0);
  for (const Picture& picture : kTwoOfOne) {
    const ColorUseCount counts = CountsOf(picture);
    CatalogPalette(&catalog, Scanned(picture, counts));
  }
  return catalog;
}

// A group that is not handed again is sorted alone, never with counts it
// does not have.
TEST(PaletteSetsTest, GroupNotHandedAgainIsAlone) {
  PaletteCatalog catalog = CatalogWithNoRoom();
  ASSERT_EQ(GroupsToRefill(catalog), (std::vector<std::size_t>{0}));
  FormSets(&catalog);
  EXPECT_TRUE(OrderForGroup(catalog, 0).alone);
  EXPECT_EQ(SummarizeCatalog(catalog).alone, 3u);
}

// A file handed again whose palette is not its group's (two palettes with
// one hash, or a file changed meanwhile) is never counted into the group:
// the group's files are sorted each alone.
TEST(PaletteSetsTest, RefillOfAnotherPaletteLeavesTheGroupAlone) {
  PaletteCatalog catalog = CatalogWithNoRoom();
  ASSERT_EQ(GroupsToRefill(catalog), (std::vector<std::size_t>{0}));
  for (const Picture& picture : {kTwoOfOne[0], Pic("abce", {2})}) {
    const ColorUseCount counts = CountsOf(picture);
    RefillGroup(&catalog, 0, Scanned(picture, counts));
  }
  FormSets(&catalog);
  EXPECT_TRUE(OrderForGroup(catalog, 0).alone);
  EXPECT_EQ(SummarizeCatalog(catalog).alone, 3u);
}

// Many distinct palettes: what the catalog holds beyond its budget stays
// small for each.
TEST(PaletteSetsTest, DistinctPalettesHoldLittleEach) {
  constexpr std::size_t kPalettes = 2000, kBudget = 64 * 1024;
  PaletteCatalog catalog({}, kBudget);
  std::mt19937 random(1);
  std::vector<std::uint8_t> palette(256 * 4);
  ColorUseCount counts{};
  for (std::size_t i = 0; i < 256; ++i) counts[i] = i % 3;
  for (std::size_t p = 0; p < kPalettes; ++p) {
    for (std::uint8_t& byte : palette) byte = static_cast<std::uint8_t>(random());
    ScannedPalette scanned{4, 256, palette.data(), &counts};
    CatalogPalette(&catalog, scanned);
  }
  EXPECT_TRUE(GroupsToRefill(catalog).empty());
  EXPECT_LT(CatalogBytes(catalog), kBudget + kPalettes * 300);
  FormSets(&catalog);
  EXPECT_EQ(SummarizeCatalog(catalog).alone, kPalettes);
}

// Palettes alike are held by how they differ from one another: by the
// slots that differ (a few), or by a map of slots and the entries the
// other lacks (the same entries in another order). Each must come out as
// the palette it stands for: here every picture joins the first's set,
// and all end with one palette, every pixel keeping its colour.
TEST(PaletteSetsTest, PalettesToldByAnotherJoinAsThemselves) {
  constexpr std::size_t kSlots = 64, kUsed = 40;
  auto entry = [](std::size_t i, std::uint8_t tint) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1), tint, 200};
  };
  // Slot x of each picture holds base entry source(x), or a colour of its
  // own where source(x) is kSlots or more; each pixel uses a base entry
  // below kUsed, the first picture's more often the lower its slot.
  auto picture = [&](auto source, bool skewed) {
    Picture result;
    std::vector<std::size_t> slot_of(2 * kSlots, 0);
    for (std::size_t x = 0; x < kSlots; ++x) {
      const std::size_t from = source(x);
      const std::vector<std::uint8_t> bytes = from < kSlots ? entry(from, 100) : entry(x, 50);
      result.palette.insert(result.palette.end(), bytes.begin(), bytes.end());
      slot_of[from] = x;
    }
    for (std::size_t i = 0; i < kUsed; ++i) {
      result.pixels.insert(result.pixels.end(), skewed ? kUsed - i : 1, static_cast<std::uint8_t>(slot_of[i]));
    }
    return result;
  };
  const std::vector<Picture> pictures = {
      picture([](std::size_t x) { return x; }, true),
      picture([](std::size_t x) { return x == 5 ? 30 : x == 30 ? 5 : x; }, false),  // two slots swapped
      picture([](std::size_t x) { return kSlots - 1 - x; }, false),                  // reversed
      // Reversed, with colours of its own where the others hold entries no
      // picture uses.
      picture([](std::size_t x) { return kSlots - 1 - x >= kUsed ? kSlots + x : kSlots - 1 - x; }, false),
  };
  const std::vector<GroupOrder> orders = Catalogue(pictures, {});
  EXPECT_EQ(SetsOf(orders), (std::vector<std::size_t>{1, 1, 1, 1}));
  const std::vector<Picture> sorted = SortAll(pictures, {});
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(sorted[k].palette, sorted[0].palette);
    for (std::size_t p = 0; p < pictures[k].pixels.size(); ++p) {
      const std::size_t before = pictures[k].pixels[p] * 3u, after = sorted[k].pixels[p] * 3u;
      EXPECT_TRUE(std::equal(pictures[k].palette.begin() + before, pictures[k].palette.begin() + before + 3,
                             sorted[k].palette.begin() + after));
    }
  }
}

// A run stopped midway leaves some pictures of a set rewritten in the
// set's order and others not; the next run must leave every picture as an
// uninterrupted run does, byte for byte. Palettes that hold one colour in
// several slots are the hard case: a rewritten palette no longer tells
// which of those slots each picture's pixels were in.
TEST(PaletteSetsTest, StoppedRunFinishedAsUninterrupted) {
  struct Case {
    const char* what;
    std::vector<Picture> pictures;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {"no colour twice", {Pic("rgbkw", {0, 1, 1}), Pic("rgbkw", {3, 3, 3, 1}), Pic("rgbkw", {2})}, {}},
      {"a colour twice, each slot used by other pictures",
       {Pic("rgrb", {0, 0, 1}), Pic("rgrb", {2, 3, 3}), Pic("rgrb", {0, 2, 2, 2, 1})}, {}},
      {"the same with 4-byte entries",
       {Pic("rgrb", {0, 0, 1}, 4), Pic("rgrb", {2, 3, 3}, 4), Pic("rgrb", {0, 2, 2, 2, 1}, 4)}, {}},
      // Which of r's three slots the first two pictures use cannot be told
      // from them once rewritten.
      {"a colour three times, one slot unused",
       {Pic("rrgbr", {0, 0, 0, 1}), Pic("rrgbr", {1, 4, 4, 2}), Pic("rrgbr", {1, 3})}, {}},
      {"a colour twice and once in a kept slot",
       {Pic("krgrbk", {0, 1, 1, 5}), Pic("krgrbk", {3, 4, 0}), Pic("krgrbk", {3, 3, 3, 2, 5})}, {0, 5}},
      {"two colours twice", {Pic("abab", {0, 1}), Pic("abab", {2, 3, 3}), Pic("abab", {1, 2})}, {}},
      {"a cleared entry next to a used zero entry", {Pic("r..g", {2, 2, 0}), Pic("r..g", {3, 2})}, {}},
      {"a zero entry twice, one used, a kept slot", {Pic("r..r", {2, 0, 0, 2}), Pic("r..r", {2, 0})}, {3}},
      // The rerun cannot tell which zero slot the rewritten picture's black
      // was in; its tie with e must not hang on that.
      {"a zero entry as used as another", {Pic("g.beb.", {3}), Pic("g.beb.", {5, 0}), Pic("g.beb.", {0})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeptSlots kept = Kept(c.kept);
    const std::vector<Picture> sorted = SortAll(c.pictures, kept);
    const std::size_t count = c.pictures.size();
    for (std::size_t rewritten = 0; rewritten < (std::size_t{1} << count); ++rewritten) {
      std::vector<Picture> state = c.pictures;
      for (std::size_t i = 0; i < count; ++i) {
        if ((rewritten >> i & 1) != 0) state[i] = sorted[i];
      }
      for (const std::size_t budget : {kPaletteCatalogBudget, std::size_t{0}}) {
        EXPECT_EQ(SortAll(state, kept, budget), sorted) << "rewritten: " << rewritten << " budget " << budget;
      }
    }
  }
}

}  // namespace
