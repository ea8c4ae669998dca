// Command-line entry: each argument is one entry of the drop list.
#include <csignal>
#include <vector>

#include "drop/drop_handling.h"

int main(int argc, char** argv) {
  // Past the file-size limit a write must fail and be cleaned up, not kill
  // the process with a temporary file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    ShowMessage(kDropRequestMessage);
    return -1;
  }
  std::vector<const PathChar*> paths(argv + 1, argv + argc);
  return ProcessDropList(paths);
}
