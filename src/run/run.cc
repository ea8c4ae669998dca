#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <utility>

#include "platform/process.h"
#include "platform/rewrite_batch.h"
#include "run/folder_routes.h"
#include "run/mend.h"
#include "run/outcomes.h"
#include "run/palette_files.h"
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
  std::uint64_t kept_bytes = 0;  // the bytes of files kept from the first pass
  RunResult result;
  // The palette files of the run, matched to its sets before any file is
  // written (MatchPaletteFiles) from a scan of each group's palette; null
  // when there are none to match.
  PaletteFileRun* palette_files = nullptr;
  std::map<std::size_t, ScannedFile> group_scans;
};

// Tells the sink of the files the sweep found since it was last told.
void TellFound(Driver* driver) {
  const std::size_t found = driver->sweep.listed;
  if (found == driver->found_told) return;
  driver->queue.sink->FilesFound(found - driver->found_told);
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

// Tells the sink of path, left by a run stopped short: removed, or (kind)
// not used.
void TellRemoved(Driver* driver, const PathString& path, NoticeKind kind = NoticeKind::kLeftoverRemoved) {
  RunNotice told;
  told.kind = kind;
  told.path = path;
  driver->queue.sink->Notice(told);
}

// Mends what a run stopped short left (mend.h) as the sweep comes to it: a
// temporary file of palsort's is removed when its maker is gone, and a file
// half written in place is put back from its undo copy, which is told
// (kRestored) before the file's own outcome. false when found is not a
// file to look at now: a temporary file, or one that must be left as it is
// (its outcome added).
bool MendFound(Driver* driver, const FoundFile& found) {
  const bool change = !driver->options.check_only;
  Folder folder;
  FileError error;
  if (found.temporary) {
    if (change && ReachRoute(&driver->routes, found.route, &folder, &error) == 0 && RemoveIfStale(folder, found)) {
      TellRemoved(driver, found.shown);
    }
    return false;
  }
  // A folder that cannot be reached now fails the file's scan.
  if (driver->sweep.copies.empty() || ReachRoute(&driver->routes, found.route, &folder, &error) != 0) return true;
  const Mend mend = MendFile(&driver->sweep, &driver->routes, folder, found, change);
  for (const PathString& ignored : mend.ignored) TellRemoved(driver, ignored, NoticeKind::kCopyIgnored);
  FileOutcome outcome;
  outcome.path = found.shown;
  outcome.kept = mend.copy;
  bool go_on = true;
  switch (mend.kind) {
    case MendKind::kNone: return true;
    case MendKind::kCopyRemoved: TellRemoved(driver, mend.copy); return true;
    case MendKind::kRestored: outcome.outcome = Outcome::kRestored; break;
    case MendKind::kWouldRestore:
      outcome.outcome = Outcome::kWouldRestore;
      go_on = false;
      break;
    case MendKind::kNotRestored:
      // Whatever the reason, the file may be half written: never a file
      // merely left alone.
      outcome.outcome = Outcome::kFailed;
      outcome.error = mend.error;
      outcome.landing = Landing::kKept;
      go_on = false;
      break;
  }
  AddOutcome(&driver->queue, std::move(outcome), false);
  HandOut(&driver->queue);
  return go_on;
}

// Takes up the mark of a write in place stopped short on file id (found,
// scanned into *scanned through buffer, with *trouble), met by another of
// its names than the one its undo copy records (mend.h): the file is put
// back from the copy, which is told, and scanned again (into *folder, with
// keep_loaded as ScanFile takes it); or its outcome, that it would be put
// back or is refused, settled, and then false.
bool TakeMark(Driver* driver, std::size_t id, const FoundFile& found, bool keep_loaded, BitmapFile* buffer,
              Folder* folder, FileTrouble* trouble, ScannedFile* scanned) {
  if (scanned->mark.empty()) return true;
  const PathString mark = std::move(scanned->mark);
  scanned->mark.clear();
  // Held open, the file could not be written in place to be put back.
  ReleaseBitmapFile(buffer);
  folder->reset();
  Folder at;
  FileError error;
  if (ReachRoute(&driver->routes, found.route, &at, &error) != 0) {
    *trouble = FileTrouble{Refusal::kNone, error};
    return true;
  }
  const Mend mend = MendMarkedFile(at, found.name, mark, !driver->options.check_only);
  FileOutcome* outcome = PendingOutcome(&driver->queue, id);
  switch (mend.kind) {
    case MendKind::kNone:
    case MendKind::kCopyRemoved:
      break;
    case MendKind::kRestored: {
      FileOutcome restored;
      restored.path = found.shown;
      restored.outcome = Outcome::kRestored;
      restored.kept = mend.copy;
      AddOutcome(&driver->queue, std::move(restored), false);
      break;
    }
    case MendKind::kWouldRestore:
      outcome->outcome = Outcome::kWouldRestore;
      outcome->kept = mend.copy;
      Settle(&driver->queue, id);
      return false;
    case MendKind::kNotRestored:
      outcome->outcome = Outcome::kFailed;
      outcome->error = mend.error;
      outcome->landing = Landing::kKept;
      outcome->kept = mend.copy;
      Settle(&driver->queue, id);
      return false;
  }
  *trouble = ReadThrough(driver, found.route, folder, [&](const Folder& where) {
    return ScanFile(where, found.name, keep_loaded, buffer, scanned);
  });
  scanned->mark.clear();
  return true;
}

std::size_t AddPending(Driver* driver, const PathString& shown) {
  FileOutcome outcome;
  outcome.path = shown;
  return AddOutcome(&driver->queue, std::move(outcome), true);
}

// What the sweep hands the run next.
enum class Arrival {
  kFile,         // a file to look at
  kEnd,          // the sweep is over
  kInterrupted,  // a signal came (driver->result.signal says which)
};

// The sweep's next file to look at, into *found, its outcome pending as
// *id. The files whose outcome the sweep knew, or mending settled, are
// added to the outcomes on the way, and what mending did is told.
Arrival NextArrival(Driver* driver, FoundFile* found, std::size_t* id) {
  while (SweepNext(&driver->sweep, &driver->routes, found)) {
    TellFound(driver);
    if (Interrupted(driver)) return Arrival::kInterrupted;
    if (AddKnown(driver, *found) || !MendFound(driver, *found)) continue;
    *id = AddPending(driver, found->shown);
    return Arrival::kFile;
  }
  return Arrival::kEnd;
}

// The end of a run that was not interrupted: every rewrite finished.
void Finish(Driver* driver) {
  FlushWrites(&driver->writer);
  HandOutLanded(driver);
  // A signal during the last flush still ends the run as it asked.
  if (InterruptSignal() != 0) driver->result.signal = InterruptSignal();
}

// The sweep's next file to look at, with where it was found and what its
// scan found.
struct NextFile {
  std::size_t id = 0;  // its outcome
  FoundFile found;
  Folder folder;
  ScannedFile scanned;
};

// Scans the sweep's next file to look at into next, whole when it is to be
// written in the same pass. The files the sweep settled itself, and those
// that could not be scanned, are handed out on the way. false at the end of
// the sweep, or when a signal came (driver->result.signal says which).
bool ScanNext(Driver* driver, bool whole, NextFile* next) {
  *next = NextFile{};
  for (;;) {
    const Arrival arrival = NextArrival(driver, &next->found, &next->id);
    if (arrival == Arrival::kInterrupted) return false;
    if (arrival == Arrival::kEnd) break;
    FileTrouble trouble = ReadThrough(driver, next->found.route, &next->folder, [&](const Folder& at) {
      return ScanFile(at, next->found.name, whole, &driver->buffer, &next->scanned);
    });
    if (!TakeMark(driver, next->id, next->found, whole, &driver->buffer, &next->folder, &trouble, &next->scanned)) {
      HandOutLanded(driver);
      *next = NextFile{};
      continue;
    }
    if (!Troubled(trouble)) return true;
    SettleTrouble(&driver->queue, next->id, trouble);
    HandOutLanded(driver);
    *next = NextFile{};
  }
  return false;
}

// Every file sorted by its own use, written as soon as it is read.
void RunEach(Driver* driver) {
  NextFile next;
  while (ScanNext(driver, true, &next)) {
    const BitmapLayout& layout = next.scanned.layout;
    Write(driver, next.id, next.folder, next.found.name,
          OrderAlone(next.scanned.counts, layout.entry_count, driver->options.kept));
    HandOutLanded(driver);
  }
  if (driver->result.signal == 0 && !Interrupted(driver)) Finish(driver);
}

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

// Takes one file of the first pass, scanned (or not) with trouble, into
// the plan.
void TakeScan(Driver* driver, SetPlan* plan, std::deque<Member>* members, std::size_t id, FoundFile* found,
              const FileTrouble& trouble, const ScannedFile& scanned, BitmapFile* read) {
  if (Troubled(trouble)) {
    SettleTrouble(&driver->queue, id, trouble);
    HandOutLanded(driver);
    return;
  }
  const PlannedFile planned = PlanFile(plan, scanned);
  if (driver->palette_files != nullptr) driver->group_scans.emplace(planned.group, scanned);
  Member member;
  member.id = id;
  member.route = found->route;
  member.name = std::move(found->name);
  member.group = planned.group;
  if (planned.same_as != kNotPlannedBefore) {
    const Member& first = (*members)[planned.same_as];
    member.again = true;
    member.group = first.group;
    Follow(&driver->queue, id, first.id);
  }
  const std::uint64_t size = scanned.stamp.size;
  if (!member.again && !read->streamed && !read->png.taken && read->data.size() == size && size <= kMostKeptFile &&
      driver->kept_bytes + size <= kMostKeptBytes) {
    // A copy made here, on the run's thread: the reader's buffer keeps its
    // room for the next file.
    member.kept.assign(read->data.begin(), read->data.end());
    driver->kept_bytes += size;
  }
  members->push_back(std::move(member));
}

// A file of the first pass handed to the readers: its folder reached on
// the run's thread, the file read and counted on theirs, into a buffer of
// its own.
struct ScanJob {
  std::size_t id = 0;
  FoundFile found;
  Folder folder;
  BitmapFile buffer;
  ScannedFile scanned;
  FileTrouble trouble;
};

void RunScanJob(void* context) {
  ScanJob& job = *static_cast<ScanJob*>(context);
  job.trouble = ScanFile(job.folder, job.found.name, false, &job.buffer, &job.scanned);
}

// The first pass reads files on this many threads, this many files at a
// time, where the process may open plenty of files: each file held in the
// window keeps its folder open, each reader opens two for a moment.
constexpr std::size_t kScanReaders = 4;
constexpr std::size_t kScanWindow = 32;
constexpr std::size_t kFilesForReaders = 512;

// A reader's file read whole at most this large, a larger one counted in
// pieces of at most this size: what the window holds stays small.
constexpr std::uint64_t kMostReadWhole = std::uint64_t{64} << 10;
constexpr std::size_t kMostCountPiece = std::size_t{1} << 20;

// Reads (and counts) the file of job again on the run's thread when the
// process ran out of files while the readers were at work.
void ScanAgainAlone(Driver* driver, ScanJob* job) {
  if (!IsOutOfFiles(job->trouble.error)) return;
  Folder folder;
  job->trouble = ReadThrough(driver, job->found.route, &folder, [&](const Folder& at) {
    return ScanFile(at, job->found.name, false, &job->buffer, &job->scanned);
  });
}

// The first pass: every file scanned and planned, taken into the plan in
// the order found. Where the process may open plenty of files, a window of
// files at a time is read and counted on a few threads beside the run;
// elsewhere each file in turn on the run's thread. What a stopped run left
// is mended as the sweep comes to it, on the run's thread, before the file
// is read. false when interrupted.
bool ScanAll(Driver* driver, SetPlan* plan, std::deque<Member>* members) {
  std::vector<ScanJob> window;
  OwnedWorkQueue readers;  // after window: it ends first, its work done
  if (OpenFileLimit() >= kFilesForReaders) readers = StartWorkQueue(kScanReaders);
  window.resize(readers ? kScanWindow : 1);
  for (ScanJob& job : window) {
    job.buffer.limits = driver->buffer.limits;
    job.buffer.depths = driver->buffer.depths;
    if (!readers) continue;
    job.buffer.limits.whole_file = std::min(job.buffer.limits.whole_file, kMostReadWhole);
    job.buffer.limits.count_piece = std::min(job.buffer.limits.count_piece, kMostCountPiece);
  }
  FoundFile found;
  bool more = true;
  while (more) {
    std::size_t filled = 0;
    while (filled < window.size()) {
      std::size_t id = 0;
      const Arrival arrival = NextArrival(driver, &found, &id);
      if (arrival == Arrival::kInterrupted) return false;
      more = arrival == Arrival::kFile;
      if (!more) break;
      ScanJob& job = window[filled++];
      job.id = id;
      job.found = std::move(found);
      job.trouble = FileTrouble{};
      job.scanned.mark.clear();
      if (ReachRoute(&driver->routes, job.found.route, &job.folder, &job.trouble.error) != 0) continue;
      if (readers) {
        QueueWork(readers.get(), RunScanJob, &job);
      } else {
        RunScanJob(&job);
      }
    }
    if (readers) WaitForWork(readers.get(), 0);
    for (std::size_t k = 0; k < filled; ++k) {
      ScanJob& job = window[k];
      job.folder.reset();
      ScanAgainAlone(driver, &job);
      if (!TakeMark(driver, job.id, job.found, false, &job.buffer, &job.folder, &job.trouble, &job.scanned)) {
        HandOutLanded(driver);
        continue;
      }
      job.folder.reset();
      TakeScan(driver, plan, members, job.id, &job.found, job.trouble, job.scanned, &job.buffer);
    }
  }
  return true;
}

// Hands the files of the groups the plan let go of back to it, scanned
// again. One that cannot be read again now (or was changed) counts for
// nothing, and fails at its rewrite (*unread says why).
void RefillGroups(Driver* driver, SetPlan* plan, const std::deque<Member>& members, UnreadMembers* unread) {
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
    const FileTrouble trouble = ReadThrough(driver, member.route, &folder, [&](const Folder& where) {
      return ScanFile(where, member.name, false, &driver->buffer, &scanned);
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
void TellSets(Driver* driver, const SetPlan& plan, std::deque<Member>* members) {
  std::vector<SetInfo> sets;
  std::vector<bool> whole;
  for (Member& member : *members) {
    member.lost = RouteLost(driver->routes, member.route);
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

// The second pass: each file read again and written in its set's order,
// or its own when it is alone.
void RewriteAll(Driver* driver, const SetPlan& plan, std::deque<Member>* members, const UnreadMembers& unread) {
  for (std::size_t m = 0; m < members->size(); ++m) {
    Member& member = (*members)[m];
    if (member.again) continue;
    if (Interrupted(driver)) return;
    FileOutcome* outcome = PendingOutcome(&driver->queue, member.id);
    outcome->set = member.set;
    if (member.lost) {
      SettleTrouble(&driver->queue, member.id, FileTrouble{Refusal::kNone, FileError{FileProblem::kLeftWithSet}});
      HandOut(&driver->queue);
      continue;
    }
    const GroupOrder order = OrderForGroup(plan.catalog, member.group);
    // A set's order holds only the use of the files it was counted from:
    // one whose use is not in it would lose colours it needs.
    const auto not_read = unread.find(m);
    if (!order.alone && not_read != unread.end()) {
      SettleTrouble(&driver->queue, member.id, not_read->second);
      HandOut(&driver->queue);
      continue;
    }
    Folder folder;
    const FileTrouble trouble = ReadThrough(driver, member.route, &folder, [&](const Folder& at) {
      return ScanAgain(at, member.name, PlannedStamp(plan, m), order.alone, &driver->buffer, &member.kept);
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

// Shows the palette files the plan of each file as its rewrite will make
// it, from the scan of its group, before any file is written. false when
// one of them matches no set or file alone of the run, or more than one:
// the run must not write, which would leave it out of step.
bool MatchPaletteFiles(Driver* driver, const SetPlan& plan, const std::deque<Member>& members) {
  if (driver->palette_files == nullptr) return true;
  for (const Member& member : members) {
    const auto scan = driver->group_scans.find(member.group);
    if (member.again || member.lost || scan == driver->group_scans.end()) continue;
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
  driver->group_scans.clear();
  for (const PaletteFileJob& job : driver->palette_files->jobs) {
    if (job.parsed && job.matches.size() != 1) return false;
  }
  return true;
}

// Leaves every file of the run as it is, none written (kHeldBack).
void HoldBack(Driver* driver, const std::deque<Member>& members) {
  for (const Member& member : members) {
    if (member.again) continue;
    SettleTrouble(&driver->queue, member.id, FileTrouble{Refusal::kNone, FileError{FileProblem::kHeldBack}});
  }
  Finish(driver);
}

// Files whose palettes are one sorted as sets: every file scanned and
// planned first, then each rewritten.
void RunSets(Driver* driver) {
  SetPlan plan(driver->options.kept, driver->options.palette_budget);
  std::deque<Member> members;
  if (!ScanAll(driver, &plan, &members)) return;
  UnreadMembers unread;
  RefillGroups(driver, &plan, members, &unread);
  FormSets(&plan.catalog);
  const CatalogSummary formed = SummarizeCatalog(plan.catalog);
  driver->queue.summary.sets = formed.sets;
  driver->queue.summary.alone = formed.alone;
  TellSets(driver, plan, &members);
  if (!MatchPaletteFiles(driver, plan, members)) return HoldBack(driver, members);
  RewriteAll(driver, plan, &members, unread);
}

// Between the run and its sink while there are palette files to match:
// every file's outcome is shown to them on its way to the sink.
class PaletteRelay : public ReportSink {
 public:
  PaletteRelay(ReportSink* sink, PaletteFileRun* palette_files) : sink_(sink), palette_files_(palette_files) {}
  void FilesFound(std::size_t count) override { sink_->FilesFound(count); }
  void SetFormed(const SetInfo& set) override { sink_->SetFormed(set); }
  void Notice(const RunNotice& notice) override { sink_->Notice(notice); }
  void FileDone(const FileOutcome& outcome) override {
    const SlotPlan* plan = outcome.plan.get();
    if (plan != nullptr) {
      NoteRunFile(palette_files_, outcome.path, outcome.set, *plan);
    } else if (outcome.set != kNoSet) {
      // A file of a set that was not sorted holds back its set's palette file.
      NoteBrokenSet(palette_files_, outcome.set, outcome.path);
    }
    sink_->FileDone(outcome);
  }

 private:
  ReportSink* sink_;
  PaletteFileRun* palette_files_;
};

// Settles the palette files once every file is told, tells the sink of
// each and counts them into summary.
void SettlePaletteFiles(PaletteFileRun* palette_files, bool check_only, ReportSink* sink, RunSummary* summary) {
  // A run stopped for palette files that could not be read tells of those
  // only: the others were matched to nothing.
  const bool ran = AllPaletteFilesRead(*palette_files);
  if (ran) FinishPaletteFiles(palette_files, check_only);
  for (const PaletteFileJob& job : palette_files->jobs) {
    if (!ran && job.parsed) continue;
    PaletteFileCounts& counts = summary->palette_files;
    switch (job.result) {
      case PaletteFileResult::kSorted: ++counts.sorted; break;
      case PaletteFileResult::kInOrder: ++counts.in_order; break;
      case PaletteFileResult::kWouldSort: ++counts.would_sort; break;
      case PaletteFileResult::kLeftAlone: ++counts.left_alone; break;
      case PaletteFileResult::kFailed: ++counts.failed; break;
    }
    sink->PaletteFileDone(job);
  }
}

}  // namespace

RunResult RunOverPaths(const RunOptions& options, const std::vector<const PathChar*>& paths, ReportSink* sink) {
  // The palette files are read before any file is written.
  PaletteFileRun palette_files = LoadPaletteFiles(options.palette_files);
  PaletteRelay relay(sink, &palette_files);
  ReportSink* told = WantsMatches(palette_files) ? &relay : sink;
  Driver driver{options, MakeFolderRoutes(!options.each), StartSweep(paths, options.sweep), MakeOutcomeQueue(told),
                {}, {}, 0, 0, {}, nullptr, {}};
  driver.writer.check_only = options.check_only;
  driver.writer.kept = options.kept;
  // The palette files are matched to the plans of the files of the run.
  driver.writer.plans = sink->WantsPlans() || WantsMatches(palette_files);
  driver.buffer.limits = options.limits;
  driver.buffer.depths = options.depths;
  driver.queue.summary.by_sets = !options.each;
  if (WantsMatches(palette_files)) driver.palette_files = &palette_files;
  // A palette file that could not be read as one would be left out of
  // step with its set: then no file is looked at, and nothing is written.
  const bool palette_files_read = AllPaletteFilesRead(palette_files);
  if (!palette_files_read) {
  } else if (options.each) {
    RunEach(&driver);
  } else {
    RunSets(&driver);
  }
  ReleaseBitmapFile(&driver.buffer);
  for (const PathString& folder : driver.sweep.only_subfolders) {
    RunNotice told;
    told.kind = NoticeKind::kOnlySubfolders;
    told.path = folder;
    sink->Notice(told);
  }
  RunResult result = driver.result;
  result.stopped_early = driver.sweep.stopped || !palette_files_read;
  result.summary = driver.queue.summary;
  result.summary.stopped = result.stopped_early || result.signal != 0;
  result.summary.signal = result.signal;
  result.summary.check_only = options.check_only;
  // A run a signal stopped rewrites no palette file: it is told of none.
  if (result.signal == 0) SettlePaletteFiles(&palette_files, options.check_only, sink, &result.summary);
  sink->Finished(result.summary);
  return result;
}
