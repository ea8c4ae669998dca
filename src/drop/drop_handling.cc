#include "drop/drop_handling.h"

#include <algorithm>
#include <utility>

#include "platform/file_io.h"
#include "platform/folders.h"

namespace {

PathChar AsciiLower(PathChar c) {
  return (c >= PathChar('A') && c <= PathChar('Z')) ? PathChar(c - 'A' + 'a') : c;
}

void AddFailure(SortRun* run, const PathString& path, const FileError& error) {
  FileReport report;
  report.path = path;
  report.outcome = Outcome::kFailed;
  report.error = error;
  AddReport(run, std::move(report));
}

// A symbolic link met in a sweep, which it does not follow.
void AddLinkLeftAlone(SortRun* run, const PathString& path) {
  FileReport report;
  report.path = path;
  report.outcome = Outcome::kLeftAlone;
  report.error = FileError{FileProblem::kLink};
  AddReport(run, std::move(report));
}

// A subfolder waiting to be swept: its name in the folder that listed it.
struct PendingFolder {
  Folder parent;
  PathString name;
};

// Sweeps one folder; its subfolders go onto pending, to be swept after it.
int SweepOne(SortRun* run, const Folder& folder, const DropOptions& options, Reporter* reporter,
             std::vector<PendingFolder>* pending) {
  std::vector<FolderEntry> entries;
  FileError error;
  const int listed = ListFolder(folder, &entries, &error);
  if (listed != 0 && entries.empty()) {
    AddFailure(run, FolderPath(folder), error);
    return -1;
  }
  if (options.sorted) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  }
  std::vector<PathString> subfolders;
  std::size_t files = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFolder && options.recursive) subfolders.push_back(entry.name);
    if (entry.kind != EntryKind::kFolder && HasBmpExtension(entry.name) && !IsOwnTemporaryName(entry.name)) ++files;
  }
  NoteFilesFound(reporter, files);
  for (const FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFolder || !HasBmpExtension(entry.name) || IsOwnTemporaryName(entry.name)) continue;
    const PathString shown = JoinPath(FolderPath(folder), entry.name);
    if (entry.kind == EntryKind::kLink) {
      AddLinkLeftAlone(run, shown);
    } else {
      ReorderPaletteByUse(run, folder, entry.name, shown);
    }
    ReportFinished(reporter, run);
  }
  // A listing that failed midway: what it delivered was handled, and the
  // failure is reported.
  if (listed != 0) AddFailure(run, FolderPath(folder), error);
  // Depth first, in the order the subfolders were listed.
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending->push_back({folder, std::move(*it)});
  return 0;
}

}  // namespace

bool HasBmpExtension(const PathString& name) {
  static const char kExtension[] = ".bmp";
  const std::size_t n = sizeof kExtension - 1;
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiLower(name[name.size() - n + i]) != PathChar(kExtension[i])) return false;
  }
  return true;
}

int ProcessBmpFolder(SortRun* run, const Folder& folder, const DropOptions& options, Reporter* reporter) {
  std::vector<PendingFolder> pending;
  if (SweepOne(run, folder, options, reporter, &pending) != 0) return -1;
  while (!pending.empty()) {
    PendingFolder next = std::move(pending.back());
    pending.pop_back();
    StopIfInterrupted(run);
    // Opened through the folder that listed it, following no link: one put
    // in its place since is left alone like any other.
    Folder subfolder;
    FileError error;
    const PathString shown = JoinPath(FolderPath(next.parent), next.name);
    if (OpenSubfolder(next.parent, next.name, &subfolder, &error) != 0) {
      if (error.problem == FileProblem::kNotRegular) {
        AddLinkLeftAlone(run, shown);
      } else {
        AddFailure(run, shown, error);
      }
    } else {
      // Only the folders still to be swept are held open.
      next.parent.reset();
      SweepOne(run, subfolder, options, reporter, &pending);
    }
    ReportFinished(reporter, run);
  }
  return 0;
}

int ProcessDropList(SortRun* run, const std::vector<const PathChar*>& paths, const DropOptions& options,
                    Reporter* reporter) {
  int result = 0;
  for (const PathChar* path : paths) {
    PathKind kind;
    Folder folder;
    PathString name;
    FileError error;
    StopIfInterrupted(run);
    if (OpenPath(path, &kind, &folder, &name, &error) != 0) {
      if (error.problem == FileProblem::kForeignLink) {
        // Refused for a link that another user could have put there: the
        // link is named, and the paths after it are handled as ever.
        AddFailure(run, name, error);
        ReportFinished(reporter, run);
        continue;
      }
      AddFailure(run, path, error);
      result = -1;
      break;
    }
    if (kind == PathKind::kFolder) {
      if (options.enter_folders) {
        // Sweeping whatever folder happens to be current instead would
        // touch files the user never dropped.
        if (SetCurrentFolder(path, &error) != 0 || OpenPath(PALSORT_PATH("."), &kind, &folder, &name, &error) != 0) {
          AddFailure(run, path, error);
          result = -1;
          break;
        }
        // A drop onto the Windows program has always passed over a folder
        // it could enter but not list.
        ProcessBmpFolder(run, folder, options, reporter);
      } else if (ProcessBmpFolder(run, folder, options, reporter) != 0) {
        result = -1;
        break;
      }
    } else {
      NoteFilesFound(reporter, 1);
      ReorderPaletteByUse(run, folder, name, path);
    }
    ReportFinished(reporter, run);
  }
  FinishPendingRewrites(run);
  ReportFinished(reporter, run);
  return result;
}
