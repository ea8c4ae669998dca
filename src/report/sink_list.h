// Several sinks told of one run: each record handed to every sink of a
// list in turn, in the list's order.
#ifndef PALSORT_REPORT_SINK_LIST_H_
#define PALSORT_REPORT_SINK_LIST_H_

#include <vector>

#include "run/report_sink.h"

struct SinkList {
  std::vector<ReportSink> sinks;
};

// A sink that tells each sink of list (which must outlive it) whatever it
// is told, skipping the callbacks a sink does not have; it asks for plans
// when one of them does (the list is complete by then).
ReportSink SinkListOf(SinkList* list);

#endif  // PALSORT_REPORT_SINK_LIST_H_
