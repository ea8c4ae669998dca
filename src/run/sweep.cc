#include "run/sweep.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/in_place.h"
#include "platform/process.h"
#include "run/png_io.h"

namespace {

PathChar AsciiLower(PathChar c) {
  return (c >= PathChar('A') && c <= PathChar('Z')) ? PathChar(c - 'A' + 'a') : c;
}

FoundFile Known(PathString shown, Outcome outcome, const FileError& error) {
  FoundFile found;
  found.shown = std::move(shown);
  found.known = true;
  found.outcome = outcome;
  found.error = error;
  return found;
}

// Takes what runs stopped short left among entries, the listing of the
// folder of route (open as folder), once for each route: its undo copies
// kept for the files they may be of, its temporary files handed out.
void LookThrough(Sweep* sweep, FolderRoutes* routes, std::size_t route, const Folder& folder,
                 const std::vector<FolderEntry>& entries) {
  if (routes->routes[route].looked_through) return;
  routes->routes[route].looked_through = true;
  for (const FolderEntry& entry : entries) {
    OwnFileName own = ParseOwnFileName(entry.name);
    if (own.kind == OwnFileKind::kUndoCopy) {
      sweep->copies[route].push_back(FoundCopy{entry.name, entry.kind, std::move(own)});
    } else if (own.kind == OwnFileKind::kTemporary && entry.kind == EntryKind::kFile) {
      FoundFile found;
      found.shown = JoinPath(FolderPath(folder), entry.name);
      found.route = route;
      found.name = entry.name;
      found.temporary = true;
      sweep->ready.push_back(std::move(found));
    }
  }
}

// Looks through the folder of route (open as folder) once, when it was not
// listed for the sweep itself: the folder of a file named, or the user's
// temporary folder.
void LookThroughOnce(Sweep* sweep, FolderRoutes* routes, std::size_t route, const Folder& folder) {
  if (routes->routes[route].looked_through) return;
  std::vector<FolderEntry> entries;
  FileError ignored;
  ListFolder(folder, &entries, &ignored);
  LookThrough(sweep, routes, route, folder, entries);
}

// Looks through the user's temporary folder, where undo copies of files in
// folders that may not be written go, once in a run, before anything else.
// It becomes a route (held open) only when something of palsort's is there.
void LookThroughTemporary(Sweep* sweep, FolderRoutes* routes) {
  if (sweep->temporary_listed) return;
  sweep->temporary_listed = true;
  Folder folder;
  std::vector<FolderEntry> entries;
  FileError ignored;
  if (OpenTemporaryFolder(&folder, &ignored) != 0) return;
  ListFolder(folder, &entries, &ignored);
  const bool any = std::any_of(entries.begin(), entries.end(), [](const FolderEntry& entry) {
    return ParseOwnFileName(entry.name).kind != OwnFileKind::kNone;
  });
  if (!any) return;
  sweep->temporary_route = AddRoot(routes, folder, false);
  LookThrough(sweep, routes, sweep->temporary_route, folder, entries);
}

// Lists the folder of route (open as folder) into the sweep: its files
// become ready, its subfolders pending. -1 when nothing of it could be
// listed (the failure is ready then).
int ListInto(Sweep* sweep, FolderRoutes* routes, std::size_t route, const Folder& folder) {
  std::vector<FolderEntry> entries;
  FileError error;
  const int listed = ListFolder(folder, &entries, &error);
  if (listed != 0 && entries.empty()) {
    sweep->ready.push_back(Known(FolderPath(folder), Outcome::kFailed, error));
    return -1;
  }
  if (sweep->options.sorted) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  }
  LookThrough(sweep, routes, route, folder, entries);
  std::vector<PathString> subfolders;
  bool passed_by = false;  // a subfolder left out, without recursive
  const std::size_t listed_before = sweep->listed;
  for (FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFolder) {
      if (sweep->options.recursive) subfolders.push_back(std::move(entry.name));
      passed_by = passed_by || !sweep->options.recursive;
      continue;
    }
    if (!HasPictureExtension(entry.name) || IsOwnTemporaryName(entry.name)) continue;
    PathString shown = JoinPath(FolderPath(folder), entry.name);
    if (entry.kind == EntryKind::kLink) {
      sweep->ready.push_back(Known(std::move(shown), Outcome::kLeftAlone, FileError{FileProblem::kLink}));
    } else {
      FoundFile found;
      found.shown = std::move(shown);
      found.route = route;
      found.name = std::move(entry.name);
      sweep->ready.push_back(std::move(found));
    }
    ++sweep->listed;
  }
  // A listing that failed midway: what it delivered is handed out, and the
  // failure after it.
  if (listed != 0) sweep->ready.push_back(Known(FolderPath(folder), Outcome::kFailed, error));
  if (route == sweep->root && passed_by && sweep->listed == listed_before) {
    sweep->only_subfolders.push_back(FolderPath(folder));
  }
  // Depth first, in the order the subfolders were listed.
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) sweep->pending.push_back({route, std::move(*it)});
  return 0;
}

// Sweeps the next pending subfolder: opened through its parent, following
// no link, and remembered as a route.
void SweepSubfolder(Sweep* sweep, FolderRoutes* routes) {
  auto [parent_route, name] = std::move(sweep->pending.back());
  sweep->pending.pop_back();
  Folder parent, folder;
  FileError error;
  if (ReachRoute(routes, parent_route, &parent, &error) != 0) {
    // The folder that listed it is gone meanwhile.
    sweep->ready.push_back(Known(name, Outcome::kFailed, error));
    return;
  }
  const PathString shown = JoinPath(FolderPath(parent), name);
  if (OpenSubfolder(parent, name, &folder, &error) != 0) {
    // A link put in its place since it was listed is left alone like any
    // other.
    const bool link = error.problem == FileProblem::kNotRegular;
    sweep->ready.push_back(Known(shown, link ? Outcome::kLeftAlone : Outcome::kFailed,
                                 link ? FileError{FileProblem::kLink} : error));
    return;
  }
  parent.reset();
  const std::size_t index = AddSubfolder(routes, parent_route, std::move(name), folder);
  ListInto(sweep, routes, index, folder);
}

// Takes up the next path of the sweep.
void SweepPath(Sweep* sweep, FolderRoutes* routes) {
  const PathChar* path = sweep->paths[sweep->next_path++];
  if (!routes->keep_roots && sweep->root != kNoRoute) LoseRoot(routes, sweep->root);
  sweep->root = kNoRoute;
  PathKind kind;
  Folder folder;
  PathString name;
  FileError error;
  auto stop = [&] {
    sweep->ready.push_back(Known(path, Outcome::kFailed, NotFoundAsSuch(error)));
    sweep->stopped = true;
  };
  if (OpenPath(path, &kind, &folder, &name, &error) != 0) {
    if (error.problem != FileProblem::kForeignLink) return stop();
    // Refused for a link that another user could have put there: the link
    // is named, and the paths after it are handled as ever.
    sweep->ready.push_back(Known(name, Outcome::kFailed, error));
    return;
  }
  if (kind != PathKind::kFolder) {
    sweep->root = AddRoot(routes, folder, false);
    LookThroughOnce(sweep, routes, sweep->root, folder);
    folder.reset();
    FoundFile found;
    found.shown = path;
    found.route = sweep->root;
    found.name = std::move(name);
    sweep->ready.push_back(std::move(found));
    ++sweep->listed;
    return;
  }
  if (sweep->options.enter_folders) {
    // Sweeping whatever folder happens to be current instead would touch
    // files the user never dropped.
    folder.reset();
    if (SetCurrentFolder(path, &error) != 0 || OpenPath(PALSORT_PATH("."), &kind, &folder, &name, &error) != 0) {
      return stop();
    }
  }
  sweep->root = AddRoot(routes, folder, true);
  // A drop onto the Windows program has always passed over a folder it
  // could enter but not list.
  if (ListInto(sweep, routes, sweep->root, folder) != 0 && !sweep->options.enter_folders) sweep->stopped = true;
}

}  // namespace

Sweep StartSweep(std::vector<const PathChar*> paths, const SweepOptions& options) {
  Sweep sweep;
  sweep.paths = std::move(paths);
  sweep.options = options;
  return sweep;
}

bool SweepNext(Sweep* sweep, FolderRoutes* routes, FoundFile* found) {
  LookThroughTemporary(sweep, routes);
  while (sweep->ready.empty()) {
    if (sweep->stopped) return false;
    if (!sweep->pending.empty()) {
      SweepSubfolder(sweep, routes);
    } else if (sweep->next_path < sweep->paths.size()) {
      SweepPath(sweep, routes);
    } else {
      if (!routes->keep_roots && sweep->root != kNoRoute) LoseRoot(routes, sweep->root);
      sweep->root = kNoRoute;
      return false;
    }
  }
  *found = std::move(sweep->ready.front());
  sweep->ready.pop_front();
  return true;
}

namespace {

// Whether name ends in extension (lower case), ASCII case ignored.
bool EndsInExtension(const PathString& name, const char* extension) {
  const std::size_t n = std::char_traits<char>::length(extension);
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiLower(name[name.size() - n + i]) != PathChar(extension[i])) return false;
  }
  return true;
}

}  // namespace

bool HasBmpExtension(const PathString& name) { return EndsInExtension(name, ".bmp"); }

bool HasPictureExtension(const PathString& name) {
  return HasBmpExtension(name) || (kReadsPng && EndsInExtension(name, ".png"));
}
