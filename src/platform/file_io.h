// What palsort builds on the platform's services the same way on every
// system (file_io.cc): whole reads and writes, bytes made piece by piece,
// tasks as callables.
#ifndef PALSORT_PLATFORM_FILE_IO_H_
#define PALSORT_PLATFORM_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"

// folder and name joined with the system's separator, unless folder ends
// in one already (or, on Windows, in a drive's colon: "C:" names the
// current folder of that drive); name alone when folder is ".".
PathString JoinPath(const PathString& folder, const PathString& name);

// Whether name is one of palsort's own temporary files or undo copies,
// which a sweep never touches (an undo copy keeps its file's name, ".bmp"
// and all).
bool IsOwnTemporaryName(const PathString& name);

// Allocates like std::allocator, but leaves the elements that a resize adds
// uninitialised: a file's buffer is filled by the read at once, and zeroing
// it first would cost as much again.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of a whole file.
using FileBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Writes all size bytes to file at its position, in pieces of a size the
// system handles well. 0, or -1 with error set.
int WriteAll(NativeFile file, const std::uint8_t* data, std::size_t size, FileError* error);

// Copies everything from the position of from on to the position of to, in
// pieces through buffer, which must not be empty. 0, or -1 with error set.
int CopyRest(NativeFile from, NativeFile to, std::vector<std::uint8_t>* buffer, FileError* error);

// Reads exactly size bytes at offset: a file that ends sooner has changed
// since it was measured (kChanged). 0, or -1 with error set.
int ReadAllAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t size, FileError* error);

// A ByteSource of the size bytes at data, which must outlive it.
ByteSource BytesInMemory(const std::uint8_t* data, std::size_t size);

// The room that writing out a whole file of size bytes needs: its size and
// a margin, for the file system's own records of it and so that the disk is
// not left full. Checked before a temporary file or an undo copy is
// written, against the room an ordinary user has (what the system keeps
// back for root, who may write into it, stays for when the disk is full).
std::uint64_t RoomToWrite(std::uint64_t size);

// What a write does once a signal asked the process to end (InterruptSignal).
enum class OnInterrupt {
  kFinish,  // writes on to the end: the file written must not be left half
  kGiveUp,  // stops before the next piece (kInterrupted): what it writes is
            // thrown away
};

// Writes every byte of source to file at its position, in pieces through
// buffer, source reading old; after(file, old, offset, length) is called
// once each piece is written, when given. 0, or -1 with error set.
int WriteSource(NativeFile file, const ByteSource& source, NativeFile old, std::vector<std::uint8_t>* buffer,
                OnInterrupt interrupt, FileError* error,
                void (*after)(NativeFile file, NativeFile old, std::uint64_t offset, std::size_t length) = nullptr);

// RunTasks with a callable: task(i) for every i below count.
template <typename Task>
void RunTasks(std::size_t count, const Task& task) {
  RunTasks(
      count, [](void* context, std::size_t index) { (*static_cast<const Task*>(context))(index); },
      const_cast<Task*>(&task));
}

#endif  // PALSORT_PLATFORM_FILE_IO_H_
