#include "run/bitmap_io.h"

int LoadBitmapFile(const Folder& folder, const PathString& name, BitmapFile* file, FileError* error, Refusal* why) {
  *error = FileError{};
  *why = Refusal::kNone;
  if (ReadWholeFile(folder, name, &file->data, &file->stamp, error) != 0) return -1;
  return RecognizeBitmapLayout(file->data.data(), file->data.size(), &file->layout, why);
}

void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    const BitmapFile& file) {
  AddRewrite(batch, id, folder, name, file.stamp, BytesInMemory(file.data.data(), file.data.size()));
}
