#include "drop/drop_handling.h"

#include "palette/palette_order.h"

const char kDropRequestMessage[] = "ファイルやフォルダをＤ＆Ｄしてください";
const char kFailureMessage[] = "失敗";

namespace {

PathChar AsciiLower(PathChar c) {
  return (c >= PathChar('A') && c <= PathChar('Z')) ? PathChar(c - 'A' + 'a') : c;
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

void ProcessBmpFolder() {
  // The whole listing is taken before any file is touched, so that the
  // temporary files and renames of the rewrite cannot show up in it. A
  // listing that fails midway ends the sweep after what it delivered.
  std::vector<FolderEntry> entries;
  ListCurrentFolder(PALSORT_PATH("*.bmp"), &entries);
  for (const FolderEntry& entry : entries) {
    if (entry.is_directory || !HasBmpExtension(entry.name)) continue;
    ReorderPaletteByUse(entry.name.c_str());
  }
}

int ProcessDropList(const std::vector<const PathChar*>& paths) {
  for (const PathChar* path : paths) {
    const std::int64_t attributes = GetPathAttributes(path);
    if (attributes == kInvalidAttributes) {
      ShowMessage(kFailureMessage);
      return -1;
    }
    if (attributes & kAttributeDirectory) {
      // Sweeping whatever folder happens to be current instead would touch
      // files the user never dropped.
      if (SetCurrentFolder(path) != 0) {
        ShowMessage(kFailureMessage);
        return -1;
      }
      ProcessBmpFolder();
    } else {
      ReorderPaletteByUse(path);
    }
  }
  return 0;
}
