#include "run/png_io.h"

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

void SavePngFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                 BitmapFile* file, const RemapTable& remap) {
  PngParts& picture = file->png;
  const PngFile& png = picture.header;
  bool moves = false;
  for (std::size_t i = 0; i < png.entry_count; ++i) moves = moves || remap[i] != i;
  // Pixels that keep their indices keep their stream too, byte for byte.
  if (moves) RemapPackedIndices(picture.rows.data(), png.bits, png.width, png.row_bytes, png.height, remap);
  std::vector<std::uint8_t> bytes;
  if (BuildPngFile(picture.file.data(), png, file->data.data(), remap, moves ? picture.rows.data() : nullptr,
                   &bytes) != 0) {
    ReleaseBitmapFile(file);
    RewriteResult result;
    result.id = id;
    result.error = FileError{FileProblem::kTooLarge};
    result.landing = Landing::kOldBytes;
    batch->results.push_back(std::move(result));
    return;
  }
  AddRewrite(batch, id, folder, name, file->stamp, &file->read_file, BytesInMemory(bytes.data(), bytes.size()));
}
