// Indexed PNG files in the run: read whole, their pixels inflated and
// counted, and written back through the batch at their new length, as
// bitmap_io does for BMP files. The Linux program reads them (png_io.cc);
// the Windows program reads 8-bit BMP only (png_io-win32.cc refuses).
#ifndef PALSORT_RUN_PNG_IO_H_
#define PALSORT_RUN_PNG_IO_H_

#include <cstddef>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"
#include "platform/file_io.h"
#include "platform/rewrite_batch.h"
#include "run/bitmap_io.h"

// Whether this program reads PNG files: a sweep then takes "*.png" beside
// "*.bmp".
extern const bool kReadsPng;

// Whether the size bytes at head, a file's first, are a PNG file's start
// that this program reads as one.
bool IsPngHead(const std::uint8_t* head, std::size_t size);

// Takes the PNG file read whole into file->data over as file->png: judges
// it, inflates and counts its pixels, and leaves in file->data its palette
// alone (file->layout: entry_count entries of 4 bytes from offset 0, as
// PngFile::palette holds them), which the run orders as a bitmap's. An
// entry that only bKGD names counts as used once, so that it keeps its
// colour. 0, or -1 with *why or *error set.
int TakePngFile(BitmapFile* file, FileError* error, Refusal* why);

// SaveBitmapFile for a file that TakePngFile took: the file built anew
// with its palette as file->data now holds it and every pixel index b
// replaced by remap[b], at its new length.
void SavePngFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                 BitmapFile* file, const RemapTable& remap);

#endif  // PALSORT_RUN_PNG_IO_H_
