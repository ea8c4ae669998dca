// What the user is told of a run, as text: one line per file or only the
// errors, a line per set, a summary, and a progress line on a terminal.
// Every line has the form "palsort: PATH: reason" (PATH quoted by
// DisplayPath) or "palsort: text". It is a ReportSink (run/report_sink.h):
// it takes what a run tells.
#ifndef PALSORT_REPORT_TEXT_SINK_H_
#define PALSORT_REPORT_TEXT_SINK_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "report/messages.h"
#include "report/verbosity.h"
#include "run/report_sink.h"

// Writes what a run tells as text.
// A palette file's line comes as its outcome weighs: sorted or in order
// with kVerbose, would be sorted, left alone or failed from kNormal. At its
// end (finished) the progress line is cleared, a run that stopped early
// says so, a check with nothing to do says "N files in order", and with kVerbose the summary is shown, with the sets and
// the files alone when any set was formed; a run stopped by a signal ends
// with nothing more said.
struct TextSink : ReportSink {
  Verbosity verbosity = Verbosity::kNormal;
  std::FILE* out = nullptr;  // where messages go (standard error); none when null
  Language language = Language::kEnglish;
  bool by_sets = false;      // the run sorts sets: with kVerbose, each file's
                             // line says its set, or once any set was formed,
                             // that it was alone
  bool sets_seen = false;    // a set was formed
  bool progress = false;     // out is a terminal: a progress line may be shown,
                             // and a run that went through ends with its
                             // summary even without kVerbose
  // The paths named on the command line, in order: a file among them that
  // is left alone is told of whatever kept it, and a run that found no
  // file names them.
  std::vector<PathString> paths;
  std::unordered_set<PathString> named;  // the same, to look up; a file's path
                                         // leaves it once the file is told of
  std::size_t found = 0;     // files found so far, for the progress line
  std::size_t done = 0;      // outcomes shown so far
  // When the run started, and when the progress line was last drawn.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn{};
  std::string progress_text;  // the progress line on screen; empty: none

  void FilesFound(std::size_t count) override;
  void SetFormed(const SetInfo& set) override;
  void FileDone(const FileOutcome& outcome) override;
  void PaletteFileDone(const PaletteFileJob& job) override;
  void Finished(const RunSummary& summary) override;
  void Notice(const RunNotice& notice) override;
};

// Shows "palsort: line" as an error, which only kSilent keeps back.
void ShowError(TextSink* text, const std::string& line);

// What the line of outcome says after "palsort: PATH: ", without its set.
std::string OutcomeText(const FileOutcome& outcome, Language language);

// What the line of a palette file says after "palsort: PATH: ".
std::string PaletteFileText(const PaletteFileJob& job, Language language);

// Gives text the paths named on the command line (TextSink::paths, named).
void NamePaths(TextSink* text, const std::vector<PathString>& paths);

// For a run that went to its end without finding any file: "no BMP or PNG
// files found in PATHS" (paths as named); for a check that went to its end with
// nothing to do (no file, nor palette file, would change or failed): "N
// files in order". Empty otherwise.
std::string NothingToDoText(const RunSummary& summary, Language language, const std::vector<PathString>& paths);

#endif  // PALSORT_REPORT_TEXT_SINK_H_
