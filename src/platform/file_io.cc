// What every backend shares, built on its primitives.
#include "platform/file_io.h"

#include <cstring>
#include <algorithm>
#include <new>
#include <string>

#include "platform/reading.h"

namespace {

// Largest amount handed to one read or write (Windows takes at most 4 GiB).
constexpr std::size_t kChunk = kFilePiece;

int CopyFromMemory(void* context, NativeFile, std::uint64_t offset, std::uint8_t* buffer, std::size_t length,
                   FileError*) {
  std::memcpy(buffer, static_cast<const std::uint8_t*>(context) + offset, length);
  return 0;
}

// The characters a folder part may end in; the first is the separator.
#ifdef _WIN32
constexpr PathChar kFolderEnds[] = L"\\/:";
#else
constexpr PathChar kFolderEnds[] = "/";
#endif

}  // namespace

PathString JoinPath(const PathString& folder, const PathString& name) {
  if (folder == PALSORT_PATH(".")) return name;
  if (!folder.empty() && PathString(kFolderEnds).find(folder.back()) != PathString::npos) return folder + name;
  return folder + kFolderEnds[0] + name;
}

bool IsOwnTemporaryName(const PathString& name) {
  for (const PathChar* prefix : {PALSORT_PATH(".palsort-"), PALSORT_PATH("palsort-undo-"), PALSORT_PATH("palsort-kept-")}) {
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

int ReadAllAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t size, FileError* error) {
  while (size > 0) {
    const long long got = ReadAt(file, offset, data, size, error);
    if (got < 0) return -1;
    if (got == 0) {
      *error = FileError{FileProblem::kChanged};
      return -1;
    }
    offset += static_cast<std::uint64_t>(got);
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

ByteSource BytesInMemory(const std::uint8_t* data, std::size_t size) {
  ByteSource source;
  source.size = size;
  source.make = CopyFromMemory;
  source.context = const_cast<std::uint8_t*>(data);
  source.bytes = data;
  return source;
}

std::uint64_t RoomToWrite(std::uint64_t size) {
  // The file system's records of a file's blocks take well under 1/64 of
  // them; a few MiB stay free beyond any file.
  constexpr std::uint64_t kSpare = std::uint64_t{4} << 20;
  return size + size / 64 + kSpare;
}

int WriteSource(NativeFile file, const ByteSource& source, NativeFile old, std::vector<std::uint8_t>* buffer,
                OnInterrupt interrupt, FileError* error,
                void (*after)(NativeFile file, NativeFile old, std::uint64_t offset, std::size_t length)) {
  const std::size_t most = std::max<std::size_t>(1, source.piece);
  const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(source.size, most));
  if (source.bytes == nullptr && buffer->size() < piece) buffer->resize(piece);
  for (std::uint64_t done = 0; done < source.size;) {
    if (interrupt == OnInterrupt::kGiveUp && InterruptSignal() != 0) {
      *error = FileError{FileProblem::kInterrupted};
      return -1;
    }
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(source.size - done, most));
    const std::uint8_t* bytes = buffer->data();
    if (source.bytes != nullptr) {
      bytes = source.bytes + done;
    } else if (source.make(source.context, old, done, buffer->data(), length, error) != 0) {
      return -1;
    }
    if (WriteAll(file, bytes, length, error) != 0) return -1;
    if (after != nullptr) after(file, old, done, length);
    done += length;
  }
  return 0;
}
