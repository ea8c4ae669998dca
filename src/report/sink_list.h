// Several sinks told of one run: each record handed to every sink of a
// list in turn, in the list's order.
#ifndef PALSORT_REPORT_SINK_LIST_H_
#define PALSORT_REPORT_SINK_LIST_H_

#include <vector>

#include "run/report_sink.h"

// Tells each sink of sinks (which must outlive it) whatever it is told; it
// asks for plans when one of them does.
struct SinkList : ReportSink {
  std::vector<ReportSink*> sinks;

  void FilesFound(std::size_t count) override;
  void SetFormed(const SetInfo& set) override;
  void FileDone(const FileOutcome& outcome) override;
  void PaletteFileDone(const PaletteFileJob& job) override;
  void Finished(const RunSummary& summary) override;
  void Notice(const RunNotice& notice) override;
  bool WantsPlans() const override;
};

#endif  // PALSORT_REPORT_SINK_LIST_H_
