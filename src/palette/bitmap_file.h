// An 8-bit (palette-indexed) bitmap file held whole in memory, with where its
// palette and pixel indices lie.
#ifndef PALSORT_PALETTE_BITMAP_FILE_H_
#define PALSORT_PALETTE_BITMAP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Where the parts that palsort changes lie in a file's bytes. Everything
// outside the palette entries and the pixel indices is carried through.
struct BitmapLayout {
  std::size_t palette_offset;  // first byte of palette entry 0
  std::size_t entry_size;      // bytes per entry, moved as one unit
  std::size_t entry_count;     // entries that pixel indices address (1 to 256)
  std::size_t pixel_offset;    // first byte of the first stored row
  std::size_t width;           // index bytes at the start of each row
  std::size_t row_stride;      // bytes from one stored row to the next
  std::size_t row_count;       // stored rows
};

// Filler bytes after each row of width index bytes, so that rows take a
// multiple of 4 bytes.
std::size_t RowPadding(std::size_t width);

// Fills layout and returns 0 when the size bytes at data hold an 8-bit
// bitmap in a layout palsort can rewrite exactly, with every row inside the
// data. Returns -1 for anything else: other bit depths, layouts, damaged or
// short files.
int RecognizeBitmapLayout(const std::uint8_t* data, std::size_t size, BitmapLayout* layout);

// One file being worked on: its bytes and their layout.
struct BitmapFile {
  std::vector<std::uint8_t> data;  // the whole file
  BitmapLayout layout;             // valid after a successful load
};

// Reads the file at path into file. 0 when it is an 8-bit bitmap that
// RecognizeBitmapLayout accepts; -1 when it cannot be read or is refused.
int LoadBitmapFile(const PathChar* path, BitmapFile* file);

// Writes file's bytes back over the file at path, all or nothing (see
// ReplaceFileContents). 0, or -1 with the file as it was.
int SaveBitmapFile(const PathChar* path, const BitmapFile& file);

#endif  // PALSORT_PALETTE_BITMAP_FILE_H_
