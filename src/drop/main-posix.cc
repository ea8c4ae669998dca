// Command-line entry: each argument is one path.
#include <csignal>
#include <vector>

#include "drop/drop_handling.h"

const char kDropRequestMessage[] = "ファイルやフォルダをＤ＆Ｄしてください";
const char kFailureMessage[] = "失敗";

int main(int argc, char** argv) {
  // Past the file-size limit a write must fail and be cleaned up, not kill
  // the process with a temporary file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    ShowMessage(kDropRequestMessage);
    return -1;
  }
  std::vector<const PathChar*> paths(argv + 1, argv + argc);
  SortRun run;
  Reporter reporter;
  DropOptions options;
  if (ProcessDropList(&run, paths, options, &reporter) != 0) {
    ShowMessage(kFailureMessage);
    return -1;
  }
  return 0;
}
