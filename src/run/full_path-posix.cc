#include "run/full_path.h"

// The command-line program never changes its current folder, so a path
// stays valid as given; keeping it relative also keeps it short (an
// absolute form may pass the system's limit on path lengths).
int FullPath(const PathChar* path, PathString* full, FileError*) {
  *full = path;
  return 0;
}
