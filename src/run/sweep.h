// The first stage of a run: the paths it was given turned into the files to
// look at. A folder is swept for its "*.bmp" files, on Linux its "*.png"
// files too (and, when asked, its subfolders); every folder found is
// remembered as a route, so that it can be reached again later without
// being held open meanwhile.
#ifndef PALSORT_RUN_SWEEP_H_
#define PALSORT_RUN_SWEEP_H_

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/own_files.h"
#include "platform/platform.h"
#include "run/folder_routes.h"
#include "run/report_sink.h"

// How the sweep takes folders.
struct SweepOptions {
  // A folder becomes the current folder before it is swept, and a relative
  // path after it is taken inside it (the Windows program, where this is
  // how a drop works); otherwise the current folder never changes.
  bool enter_folders = false;
  // Subfolders of a swept folder are swept too. A sweep follows no link,
  // to a folder or a file, so it never leaves the tree it was given.
  bool recursive = false;
  // Each folder's entries are taken in name order rather than the system's.
  bool sorted = false;
};

// An undo copy of palsort's (own_files.h) that a sweep found, which a run
// stopped short left in its file's folder or in the user's temporary folder
// and which is not yet mended (mend.h).
struct FoundCopy {
  PathString name;  // in its folder
  EntryKind kind = EntryKind::kFile;
  OwnFileName own;  // what its name says
  bool done = false;  // mended, or found to be another run's, in use
};

// One file a sweep found, or one outcome it knows already.
struct FoundFile {
  PathString shown;               // how the user knows it
  std::size_t route = kNoRoute;   // the folder that holds it
  PathString name;                // its name there
  bool known = false;             // the sweep knows its outcome: a link it
                                  // does not follow (kLeftAlone), a folder it
                                  // could not list or path it could not find
                                  // (kFailed), with error saying why
  Outcome outcome = Outcome::kFailed;
  FileError error;
  bool temporary = false;         // not a file to look at: a temporary file
                                  // of palsort's, called name in route's
                                  // folder, to be removed if its maker is
                                  // gone (mend.h)
};

// A sweep under way over the paths of a run.
struct Sweep {
  std::vector<const PathChar*> paths;
  std::size_t next_path = 0;
  SweepOptions options;
  std::deque<FoundFile> ready;  // found, not yet handed out
  // Subfolders still to be swept, the next last: (parent route, name).
  std::vector<std::pair<std::size_t, PathString>> pending;
  std::size_t root = kNoRoute;  // the root being swept
  std::size_t listed = 0;       // files found so far, for a progress line
  bool stopped = false;         // a path could not be found or its folder
                                // entered or listed: nothing after it is swept
  // The folders named that hold no BMP file of their own but subfolders,
  // which a sweep without recursive does not enter: as the user knows them.
  std::vector<PathString> only_subfolders;
  // What runs stopped short left: the undo copies found and not yet
  // mended, by the route of the folder that holds them (the user's
  // temporary folder among them, as temporary_route, once it was listed).
  std::map<std::size_t, std::vector<FoundCopy>> copies;
  bool temporary_listed = false;
  std::size_t temporary_route = kNoRoute;
};

// A sweep of paths, each handled in turn: a folder is swept, anything else
// is a file to look at, whatever its name.
Sweep StartSweep(std::vector<const PathChar*> paths, const SweepOptions& options);

// The next file the sweep finds, in order: the entries of a folder directly
// inside it whose names end in ".bmp", or ".png" (HasPictureExtension;
// palsort's own
// temporary files and undo copies excepted), the whole listing taken before
// any is handed out; then, with recursive, each subfolder's, depth first,
// each opened through its parent. Every folder swept, and the folder of
// each file named, is looked through once for what a run stopped short
// left there: its undo copies are kept in sweep->copies, and palsort's
// temporary files in it are handed out as found (temporary), before any of
// its files; so are those of the user's temporary folder, before anything
// else. A symbolic link named like a bitmap is
// known as left alone (kLink); a subfolder that cannot be entered or listed
// is known as failed, and the sweep goes on. A path that cannot be found,
// or a folder named by one that cannot be entered or listed (but with
// enter_folders, one that can be entered), is known as failed and stops the
// sweep (sweep->stopped); a path refused for a symbolic link of another
// user's in it (kForeignLink) is known as failed under the link's own path,
// and the sweep goes on. false once there is nothing more.
bool SweepNext(Sweep* sweep, FolderRoutes* routes, FoundFile* found);

// Whether name ends in ".bmp", ASCII case ignored.
bool HasBmpExtension(const PathString& name);

// Whether a sweep takes a file called name: ".bmp", and where the program
// reads PNG files (kReadsPng) ".png", ASCII case ignored.
bool HasPictureExtension(const PathString& name);

#endif  // PALSORT_RUN_SWEEP_H_
