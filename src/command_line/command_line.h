// The command line of the Linux program, in the usual GNU form: short
// options that may be bundled ("-vn"), long options that may be shortened
// to any unambiguous prefix ("--verb"), options and paths in any order, and
// "--" after which every argument is a path.
#ifndef PALSORT_COMMAND_LINE_COMMAND_LINE_H_
#define PALSORT_COMMAND_LINE_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "report/color_when.h"
#include "report/verbosity.h"
#include "palette/palette_order.h"

// What the program is asked to do.
enum class CommandAction {
  kRun,         // sort (or check) the paths
  kHelp,        // print the usage and exit
  kVersion,     // print the version and exit
  kUsageError,  // a wrong option: usage_error and option say which
};

// Why a command line is wrong.
enum class UsageError {
  kNone,
  kUnknownOption,     // no such option
  kAmbiguousOption,   // a long-option prefix that more than one name starts with
  kUnwantedArgument,  // "--name=value" for an option that takes none
  kMissingArgument,   // an option that takes a value, at the end of the line
  kBadSlots,          // a --keep value that is no slot list: value says which
  kConflicting,       // two options that cannot go together: option and value name them
  kBadColor,          // a --color value that is none of auto, always, never: value says which
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  Verbosity verbosity = Verbosity::kNormal;  // the last of -q and -v decides
  bool check = false;                        // -n: change nothing
  bool recursive = false;                    // -r: sweep subfolders too
  bool each = false;                         // -e: each file sorted by its own use alone;
                                             // -s (the default) undoes it: the last decides
  KeptSlots kept;                            // -k: slots that keep their entry (every -k adds)
  bool json = false;                         // --json: JSON Lines on standard output
  bool show = false;                         // --show: print palettes, change nothing
  ColorWhen color = ColorWhen::kAuto;        // --color: when --show draws in colour
  std::vector<const char*> palette_files;    // --palette-file: in order, each as given
  std::vector<const char*> paths;            // the paths, in order
  UsageError usage_error = UsageError::kNone;
  // For kUsageError, the option at fault: as written ("-x", "--frob",
  // "--ver"), or by its full name when it was given an argument ("--verbose").
  std::string option;
  std::string value;  // for kBadSlots and kBadColor, the value as written; for kConflicting, the second option
};

// Parses args (the arguments after the program's name) from left to right.
// An option's value follows its letter ("-k0", "-vk 0") or its long name
// ("--keep=0", "--keep 0"), in the same argument or as the next one.
// The first -h or -V, or the first wrong option, ends the parse: what comes
// after it is not looked at. A lone "-" is a path; so is any argument that
// does not start with "-", and every argument after the first "--".
CommandLine ParseCommandLine(const std::vector<const char*>& args);

#endif  // PALSORT_COMMAND_LINE_COMMAND_LINE_H_
