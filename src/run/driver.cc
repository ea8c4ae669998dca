#include "run/driver.h"

#include <utility>

#include "platform/process.h"
#include "run/mend.h"

namespace {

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

std::size_t AddPending(Driver* driver, const PathString& shown) {
  FileOutcome outcome;
  outcome.path = shown;
  return AddOutcome(&driver->queue, std::move(outcome), true);
}

}  // namespace

void TellFound(Driver* driver) {
  const std::size_t found = driver->sweep.listed;
  if (found == driver->found_told) return;
  driver->queue.sink->FilesFound(found - driver->found_told);
  driver->found_told = found;
}

bool Interrupted(Driver* driver) {
  const int signal = InterruptSignal();
  if (signal == 0) return false;
  AbandonWrites(&driver->writer);
  driver->result.signal = signal;
  return true;
}

void Write(Driver* driver, std::size_t id, const Folder& folder, const PathString& name, const FileOrder& order) {
  const WriteStart start = WriteOrdered(&driver->writer, id, folder, name, &driver->buffer, order);
  FileOutcome* outcome = PendingOutcome(&driver->queue, id);
  outcome->plan = start.plan;
  outcome->outcome = start.outcome;
  if (!start.pending) Settle(&driver->queue, id);
}

void HandOutLanded(Driver* driver) {
  SettleLandings(&driver->queue, TakeLandings(&driver->writer));
  HandOut(&driver->queue);
}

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

void Finish(Driver* driver) {
  FlushWrites(&driver->writer);
  HandOutLanded(driver);
  // A signal during the last flush still ends the run as it asked.
  if (InterruptSignal() != 0) driver->result.signal = InterruptSignal();
}
