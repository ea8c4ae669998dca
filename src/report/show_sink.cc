/*
 * Draws palettes while a run reports its outcomes. SetFormed stores each set under its number, and
 * FileDone uses up that entry at the first outcome of the set that has a plan, so a set has to be
 * announced before its files are done. Both reach the ShowSink through the context pointer, so it
 * must outlive the ReportSink made from it.
 */
#include "report/show_sink.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "report/quoting.h"

namespace {

ShowLabels LabelsIn(Language language) {
  return {MessageText(Message::kShowBefore, language), MessageText(Message::kShowAfter, language),
          MessageText(Message::kShowSlot, language), MessageText(Message::kShowCount, language)};
}

void SetFormed(void* context, const SetInfo& set) {
  static_cast<ShowSink*>(context)->sets.emplace(set.number, set);
}

void FileDone(void* context, const FileOutcome& outcome) {
  ShowSink* sink = static_cast<ShowSink*>(context);
  const SlotPlan* plan = outcome.plan.get();
  // Returning before the set is looked up keeps its entry for a later file that does have a plan.
  if (plan == nullptr) return;
  std::string title;
  if (outcome.set != kNoSet) {
    // A set is shown once, at its first file.
    const auto set = sink->sets.find(outcome.set);
    if (set == sink->sets.end()) return;
    title = FillMessage(Message::kSetFormed, sink->language,
                        {std::to_string(set->second.number), std::to_string(set->second.files),
                         DisplayPath(set->second.first)});
    sink->sets.erase(set);
  } else {
    title = DisplayPath(outcome.path);
  }
  const PaletteChangeView view{plan->entry_count, plan->entry_size, plan->before.data(), plan->palette.data(),
                               &plan->counts, &plan->order};
  const std::string text = ShowPaletteChange(title, view, sink->style, LabelsIn(sink->language));
  // Flushing after each palette brings a failed write to light here. EIO stands in when errno is
  // 0, since write_error 0 means no failure.
  if (std::fwrite(text.data(), 1, text.size(), sink->out) != text.size() || std::fflush(sink->out) != 0) {
    if (sink->write_error == 0) sink->write_error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

ShowStyle ShowStyleFor(bool terminal) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return ShowStyle::kPlain;
  return terminal ? ShowStyle::kTerminal : ShowStyle::kPlain;
}

ReportSink ShowReportSink(ShowSink* sink) {
  ReportSink report;
  report.context = sink;
  report.set_formed = SetFormed;
  report.file_done = FileDone;
  report.wants_plans = true;
  return report;
}
