// Telling the user what became of each file: one line per file or only the
// errors, a summary, and a progress line on a terminal.
#ifndef PALSORT_DROP_REPORT_H_
#define PALSORT_DROP_REPORT_H_

#include <cstddef>
#include <cstdio>

#include "palette/palette_order.h"

enum class Verbosity {
  kSilent,   // nothing at all (the Windows program has only its two message boxes)
  kQuiet,    // errors only
  kNormal,   // errors, and files left alone for a reason the user should know
  kVerbose,  // one line per file, and a summary at the end
};

struct Reporter {
  Verbosity verbosity = Verbosity::kNormal;
  std::FILE* out = nullptr;  // where messages go (standard error)
  // Counts of the reports seen so far, by outcome.
  std::size_t sorted = 0, in_order = 0, would_sort = 0, left_alone = 0, failed = 0;
  std::size_t found = 0;     // files found so far, for the progress line
};

// Counts and shows the reports of run that are finished. Does nothing when
// reporter is null.
void ReportFinished(Reporter* reporter, SortRun* run);

// Adds count files to those found so far.
void NoteFilesFound(Reporter* reporter, std::size_t count);

#endif  // PALSORT_DROP_REPORT_H_
