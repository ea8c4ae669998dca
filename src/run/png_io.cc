#include "run/png_io.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "palette/png_file.h"

const bool kReadsPng = true;

bool IsPngHead(const std::uint8_t* head, std::size_t size) { return HasPngSignature(head, size); }

int TakePngFile(BitmapFile* file, FileError* error, Refusal* why) {
  PngParts& picture = file->png;
  picture.taken = true;
  *why = ReadPngChunks(file->data.data(), file->data.size(), &picture.header);
  if (*why != Refusal::kNone) return -1;
  const PngFile& png = picture.header;
  switch (DecodePngPixels(file->data.data(), png, &picture.rows)) {
    case PngDecode::kDecoded: break;
    case PngDecode::kDamaged: *why = Refusal::kDamagedPng; return -1;
    case PngDecode::kTooLarge: *error = FileError{FileProblem::kTooLarge}; return -1;
  }
  AddPackedIndexCounts(picture.rows.data(), png.bits, png.width, png.row_bytes, png.height, &file->counts);
  if (png.background >= 0 && file->counts[static_cast<std::size_t>(png.background)] == 0) {
    file->counts[static_cast<std::size_t>(png.background)] = 1;
  }
  // The file's bytes stay for its rebuild; data holds the palette alone.
  try {
    picture.file = std::move(file->data);
    file->data.assign(png.palette.begin(), png.palette.begin() + png.entry_count * kPngEntrySize);
  } catch (const std::bad_alloc&) {
    *error = FileError{FileProblem::kTooLarge};
    return -1;
  }
  BitmapLayout& layout = file->layout;
  layout = BitmapLayout{};
  layout.palette_offset = 0;
  layout.entry_size = kPngEntrySize;
  layout.entry_count = png.entry_count;
  layout.bits = png.bits;
  layout.pixel_offset = 0;
  layout.coding = PixelCoding::kRows;
  layout.width = png.width;
  layout.row_count = png.height;
  layout.row_stride = png.row_bytes;
  layout.pixel_end = picture.file.size();
  return 0;
}

namespace {

// What a PNG's rebuild needs, taken from its BitmapFile for the batch to
// build the file on a thread of its own.
struct PngRebuild {
  PngParts picture;
  std::array<std::uint8_t, 256 * kPngEntrySize> palette{};
  RemapTable remap{};
};

// Builds the file of rebuild anew into *bytes: its pixels renumbered (and
// their stream made again) only when an index moves, for pixels that keep
// their indices keep their stream too, byte for byte. 0, or -1 with *error
// set when memory runs out.
int BuildAnew(PngRebuild* rebuild, FileBytes* bytes, FileError* error) {
  PngParts& picture = rebuild->picture;
  const PngFile& png = picture.header;
  bool moves = false;
  for (std::size_t i = 0; i < png.entry_count; ++i) moves = moves || rebuild->remap[i] != i;
  if (moves) {
    RemapPackedIndices(picture.rows.data(), png.bits, png.width, png.row_bytes, png.height, rebuild->remap);
  }
  try {
    std::vector<std::uint8_t> built;
    if (BuildPngFile(picture.file.data(), png, rebuild->palette.data(), rebuild->remap,
                     moves ? picture.rows.data() : nullptr, &built) == 0) {
      bytes->assign(built.begin(), built.end());
      return 0;
    }
  } catch (const std::bad_alloc&) {
  }
  *error = FileError{FileProblem::kTooLarge};
  return -1;
}

}  // namespace

void SavePngFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                 BitmapFile* file, const RemapTable& remap) {
  // The file is built where the batch says (compressing its pixels is
  // most of a small file's work): the parts it needs go with it.
  auto rebuild = std::make_shared<PngRebuild>();
  rebuild->picture = std::move(file->png);
  file->png = PngParts{};
  std::copy(file->data.begin(), file->data.end(), rebuild->palette.begin());
  rebuild->remap = remap;
  const std::uint64_t most = MostBuiltPngSize(rebuild->picture.header);
  AddMadeRewrite(batch, id, folder, name, file->stamp, &file->read_file, most,
                 [rebuild](FileBytes* bytes, FileError* error) { return BuildAnew(rebuild.get(), bytes, error); });
}
