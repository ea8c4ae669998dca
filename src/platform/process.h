// The process: its limits, its threads, its signals and its messages to
// the user (process-posix.cc, process-win32.cc).
#ifndef PALSORT_PLATFORM_PROCESS_H_
#define PALSORT_PLATFORM_PROCESS_H_

#include <cstddef>
#include <memory>

// How many files the process may hold open at once, roughly: the limit
// the system sets (raised, where it may be, to the most it allows), or a
// large number where it sets none worth counting.
std::size_t OpenFileLimit();

// Makes room in the process's table of open files for count of them at
// once (at most the limit), so that opening them later need not grow it:
// once threads share the table, each growth waits for all of them to pass
// a quiet point, some milliseconds. Where it cannot, nothing changes.
void ReserveOpenFiles(std::size_t count);

// How many tasks are worth running at once here: the processors the
// process may use, at least 1.
std::size_t ProcessorCount();

// Runs task(context, i) for every i below count, each on a thread of its
// own where one can be had (the calling thread takes the first), and
// returns once all have returned. A task that gets no thread runs on the
// calling thread, so all of them always run.
void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context);

// Work done beside the caller: each piece of work handed in runs once, on
// one of the queue's threads, in the order handed in (where no thread can
// be started, at once in QueueWork).
struct WorkQueue;
struct WorkQueueEnd {
  void operator()(WorkQueue* queue) const;  // waits for the work handed in,
                                            // then ends the threads
};
using OwnedWorkQueue = std::unique_ptr<WorkQueue, WorkQueueEnd>;

// A queue whose work runs on at most threads threads, started as work
// comes; none (null) when threads is 0 or where the process keeps to one
// thread (the Windows program).
OwnedWorkQueue StartWorkQueue(std::size_t threads);

// Hands work(context) to queue.
void QueueWork(WorkQueue* queue, void (*work)(void* context), void* context);

// Waits until at most at_most pieces of work of queue are still to run or
// running: with 0, until all have returned. What they did is then seen by
// the caller.
void WaitForWork(WorkQueue* queue, std::size_t at_most);

// From now on SIGINT, SIGTERM and SIGHUP do not end the process at once:
// each is noted, for the run to take up at a point where nothing is half
// done (InterruptSignal). Nothing on systems without such signals.
void CatchInterrupts();

// The signal noted since CatchInterrupts, or 0.
int InterruptSignal();

// Ends the process as signal would have ended it, had it not been caught.
[[noreturn]] void DieOfSignal(int signal);

// Shows text (UTF-8) to the user and returns once it has been seen: a
// message box with an empty caption and one OK button on Windows, a line on
// standard error elsewhere.
void ShowMessage(const char* text);

#endif  // PALSORT_PLATFORM_PROCESS_H_
