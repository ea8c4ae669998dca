#include "run/bitmap_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "palette/palette_order.h"
#include "palette/pixel_stream.h"
#include "platform/reading.h"
#include "run/png_io.h"

namespace {

// The processors, for the passes over a large picture.
TaskRunner Processors() {
  TaskRunner runner;
  runner.run = RunTasks;
  runner.workers = ProcessorCount();
  return runner;
}

// Makes data hold size bytes; a new buffer rather than a grown one, so that
// old bytes are not copied. kTooLarge when memory runs out.
int SizeBuffer(FileBytes* data, std::size_t size, FileError* error) {
  try {
    if (data->capacity() < size) {
      FileBytes().swap(*data);
      data->reserve(size);
      AdviseLargeBuffer(data->data(), size);
    }
    data->resize(size);
    return 0;
  } catch (const std::bad_alloc&) {
    FileBytes().swap(*data);
    *error = FileError{FileProblem::kTooLarge};
    return -1;
  }
}

// Recognises the file read whole into file->data (a PNG file taken apart,
// png_io.h) and, with count_pixels, counts its pixels. 0, or -1 with *error
// or *why set.
int JudgeWholeFile(BitmapFile* file, FileError* error, Refusal* why, bool count_pixels) {
  if (IsPngHead(file->data.data(), file->data.size())) return TakePngFile(file, error, why);
  *why = RecognizeBitmapLayout(file->data.data(), file->data.size(), &file->layout, file->depths);
  if (*why != Refusal::kNone) return -1;
  if (count_pixels) file->counts = CountColorUse(file->data.data(), file->layout, Processors());
  return 0;
}

// ReadOpenBitmapFile, its trouble in *error and *why (none before): 0, or -1.
int ReadOpenParts(NativeFile fd, BitmapFile* file, FileError* error, Refusal* why, bool count_pixels) {
  const std::uint64_t size = file->stamp.size;
  file->counts = ColorUseCount{};
  file->png.taken = false;
  // A PNG file is read whole, whatever its size: its pixel stream cannot be
  // walked in pieces of the file.
  bool read_whole = size <= file->limits.whole_file;
  if (!read_whole && kReadsPng) {
    std::uint8_t head[kPngSignatureSize];
    if (ReadAllAt(fd, 0, head, sizeof head, error) != 0) return -1;
    read_whole = IsPngHead(head, sizeof head);
  }
  if (read_whole) {
    file->streamed = false;
    const std::size_t whole = static_cast<std::size_t>(size);
    // One byte more than the file holds is asked for: the file must end
    // where its size said, as one that grew meanwhile would be written back
    // cut short, and one that shrank with a tail of stale bytes.
    if (SizeBuffer(&file->data, whole + 1, error) != 0) return -1;
    // A read that stops short exactly at the size has met the file's end:
    // the file has not grown, or if it grows after, its stamp moves, which
    // the rewrite checks before it puts its bytes in place.
    std::size_t got = 0;
    while (got <= whole) {
      const std::size_t asked = whole + 1 - got;
      const long long more = ReadAt(fd, got, file->data.data() + got, asked, error);
      if (more < 0) return -1;
      if (more == 0) break;
      got += static_cast<std::size_t>(more);
      if (got == whole && static_cast<std::size_t>(more) < asked) break;
    }
    if (got != whole) {
      *error = FileError{FileProblem::kChanged};
      return -1;
    }
    file->data.resize(whole);
    return JudgeWholeFile(file, error, why, count_pixels);
  }
  // The headers and the palette first, and nothing more of a file that is
  // not one palsort handles.
  // Neither the buffer of a whole file before nor the pieces of this one
  // stay, so that memory holds one piece at a time.
  file->streamed = true;
  FileBytes().swap(file->data);
  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBitmapHeadBytes));
  if (SizeBuffer(&file->data, head, error) != 0 || ReadAllAt(fd, 0, file->data.data(), head, error) != 0) return -1;
  *why = RecognizeBitmapHead(file->data.data(), head, size, &file->layout, file->depths);
  if (*why != Refusal::kNone) return -1;
  if (!count_pixels) return 0;
  const BitmapLayout& layout = file->layout;
  PixelStream stream;
  StartPixelStream(&stream, layout, Processors());
  const std::uint64_t end = layout.coding == PixelCoding::kRows ? RowsEnd(layout) : size;
  for (std::uint64_t at = layout.pixel_offset; at < end && FinishPixelStream(stream) != 0;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, std::max<std::size_t>(file->limits.count_piece, 1)));
    if (SizeBuffer(&file->piece, std::max(length, file->piece.size()), error) != 0 ||
        ReadAllAt(fd, at, file->piece.data(), length, error) != 0) {
      return -1;
    }
    if (CountPixelPiece(&stream, file->piece.data(), at, length, &file->counts) != 0) break;
    at += length;
  }
  FileBytes().swap(file->piece);
  if (FinishPixelStream(stream) != 0) {
    *why = RleIncomplete(layout.coding);
    return -1;
  }
  return 0;
}

}  // namespace

FileTrouble ReadOpenBitmapFile(NativeFile fd, BitmapFile* file, bool count_pixels) {
  FileTrouble trouble;
  ReadOpenParts(fd, file, &trouble.error, &trouble.refusal, count_pixels);
  return trouble;
}

namespace {

// The new bytes of a streamed file: its old bytes as they are read again,
// with the new head and every pixel index remapped.
struct StreamedBytes {
  const BitmapFile* file;
  RemapTable remap;
  PixelStream stream;
};

int MakeStreamedBytes(void* context, NativeFile old, std::uint64_t offset, std::uint8_t* buffer, std::size_t length,
                      FileError* error) {
  StreamedBytes& bytes = *static_cast<StreamedBytes*>(context);
  if (ReadAllAt(old, offset, buffer, length, error) != 0) return -1;
  // Each write of the file starts from its first piece: one begun again (in
  // place, after a replacement was given up) walks the pixels afresh.
  if (offset == 0) StartPixelStream(&bytes.stream, bytes.file->layout, Processors());
  const FileBytes& head = bytes.file->data;
  if (offset < head.size()) {
    const std::size_t from = static_cast<std::size_t>(offset);
    std::memcpy(buffer, head.data() + from, std::min(length, head.size() - from));
  }
  // The stream was walked whole when it was counted: one that breaks now
  // is another file than the one counted.
  if (RemapPixelPiece(&bytes.stream, buffer, offset, length, bytes.remap) != 0) {
    *error = FileError{FileProblem::kChanged};
    return -1;
  }
  return 0;
}

}  // namespace

FileTrouble LoadBitmapFile(const Folder& folder, const PathString& name, BitmapFile* file, bool count_pixels) {
  FileTrouble trouble;
  ReleaseBitmapFile(file);
  file->mark.clear();
  if (OpenForReading(folder, name, &file->read_file, &file->stamp, &trouble.error, &file->mark) != 0) return trouble;
  trouble = ReadOpenBitmapFile(file->read_file.get(), file, count_pixels);
  if (Troubled(trouble)) {
    ReleaseBitmapFile(file);
  } else if (count_pixels && UsesIndexPastPalette(file->counts, file->layout.entry_count)) {
    ReleaseBitmapFile(file);
    trouble.refusal = Refusal::kIndexPastPalette;
  }
  return trouble;
}

FileTrouble LoadKnownBitmapFile(const Folder& folder, const PathString& name, const FileStamp& stamp,
                                FileBytes* bytes, BitmapFile* file, bool count_pixels) {
  FileTrouble trouble;
  ReleaseBitmapFile(file);
  if (OpenForReading(folder, name, &file->read_file, &file->stamp, &trouble.error) != 0) return trouble;
  if (!(file->stamp == stamp) || bytes->size() != stamp.size) {
    ReleaseBitmapFile(file);
    trouble.error = FileError{FileProblem::kChanged};
    return trouble;
  }
  file->streamed = false;
  file->counts = ColorUseCount{};
  file->png.taken = false;
  if (SizeBuffer(&file->data, bytes->size(), &trouble.error) != 0) {
    ReleaseBitmapFile(file);
    return trouble;
  }
  std::memcpy(file->data.data(), bytes->data(), bytes->size());
  FileBytes().swap(*bytes);
  if (JudgeWholeFile(file, &trouble.error, &trouble.refusal, count_pixels) != 0) {
    ReleaseBitmapFile(file);
  } else if (count_pixels && UsesIndexPastPalette(file->counts, file->layout.entry_count)) {
    ReleaseBitmapFile(file);
    trouble.refusal = Refusal::kIndexPastPalette;
  }
  return trouble;
}

void ReleaseBitmapFile(BitmapFile* file) { file->read_file.reset(); }

void SaveBitmapFile(RewriteBatch* batch, std::size_t id, const Folder& folder, const PathString& name,
                    BitmapFile* file, const RemapTable& remap) {
  if (file->png.taken) {
    SavePngFile(batch, id, folder, name, file, remap);
    return;
  }
  if (!file->streamed) {
    RemapPixels(file->data.data(), file->layout, remap, Processors());
    AddRewrite(batch, id, folder, name, file->stamp, &file->read_file,
               BytesInMemory(file->data.data(), file->data.size()));
    return;
  }
  StreamedBytes bytes{file, remap, {}};
  ByteSource source;
  source.size = file->stamp.size;
  source.make = MakeStreamedBytes;
  source.context = &bytes;
  source.piece = file->limits.write_piece;
  AddRewrite(batch, id, folder, name, file->stamp, &file->read_file, source);
}
