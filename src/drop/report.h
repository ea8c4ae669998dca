// Telling the user what became of each file: one line per file or only the
// errors, a summary, and a progress line on a terminal. Every line has the
// form "palsort: PATH: reason" (PATH quoted by DisplayPath) or "palsort: text".
#ifndef PALSORT_DROP_REPORT_H_
#define PALSORT_DROP_REPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "drop/messages.h"
#include "drop/verbosity.h"
#include "run/sort_run.h"
#include "platform/platform.h"

struct Reporter {
  Verbosity verbosity = Verbosity::kNormal;
  std::FILE* out = nullptr;  // where messages go (standard error); none when null
  Language language = Language::kEnglish;
  bool check_only = false;   // the run changes nothing: the summary counts what would change
  bool progress = false;     // out is a terminal, where a progress line may be shown
  // Counts of the reports seen so far, by outcome.
  std::size_t sorted = 0, in_order = 0, would_sort = 0, left_alone = 0, failed = 0;
  std::size_t found = 0;     // files found so far, for the progress line
  std::size_t done = 0;      // reports seen so far
  // When the run started, and when the progress line was last drawn.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn{};
  std::string progress_text;       // the progress line on screen; empty: none
};

// Counts and shows the reports of run that are finished, then updates the
// progress line. Does nothing when reporter is null.
void ReportFinished(Reporter* reporter, SortRun* run);

// Adds count files to those found so far. Does nothing when reporter is null.
void NoteFilesFound(Reporter* reporter, std::size_t count);

// Shows "palsort: text" as an error, which only kSilent keeps back.
void ReportError(Reporter* reporter, const std::string& text);

// Ends the run's output: clears the progress line and, with kVerbose, shows
// the summary of the counts.
void FinishReport(Reporter* reporter);

#endif  // PALSORT_DROP_REPORT_H_
