#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "platform/process.h"
#include "run/driver.h"

namespace {

// One file of a run over sets: scanned, waiting for its rewrite. Its stamp
// is the plan's (PlannedStamp), by its place among the members.
struct Member {
  std::size_t id = 0;  // its outcome
  std::size_t route = kNoRoute;
  PathString name;
  std::size_t group = 0;
  std::size_t set = kNoSet;  // once the sets are formed
  bool again = false;        // a file named before, which it follows
  bool lost = false;         // its folder cannot be reached again
  FileBytes kept;            // its bytes as the first pass read them, when
                             // they were kept for its rewrite
};

// A run over sets keeps the bytes of small files read whole in its first
// pass, this many in all at most, so that their rewrite need not read them
// again.
constexpr std::uint64_t kMostKeptBytes = std::uint64_t{8} << 20;
constexpr std::uint64_t kMostKeptFile = std::uint64_t{64} << 10;

// Why each member (by its place) that could not be read again for its
// group's use was not, its use then missing from the group's: rare, so
// not held in every member.
using UnreadMembers = std::map<std::size_t, FileTrouble>;

// What a run over sets holds from its first pass to its rewrites.
struct SetRun {
  explicit SetRun(const RunOptions& options) : plan(options.kept, options.palette_budget) {}
  SetPlan plan;
  std::deque<Member> members;  // by their place in the plan
  UnreadMembers unread;
  // A scan of each group's palette, while there are palette files to match
  // (MatchPaletteFiles).
  std::map<std::size_t, ScannedFile> group_scans;
  std::uint64_t kept_bytes = 0;  // the bytes of files kept from the first pass
};

// Takes one file of the first pass, scanned (or not, job->trouble says)
// through read, into the plan.
void TakeScan(Driver* driver, SetRun* run, ScanJob* job, const BitmapFile& read) {
  if (Troubled(job->trouble)) {
    Settle(&driver->queue, job->id, TroubleOutcome(job->trouble));
    return;
  }
  const ScannedFile& scanned = job->scanned;
  const PlannedFile planned = PlanFile(&run->plan, scanned);
  if (driver->palette_files != nullptr) run->group_scans.emplace(planned.group, scanned);
  Member member;
  member.id = job->id;
  member.route = job->found.route;
  member.name = std::move(job->found.name);
  member.group = planned.group;
  if (planned.same_as != kNotPlannedBefore) {
    const Member& first = run->members[planned.same_as];
    member.again = true;
    member.group = first.group;
    Follow(&driver->queue, job->id, first.id);
  }
  const std::uint64_t size = scanned.stamp.size;
  if (!member.again && !read.streamed && !read.png.taken && read.data.size() == size && size <= kMostKeptFile &&
      run->kept_bytes + size <= kMostKeptBytes) {
    // A copy made here, on the run's thread: the reader's buffer keeps its
    // room for the next file.
    member.kept.assign(read.data.begin(), read.data.end());
    run->kept_bytes += size;
  }
  run->members.push_back(std::move(member));
}

// A file of the first pass handed to the readers: its folder reached on
// the run's thread, the file read and counted on theirs, into a buffer of
// its own.
struct ReadJob {
  ScanJob job;
  BitmapFile buffer;
};

void RunReadJob(void* context) {
  ReadJob& read = *static_cast<ReadJob*>(context);
  ScanJob& job = read.job;
  job.trouble = ScanFile(job.folder, job.found.name, false, &read.buffer, &job.scanned);
}

// The first pass reads files on this many threads (half for each of its two
// windows), this many files at a time in each window, where the process
// may open plenty of files: each file held in a window keeps its folder
// open, each reader opens two for a moment.
constexpr std::size_t kScanReaders = 4;
constexpr std::size_t kScanWindow = 32;
constexpr std::size_t kFilesForReaders = 512;

// A reader's file read whole at most this large, a larger one counted in
// pieces of at most this size: what the window holds stays small.
constexpr std::uint64_t kMostReadWhole = std::uint64_t{64} << 10;
constexpr std::size_t kMostCountPiece = std::size_t{1} << 20;

// Reads (and counts) the file of read again on the run's thread when the
// process ran out of files while the readers were at work.
void ScanAgainAlone(Stages* stages, ReadJob* read) {
  ScanJob& job = read->job;
  if (!IsOutOfFiles(job.trouble.error)) return;
  Folder folder;
  job.trouble = ReadThrough(stages, job.found.route, &folder, [&](const Folder& at) {
    return ScanFile(at, job.found.name, false, &read->buffer, &job.scanned);
  });
}

// One window of the first pass: files found, handed to its readers (or
// read at once where there are none).
struct ScanWindow {
  std::vector<ReadJob> jobs;
  std::size_t filled = 0;
  OwnedWorkQueue readers;  // after jobs: it ends first, its work done
};

// Fills window with the next files found, each handed to its readers as
// it comes; *more says whether the sweep goes on. false when interrupted.
bool FillWindow(Driver* driver, Stages* stages, ScanWindow* window, bool* more) {
  window->filled = 0;
  while (*more && window->filled < window->jobs.size()) {
    ReadJob& read = window->jobs[window->filled];
    *more = NextArrival(driver, stages, &read.job);
    if (driver->result.signal != 0) return false;
    if (!*more) break;
    ++window->filled;
    if (ReachRoute(&stages->arrivals.routes, read.job.found.route, &read.job.folder, &read.job.trouble.error) != 0) {
      continue;
    }
    if (window->readers) {
      QueueWork(window->readers.get(), RunReadJob, &read);
    } else {
      RunReadJob(&read);
    }
  }
  return true;
}

// Takes the files of window into the plan in the order found, once its
// readers have read them all.
void TakeWindow(Driver* driver, Stages* stages, SetRun* run, ScanWindow* window) {
  if (window->readers) WaitForWork(window->readers.get(), 0);
  for (std::size_t k = 0; k < window->filled; ++k) {
    ReadJob& read = window->jobs[k];
    read.job.folder.reset();
    ScanAgainAlone(stages, &read);
    if (!TakeMark(driver, stages, &read.job, &read.buffer, false)) continue;
    read.job.folder.reset();
    TakeScan(driver, run, &read.job, read.buffer);
  }
  window->filled = 0;
}

// The first pass: every file scanned and planned, taken into the plan in
// the order found. Where the process may open plenty of files, files are
// read and counted on a few threads beside the run, two windows of them
// in turn: while the run takes in one window's files, the other's are
// read. Elsewhere each file in turn on the run's thread. What a stopped
// run left is mended as the sweep comes to it, on the run's thread, before
// the file is read. false when interrupted.
bool ScanAll(Driver* driver, Stages* stages, SetRun* run) {
  ScanWindow windows[2];
  const bool beside = OpenFileLimit() >= kFilesForReaders;
  for (ScanWindow& window : windows) {
    if (beside) window.readers = StartWorkQueue(kScanReaders / 2);
    window.jobs.resize(window.readers ? kScanWindow : 1);
    for (ReadJob& read : window.jobs) {
      read.buffer.limits = stages->buffer.limits;
      read.buffer.depths = stages->buffer.depths;
      if (!window.readers) continue;
      read.buffer.limits.whole_file = std::min(read.buffer.limits.whole_file, kMostReadWhole);
      read.buffer.limits.count_piece = std::min(read.buffer.limits.count_piece, kMostCountPiece);
    }
  }
  bool more = true;
  if (!FillWindow(driver, stages, &windows[0], &more)) return false;
  for (std::size_t w = 0; windows[w].filled > 0; w ^= 1) {
    if (!FillWindow(driver, stages, &windows[w ^ 1], &more)) return false;
    TakeWindow(driver, stages, run, &windows[w]);
  }
  return true;
}

// Hands the files of the groups the plan let go of back to it, scanned
// again. One that cannot be read again now (or was changed) counts for
// nothing, and fails at its rewrite (*unread says why).
void RefillGroups(Stages* stages, SetPlan* plan, const std::deque<Member>& members, UnreadMembers* unread) {
  const std::vector<std::size_t> groups = GroupsToRefill(plan->catalog);
  if (groups.empty()) return;
  // For each group, a file of it as read again, once one is.
  std::vector<ScannedFile> shown(groups.size());
  std::vector<bool> refilled(groups.size(), false);
  std::vector<const Member*> not_read;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const Member& member = members[m];
    const auto at = std::lower_bound(groups.begin(), groups.end(), member.group);
    if (member.again || at == groups.end() || *at != member.group) continue;
    const std::size_t index = static_cast<std::size_t>(at - groups.begin());
    Folder folder;
    ScannedFile scanned;
    const FileTrouble trouble = ReadThrough(stages, member.route, &folder, [&](const Folder& where) {
      return ScanFile(where, member.name, false, &stages->buffer, &scanned);
    });
    if (Troubled(trouble) || !(scanned.stamp == PlannedStamp(*plan, m))) {
      (*unread)[m] = Troubled(trouble) ? trouble : FileTrouble{Refusal::kNone, FileError{FileProblem::kChanged}};
      not_read.push_back(&member);
      continue;
    }
    RefillGroup(&plan->catalog, member.group, PaletteOfScan(scanned));
    if (!refilled[index]) shown[index] = scanned;
    refilled[index] = true;
  }
  // The palette is the group's, whichever of its files shows it; a file
  // not read again adds no use. (A group none of whose files can be read
  // again has no file to rewrite either.)
  for (const Member* member : not_read) {
    const std::size_t index =
        static_cast<std::size_t>(std::lower_bound(groups.begin(), groups.end(), member->group) - groups.begin());
    if (!refilled[index]) continue;
    ScannedFile none = shown[index];
    none.counts = ColorUseCount{};
    RefillGroup(&plan->catalog, member->group, PaletteOfScan(none));
  }
}

// Tells the sink of the sets formed, and of those that must be left whole:
// some file of theirs lies below a root the run had to let go of.
void TellSets(Driver* driver, const FolderRoutes& routes, const SetPlan& plan, std::deque<Member>* members) {
  std::vector<SetInfo> sets;
  std::vector<bool> whole;
  for (Member& member : *members) {
    member.lost = RouteLost(routes, member.route);
    if (member.again) continue;
    const GroupOrder order = OrderForGroup(plan.catalog, member.group);
    if (order.alone) continue;
    member.set = order.set;
    if (sets.size() < order.set) {
      sets.resize(order.set);
      whole.resize(order.set, false);
    }
    SetInfo& set = sets[order.set - 1];
    if (set.files++ == 0) {
      set.number = order.set;
      set.first = PendingPath(driver->queue, member.id);
    }
    if (member.lost) whole[order.set - 1] = true;
  }
  ReportSink* sink = driver->queue.sink;
  auto notice = [&](const SetInfo& set) {
    RunNotice told;
    told.kind = NoticeKind::kSetLeftWhole;
    told.set = set;
    told.open_file_limit = OpenFileLimit();
    sink->Notice(told);
  };
  for (std::size_t s = 0; s < sets.size(); ++s) {
    sink->SetFormed(sets[s]);
    if (whole[s]) notice(sets[s]);
  }
  for (Member& member : *members) {
    if (member.set != kNoSet) {
      member.lost = whole[member.set - 1];
    } else if (member.lost && !member.again) {
      notice(SetInfo{kNoSet, 1, PendingPath(driver->queue, member.id)});
    }
  }
}

// Reads member m of run again and writes it in its set's order, or its own
// (with kept) when it is alone; returns the outcomes settled: its own,
// unless its rewrite is still to land, and those of the rewrites landed.
std::vector<Settled> Rewrite(Stages* stages, SetRun* run, std::size_t m, const KeptSlots& kept) {
  Member& member = run->members[m];
  auto failed = [&](const FileTrouble& trouble) {
    std::vector<Settled> settled = TakeLanded(&stages->writer);
    settled.push_back(Settled{member.id, TroubleOutcome(trouble, member.set)});
    return settled;
  };
  if (member.lost) return failed(FileTrouble{Refusal::kNone, FileError{FileProblem::kLeftWithSet}});
  const GroupOrder order = OrderForGroup(run->plan.catalog, member.group);
  // A set's order holds only the use of the files it was counted from:
  // one whose use is not in it would lose colours it needs.
  const auto not_read = run->unread.find(m);
  if (!order.alone && not_read != run->unread.end()) return failed(not_read->second);
  Folder folder;
  const FileTrouble trouble = ReadThrough(stages, member.route, &folder, [&](const Folder& at) {
    return ScanAgain(at, member.name, PlannedStamp(run->plan, m), order.alone, &stages->buffer, &member.kept);
  });
  if (Troubled(trouble)) return failed(trouble);
  const BitmapFile& file = stages->buffer;
  const FileOrder own = order.alone ? OrderAlone(file.counts, file.layout.entry_count, kept)
                                    : FileOrder{order.order, order.counts};
  return WriteFile(&stages->writer, member.id, folder, member.name, &stages->buffer, own, member.set);
}

// The second pass: each file read again and written, and its outcome
// settled.
void RewriteAll(Driver* driver, Stages* stages, SetRun* run) {
  for (std::size_t m = 0; m < run->members.size(); ++m) {
    if (run->members[m].again) continue;
    if (Interrupted(driver, &stages->writer)) return;
    Settle(&driver->queue, Rewrite(stages, run, m, driver->options.kept));
  }
  if (!Interrupted(driver, &stages->writer)) Finish(driver, &stages->writer);
}

// Shows the palette files the plan of each file as its rewrite will make
// it, from the scan of its group, before any file is written. false when
// one of them matches no set or file alone of the run, or more than one:
// the run must not write, which would leave it out of step.
bool MatchPaletteFiles(Driver* driver, SetRun* run) {
  if (driver->palette_files == nullptr) return true;
  const SetPlan& plan = run->plan;
  for (const Member& member : run->members) {
    const auto scan = run->group_scans.find(member.group);
    if (member.again || member.lost || scan == run->group_scans.end()) continue;
    const ScannedFile& scanned = scan->second;
    const BitmapLayout& layout = scanned.layout;
    const GroupOrder group = OrderForGroup(plan.catalog, member.group);
    const FileOrder order = group.alone ? OrderAlone(scanned.counts, layout.entry_count, driver->options.kept)
                                        : FileOrder{group.order, group.counts};
    SlotPlan slots;
    slots.entry_count = layout.entry_count;
    slots.entry_size = layout.entry_size;
    slots.order = order.order;
    slots.counts = order.counts;
    std::copy(scanned.palette.begin(), scanned.palette.end(), slots.before.begin());
    slots.palette = slots.before;
    ReorderPalette(slots.palette.data(), layout, order.counts, order.order, driver->options.kept);
    NoteRunFile(driver->palette_files, PendingPath(driver->queue, member.id), member.set, slots);
  }
  run->group_scans.clear();
  for (const PaletteFileJob& job : driver->palette_files->jobs) {
    if (job.parsed && job.matches.size() != 1) return false;
  }
  return true;
}

// Leaves every file of the run as it is, none written (kHeldBack).
void HoldBack(Driver* driver, Writer* writer, const std::deque<Member>& members) {
  std::vector<Settled> held;
  for (const Member& member : members) {
    if (member.again) continue;
    held.push_back(Settled{member.id, TroubleOutcome(FileTrouble{Refusal::kNone, FileError{FileProblem::kHeldBack}})});
  }
  Settle(&driver->queue, std::move(held));
  Finish(driver, writer);
}

}  // namespace

void RunSets(Driver* driver, Stages* stages) {
  SetRun run(driver->options);
  if (!ScanAll(driver, stages, &run)) return;
  RefillGroups(stages, &run.plan, run.members, &run.unread);
  FormSets(&run.plan.catalog);
  const CatalogSummary formed = SummarizeCatalog(run.plan.catalog);
  driver->queue.summary.sets = formed.sets;
  driver->queue.summary.alone = formed.alone;
  TellSets(driver, stages->arrivals.routes, run.plan, &run.members);
  if (!MatchPaletteFiles(driver, &run)) return HoldBack(driver, &stages->writer, run.members);
  RewriteAll(driver, stages, &run);
}
