#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/process.h"
#include "platform/rewrite_batch.h"
#include "run/outcomes.h"
#include "run/plan.h"
#include "run/scan.h"
#include "run/write.h"

namespace {

// What the driver holds while it strings the stages together.
struct Driver {
  const RunOptions& options;
  FolderRoutes routes;
  Sweep sweep;
  OutcomeQueue queue;
  Writer writer;
  BitmapFile buffer;
  std::size_t found_told = 0;  // files found that the sink was told of
  RunResult result;
};

// Tells the sink of the files the sweep found since it was last told.
void TellFound(Driver* driver) {
  const std::size_t found = driver->sweep.listed;
  if (found == driver->found_told) return;
  const ReportSink& sink = driver->queue.sink;
  if (sink.files_found != nullptr) sink.files_found(sink.context, found - driver->found_told);
  driver->found_told = found;
}

// Whether a signal asked the run to stop: then every staged rewrite is
// given up and the signal noted in the result.
bool Interrupted(Driver* driver) {
  const int signal = InterruptSignal();
  if (signal == 0) return false;
  AbandonWrites(&driver->writer);
  driver->result.signal = signal;
  return true;
}

// Reaches the folder of route and reads a file in it with read(folder),
// which returns its FileTrouble; once more after flushing the batch when
// the process ran out of files meanwhile.
template <typename Read>
FileTrouble ReadThrough(Driver* driver, std::size_t route, Folder* folder, const Read& read) {
  FileTrouble trouble;
  RetryWithFilesFreed(&driver->writer.batch, [&] {
    trouble = FileTrouble{};
    if (ReachRoute(&driver->routes, route, folder, &trouble.error) != 0) return trouble.error;
    trouble = read(*folder);
    return trouble.error;
  });
  return trouble;
}

// Writes the file loaded in the driver's buffer in order, as file id.
void Write(Driver* driver, std::size_t id, const Folder& folder, const PathString& name, const FileOrder& order) {
  const WriteStart start = WriteOrdered(&driver->writer, id, folder, name, &driver->buffer, order);
  FileOutcome* outcome = PendingOutcome(&driver->queue, id);
  outcome->plan = start.plan;
  outcome->outcome = start.outcome;
  if (!start.pending) Settle(&driver->queue, id);
}

// Settles the rewrites landed and hands out what is known.
void HandOutLanded(Driver* driver) {
  SettleLandings(&driver->queue, TakeLandings(&driver->writer));
  HandOut(&driver->queue);
}

// Adds the outcome the sweep knew already; false for a file to look at.
bool AddKnown(Driver* driver, const FoundFile& found) {
  if (!found.known) return false;
  FileOutcome outcome;
  outcome.path = found.shown;
  outcome.outcome = found.outcome;
  outcome.error = found.error;
  AddOutcome(&driver->queue, std::move(outcome), false);
  HandOut(&driver->queue);
  return true;
}

std::size_t AddPending(Driver* driver, const PathString& shown) {
  FileOutcome outcome;
  outcome.path = shown;
  return AddOutcome(&driver->queue, std::move(outcome), true);
}

// The end of a run that was not interrupted: every rewrite finished.
void Finish(Driver* driver) {
  FlushWrites(&driver->writer);
  HandOutLanded(driver);
  // A signal during the last flush still ends the run as it asked.
  if (InterruptSignal() != 0) driver->result.signal = InterruptSignal();
}

// Every file sorted by its own use, written as soon as it is read.
void RunEach(Driver* driver) {
  FoundFile found;
  while (SweepNext(&driver->sweep, &driver->routes, &found)) {
    TellFound(driver);
    if (Interrupted(driver)) return;
    if (AddKnown(driver, found)) continue;
    const std::size_t id = AddPending(driver, found.shown);
    Folder folder;
    ScannedFile scanned;
    const FileTrouble trouble = ReadThrough(driver, found.route, &folder, [&](const Folder& at) {
      return ScanFile(at, found.name, true, &driver->buffer, &scanned);
    });
    if (Troubled(trouble)) {
      SettleTrouble(&driver->queue, id, trouble);
    } else {
      const BitmapLayout& layout = scanned.layout;
      Write(driver, id, folder, found.name, OrderAlone(scanned.counts, layout.entry_count, driver->options.kept));
    }
    HandOutLanded(driver);
  }
  if (!Interrupted(driver)) Finish(driver);
}

// One file of a run over sets: scanned, waiting for its rewrite.
struct Member {
  std::size_t id = 0;  // its outcome
  std::size_t route = kNoRoute;
  PathString name;
  FileStamp stamp;
  std::size_t group = 0;
  std::size_t set = kNoSet;  // once the sets are formed
  bool again = false;        // a file named before, which it follows
  bool lost = false;         // its folder cannot be reached again
};

// The first pass: every file scanned and planned. false when interrupted.
bool ScanAll(Driver* driver, SetPlan* plan, std::vector<Member>* members) {
  FoundFile found;
  while (SweepNext(&driver->sweep, &driver->routes, &found)) {
    TellFound(driver);
    if (Interrupted(driver)) return false;
    if (AddKnown(driver, found)) continue;
    const std::size_t id = AddPending(driver, found.shown);
    Folder folder;
    ScannedFile scanned;
    const FileTrouble trouble = ReadThrough(driver, found.route, &folder, [&](const Folder& at) {
      return ScanFile(at, found.name, false, &driver->buffer, &scanned);
    });
    if (Troubled(trouble)) {
      SettleTrouble(&driver->queue, id, trouble);
      HandOut(&driver->queue);
      continue;
    }
    const PlannedFile planned = PlanFile(plan, scanned);
    Member member{id, found.route, std::move(found.name), scanned.stamp, planned.group};
    if (planned.same_as != kNotPlannedBefore) {
      const Member& first = (*members)[planned.same_as];
      member.again = true;
      member.group = first.group;
      Follow(&driver->queue, id, first.id);
    }
    members->push_back(std::move(member));
  }
  return true;
}

// Hands the files of the groups the plan let go of back to it, scanned
// again. One that cannot be read again now (or was changed) counts for
// nothing, and fails at its rewrite.
void RefillGroups(Driver* driver, SetPlan* plan, const std::vector<Member>& members) {
  const std::vector<std::size_t> groups = GroupsToScanAgain(*plan);
  if (groups.empty()) return;
  // For each group, a file of it as read again, once one is.
  std::vector<ScannedFile> shown(groups.size());
  std::vector<bool> refilled(groups.size(), false);
  std::vector<const Member*> unread;
  for (const Member& member : members) {
    const auto at = std::lower_bound(groups.begin(), groups.end(), member.group);
    if (member.again || at == groups.end() || *at != member.group) continue;
    const std::size_t index = static_cast<std::size_t>(at - groups.begin());
    Folder folder;
    ScannedFile scanned;
    const FileTrouble trouble = ReadThrough(driver, member.route, &folder, [&](const Folder& where) {
      return ScanFile(where, member.name, false, &driver->buffer, &scanned);
    });
    if (Troubled(trouble) || !(scanned.stamp == member.stamp)) {
      unread.push_back(&member);
      continue;
    }
    RefillPlan(plan, member.group, scanned);
    if (!refilled[index]) shown[index] = scanned;
    refilled[index] = true;
  }
  // The palette is the group's, whichever of its files shows it; a file
  // not read again adds no use. (A group none of whose files can be read
  // again has no file to rewrite either.)
  for (const Member* member : unread) {
    const std::size_t index =
        static_cast<std::size_t>(std::lower_bound(groups.begin(), groups.end(), member->group) - groups.begin());
    if (!refilled[index]) continue;
    ScannedFile none = shown[index];
    none.counts = ColorUseCount{};
    RefillPlan(plan, member->group, none);
  }
}

// Tells the sink of the sets formed, and of those that must be left whole:
// some file of theirs lies below a root the run had to let go of.
void TellSets(Driver* driver, const SetPlan& plan, std::vector<Member>* members) {
  std::vector<SetInfo> sets;
  std::vector<bool> whole;
  for (Member& member : *members) {
    member.lost = RouteLost(driver->routes, member.route);
    if (member.again) continue;
    const GroupOrder order = PlannedOrder(plan, member.group);
    if (order.alone) continue;
    member.set = order.set;
    if (sets.size() < order.set) {
      sets.resize(order.set);
      whole.resize(order.set, false);
    }
    SetInfo& set = sets[order.set - 1];
    if (set.files++ == 0) {
      set.number = order.set;
      set.first = PendingOutcome(&driver->queue, member.id)->path;
    }
    if (member.lost) whole[order.set - 1] = true;
  }
  const ReportSink& sink = driver->queue.sink;
  auto notice = [&](const SetInfo& set) {
    if (sink.notice == nullptr) return;
    RunNotice told;
    told.kind = NoticeKind::kSetLeftWhole;
    told.set = set;
    told.open_file_limit = OpenFileLimit();
    sink.notice(sink.context, told);
  };
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (sink.set_formed != nullptr) sink.set_formed(sink.context, sets[s]);
    if (whole[s]) notice(sets[s]);
  }
  for (Member& member : *members) {
    if (member.set != kNoSet) {
      member.lost = whole[member.set - 1];
    } else if (member.lost && !member.again) {
      notice(SetInfo{kNoSet, 1, PendingOutcome(&driver->queue, member.id)->path});
    }
  }
}

// The second pass: each file read again and written in its set's order,
// or its own when it is alone.
void RewriteAll(Driver* driver, const SetPlan& plan, const std::vector<Member>& members) {
  for (const Member& member : members) {
    if (member.again) continue;
    if (Interrupted(driver)) return;
    FileOutcome* outcome = PendingOutcome(&driver->queue, member.id);
    outcome->set = member.set;
    if (member.lost) {
      outcome->left_whole = true;
      SettleTrouble(&driver->queue, member.id, FileTrouble{Refusal::kNone, FileError{FileProblem::kSystem, "open", EMFILE}});
      HandOut(&driver->queue);
      continue;
    }
    const GroupOrder order = PlannedOrder(plan, member.group);
    Folder folder;
    const FileTrouble trouble = ReadThrough(driver, member.route, &folder, [&](const Folder& at) {
      return ScanAgain(at, member.name, member.stamp, order.alone, &driver->buffer);
    });
    if (Troubled(trouble)) {
      SettleTrouble(&driver->queue, member.id, trouble);
    } else if (order.alone) {
      const BitmapFile& file = driver->buffer;
      Write(driver, member.id, folder, member.name,
            OrderAlone(file.counts, file.layout.entry_count, driver->options.kept));
    } else {
      Write(driver, member.id, folder, member.name, FileOrder{order.order, order.counts});
    }
    HandOutLanded(driver);
  }
  if (!Interrupted(driver)) Finish(driver);
}

// Files whose palettes are one sorted as sets: every file scanned and
// planned first, then each rewritten.
void RunSets(Driver* driver) {
  SetPlan plan(driver->options.kept);
  std::vector<Member> members;
  if (!ScanAll(driver, &plan, &members)) return;
  RefillGroups(driver, &plan, members);
  FormPlannedSets(&plan);
  const CatalogSummary formed = SummarizeCatalog(plan.catalog);
  driver->queue.summary.sets = formed.sets;
  driver->queue.summary.alone = formed.alone;
  TellSets(driver, plan, &members);
  RewriteAll(driver, plan, members);
}

}  // namespace

RunResult RunOverPaths(const RunOptions& options, const std::vector<const PathChar*>& paths, const ReportSink& sink) {
  Driver driver{options, MakeFolderRoutes(!options.each), StartSweep(paths, options.sweep), MakeOutcomeQueue(sink),
                {}, {}, 0, {}};
  driver.writer.check_only = options.check_only;
  driver.writer.kept = options.kept;
  driver.buffer.limits = options.limits;
  driver.queue.summary.by_sets = !options.each;
  if (options.each) {
    RunEach(&driver);
  } else {
    RunSets(&driver);
  }
  ReleaseBitmapFile(&driver.buffer);
  RunResult result = driver.result;
  result.stopped_early = driver.sweep.stopped;
  result.summary = driver.queue.summary;
  result.summary.stopped = result.stopped_early || result.signal != 0;
  result.summary.signal = result.signal;
  if (sink.finished != nullptr) sink.finished(sink.context, result.summary);
  return result;
}
