// The process on POSIX: errors by errno, limits, threads and signals.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix_internal.h"

namespace {

// The signal noted by the handler CatchInterrupts installs.
volatile sig_atomic_t noted_signal = 0;

// Keeps the first signal noted: SIGINT followed by SIGTERM still reads as SIGINT. A handler may
// interrupt any code, so it does no more than test and set one sig_atomic_t.
void NoteSignal(int signal) {
  if (noted_signal == 0) noted_signal = signal;
}

}  // namespace

// Reads errno as it stands, so this has to come right after the failed call, before another call
// can change errno.
FileError SystemError(const char* call) { return SystemErrorWithCode(call, errno); }

std::string DescribeSystemError(int code) { return strerror(code); }

bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

FileError NotFoundAsSuch(const FileError& error) {
  if (error.problem != FileProblem::kSystem || (error.code != ENOENT && error.code != ENOTDIR)) return error;
  return FileError{FileProblem::kNotFound, error.call, error.code};
}

bool IsOutOfFiles(const FileError& error) {
  return error.problem == FileProblem::kSystem && (error.code == EMFILE || error.code == ENFILE);
}

bool IsOutOfRoom(const FileError& error) {
  return error.problem == FileProblem::kNoRoom ||
         (error.problem == FileProblem::kSystem && (error.code == ENOSPC || error.code == EDQUOT));
}

std::size_t OpenFileLimit() {
  static const std::size_t files = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{1} << 20;
    // The soft limit is there for programs that cannot handle many files;
    // a run that holds many folders open may use all the system allows.
    if (limit.rlim_cur != limit.rlim_max) {
      // Raises the soft limit to the hard one: with 1024 soft and 4096 hard the result is 4096. If
      // setrlimit refuses, limit keeps its old values and 1024 is returned.
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Tested after the raise, since the hard limit taken over may itself be unlimited.
    if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
  }();
  return files;
}

void ReserveOpenFiles(std::size_t count) {
  const std::size_t most = std::min(count, OpenFileLimit());
  if (most == 0) return;
  // A descriptor at the table's last place grows the table to hold it; the
  // table keeps its size once it is closed.
  const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (any < 0) return;
  const long highest = static_cast<long>(std::min<std::size_t>(most - 1, 1u << 30));
  const int high = fcntl(any, F_DUPFD_CLOEXEC, highest);
  if (high >= 0) close(high);
  close(any);
}

std::size_t ProcessorCount() {
  // Asked once: each asking reads a file of the system's.
  static const std::size_t processors = [] {
    // sysconf gives -1 when it cannot tell, which the test below turns into 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<std::size_t>(online) : std::size_t{1};
  }();
  return processors;
}

// With count 4, indexes 1 to 3 are offered to threads and index 0 stays here. Indexes that got no
// thread run here afterwards, one by one, and the joins come last, so context need only live until
// the return.
void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> left_over;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(task, context, i);
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  if (count > 0) task(context, 0);
  for (std::size_t i : left_over) task(context, i);
  for (std::thread& thread : threads) thread.join();
}

struct WorkQueue {
  std::size_t most = 0;                  // threads at most
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable work_came;     // for the threads
  std::condition_variable work_done;     // for WaitForWork
  std::deque<std::pair<void (*)(void*), void*>> waiting;
  std::size_t idle = 0;                  // threads waiting for work
  std::size_t unfinished = 0;            // handed in, not yet returned
  // Threads in WaitForWork, and how few unfinished pieces the one waits
  // for (when more wait, or one is left of several: any number), so that
  // it is woken once, when there are that few, not as each piece returns.
  std::size_t waiters = 0;
  std::size_t awaited = SIZE_MAX;
  bool ending = false;
};

namespace {

void ServeQueue(WorkQueue* queue) {
  std::unique_lock<std::mutex> held(queue->lock);
  for (;;) {
    ++queue->idle;
    queue->work_came.wait(held, [&] { return queue->ending || !queue->waiting.empty(); });
    --queue->idle;
    if (queue->waiting.empty()) return;
    const auto [work, context] = queue->waiting.front();
    queue->waiting.pop_front();
    held.unlock();
    work(context);
    held.lock();
    --queue->unfinished;
    if (queue->waiters > 0 && queue->unfinished <= queue->awaited) queue->work_done.notify_all();
  }
}

}  // namespace

// Drains the queue, then lets the threads leave and joins them before the delete, since they use
// the lock and the deque until they return.
void WorkQueueEnd::operator()(WorkQueue* queue) const {
  WaitForWork(queue, 0);
  {
    // Set under the lock, so that a thread cannot check the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard<std::mutex> held(queue->lock);
    queue->ending = true;
  }
  queue->work_came.notify_all();
  for (std::thread& thread : queue->threads) thread.join();
  delete queue;
}

OwnedWorkQueue StartWorkQueue(std::size_t threads) {
  if (threads == 0) return nullptr;
  OwnedWorkQueue queue(new WorkQueue);
  queue->most = threads;
  return queue;
}

void QueueWork(WorkQueue* queue, void (*work)(void* context), void* context) {
  {
    // A thread notified but not yet awake still counts as idle, so idle is compared with the
    // entries waiting: 2 idle and 1 waiting need no new thread, 1 idle and 1 waiting do.
    std::lock_guard<std::mutex> held(queue->lock);
    // A thread more while none is free to take the work.
    if (queue->idle <= queue->waiting.size() && queue->threads.size() < queue->most) {
      try {
        queue->threads.emplace_back(ServeQueue, queue);
      } catch (const std::system_error&) {
        // Stops further attempts: if the fourth thread is refused, most becomes 3. If the first is
        // refused it becomes 0, and work runs on the caller from then on.
        queue->most = queue->threads.size();
      }
    }
    if (!queue->threads.empty()) {
      queue->waiting.emplace_back(work, context);
      ++queue->unfinished;
      queue->work_came.notify_one();
      return;
    }
  }
  // Reached only when the queue has no thread. The lock is released by now, so work may itself use
  // the queue.
  work(context);
}

void WaitForWork(WorkQueue* queue, std::size_t at_most) {
  std::unique_lock<std::mutex> held(queue->lock);
  queue->awaited = ++queue->waiters == 1 ? at_most : SIZE_MAX;
  queue->work_done.wait(held, [&] { return queue->unfinished <= at_most; });
  --queue->waiters;
  queue->awaited = SIZE_MAX;
}

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted go on after the handler returns instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started to ignore stays ignored.
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int InterruptSignal() { return noted_signal; }

// The default action must be back and the signal unblocked before raise, or it would not end the
// process. Should raise return, the exit status follows the shell's convention: 143 for signal 15.
void DieOfSignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void ShowMessage(const char* text) {
  fputs(text, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}
