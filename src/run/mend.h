// What a run finds, it mends: what a run of palsort that was stopped short
// (killed, or a power loss) left behind, as the sweep found it (sweep.h). A
// file caught half written in place gets its old bytes back from its undo
// copy, beside it or in the user's temporary folder, and is then met as
// usual; palsort's temporary files whose maker is gone are removed. What a
// run still under way writes, and any file that is not palsort's, is left
// alone (own_files.h tells them apart).
#ifndef PALSORT_RUN_MEND_H_
#define PALSORT_RUN_MEND_H_

#include <vector>

#include "platform/folders.h"
#include "platform/platform.h"
#include "run/folder_routes.h"
#include "run/sweep.h"

// Removes the temporary file found (found.temporary), called found.name in
// folder, when its maker is gone. Returns whether it was removed.
bool RemoveIfStale(const Folder& folder, const FoundFile& found);

enum class MendKind {
  kNone,          // no undo copy of the file was found: it is met as usual
  kRestored,      // its write in place was stopped: its old bytes are put
                  // back from copy, which is removed; then it is met as usual
  kWouldRestore,  // such a file, met by a run that changes nothing; both are
                  // left as they are
  kNotRestored,   // such a file whose copy could not be put back (error says
                  // why); both are left as they are
  kCopyRemoved,   // an undo copy of the file whose write had not begun: the
                  // copy is removed, and the file met as usual
};

// What mending one file did, or would have done.
struct Mend {
  MendKind kind = MendKind::kNone;
  PathString copy;  // the undo copy's whole path (not for kNone)
  FileError error;  // for kNotRestored: kUntrustedCopy; kOpenElsewhere, its
                    // maker still writing the file (or not ruled out);
                    // kChanged, the file changed since the stopped write;
                    // or what failed
  // Names of undo copies of the file, in folders others may write, that
  // palsort would not trust (another owner, size or kind, more than one
  // link): no sign of a torn file, and left as they are.
  std::vector<PathString> ignored;
};

// Mends the file found, called found.name in folder, from the first undo
// copy of it among those sweep found in its folder and in the user's
// temporary folder: a file beside an undo copy of palsort's is never met
// as it stands, but restored, or left with the copy named when the copy's
// maker may still write it, the copy cannot be trusted or the file changed
// since. With change false (a run that only checks) nothing is changed,
// by the same rules, and a file that would be restored is told of
// (kWouldRestore). A copy used is not looked at again; the copies of a
// folder are let go once none waits there.
Mend MendFile(Sweep* sweep, FolderRoutes* routes, const Folder& folder, const FoundFile& found, bool change);

// Mends the file called name in folder, met by another name than the one
// its undo copy records, from the copy whose whole path mark, the mark of
// its write in place, names (in_place.h), by the rules of MendFile. A mark
// that names no undo copy that is there is none (kNone); with change, it is
// taken off the file once nothing of the write it marked is left
// (UnmarkIfStale).
Mend MendMarkedFile(const Folder& folder, const PathString& name, const PathString& mark, bool change);

#endif  // PALSORT_RUN_MEND_H_
