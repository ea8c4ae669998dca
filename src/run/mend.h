// What a run finds, it mends: before it meets the files of a folder, it
// looks there for what a run of palsort that was stopped short (killed, or
// a power loss) left behind. A file caught half written in place gets its
// old bytes back from its undo copy, beside it or in the user's temporary
// folder, and is then met as usual; palsort's temporary files whose maker
// is gone are removed. What a run still under way writes, and any file that
// is not palsort's, is left alone (own_files.h tells them apart).
#ifndef PALSORT_RUN_MEND_H_
#define PALSORT_RUN_MEND_H_

#include <map>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/own_files.h"
#include "platform/platform.h"

enum class MendKind {
  kRemoved,       // path: a temporary file of palsort's whose maker is gone
                  // (or an undo copy that its file matches), removed
  kRestored,      // path: a file whose write in place was stopped, its old
                  // bytes put back from copy, which is removed
  kWouldRestore,  // path: such a file, met by a run that changes nothing;
                  // both are left as they are
  kNotRestored,   // path: such a file whose copy could not be put back
                  // (error says why); both are left as they are
};

// One thing mending did, or would have done.
struct Mend {
  MendKind kind = MendKind::kRemoved;
  PathString path;  // the file, or the temporary file, as shown
  PathString copy;  // the undo copy's whole path (not for kRemoved)
  FileError error;  // for kNotRestored
};

// An undo copy found, not yet mended.
struct FoundCopy {
  PathString name;   // in the folder it was found in
  EntryKind kind = EntryKind::kFile;
  OwnFileName own;   // what its name says
  bool done = false;  // mended, or found to be another file's in use
};

// What a run keeps from folder to folder while it mends.
struct MendState {
  bool temporary_listed = false;  // the user's temporary folder, listed once
  Folder temporary;               // held while undo copies wait there
  std::vector<FoundCopy> elsewhere;  // the undo copies in it
  // The folders of files named one by one, listed already (by the path
  // they are known by), with the undo copies found in each that wait.
  std::set<PathString> listed;
  std::map<PathString, std::vector<FoundCopy>> beside;
};

// Mends folder, whose whole listing is *entries, before the files of it
// that met(name) selects are met: removes palsort's temporary files whose
// maker is gone (and, the first time in a run, those in the user's
// temporary folder, where undo copies are made of files in folders that
// may not be written), and puts back the old bytes of a selected file from an
// undo copy of it whose maker is gone. With change false (a run that only
// checks), nothing is changed: a file that would be restored is named
// (kWouldRestore). A selected file that must be left as it is (kWouldRestore,
// kNotRestored) is taken out of *entries. Returns what was done, in order.
std::vector<Mend> MendFolder(MendState* state, const Folder& folder, std::vector<FolderEntry>* entries,
                             bool (*met)(const PathString& name), bool change);

// The same for one file named by the user (shown as shown), called name in
// folder: the folder is listed once in a run, for palsort's temporary files
// and undo copies, and the file's own undo copy is mended. *leave tells
// whether the file must be left as it is.
std::vector<Mend> MendNamedFile(MendState* state, const Folder& folder, const PathString& name,
                                const PathString& shown, bool change, bool* leave);

#endif  // PALSORT_RUN_MEND_H_
