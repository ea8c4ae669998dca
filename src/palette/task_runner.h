// How the core may share a pass over many rows out among threads, without
// starting any itself: the run over files gives it a runner.
#ifndef PALSORT_PALETTE_TASK_RUNNER_H_
#define PALSORT_PALETTE_TASK_RUNNER_H_

#include <cstddef>

// run(count, task, context) calls task(context, i) for every i below count,
// perhaps several at once, and returns when all have returned. workers is
// how many are worth running at once. The default runs them one by one.
struct TaskRunner {
  void (*run)(std::size_t count, void (*task)(void* context, std::size_t index), void* context) = nullptr;
  std::size_t workers = 1;
};

#endif  // PALSORT_PALETTE_TASK_RUNNER_H_
