// One bitmap file being worked on: read from disk, and written back through a
// batch of durable rewrites.
#ifndef PALSORT_RUN_BITMAP_IO_H_
#define PALSORT_RUN_BITMAP_IO_H_

#include <cstddef>

#include "palette/bitmap_file.h"
#include "platform/platform.h"
#include "platform/rewrite_batch.h"

// One file being worked on: its bytes, their layout, and which file and
// version of it they came from.
struct BitmapFile {
  FileBytes data;                  // the whole file
  BitmapLayout layout;             // valid after a successful load
  FileStamp stamp;                 // the file as it was read
};

// Reads the file called name in folder (no link followed) into file. 0 when it is an 8-bit bitmap that
// RecognizeBitmapLayout accepts; -1 when it cannot be read (error says why)
// or is refused (why says why, error stays kNone).
int LoadBitmapFile(const Folder& folder, const PathString& name, BitmapFile* file, FileError* error, Refusal* why);

// Writes file's bytes back over the file called name in folder through batch (see
// AddRewrite), all or nothing; the result comes back under id.
void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    const BitmapFile& file);

#endif  // PALSORT_RUN_BITMAP_IO_H_
