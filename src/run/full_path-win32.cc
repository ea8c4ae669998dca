#include "run/full_path.h"

#include <windows.h>

int FullPath(const PathChar* path, PathString* full, FileError* error) {
  DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  for (;;) {
    if (needed == 0) {
      *error = SystemError("GetFullPathNameW");
      return -1;
    }
    full->assign(needed, L'\0');
    const DWORD length = GetFullPathNameW(path, needed, full->data(), nullptr);
    if (length == 0) {
      *error = SystemError("GetFullPathNameW");
      return -1;
    }
    if (length < needed) {
      full->resize(length);
      return 0;
    }
    needed = length;  // the current folder changed meanwhile; try again
  }
}
