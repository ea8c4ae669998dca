#include "palette/test_task_runner.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<std::size_t> calls{0};

void RunOnThreads(std::size_t count, void (*task)(void* context, std::size_t index), void* context) {
  ++calls;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(task, context, i);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TaskRunner ThreadedTestRunner(std::size_t workers) {
  TaskRunner runner;
  runner.run = RunOnThreads;
  runner.workers = workers;
  return runner;
}

std::size_t ThreadedTestRunnerCalls() { return calls; }
