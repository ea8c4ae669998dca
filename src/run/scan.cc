#include "run/scan.h"

#include <cstring>

#include "palette/palette_order.h"

FileTrouble ScanFile(const Folder& folder, const PathString& name, bool keep_loaded, BitmapFile* buffer,
                     ScannedFile* scanned) {
  FileTrouble trouble = LoadBitmapFile(folder, name, buffer);
  scanned->mark = buffer->mark;
  if (Troubled(trouble)) return trouble;
  const BitmapLayout& layout = buffer->layout;
  scanned->stamp = buffer->stamp;
  scanned->layout = layout;
  scanned->counts = buffer->counts;
  scanned->palette.fill(0);
  std::memcpy(scanned->palette.data(), buffer->data.data() + layout.palette_offset,
              layout.entry_count * layout.entry_size);
  if (!keep_loaded) ReleaseBitmapFile(buffer);
  return trouble;
}

FileTrouble ScanAgain(const Folder& folder, const PathString& name, const FileStamp& stamp, bool count_pixels,
                      BitmapFile* buffer, FileBytes* known) {
  if (known != nullptr && !known->empty()) {
    return LoadKnownBitmapFile(folder, name, stamp, known, buffer, count_pixels);
  }
  FileTrouble trouble = LoadBitmapFile(folder, name, buffer, count_pixels);
  // Another version of the file than the one scanned, whatever it holds now.
  if (trouble.error.problem == FileProblem::kNone && !(buffer->stamp == stamp)) {
    ReleaseBitmapFile(buffer);
    return FileTrouble{Refusal::kNone, FileError{FileProblem::kChanged}};
  }
  return trouble;
}
