// The palette files given with --palette-file: each is read and parsed
// before the run, matched against the palettes of the run's files as
// their outcomes come, and rewritten after the run in the new order of the
// one set (or file alone) whose palette it holds, through a batch of
// durable rewrites as the bitmaps are.
#ifndef PALSORT_RUN_PALETTE_FILES_H_
#define PALSORT_RUN_PALETTE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "palette/palette_file.h"
#include "palette/palette_order.h"
#include "platform/platform.h"
#include "platform/rewrite_in_place.h"
#include "run/report_sink.h"

// The largest palette file read: the largest real format is a few KiB.
inline constexpr std::uint64_t kMostPaletteFileBytes = std::uint64_t{1} << 20;

// The palette files of a run, and what they are told of its files.
struct PaletteFileRun {
  std::vector<PaletteFileJob> jobs;
  // The sets with a file left alone or failed, and the first such file.
  std::map<std::size_t, PathString> broken_sets;
};

// Reads (up to kMostPaletteFileBytes) and parses each palette file named in
// paths, in order. A file that cannot be read, is too large or is no
// palette file is a job that is already finished (kFailed).
PaletteFileRun LoadPaletteFiles(const std::vector<const PathChar*>& paths);

// Whether every palette file was read and parsed, so that the run may
// write: one that was not would be left out of step with its set.
bool AllPaletteFilesRead(const PaletteFileRun& run);

// Whether any job still waits for matches: the run needs to tell it about
// its files.
bool WantsMatches(const PaletteFileRun& run);

// Tells the jobs about one file of the run that was sorted, found in order
// or would be sorted: its palette before the run, its order and its new
// palette, as plan holds them; set is its set's number, 0 when it is alone.
// (A file of a set that was not sorted goes to NoteBrokenSet.)
void NoteRunFile(PaletteFileRun* run, const PathString& path, std::size_t set, const SlotPlan& plan);

// Tells the jobs that a file of set (a number from 1) was left alone or
// failed: a palette file of that set is not rewritten.
void NoteBrokenSet(PaletteFileRun* run, std::size_t set, const PathString& path);

// Settles each job once the run has told every file: rewrites (or with
// check_only, judges) the palette files that match one set sorted whole,
// through one batch of durable rewrites, and fills every job's result.
void FinishPaletteFiles(PaletteFileRun* run, bool check_only);

#endif  // PALSORT_RUN_PALETTE_FILES_H_
