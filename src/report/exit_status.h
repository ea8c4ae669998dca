// The exit statuses of the two programs.
#ifndef PALSORT_REPORT_EXIT_STATUS_H_
#define PALSORT_REPORT_EXIT_STATUS_H_

// The command-line program.
inline constexpr int kAllDone = 0;         // every file sorted, in order or left alone on purpose
inline constexpr int kChangesPending = 1;  // --check found a file that would be sorted
inline constexpr int kUsageStatus = 2;     // a wrong option, no path, a path not reached: nothing changed
// A file or folder not read or written, after the rest of the run. It is
// 255, not 2 or 3, because the Windows program's -1 comes out as 255 and
// scripts written for either tell a failed file by it.
inline constexpr int kFailedStatus = 255;

// The Windows program: a drop that went through, even where some file could
// not be written (it has no way to say which, and a drop has always ended
// so), and one that stopped at one of its two messages.
inline constexpr int kDropDone = 0;
inline constexpr int kDropStopped = -1;

#endif  // PALSORT_REPORT_EXIT_STATUS_H_
