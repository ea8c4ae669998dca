// Paths that stay valid while the run changes its current folder.
#ifndef PALSORT_RUN_FULL_PATH_H_
#define PALSORT_RUN_FULL_PATH_H_

#include "platform/platform.h"

// Sets *full to a path that names what path names now, also after the
// current folder changes (the Windows program enters each folder it sweeps,
// and a set of files is rewritten after the sweep). 0, or -1 with error set.
int FullPath(const PathChar* path, PathString* full, FileError* error);

#endif  // PALSORT_RUN_FULL_PATH_H_
