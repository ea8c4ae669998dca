// A task runner for the core's tests, in place of the platform's RunTasks,
// so that the core's tests link the core alone.
#ifndef PALSORT_PALETTE_TEST_TASK_RUNNER_H_
#define PALSORT_PALETTE_TEST_TASK_RUNNER_H_

#include <cstddef>

#include "palette/task_runner.h"

// A runner of workers workers that runs each task on a std::thread of its
// own and returns when all have returned, as the program's runner does.
TaskRunner ThreadedTestRunner(std::size_t workers = 8);

// How many times a runner of ThreadedTestRunner has been asked to run
// tasks, in this process so far.
std::size_t ThreadedTestRunnerCalls();

#endif  // PALSORT_PALETTE_TEST_TASK_RUNNER_H_
