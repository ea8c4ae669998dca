// Command-line entry: options, then each path handled in turn, relative
// paths taken from the folder the command was started in.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <string>
#include <vector>

#include "drop/command_line.h"
#include "drop/drop_handling.h"
#include "drop/exit_status.h"
#include "drop/messages.h"
#include "drop/quoting.h"
#include "drop/report.h"

namespace {

// Writes text to standard output. kAllDone, or kFailedStatus after saying
// why when it could not be written.
int PrintOut(const char* text, Language language) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kAllDone;
  const int code = errno;
  Reporter reporter;
  reporter.out = stderr;
  ReportError(&reporter, std::string(MessageText(Message::kStandardOutput, language)) + ": " +
                             DescribeSystemError(code));
  return kFailedStatus;
}

// Says what is wrong with the command line, the option at fault in quotes
// with any control in it escaped. kUsageStatus.
int RefuseUsage(const CommandLine& line, Language language) {
  Message message = Message::kUnknownOption;
  if (line.usage_error == UsageError::kAmbiguousOption) message = Message::kAmbiguousOption;
  if (line.usage_error == UsageError::kUnwantedArgument) message = Message::kUnwantedArgument;
  if (line.usage_error == UsageError::kMissingArgument) message = Message::kMissingArgument;
  if (line.usage_error == UsageError::kBadSlots) message = Message::kBadSlots;
  if (line.usage_error == UsageError::kConflicting) message = Message::kConflicting;
  const std::string option = QuoteForMessage(line.option, Quoting::kAlways);
  const std::string value = QuoteForMessage(line.value, Quoting::kAlways);
  const std::string text = "palsort: " + FillMessage(message, language, {option, value}) + "\n" +
                           MessageText(Message::kHelpHint, language) + "\n";
  std::fputs(text.c_str(), stderr);
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // Past the file-size limit a write must fail and be cleaned up, not kill
  // the process with a temporary file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard error (palsort -v | head) must not end the run with
  // temporary files staged: the lines are lost, the files are not.
  std::signal(SIGPIPE, SIG_IGN);
  // A program that opens a file being written in place breaks palsort's
  // lease on it with this signal, which must not end the run.
  std::signal(SIGIO, SIG_IGN);
  // An interrupt or a request to end finishes or undoes the file at hand,
  // removes every temporary file, and then ends the process as the signal
  // would have.
  CatchInterrupts();
  // Asked first, as asking raises the limit of open files as far as the
  // system allows, before the run holds any.
  OpenFileLimit();
  const Language language = LanguageFromEnvironment();
  const CommandLine line = ParseCommandLine(std::vector<const char*>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandAction::kHelp: return PrintOut(MessageText(Message::kUsage, language), language);
    case CommandAction::kVersion: return PrintOut("palsort " PALSORT_VERSION "\n", language);
    case CommandAction::kUsageError: return RefuseUsage(line, language);
    case CommandAction::kRun: break;
  }

  Reporter reporter;
  reporter.verbosity = line.verbosity;
  reporter.out = stderr;
  reporter.language = language;
  reporter.check_only = line.check;
  reporter.progress = isatty(STDERR_FILENO) == 1;
  if (line.paths.empty()) {
    ReportError(&reporter, MessageText(Message::kDropRequest, language));
    return kFailedStatus;
  }

  SortRun run;
  run.check_only = line.check;
  run.shared_palettes = line.shared;
  run.kept = line.kept;
  const DropOptions options{.enter_folders = false, .recursive = line.recursive, .sorted = true};
  const bool stopped = ProcessDropList(&run, line.paths, options, &reporter) != 0;
  if (stopped) ReportError(&reporter, MessageText(Message::kFailure, language));
  FinishReport(&reporter);
  if (stopped || reporter.failed > 0) return kFailedStatus;
  return reporter.would_sort > 0 ? kChangesPending : kAllDone;
}
