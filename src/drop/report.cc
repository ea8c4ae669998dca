#include "drop/report.h"

void ReportFinished(Reporter* reporter, SortRun* run) {
  for (const FileReport& report : TakeFinishedReports(run)) {
    if (reporter == nullptr) continue;
    switch (report.outcome) {
      case Outcome::kSorted: ++reporter->sorted; break;
      case Outcome::kInOrder: ++reporter->in_order; break;
      case Outcome::kWouldSort: ++reporter->would_sort; break;
      case Outcome::kLeftAlone: ++reporter->left_alone; break;
      case Outcome::kFailed: ++reporter->failed; break;
      case Outcome::kPending: break;
    }
  }
}

void NoteFilesFound(Reporter* reporter, std::size_t count) {
  if (reporter != nullptr) reporter->found += count;
}
