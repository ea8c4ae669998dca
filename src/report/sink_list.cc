/*
 * Fans the callbacks of one run out to several sinks: the combined sink carries the list as its
 * context, and TellEach walks it, handing each sink its own context.
 */
#include "report/sink_list.h"

namespace {

// Calls member of every sink of the list at context that has it.
template <auto member, typename Record>
void TellEach(void* context, Record record) {
  for (const ReportSink& sink : static_cast<SinkList*>(context)->sinks) {
    if (sink.*member != nullptr) (sink.*member)(sink.context, record);
  }
}

}  // namespace

ReportSink SinkListOf(SinkList* list) {
  ReportSink sink;
  sink.context = list;
  sink.files_found = TellEach<&ReportSink::files_found, std::size_t>;
  sink.set_formed = TellEach<&ReportSink::set_formed, const SetInfo&>;
  sink.file_done = TellEach<&ReportSink::file_done, const FileOutcome&>;
  sink.palette_file_done = TellEach<&ReportSink::palette_file_done, const PaletteFileJob&>;
  sink.finished = TellEach<&ReportSink::finished, const RunSummary&>;
  sink.notice = TellEach<&ReportSink::notice, const RunNotice&>;
  // Settled once, here, while TellEach reads the list at every call: a sink added later would get
  // records without its wish for plans being counted.
  for (const ReportSink& each : list->sinks) sink.wants_plans = sink.wants_plans || each.wants_plans;
  return sink;
}
