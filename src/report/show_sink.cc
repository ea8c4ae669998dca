/*
 * Prints a palette's change for each finished file that has a plan, or once for a whole set.
 * SetFormed stores a set's details, and FileDone uses them up for the title, so a set has to be
 * announced before its first file is done.
 */
#include "report/show_sink.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/quoting.h"

namespace {

// The order follows the fields of ShowLabels: before, after, slot, count.
ShowLabels LabelsIn(Language language) {
  return {MessageText(Message::kShowBefore, language), MessageText(Message::kShowAfter, language),
          MessageText(Message::kShowSlot, language), MessageText(Message::kShowCount, language)};
}

}  // namespace

void ShowSink::SetFormed(const SetInfo& set) { sets.emplace(set.number, set); }

void ShowSink::FileDone(const FileOutcome& outcome) {
  const SlotPlan* plan = outcome.plan.get();
  if (plan == nullptr) return;
  std::string title;
  if (outcome.set != kNoSet) {
    // A set is shown once, at its first file.
    const auto set = sets.find(outcome.set);
    // An earlier file of the set has already shown it and erased its entry, or the set was never
    // announced.
    if (set == sets.end()) return;
    title = FillMessage(Message::kSetFormed, language,
                        {std::to_string(set->second.number), std::to_string(set->second.files),
                         DisplayPath(set->second.first)});
    sets.erase(set);
  } else {
    title = DisplayPath(outcome.path);
  }
  const PaletteChangeView view{plan->entry_count, plan->entry_size, plan->before.data(), plan->palette.data(),
                               &plan->counts, &plan->order, plan->alpha};
  const std::string text = ShowPaletteChange(title, view, style, LabelsIn(language), columns);
  // Flushing each time brings a failed write to light here. Only the first error is kept, with EIO
  // where errno gives none.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    if (write_error == 0) write_error = errno != 0 ? errno : EIO;
  }
}

ShowStyle ShowStyleFor(ColorWhen when, bool terminal) {
  // An explicit choice wins over the environment and over whether the output is a terminal.
  if (when != ColorWhen::kAuto) return when == ColorWhen::kAlways ? ShowStyle::kTerminal : ShowStyle::kPlain;
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  if (no_color != nullptr && no_color[0] != '\0') return ShowStyle::kPlain;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return ShowStyle::kPlain;
  return terminal ? ShowStyle::kTerminal : ShowStyle::kPlain;
}
