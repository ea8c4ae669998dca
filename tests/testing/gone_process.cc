#include "testing/gone_process.h"

#include <sys/wait.h>
#include <unistd.h>

pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}
