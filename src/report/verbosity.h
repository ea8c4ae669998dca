// How much the program tells about a run.
#ifndef PALSORT_REPORT_VERBOSITY_H_
#define PALSORT_REPORT_VERBOSITY_H_

enum class Verbosity {
  kSilent,   // nothing at all (the Windows program has only its two message boxes)
  kQuiet,    // errors only
  kNormal,   // errors, and files left alone for a reason the user should know
  kVerbose,  // one line per file, and a summary at the end
};

#endif  // PALSORT_REPORT_VERBOSITY_H_
