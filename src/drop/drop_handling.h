// What the program does with the paths it is given: files go to
// ReorderPaletteByUse, folders are swept for their "*.bmp" files.
#ifndef PALSORT_DROP_DROP_HANDLING_H_
#define PALSORT_DROP_DROP_HANDLING_H_

#include <vector>

#include "drop/report.h"
#include "run/sort_run.h"
#include "platform/platform.h"

struct DropOptions {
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

// Handles each path in order: a folder is swept (ProcessBmpFolder), anything
// else goes to ReorderPaletteByUse whatever its name. Reports are handed to
// reporter as they become known. Returns 0 after the whole list, or -1 at
// the first path that cannot be queried, or folder that cannot be entered
// or listed: its report (kFailed) comes last, after those of every earlier
// file, whose rewrites are finished; the paths after it are not visited. A
// path refused for a symbolic link of another user's in it (kForeignLink)
// gets a kFailed report that names the link, and the list goes on.
int ProcessDropList(SortRun* run, const std::vector<const PathChar*>& paths, const DropOptions& options,
                    Reporter* reporter);

// Reorders every file directly inside folder whose name ends in ".bmp",
// ASCII case ignored, each once (palsort's own temporary files and undo
// copies excepted); with options.recursive, the same in every subfolder,
// depth first, each opened through its parent. Symbolic links are left
// alone (a kLeftAlone report for those named like bitmaps). The whole
// listing of a folder is taken before any of its files is touched. A
// subfolder that cannot be listed gets a kFailed report and the sweep goes
// on. Returns 0, or -1 with nothing done when folder itself cannot be
// listed (its report is then added).
int ProcessBmpFolder(SortRun* run, const Folder& folder, const DropOptions& options, Reporter* reporter);

// Whether name ends in ".bmp", ASCII case ignored.
bool HasBmpExtension(const PathString& name);

#endif  // PALSORT_DROP_DROP_HANDLING_H_
