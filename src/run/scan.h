// The second stage of a run: a file found turned into what the rest of the
// run needs of it, its layout, its palette and the use of each index.
#ifndef PALSORT_RUN_SCAN_H_
#define PALSORT_RUN_SCAN_H_

#include <array>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"
#include "platform/platform.h"
#include "run/bitmap_io.h"

// What a scan keeps of one file: enough to plan its order with others and
// to know it again, without holding its bytes or the file itself.
struct ScannedFile {
  FileStamp stamp;                              // the file as it was read
  BitmapLayout layout;
  ColorUseCount counts{};                       // pixels of each index
  std::array<std::uint8_t, 256 * 4> palette{};  // the first entry_count entries; zeros after
  PathString mark;  // the undo copy named by the mark of a write in place
                    // stopped short, on a file with other names (OpenForReading),
                    // whether or not the file could be read; else empty
};

// Reads the file called name in folder through buffer (whose storage is
// reused), recognises it and counts the pixels of each index into scanned.
// Troubled when it cannot be read or is refused, kIndexPastPalette too
// when a pixel names an entry its palette does not have. With keep_loaded
// the file stays loaded in buffer, open, for its rewrite to follow at once
// (WriteOrdered); otherwise nothing of it stays open.
FileTrouble ScanFile(const Folder& folder, const PathString& name, bool keep_loaded, BitmapFile* buffer,
                     ScannedFile* scanned);

// Reads a file scanned earlier again, into buffer, for its rewrite: refused
// (kChanged) when it is no longer the file of stamp, whatever it holds now.
// With count_pixels its pixels are counted again (buffer->counts), as a
// file sorted by its own use needs; otherwise a large file's pixels are not
// read until it is written.
// known, when given and not empty, holds the file's bytes as its scan read
// them (taken over): the file is then opened and checked, not read again.
FileTrouble ScanAgain(const Folder& folder, const PathString& name, const FileStamp& stamp, bool count_pixels,
                      BitmapFile* buffer, FileBytes* known = nullptr);

#endif  // PALSORT_RUN_SCAN_H_
