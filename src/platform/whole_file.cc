// Whole-file reads and writes on top of each backend's primitives.
#include "platform/platform.h"

#include <new>
#include <string>

namespace {

// Largest amount handed to one read or write: much larger single calls are
// slower into and out of the page cache, and Windows takes at most 4 GiB.
constexpr std::size_t kChunk = std::size_t{1} << 20;

}  // namespace

int ReadWholeFile(const Folder& folder, const PathString& name, FileBytes* data, FileStamp* stamp,
                  FileError* error) {
  NativeFile file = kNoFile;
  if (OpenForReading(folder, name, &file, stamp, error) != 0) return -1;
  int result = -1;
  if (stamp->size > data->max_size()) {
    *error = FileError{FileProblem::kTooLarge};
  } else {
    try {
      const std::size_t size = static_cast<std::size_t>(stamp->size);
      if (data->capacity() < size) {
        // A new buffer, not a grown one, so that the old bytes are not
        // copied; the system may back it with large pages.
        FileBytes().swap(*data);
        data->reserve(size);
        AdviseLargeBuffer(data->data(), size);
      }
      data->resize(size);
      result = 0;
    } catch (const std::bad_alloc&) {
      data->clear();
      *error = FileError{FileProblem::kTooLarge};
    }
  }
  std::size_t done = 0;
  while (result == 0 && done < data->size()) {
    const std::size_t left = data->size() - done;
    const long long got = ReadSome(file, data->data() + done, left < kChunk ? left : kChunk, error);
    if (got < 0) {
      result = -1;
    } else if (got == 0) {
      // The file must end where its size said: one cut short meanwhile
      // would otherwise be written back with a zero-filled tail.
      *error = FileError{FileProblem::kChanged};
      result = -1;
    } else {
      done += static_cast<std::size_t>(got);
    }
  }
  if (result == 0) {
    // ...and one that grew would be written back cut short.
    std::uint8_t extra;
    const long long got = ReadSome(file, &extra, 1, error);
    if (got != 0) {
      if (got > 0) *error = FileError{FileProblem::kChanged};
      result = -1;
    }
  }
  FileError close_error;
  CloseFile(&file, &close_error);
  return result;
}

bool IsOwnTemporaryName(const PathString& name) {
  for (const PathChar* prefix : {PALSORT_PATH(".palsort-"), PALSORT_PATH("palsort-undo-")}) {
    if (name.compare(0, std::char_traits<PathChar>::length(prefix), prefix) == 0) return true;
  }
  return false;
}

int WriteAll(NativeFile file, const std::uint8_t* data, std::size_t size, FileError* error) {
  while (size > 0) {
    const long long written = WriteSome(file, data, size < kChunk ? size : kChunk, error);
    if (written < 0) return -1;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int CopyRest(NativeFile from, NativeFile to, std::vector<std::uint8_t>* buffer, FileError* error) {
  for (;;) {
    const long long got = ReadSome(from, buffer->data(), buffer->size(), error);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (WriteAll(to, buffer->data(), static_cast<std::size_t>(got), error) != 0) return -1;
  }
}
