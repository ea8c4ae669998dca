// Every folder a run knows, as routes: a root (the folder of a path it was
// given, or the path itself) held open while the run needs it, or a
// subfolder found in a sweep, reached again through its parent by its
// name. The sweep adds them, and the sweep, the mend and the run reach
// them again; a few are held open at a time, within a share of the
// process's open files.
#ifndef PALSORT_RUN_FOLDER_ROUTES_H_
#define PALSORT_RUN_FOLDER_ROUTES_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <tuple>
#include <vector>

#include "platform/folders.h"
#include "platform/platform.h"

// A route that names no folder.
inline constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);

// One folder a run knows: a root (the folder of a path it was given, or the
// path itself), held open for the whole run, or a subfolder found in a
// sweep, reached through its parent's route by its name, following no
// link, and taken only when it is still the folder first found there.
struct FolderRoute {
  std::size_t parent = kNoRoute;  // kNoRoute for a root
  PathString name;                // its name in its parent
  FolderIdentity identity;        // as it was first opened
  Folder open;                    // null while not open
  bool lost = false;              // a root let go (see LoseRoot): the folders
                                  // at and below it cannot be reached again
  bool looked_through = false;    // looked through for what a run stopped
                                  // short left (see SweepNext)
  bool swept = false;             // listed by the sweep, not only the folder
                                  // of a file named: as root, a file found in
                                  // it with a second link and another owner
                                  // than the folder's is refused
                                  // (kForeignHardLink, see OpenForReading)
  std::list<std::size_t>::iterator recent;  // its place among recent, while open
};

// Every folder of a run, and those held open: the roots, and at most
// capacity others, the least recently used let go first.
struct FolderRoutes {
  std::vector<FolderRoute> routes;
  std::list<std::size_t> recent;  // open subfolders, the most recently used first
  std::size_t budget = 0;         // folders held open at most, roots included
  std::size_t roots_held = 0;
  bool keep_roots = true;         // roots stay reachable when the sweep moves on
  // Roots by identity and whether swept, so that a folder named again is
  // one route; the folder of a named file is another than the same folder
  // swept, whose files a sweep checks as it does not check a named one.
  std::map<std::tuple<std::uint64_t, std::uint64_t, bool>, std::size_t> root_of;
};

// Routes for a run: budget is a share of the open-file limit (at least 2).
// With keep_roots false (a run that handles each file as it is found), a
// root is let go as soon as the sweep moves on to the next path.
FolderRoutes MakeFolderRoutes(bool keep_roots);

// The folder of route, open: the one held, or opened again through its
// parent's (and so on up to a held one), each step checked to be the
// folder found there first. 0, or -1 with error set: kChanged when another
// folder (or a link) is in its place, or a folder on the way is lost.
int ReachRoute(FolderRoutes* routes, std::size_t route, Folder* folder, FileError* error);

// Whether route lies below a root that was let go.
bool RouteLost(const FolderRoutes& routes, std::size_t route);

// The route of the root folder (open), swept or the folder of a file named:
// one named before is the same route (an earlier root of the same folder
// found again, to the same end). Roots take at most all but one of the
// folders held: the oldest are let go (LoseRoot) to make room.
std::size_t AddRoot(FolderRoutes* routes, Folder folder, bool swept);

// The route of a subfolder called name of parent's folder, found by a sweep
// and open as folder, which it holds as the most recently used.
std::size_t AddSubfolder(FolderRoutes* routes, std::size_t parent, PathString name, const Folder& folder);

// Lets go of root: it and every folder below it cannot be reached again.
void LoseRoot(FolderRoutes* routes, std::size_t root);

#endif  // PALSORT_RUN_FOLDER_ROUTES_H_
