/*
 * Passes each call straight on to the listed sinks, one returning before the next is told; entries
 * must not be null, and an empty list drops every record.
 */
#include "report/sink_list.h"

void SinkList::FilesFound(std::size_t count) {
  for (ReportSink* sink : sinks) sink->FilesFound(count);
}

void SinkList::SetFormed(const SetInfo& set) {
  for (ReportSink* sink : sinks) sink->SetFormed(set);
}

void SinkList::FileDone(const FileOutcome& outcome) {
  for (ReportSink* sink : sinks) sink->FileDone(outcome);
}

void SinkList::PaletteFileDone(const PaletteFileJob& job) {
  for (ReportSink* sink : sinks) sink->PaletteFileDone(job);
}

void SinkList::Finished(const RunSummary& summary) {
  for (ReportSink* sink : sinks) sink->Finished(summary);
}

void SinkList::Notice(const RunNotice& notice) {
  for (ReportSink* sink : sinks) sink->Notice(notice);
}

bool SinkList::WantsPlans() const {
  for (const ReportSink* sink : sinks) {
    // One yes settles it: a ShowSink anywhere in the list is enough, and later sinks are not
    // asked.
    if (sink->WantsPlans()) return true;
  }
  return false;
}
