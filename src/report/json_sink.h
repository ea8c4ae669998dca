// --json: what became of each file as one JSON object per line (JSON Lines)
// on standard output, then one line per palette file, then the summary.
// The field names and codes are documented in docs/palsort.1 and stay as
// they are.
#ifndef PALSORT_REPORT_JSON_SINK_H_
#define PALSORT_REPORT_JSON_SINK_H_

#include <cstdio>
#include <string>
#include <vector>

#include "report/messages.h"
#include "run/report_sink.h"

// Writes a line for each file as its outcome comes, one for each palette
// file, and the summary at the end (even of a run that stopped; not of one
// a signal stopped).
struct JsonSink : ReportSink {
  std::FILE* out = nullptr;  // standard output
  Language language = Language::kEnglish;
  int write_error = 0;       // errno of the first write that failed, else 0
  std::vector<PathString> paths;  // the paths named, for the summary's message

  void FileDone(const FileOutcome& outcome) override;
  void PaletteFileDone(const PaletteFileJob& job) override;
  void Finished(const RunSummary& summary) override;
  bool WantsPlans() const override { return true; }
};

#endif  // PALSORT_REPORT_JSON_SINK_H_
