#include "run/bitmap_io.h"

#include <cstring>

int LoadBitmapFile(const PathChar* path, BitmapFile* file, FileError* error, Refusal* why) {
  *error = FileError{};
  *why = Refusal::kNone;
  if (ReadWholeFile(path, &file->data, &file->stamp, error) != 0) return -1;
  return RecognizeBitmapLayout(file->data.data(), file->data.size(), &file->layout, why);
}

void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const PathChar* path, const BitmapFile& file) {
  AddRewrite(batch, id, path, file.stamp, file.data.data(), file.data.size());
}

int ScanBitmapFile(const PathChar* path, BitmapFile* buffer, BitmapScan* scan, FileError* error, Refusal* why,
                   const TaskRunner& runner) {
  if (LoadBitmapFile(path, buffer, error, why) != 0) return -1;
  const BitmapLayout& layout = buffer->layout;
  scan->stamp = buffer->stamp;
  scan->layout = layout;
  scan->counts = CountColorUse(buffer->data.data(), layout, runner);
  if (UsesIndexPastPalette(scan->counts, layout.entry_count)) {
    *why = Refusal::kIndexPastPalette;
    return -1;
  }
  scan->palette.fill(0);
  std::memcpy(scan->palette.data(), buffer->data.data() + layout.palette_offset,
              layout.entry_count * layout.entry_size);
  return 0;
}

int RewriteScannedBitmap(RewriteBatch* batch, std::size_t id, const PathChar* path, const FileStamp& stamp,
                         const PaletteOrder& order, const ColorUseCount& counts, const KeptSlots& kept,
                         BitmapFile* buffer, bool* changed, FileError* error, Refusal* why,
                         const TaskRunner& runner) {
  const int loaded = LoadBitmapFile(path, buffer, error, why);
  // Another version of the file than the one counted, whatever it holds now.
  if (error->problem == FileProblem::kNone && !(buffer->stamp == stamp)) {
    *why = Refusal::kNone;
    *error = FileError{FileProblem::kChanged};
    return -1;
  }
  if (loaded != 0) return -1;
  ApplyPaletteOrder(buffer->data.data(), buffer->layout, order, counts, kept, changed, runner);
  if (batch != nullptr) SaveBitmapFile(batch, id, path, *buffer);
  return 0;
}
