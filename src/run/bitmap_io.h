// One bitmap file being worked on: read from disk, and written back through a
// batch of durable rewrites.
#ifndef PALSORT_RUN_BITMAP_IO_H_
#define PALSORT_RUN_BITMAP_IO_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "platform/platform.h"
#include "platform/rewrite_batch.h"

// One file being worked on: its bytes, their layout, and which file and
// version of it they came from.
struct BitmapFile {
  FileBytes data;                  // the whole file
  BitmapLayout layout;             // valid after a successful load
  FileStamp stamp;                 // the file as it was read
};

// Reads the file at path into file. 0 when it is an 8-bit bitmap that
// RecognizeBitmapLayout accepts; -1 when it cannot be read (error says why)
// or is refused (why says why, error stays kNone).
int LoadBitmapFile(const PathChar* path, BitmapFile* file, FileError* error, Refusal* why);

// Writes file's bytes back over the file at path through batch (see
// AddRewrite), all or nothing; the result comes back under id.
void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const PathChar* path, const BitmapFile& file);

// What the counting pass of a run over a set of files keeps of one file:
// enough to group it with others and to rewrite it later, without holding
// its bytes meanwhile.
struct BitmapScan {
  FileStamp stamp;                        // the file as it was counted
  BitmapLayout layout;
  ColorUseCount counts{};                 // pixels of each index
  std::array<std::uint8_t, 256 * 4> palette{};  // the first entry_count entries; zeros after
};

// The scan step: reads the file at path (through buffer, whose storage is
// reused), recognises it and counts the pixels of each index. 0, or -1 as
// LoadBitmapFile, and with *why = kIndexPastPalette when a pixel names an
// entry the palette does not have. Holds no file open or in memory that a
// later call needs.
int ScanBitmapFile(const PathChar* path, BitmapFile* buffer, BitmapScan* scan, FileError* error, Refusal* why,
                   const TaskRunner& runner = {});

// The rewrite step: reads the file at path again, refuses it (kChanged) when
// it is no longer the file stamp names as it was counted, and orders its palette with
// ApplyPaletteOrder(order, counts, kept), counts being those of the whole
// set (past the file's palette they do not matter). With a batch, the
// result is handed to it under id (SaveBitmapFile); without, only *changed
// is told. *changed says whether any byte changes. 0, or -1 with error or
// *why set and the file untouched.
int RewriteScannedBitmap(RewriteBatch* batch, std::size_t id, const PathChar* path, const FileStamp& stamp,
                         const PaletteOrder& order, const ColorUseCount& counts, const KeptSlots& kept,
                         BitmapFile* buffer, bool* changed, FileError* error, Refusal* why,
                         const TaskRunner& runner = {});

#endif  // PALSORT_RUN_BITMAP_IO_H_
