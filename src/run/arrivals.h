// The first stage of a run as the driver meets it: the files the sweep
// finds (sweep.h), each mended as it comes (mend.h), handed on as values.
// An arrival is a file to scan, or an outcome that the sweep knew or
// mending settled; with either come the notices of what mending did.
#ifndef PALSORT_RUN_ARRIVALS_H_
#define PALSORT_RUN_ARRIVALS_H_

#include <vector>

#include "platform/platform.h"
#include "run/folder_routes.h"
#include "run/report_sink.h"
#include "run/sweep.h"

// The sweep of a run, the routes of the folders it found and how it mends.
struct Arrivals {
  FolderRoutes routes;
  Sweep sweep;
  bool change = true;  // mending changes files: not a run that only checks
};

// The arrivals of a sweep of paths (StartSweep) on routes for a run that
// keeps its roots or not (MakeFolderRoutes), mending with change.
Arrivals StartArrivals(std::vector<const PathChar*> paths, const SweepOptions& options, bool keep_roots,
                       bool change);

// What the run is to do with a file the sweep or a mark came to.
struct Arrival {
  std::vector<RunNotice> notices;  // what mending did besides, to be told first
  bool look = true;     // the file is to be scanned (again)
  bool told = false;    // outcome holds an outcome of it, settled: kRestored
                        // (it was put back and is scanned as usual, this its
                        // own entry), or, when not look, its only outcome
  FileOutcome outcome;  // its path the file's as shown
};

// The sweep's next file, into *found (SweepNext); false at its end.
bool NextFound(Arrivals* arrivals, FoundFile* found);

// Meets found: an outcome the sweep knew is told; a temporary file of
// palsort's is removed when its maker is gone (told), and not looked at; a
// file half written in place is put back from its undo copy (kRestored),
// or left with it named (kWouldRestore, or kFailed with Landing::kKept),
// by MendFile.
Arrival MeetFound(Arrivals* arrivals, const FoundFile& found);

// Mends found, met by another of its names than the one its undo copy
// records, from the copy that mark, the mark of its write in place, names
// (MendMarkedFile), as MeetFound does; no notices. A folder that cannot be
// reached now fails the file (its only outcome).
Arrival MendMark(Arrivals* arrivals, const FoundFile& found, const PathString& mark);

#endif  // PALSORT_RUN_ARRIVALS_H_
