// Runs the built palsort as a user runs it, and collects what it said.
#ifndef PALSORT_TESTING_PROGRAM_RUN_H_
#define PALSORT_TESTING_PROGRAM_RUN_H_

#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int exit_code = -1;        // -1 when it did not exit normally
  int signal = 0;            // the signal that ended it, if one did
  std::string error_output;  // all it wrote to standard error
  std::string output;        // all it wrote to standard output
  long peak_memory_kib = 0;  // its largest resident set, in KiB
};

// The open files the sanitizers' runtime takes beside the program (a pipe
// of its own), to be added to an open_file_limit below.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerFiles = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSanitizerFiles = 2;
#else
constexpr long kSanitizerFiles = 0;
#endif
#else
constexpr long kSanitizerFiles = 0;
#endif

struct RunOptions {
  std::string folder = "";     // working folder; the test's own when empty
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, none when negative
  long open_file_limit = -1;   // RLIMIT_NOFILE, none when negative
  bool as_nobody = false;      // when root, run as user nobody, whom permissions bind
  // Environment variables set for the run (LANG, LC_ALL, TMPDIR, ...); the
  // locale variables are cleared first unless given here, so that every run
  // speaks English unless a test asks otherwise.
  std::vector<std::pair<std::string, std::string>> environment = {};
  bool error_on_terminal = false;  // RunPalsortOnTerminal: standard error on the
                                   // terminal too, not in error_output
  unsigned short columns = 80;     // RunPalsortOnTerminal: the terminal's width
  bool output_full = false;        // RunPalsort: standard output to /dev/full,
                                   // where every write fails (ENOSPC)
};

// Runs palsort with args and waits for it.
ProgramRun RunPalsort(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs palsort with args with its standard output on a pseudo-terminal of
// options.columns columns (in raw mode, so that its bytes come through as
// written), standard error to a file (or the terminal too), and waits for
// it; output holds what the terminal received.
ProgramRun RunPalsortOnTerminal(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts palsort with args in folder (standard error to /dev/null) and
// returns its process id without waiting. It starts with the default action
// for every signal, whatever the test's own parent left ignored.
int StartPalsort(const std::vector<std::string>& args, const std::string& folder);

// The same with options: folder, as_nobody and environment are heeded.
int StartPalsort(const std::vector<std::string>& args, const RunOptions& options);

#endif  // PALSORT_TESTING_PROGRAM_RUN_H_
