#include "testing/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "testing/temp_folder.h"

namespace {

// A copy of the program that any user can run, wherever the build folder is.
const std::string& PublicPalsort() {
  static const TempFolder folder;
  static const std::string path = [] {
    const std::string copy = folder.Write("palsort", ReadFileBytes(PALSORT_EXE));
    chmod(folder.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}

void SetEnvironment(const RunOptions& options) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
  for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
}

[[noreturn]] void Exec(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program, argv.data());
  _exit(127);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

ProgramRun RunPalsort(const std::vector<std::string>& args, const RunOptions& options) {
  TempFolder scratch;
  const std::string error_path = scratch.Path("stderr");
  const std::string output_path = scratch.Path("stdout");
  if (options.as_nobody) PublicPalsort();
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = options.output_full ? open("/dev/full", O_WRONLY)
                                        : open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    dup2(out, 1);
    // Only the standard streams go on to palsort: an open-file limit is
    // then what the test says it is.
    close_range(3, ~0U, 0);
    if (options.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.open_file_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.open_file_limit),
                             static_cast<rlim_t>(options.open_file_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    SetEnvironment(options);
    Exec(options.as_nobody ? PublicPalsort().c_str() : PALSORT_EXE, args);
  }
  ProgramRun run;
  int status = 0;
  struct rusage usage = {};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peak_memory_kib = usage.ru_maxrss;
  }
  run.error_output = Text(ReadFileBytes(error_path));
  if (!options.output_full) run.output = Text(ReadFileBytes(output_path));
  return run;
}

ProgramRun RunPalsortOnTerminal(const std::vector<std::string>& args, const RunOptions& options) {
  TempFolder scratch;
  const std::string error_path = scratch.Path("stderr");
  int terminal = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = options.columns;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    struct termios mode;
    if (tcgetattr(STDOUT_FILENO, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    }
    if (!options.error_on_terminal) {
      const int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
    }
    close_range(3, ~0U, 0);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    SetEnvironment(options);
    Exec(PALSORT_EXE, args);
  }
  ProgramRun run;
  if (child < 0) return run;
  // Until the last writer of the terminal is gone: then reads fail with EIO.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(terminal);
  int status = 0;
  if (waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  if (!options.error_on_terminal) run.error_output = Text(ReadFileBytes(error_path));
  return run;
}

int StartPalsort(const std::vector<std::string>& args, const std::string& folder) {
  return StartPalsort(args, RunOptions{.folder = folder});
}

int StartPalsort(const std::vector<std::string>& args, const RunOptions& options) {
  if (options.as_nobody) PublicPalsort();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    dup2(null, 1);
    close_range(3, ~0U, 0);
    if (options.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal stays ignored across exec.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    SetEnvironment(options);
    Exec(options.as_nobody ? PublicPalsort().c_str() : PALSORT_EXE, args);
  }
  return child;
}
