#include "run/bitmap_io.h"

int LoadBitmapFile(const PathChar* path, BitmapFile* file, FileError* error, Refusal* why) {
  *error = FileError{};
  *why = Refusal::kNone;
  if (ReadWholeFile(path, &file->data, &file->stamp, error) != 0) return -1;
  return RecognizeBitmapLayout(file->data.data(), file->data.size(), &file->layout, why);
}

void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const PathChar* path, const BitmapFile& file) {
  AddRewrite(batch, id, path, file.stamp, file.data.data(), file.data.size());
}
