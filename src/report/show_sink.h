// --show: each file's palette before and after, or once for a set of files
// that share one, printed on standard output as the outcomes come
// (palette_show.h draws them).
#ifndef PALSORT_REPORT_SHOW_SINK_H_
#define PALSORT_REPORT_SHOW_SINK_H_

#include <cstddef>
#include <cstdio>
#include <map>

#include "report/color_when.h"
#include "report/messages.h"
#include "report/palette_show.h"
#include "run/report_sink.h"

// Prints the palette of each file sorted, in order or that would be
// sorted, the first file of a set standing for the set.
struct ShowSink : ReportSink {
  std::FILE* out = nullptr;  // standard output
  ShowStyle style = ShowStyle::kPlain;
  Language language = Language::kEnglish;
  std::map<std::size_t, SetInfo> sets;  // the sets formed and not yet shown
  int write_error = 0;       // errno of the first write that failed, else 0
  std::size_t columns = 0;   // the width the grids must fit in; 0: no limit

  void SetFormed(const SetInfo& set) override;
  void FileDone(const FileOutcome& outcome) override;
  bool WantsPlans() const override { return true; }
};

// The style for when and an output that is a terminal or not: kTerminal
// for kAlways, and for kAuto on a terminal when NO_COLOR is not set to a
// value and TERM is not "dumb"; kPlain otherwise.
ShowStyle ShowStyleFor(ColorWhen when, bool terminal);

#endif  // PALSORT_REPORT_SHOW_SINK_H_
