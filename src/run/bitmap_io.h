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

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "palette/pixel_scan.h"
#include "platform/file_io.h"
#include "platform/rewrite_batch.h"

// How a file is read. Tests make the pieces tiny, so that rows and RLE8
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
};

// Reads the file called name in folder (no link followed) into file and,
// with count_pixels, counts its pixels. The headers are judged first: a
// file that is not one palsort handles is refused without reading further.
// 0 when it is an 8-bit bitmap in a layout palsort rewrites; -1 when it
// cannot be read (error says why) or is refused (why says why, error stays
// kNone). Without count_pixels, a streamed file's pixels are not read at
// all (its RLE8 stream is not judged): for a file counted before, whose
// stamp tells whether it is still the same.
int LoadBitmapFile(const Folder& folder, const PathString& name, BitmapFile* file, FileError* error, Refusal* why,
                   bool count_pixels = true);

// The reading half of LoadBitmapFile, on the file open at fd that
// file->stamp describes: reads and judges its file->stamp.size bytes. A file
// read whole must end exactly there: one longer or shorter (written since
// its stamp was taken) is refused as kChanged. 0, or -1 as LoadBitmapFile
// (*error and *why must be none before). fd stays open.
int ReadOpenBitmapFile(NativeFile fd, BitmapFile* file, FileError* error, Refusal* why, bool count_pixels = true);

// Closes the file that a load left open, if any.
void ReleaseBitmapFile(BitmapFile* file);

// Writes file back over the file called name in folder through batch (see
// AddRewrite), all or nothing, with its palette as file->data now holds it
// and every pixel index b replaced by remap[b]; the result comes back under
// id. A streamed file's pixels are read again from the file as it is
// written, and one that changed since it was loaded is left as it is.
void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    BitmapFile* file, const RemapTable& remap);

// What the counting pass of a run over a set of files keeps of one file:
// enough to group it with others and to rewrite it later, without holding
// its bytes or the file itself meanwhile.
struct BitmapScan {
  FileStamp stamp;                              // the file as it was counted
  BitmapLayout layout;
  ColorUseCount counts{};                       // pixels of each index
  std::array<std::uint8_t, 256 * 4> palette{};  // the first entry_count entries; zeros after
};

// The scan step: reads the file called name in folder (through buffer,
// whose storage is reused), recognises it and counts the pixels of each
// index. 0, or -1 as LoadBitmapFile, and with *why = kIndexPastPalette when
// a pixel names an entry the palette does not have. Holds no file open or
// in memory that a later call needs.
int ScanBitmapFile(const Folder& folder, const PathString& name, BitmapFile* buffer, BitmapScan* scan,
                   FileError* error, Refusal* why);

// The rewrite step: reads the file again, refuses it (kChanged) when it is
// no longer the file stamp names as it was counted, and puts its palette in
// order (ReorderPalette with order, counts and kept), counts being those of
// the whole set in the file's own slots. With a batch, and when a byte
// changes, the file is handed to it under id (SaveBitmapFile); without,
// only *changed is told. *changed says whether any byte changes. 0, or -1
// with error or *why set and the file untouched.
int RewriteScannedBitmap(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                         const FileStamp& stamp, const PaletteOrder& order, const ColorUseCount& counts,
                         const KeptSlots& kept, BitmapFile* buffer, bool* changed, FileError* error, Refusal* why);

#endif  // PALSORT_RUN_BITMAP_IO_H_
