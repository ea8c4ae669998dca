// Closing a handle.
#include "platform/owned_file.h"

#include <windows.h>

const NativeFile kNoFile = INVALID_HANDLE_VALUE;

int OwnedFile::Close(FileError* error) {
  if (file_ == kNoFile) return 0;
  const BOOL closed = CloseHandle(file_);
  file_ = kNoFile;
  if (!closed) {
    *error = SystemError("CloseHandle");
    return -1;
  }
  return 0;
}
