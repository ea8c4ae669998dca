// The pixel data of a bitmap file walked in pieces, in file order, so that a
// file of any size is counted and remapped in bounded memory: one pass to
// count how often each index occurs, then another to rewrite every index,
// each over the file's bytes as they are read or written. Gives the counts
// and the bytes that CountColorUse and SortBitmapInMemory give on the whole
// file in memory. Reads and writes no file.
#ifndef PALSORT_PALETTE_PIXEL_STREAM_H_
#define PALSORT_PALETTE_PIXEL_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "palette/bitmap_file.h"
#include "palette/pixel_scan.h"
#include "palette/rle.h"
#include "palette/task_runner.h"

// Where one pass over a file's pixel data has got to. The fields are the
// walk's own; set them with StartPixelStream.
struct PixelStream {
  BitmapLayout layout;
  TaskRunner runner;          // shares out the whole rows of a large piece
  bool started;               // a piece has been taken
  bool failed;                // a piece broke the layout or came out of order
  std::uint64_t next;         // the file offset the next piece starts at
  RleWalk rle;                // kRle8, kRle4: the walk over the stream so far
};

// Starts a pass over the pixel data of a file of layout (as
// RecognizeBitmapHead gives it). A pass either counts or remaps, not both;
// start another for the second pass. The whole rows of a piece are shared
// out through runner as AddIndexCountsShared shares them (row_parts.h).
void StartPixelStream(PixelStream* stream, const BitmapLayout& layout, const TaskRunner& runner = {});

// Takes the next piece of the file: piece holds the file's bytes from offset
// to offset + size. Pieces follow each other without gap or overlap; the
// first starts at or before pixel_offset (at 0, say, with the headers). Bytes
// before pixel_offset and after the pixel data, and row padding, are passed
// over. A row, a code pair or an absolute run may straddle pieces.
//
// CountPixelPiece adds to counts what CountColorUse counts: each index of a
// row, each pixel of an RLE run. RemapPixelPiece replaces each index i of
// the piece by remap[i], as SortBitmapInMemory does (an RLE stream in its
// count bytes and escapes is left as it was, and so are the pad bits of a
// row and the unused half of an RLE4 byte).
//
// Return 0, or -1 once the pass has failed: a piece out of order, or an
// RLE stream that breaks a rule StepRle states. Once failed, a pass
// ignores every later piece (a piece may have been partly taken).
int CountPixelPiece(PixelStream* stream, const std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    ColorUseCount* counts);
int RemapPixelPiece(PixelStream* stream, std::uint8_t* piece, std::uint64_t offset, std::size_t size,
                    const RemapTable& remap);

// 0 when the pixel data has ended as it must: every row taken, or the RLE
// stream's end of bitmap read after it painted every pixel (the stream that
// WalkRle accepts). -1 when the pass failed or has not got there yet. May be
// asked after any piece: from 0 on, the file's later bytes need not be taken.
int FinishPixelStream(const PixelStream& stream);

#endif  // PALSORT_PALETTE_PIXEL_STREAM_H_
