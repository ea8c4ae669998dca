// Command-line entry: options, then the run over the paths given, relative
// paths taken from the folder the command was started in.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "report/exit_status.h"
#include "report/json_sink.h"
#include "report/messages.h"
#include "report/quoting.h"
#include "report/show_sink.h"
#include "report/sink_list.h"
#include "report/text_sink.h"
#include "run/run.h"

namespace {

// Says on sink that standard output could not be written (code, an errno
// value): what it should have said is lost, which a pipeline must hear of.
// kFailedStatus.
int TellLostOutput(TextSink* sink, int code) {
  ShowError(sink, std::string(MessageText(Message::kStandardOutput, sink->language)) + ": " +
                      DescribeSystemError(code));
  return kFailedStatus;
}

// Writes text to standard output. kAllDone, or kFailedStatus after saying
// why when it could not be written.
int PrintOut(const char* text, Language language) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kAllDone;
  const int code = errno;
  TextSink sink;
  sink.out = stderr;
  sink.language = language;
  return TellLostOutput(&sink, code);
}

// Says what is wrong with the command line, the option at fault in quotes
// with any control in it escaped. kUsageStatus.
int RefuseUsage(const CommandLine& line, Language language) {
  Message message = Message::kUnknownOption;
  if (line.usage_error == UsageError::kAmbiguousOption) message = Message::kAmbiguousOption;
  if (line.usage_error == UsageError::kUnwantedArgument) message = Message::kUnwantedArgument;
  if (line.usage_error == UsageError::kMissingArgument) message = Message::kMissingArgument;
  if (line.usage_error == UsageError::kBadSlots) message = Message::kBadSlots;
  if (line.usage_error == UsageError::kBadColor) message = Message::kBadColor;
  if (line.usage_error == UsageError::kConflicting) message = Message::kConflicting;
  const std::string option = QuoteForMessage(line.option, Quoting::kAlways);
  const std::string value = QuoteForMessage(line.value, Quoting::kAlways);
  const std::string text = "palsort: " + FillMessage(message, language, {option, value}) + "\n" +
                           MessageText(Message::kHelpHint, language) + "\n";
  std::fputs(text.c_str(), stderr);
  return kUsageStatus;
}

// Tells of each named path (and palette file) that cannot be reached (or,
// a folder, listed), on standard error and in --json's lines, before
// anything is changed. Whether any could not: the run must not start, as
// one that stopped at a path halfway would leave the files before it
// sorted and those after it not.
bool RefuseUnreachablePaths(const CommandLine& line, TextSink* text, JsonSink* json) {
  // Each path refused is told to the text, and to the JSON when it is asked
  // for; the pictures are not shown.
  SinkList told;
  told.sinks.push_back(text);
  if (line.json) told.sinks.push_back(json);
  RunSummary summary;
  auto reachable = [&](const char* path, bool bitmap) {
    PathKind kind;
    Folder folder;
    PathString name;
    FileError error;
    // A folder the run could enter but not list would stop it there, after
    // the files of the paths before it were sorted: it is listed here too.
    std::vector<FolderEntry> entries;
    if (OpenPath(path, &kind, &folder, &name, &error) == 0 &&
        (!bitmap || kind != PathKind::kFolder || ListFolder(folder, &entries, &error) == 0)) {
      return;
    }
    // A link another user could have put there is the run's to name: the
    // paths after it are handled as ever.
    if (error.problem == FileProblem::kForeignLink) return;
    const FileError why = NotFoundAsSuch(error);
    if (bitmap) {
      FileOutcome outcome;
      outcome.path = path;
      outcome.outcome = Outcome::kFailed;
      outcome.error = why;
      told.FileDone(outcome);
      ++summary.failed;
    } else {
      PaletteFileJob job;
      job.path = path;
      job.result = PaletteFileResult::kFailed;
      job.error = why;
      told.PaletteFileDone(job);
      ++summary.palette_files.failed;
    }
  };
  for (const char* path : line.paths) reachable(path, true);
  for (const char* path : line.palette_files) reachable(path, false);
  if (summary.failed == 0 && summary.palette_files.failed == 0) return false;
  summary.check_only = line.check || line.show;
  summary.by_sets = !line.each;
  summary.stopped = true;
  if (line.json) json->Finished(summary);
  std::fputs((std::string(MessageText(Message::kHelpHint, text->language)) + "\n").c_str(), stderr);
  return true;
}

// The palette budget of a run over sets: PALSORT_PALETTE_BUDGET, a number
// of bytes, where the tests set it (see docs/development.md), else the
// usual one.
std::size_t PaletteBudget() {
  const char* text = std::getenv("PALSORT_PALETTE_BUDGET");
  if (text == nullptr || *text == '\0') return kPaletteCatalogBudget;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || bytes > SIZE_MAX) return kPaletteCatalogBudget;
  return static_cast<std::size_t>(bytes);
}

// The width of the terminal at fd, as it says; 80 when it is none or does
// not say.
std::size_t TerminalColumns(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Where the message catalogs are: beside the program in a build folder
// (locale/), else where it was installed, as a tree of its own prefix
// (PREFIX/bin/palsort, PREFIX/share/locale: also for cmake --install
// --prefix ~/.local), else the folder it was built to be installed in.
std::string CatalogFolder() {
  std::string program(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
  if (length > 0 && static_cast<std::size_t>(length) < program.size()) {
    program.resize(static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    struct stat status;
    for (const char* below : {"locale", "../share/locale"}) {
      const std::string catalogs = folder + below;
      if (stat(catalogs.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return catalogs;
    }
  }
  return PALSORT_LOCALEDIR;
}

// Readies the process for a run: the signals it takes up or ignores, and
// its limit of open files.
void PrepareProcess() {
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
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  OpenMessageCatalog(CatalogFolder());
  const Language language = Language::kLocale;
  const CommandLine line = ParseCommandLine(std::vector<const char*>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandAction::kHelp: return PrintOut(MessageText(Message::kUsage, language), language);
    case CommandAction::kVersion: return PrintOut("palsort " PALSORT_VERSION "\nLicense: MIT\n", language);
    case CommandAction::kUsageError: return RefuseUsage(line, language);
    case CommandAction::kRun: break;
  }

  // --show changes nothing, as --check does.
  const bool check_only = line.check || line.show;
  TextSink text;
  text.verbosity = line.verbosity;
  text.out = stderr;
  text.language = language;
  text.by_sets = !line.each;
  text.progress = isatty(STDERR_FILENO) == 1;
  NamePaths(&text, {line.paths.begin(), line.paths.end()});
  if (line.paths.empty()) {
    const std::string usage = MessageText(Message::kUsage, language);
    const std::string said = "palsort: " + std::string(MessageText(Message::kNoPath, language)) + "\n" +
                             usage.substr(0, usage.find('\n') + 1) + MessageText(Message::kHelpHint, language) + "\n";
    if (line.verbosity != Verbosity::kSilent) std::fputs(said.c_str(), stderr);
    return kUsageStatus;
  }

  // Messages go to standard error whatever else is asked for; --json and
  // --show write on standard output, beside them.
  SinkList sinks;
  sinks.sinks.push_back(&text);
  JsonSink json;
  json.out = stdout;
  json.language = language;
  json.paths = text.paths;
  if (line.json) sinks.sinks.push_back(&json);
  ShowSink show;
  show.out = stdout;
  show.style = ShowStyleFor(line.color, isatty(STDOUT_FILENO) == 1);
  show.columns = TerminalColumns(STDOUT_FILENO);
  show.language = language;
  if (line.show) sinks.sinks.push_back(&show);
  if (RefuseUnreachablePaths(line, &text, &json)) {
    return json.write_error != 0 ? TellLostOutput(&text, json.write_error) : kUsageStatus;
  }

  RunOptions options;
  options.check_only = check_only;
  options.each = line.each;
  options.kept = line.kept;
  options.palette_files = line.palette_files;
  options.palette_budget = PaletteBudget();
  options.sweep = SweepOptions{.enter_folders = false, .recursive = line.recursive, .sorted = true};
  const RunResult result = RunOverPaths(options, line.paths, &sinks);
  if (result.signal != 0) DieOfSignal(result.signal);
  const int lost = json.write_error != 0 ? json.write_error : show.write_error;
  if (lost != 0) return TellLostOutput(&text, lost);
  const PaletteFileCounts& palette_files = result.summary.palette_files;
  if (result.stopped_early || result.summary.failed > 0 || palette_files.failed > 0) return kFailedStatus;
  // --show is a viewer (palsort --show x.bmp | less): what it would change
  // is what it shows, not a failure.
  if (line.show) return kAllDone;
  return result.summary.would_sort > 0 || palette_files.would_sort > 0 ? kChangesPending : kAllDone;
}
