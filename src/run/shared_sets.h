// Sorting files that share a palette as one set: a first pass counts the use
// of every file into its set's table and keeps no file's bytes; once every
// file has been counted, each set gets one usage order and every file of it
// is read again and rewritten with that order, so that files that shared a
// palette share one afterwards.
//
// A set is formed by the files whose palettes hold the same entries, byte
// for byte, in the same number; and then also by palettes that hold the
// same entries in another order, as long as every entry that any file of
// the set uses lies in every palette of it (a palette whose unused entries
// were cleared still joins). So a run stopped midway, leaving some files of
// a set rewritten and others not, is taken up by the next run as one set:
// the rewritten files are in order already and keep their bytes, and the
// others are rewritten to the same palette.
#ifndef PALSORT_RUN_SHARED_SETS_H_
#define PALSORT_RUN_SHARED_SETS_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "palette/palette_order.h"
#include "platform/platform.h"
#include "run/bitmap_io.h"

struct SortRun;
struct FileReport;

// The files whose palettes are the same byte for byte, and their use.
struct PaletteGroup {
  std::size_t entry_size = 0;
  std::size_t entry_count = 0;
  std::array<std::uint8_t, 256 * 4> palette{};  // entry_count entries; zeros after
  ColorUseCount counts{};                       // over all its files
  std::size_t set = 0;       // the set it joined
  PaletteOrder to_set{};     // its slot x is slot to_set[x] of the set's first palette
  PaletteOrder order{};      // the set's order in its own slots, once known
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
};

// One file counted, waiting for its rewrite.
struct SetMember {
  std::size_t id = 0;            // its report
  Folder folder;                 // where it is, held open
  PathString name;               // its name there
  FileStamp stamp;               // as counted
  std::size_t group = 0;
  std::size_t same_as = SIZE_MAX;  // the earlier member that is this very file, if any
};

struct SharedSets {
  std::vector<PaletteGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;  // palette bytes -> group
  std::vector<SetMember> members;
  // (volume, file) -> the last member of that file
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> member_of;
  BitmapScan scan;  // reused from file to file
};

// Counts the file called name in folder (report id, added by the caller) into the group
// of its palette. The report stays kPending until RewriteSharedSets, unless
// the file cannot be read or is refused, which report then says.
void ScanIntoSharedSets(SortRun* run, const Folder& folder, const PathString& name, std::size_t id,
                        FileReport* report);

// Joins the groups counted so far into sets (FormPaletteSets), orders each
// set by its use (with run->kept), rewrites every file through the run's
// batch (only checks it, when the run only checks), and forgets the sets.
// Every report of a member is known afterwards, once the batch is flushed.
void RewriteSharedSets(SortRun* run);

// Joins groups into sets, in the order the groups were first met: a group
// joins the first set whose palettes it matches (see above; kept slots
// must hold the same entry and stay where they are), else starts its own.
// Fills each group's set and to_set, and returns the sets.
std::vector<PaletteSet> FormPaletteSets(std::vector<PaletteGroup>* groups, const KeptSlots& kept);

#endif  // PALSORT_RUN_SHARED_SETS_H_
