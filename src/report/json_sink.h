// --json: what became of each file as one JSON object per line (JSON Lines)
// on standard output, then one line per palette file, then the summary.
// The field names and codes are documented in docs/palsort.1 and stay as
// they are.
#ifndef PALSORT_REPORT_JSON_SINK_H_
#define PALSORT_REPORT_JSON_SINK_H_

#include <cstdio>
#include <string>

#include "report/messages.h"
#include "run/report_sink.h"

struct JsonSink {
  std::FILE* out = nullptr;  // standard output
  Language language = Language::kEnglish;
  int write_error = 0;       // errno of the first write that failed, else 0
};

// A sink that writes a line for each file as its outcome comes, one for
// each palette file, and the summary at the end (even of a run that
// stopped; not of one a signal stopped). sink must outlive it.
ReportSink JsonReportSink(JsonSink* sink);

#endif  // PALSORT_REPORT_JSON_SINK_H_
