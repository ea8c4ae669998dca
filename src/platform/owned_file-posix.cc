// Closing a descriptor.
#include "platform/owned_file.h"

#include <unistd.h>

const NativeFile kNoFile = -1;

int OwnedFile::Close(FileError* error) {
  if (file_ == kNoFile) return 0;
  const int result = close(file_);
  file_ = kNoFile;
  if (result == 0) return 0;
  *error = SystemError("close");
  return -1;
}
