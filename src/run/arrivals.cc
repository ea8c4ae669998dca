/*
 * Turns each file the sweep yields into an Arrival, which says whether to scan the file and what
 * to report about it. StartArrivals builds the state that the other calls share, NextFound draws
 * one file from it, and MeetFound settles that file. Both reach folders through the same routes,
 * so a FoundFile is only good with the Arrivals that produced it. MendMark is the separate path
 * for a file whose copy is named by a mark.
 */
#include "run/arrivals.h"

#include <utility>

#include "run/mend.h"
#include "run/outcomes.h"

namespace {

RunNotice Told(NoticeKind kind, const PathString& path) {
  RunNotice told;
  told.kind = kind;
  told.path = path;
  return told;
}

// What mend says of the file shown: put back (told, looked at as usual),
// left as it is with its copy named (its only outcome), or nothing.
Arrival FromMend(const Mend& mend, const PathString& shown) {
  Arrival arrival;
  arrival.outcome.path = shown;
  arrival.outcome.kept = mend.copy;
  switch (mend.kind) {
    case MendKind::kNone:
    case MendKind::kCopyRemoved:
      return arrival;
    case MendKind::kRestored:
      arrival.outcome.outcome = Outcome::kRestored;
      break;
    case MendKind::kWouldRestore:
      arrival.outcome.outcome = Outcome::kWouldRestore;
      arrival.look = false;
      break;
    case MendKind::kNotRestored:
      // Whatever the reason, the file may be half written: never a file
      // merely left alone.
      arrival.outcome.outcome = Outcome::kFailed;
      arrival.outcome.error = mend.error;
      arrival.outcome.landing = Landing::kKept;
      arrival.look = false;
      break;
  }
  // Only the kinds that break get here: kNone and kCopyRemoved returned with told false, so the
  // path and copy filled in above do not count as an outcome.
  arrival.told = true;
  return arrival;
}

}  // namespace

Arrivals StartArrivals(std::vector<const PathChar*> paths, const SweepOptions& options, bool keep_roots,
                       bool change) {
  // The braces fill the members in their declared order, so the routes are made before the sweep
  // starts.
  return Arrivals{MakeFolderRoutes(keep_roots), StartSweep(std::move(paths), options), change};
}

bool NextFound(Arrivals* arrivals, FoundFile* found) { return SweepNext(&arrivals->sweep, &arrivals->routes, found); }

Arrival MeetFound(Arrivals* arrivals, const FoundFile& found) {
  Arrival arrival;
  // Tested before temporary: a file that is both is reported with the sweep's outcome and not
  // removed.
  if (found.known) {
    arrival.look = false;
    arrival.told = true;
    arrival.outcome.path = found.shown;
    arrival.outcome.outcome = found.outcome;
    arrival.outcome.error = found.error;
    return arrival;
  }
  Folder folder;
  FileError error;
  if (found.temporary) {
    arrival.look = false;
    // The order matters: a run that only checks stops at change, and RemoveIfStale needs the
    // folder that ReachRoute fills in. If any step fails, the file is passed over without a
    // notice.
    if (arrivals->change && ReachRoute(&arrivals->routes, found.route, &folder, &error) == 0 &&
        RemoveIfStale(folder, found)) {
      arrival.notices.push_back(Told(NoticeKind::kLeftoverRemoved, found.shown));
    }
    return arrival;
  }
  // A folder that cannot be reached now fails the file's scan.
  if (arrivals->sweep.copies.empty() || ReachRoute(&arrivals->routes, found.route, &folder, &error) != 0) {
    // Still the default arrival, with look true and nothing told, so the file goes on to its scan.
    return arrival;
  }
  const Mend mend = MendFile(&arrivals->sweep, &arrivals->routes, folder, found, arrivals->change);
  // Collected apart from arrival, because the assignment from FromMend below replaces it whole and
  // would drop notices already in it.
  std::vector<RunNotice> notices;
  for (const PathString& ignored : mend.ignored) notices.push_back(Told(NoticeKind::kCopyIgnored, ignored));
  if (mend.kind == MendKind::kCopyRemoved) notices.push_back(Told(NoticeKind::kLeftoverRemoved, mend.copy));
  arrival = FromMend(mend, found.shown);
  arrival.notices = std::move(notices);
  return arrival;
}

Arrival MendMark(Arrivals* arrivals, const FoundFile& found, const PathString& mark) {
  Folder at;
  FileError error;
  if (ReachRoute(&arrivals->routes, found.route, &at, &error) != 0) {
    Arrival failed;
    failed.look = false;
    failed.told = true;
    failed.outcome = TroubleOutcome(FileTrouble{Refusal::kNone, error});
    return failed;
  }
  // The copy is found through mark, so the sweep's own list of copies is not consulted here.
  return FromMend(MendMarkedFile(at, found.name, mark, arrivals->change), found.shown);
}
