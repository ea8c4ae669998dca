// What the program does with the paths dropped onto it.
#ifndef PALSORT_DROP_DROP_HANDLING_H_
#define PALSORT_DROP_DROP_HANDLING_H_

#include <vector>

#include "platform/platform.h"

// Shown when the program was started with nothing to work on (UTF-8).
extern const char kDropRequestMessage[];
// Shown when a dropped path cannot be queried or entered (UTF-8).
extern const char kFailureMessage[];

// Handles each path in order: a folder becomes the current folder and is
// swept, anything else goes to ReorderPaletteByUse, whose result does not
// matter here. A relative path is taken against the current folder, which the
// last folder before it set. Returns 0 after the whole list, or -1 after
// showing kFailureMessage for the first path that cannot be queried or whose
// folder cannot be entered; the paths after it are not visited.
int ProcessDropList(const std::vector<const PathChar*>& paths);

// Reorders every file of the current folder whose name ends in ".bmp", ASCII
// case ignored, each once, in the order the system lists them. Subfolders
// are neither handled nor entered.
void ProcessBmpFolder();

// Whether name ends in ".bmp", ASCII case ignored.
bool HasBmpExtension(const PathString& name);

#endif  // PALSORT_DROP_DROP_HANDLING_H_
