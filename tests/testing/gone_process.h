// A process ID that stands for a maker that has gone, for the tests of
// palsort's own files and of mending.
#ifndef PALSORT_TESTING_GONE_PROCESS_H_
#define PALSORT_TESTING_GONE_PROCESS_H_

#include <sys/types.h>

// A process ID that no process has: a child's, once it has ended and been
// reaped (until the system hands it out again, which takes a while).
pid_t GonePid();

#endif  // PALSORT_TESTING_GONE_PROCESS_H_
