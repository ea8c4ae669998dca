#include "drop/drop_handling.h"

#include <algorithm>
#include <utility>

namespace {

PathChar AsciiLower(PathChar c) {
  return (c >= PathChar('A') && c <= PathChar('Z')) ? PathChar(c - 'A' + 'a') : c;
}

bool StartsWith(const PathString& name, const PathChar* prefix) {
  return name.compare(0, std::char_traits<PathChar>::length(prefix), prefix) == 0;
}

// Temporary files and undo copies that palsort itself makes. An undo copy
// keeps its file's name, ".bmp" and all, and must stay as it is.
bool IsOwnFile(const PathString& name) {
  return StartsWith(name, PALSORT_PATH(".palsort-")) || StartsWith(name, PALSORT_PATH("palsort-undo-"));
}

void AddFailure(SortRun* run, const PathString& path, const FileError& error) {
  FileReport report;
  report.path = path;
  report.outcome = Outcome::kFailed;
  report.error = error;
  AddReport(run, std::move(report));
}

// Sweeps one folder; its subfolders go onto pending, to be swept after it.
int SweepOne(SortRun* run, const PathString& folder, const DropOptions& options, Reporter* reporter,
             std::vector<PathString>* pending) {
  std::vector<FolderEntry> entries;
  FileError error;
  const int listed = ListFolder(folder, &entries, &error);
  if (listed != 0 && entries.empty()) {
    AddFailure(run, folder, error);
    return -1;
  }
  if (options.sorted) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  }
  std::vector<PathString> files, subfolders;
  for (const FolderEntry& entry : entries) {
    // A link leads anywhere, even back up the tree: it is left alone.
    if (entry.kind == EntryKind::kLink) continue;
    if (entry.kind == EntryKind::kFolder) {
      if (options.recursive) subfolders.push_back(JoinPath(folder, entry.name));
    } else if (entry.kind == EntryKind::kFile && HasBmpExtension(entry.name) && !IsOwnFile(entry.name)) {
      files.push_back(JoinPath(folder, entry.name));
    }
  }
  NoteFilesFound(reporter, files.size());
  for (const PathString& file : files) {
    ReorderPaletteByUse(run, file.c_str());
    ReportFinished(reporter, run);
  }
  // A listing that failed midway: what it delivered was handled, and the
  // failure is reported.
  if (listed != 0) AddFailure(run, folder, error);
  // Depth first, in the order the subfolders were listed.
  pending->insert(pending->end(), subfolders.rbegin(), subfolders.rend());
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

int ProcessBmpFolder(SortRun* run, const PathString& folder, const DropOptions& options, Reporter* reporter) {
  std::vector<PathString> pending;
  if (SweepOne(run, folder, options, reporter, &pending) != 0) return -1;
  while (!pending.empty()) {
    const PathString next = std::move(pending.back());
    pending.pop_back();
    SweepOne(run, next, options, reporter, &pending);
    ReportFinished(reporter, run);
  }
  return 0;
}

int ProcessDropList(SortRun* run, const std::vector<const PathChar*>& paths, const DropOptions& options,
                    Reporter* reporter) {
  int result = 0;
  for (const PathChar* path : paths) {
    PathKind kind;
    FileError error;
    if (QueryPath(path, &kind, &error) != 0) {
      AddFailure(run, path, error);
      result = -1;
      break;
    }
    if (kind == PathKind::kFolder) {
      if (options.enter_folders) {
        // Sweeping whatever folder happens to be current instead would
        // touch files the user never dropped.
        if (SetCurrentFolder(path, &error) != 0) {
          AddFailure(run, path, error);
          result = -1;
          break;
        }
        // A drop onto the Windows program has always passed over a folder
        // it could enter but not list.
        ProcessBmpFolder(run, PALSORT_PATH("."), options, reporter);
      } else if (ProcessBmpFolder(run, path, options, reporter) != 0) {
        result = -1;
        break;
      }
    } else {
      NoteFilesFound(reporter, 1);
      ReorderPaletteByUse(run, path);
    }
    ReportFinished(reporter, run);
  }
  FinishPendingRewrites(run);
  ReportFinished(reporter, run);
  return result;
}
