// One bitmap file being worked on: judged from its headers, its pixels
// counted, and written back through a batch of durable rewrites. A small
// file is read whole; a larger one is read in pieces, once to count and
// again while its new bytes are written, so that memory stays bounded
// whatever its size.
#ifndef PALSORT_RUN_BITMAP_IO_H_
#define PALSORT_RUN_BITMAP_IO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "palette/png_file.h"
#include "palette/pixel_scan.h"
#include "platform/file_io.h"
#include "platform/rewrite_batch.h"

// How a file is read. Tests make the pieces tiny, so that rows and RLE
// codes straddle them in small files.
struct StreamLimits {
  std::uint64_t whole_file = std::uint64_t{8} << 20;  // files up to this size
                                                     // are read whole
  std::size_t count_piece = std::size_t{8} << 20;     // a larger one's pixels
                                                     // are counted in pieces
                                                     // of this size
  std::size_t write_piece = std::size_t{8} << 20;     // and rewritten in
                                                     // pieces of this size
};

// What a PNG file keeps while it is worked on (png_io.h).
struct PngParts {
  bool taken = false;               // the file is a PNG: data holds its palette alone
  PngFile header;                   // its chunks
  FileBytes file;                   // its bytes as read
  std::vector<std::uint8_t> rows;   // its pixels, packed and unfiltered
};

// One file being worked on.
struct BitmapFile {
  FileBytes data;          // the whole file; when streamed, only its head
                           // (headers and palette, kBitmapHeadBytes at most)
  bool streamed = false;   // the pixels stay in the file, read in pieces
  BitmapLayout layout;     // valid after a successful load
  FileStamp stamp;         // the file as it was read
  ColorUseCount counts{};  // pixels of each index
  OwnedFile read_file;     // after a successful load, the file still open
                           // as it was read, until saved or released
  FileBytes piece;         // a streamed file's pieces pass through here
  StreamLimits limits;
  PathString mark;         // the mark of a write in place stopped short
                           // on a file with other names (OpenForReading)
  PngParts png;            // for a PNG file (handed on to its rebuild
                           // when it is saved)
  IndexDepths depths = IndexDepths::kAll;  // the depths taken; others are
                                           // refused as kNotEightBit
};

// Why a file was not taken: refused as no file palsort handles (refusal,
// error kNone), or not read or written (error). Both kNone: taken.
struct FileTrouble {
  Refusal refusal = Refusal::kNone;
  FileError error;
};

// Whether trouble names any.
inline bool Troubled(const FileTrouble& trouble) {
  return trouble.refusal != Refusal::kNone || trouble.error.problem != FileProblem::kNone;
}

// Reads the file called name in folder (no link followed) into file and,
// with count_pixels, counts its pixels. The headers are judged first: a
// file that is not one palsort handles is refused without reading further.
// No trouble when it is an indexed bitmap of file->depths in a layout
// palsort rewrites; the file then stays open (file->read_file) until saved
// or released. Without count_pixels, a streamed file's pixels are not read
// at all (its RLE stream is not judged): for a file counted before, whose
// stamp tells whether it is still the same.
FileTrouble LoadBitmapFile(const Folder& folder, const PathString& name, BitmapFile* file, bool count_pixels = true);

// The reading half of LoadBitmapFile, on the file open at fd that
// file->stamp describes: reads and judges its file->stamp.size bytes. A file
// read whole must end exactly there: one longer or shorter (written since
// its stamp was taken) is refused as kChanged. Troubled as LoadBitmapFile;
// fd stays open.
FileTrouble ReadOpenBitmapFile(NativeFile fd, BitmapFile* file, bool count_pixels = true);

// LoadBitmapFile for a file read whole before, whose bytes (taken over)
// were kept: it is opened and found to be the file of stamp still
// (kChanged otherwise), and not read again.
FileTrouble LoadKnownBitmapFile(const Folder& folder, const PathString& name, const FileStamp& stamp,
                                FileBytes* bytes, BitmapFile* file, bool count_pixels);

// Closes the file that a load left open, if any.
void ReleaseBitmapFile(BitmapFile* file);

// Writes file back over the file called name in folder through batch (see
// AddRewrite), all or nothing, with its palette as file->data now holds it
// and every pixel index b replaced by remap[b]; the result comes back under
// id. A streamed file's pixels are read again from the file as it is
// written, and one that changed since it was loaded is left as it is.
void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    BitmapFile* file, const RemapTable& remap);

#endif  // PALSORT_RUN_BITMAP_IO_H_
