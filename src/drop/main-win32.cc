// Windows entry. Explorer starts the program with the dropped paths on its
// command line; it is read as UTF-16 so that no name is lost to the ANSI
// code page. A drop has no options, and has always sorted each file by its
// own use alone: the files that share a palette are sorted as sets only
// with the switch /shared, which a shortcut may give.
#include <windows.h>

#include <string>
#include <vector>

#include "drop/drop_list.h"
#include "drop/drop_messages.h"
#include "platform/process.h"
#include "report/exit_status.h"
#include "run/run.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::wstring working_copy = SkipProgramName(GetCommandLineW());
  std::vector<wchar_t*> split = SplitDropList(&working_copy);
  DropSwitches switches;
  const int taken = TakeDropSwitches(split, &switches);
  if (taken < 0) {
    ShowMessage(kDropFailure);
    return kDropStopped;
  }
  split.erase(split.begin(), split.begin() + taken);
  if (split.empty()) {
    // The program's only two messages are Japanese, whatever the system's
    // language.
    ShowMessage(kDropRequest);
    return kDropStopped;
  }
  RunOptions options;
  options.each = !switches.shared;
  options.kept = switches.kept;
  options.sweep.enter_folders = true;
  // A drop has always passed over bitmaps of fewer bits per pixel.
  options.depths = IndexDepths::kEightOnly;
  ReportSink silent;  // the program tells only of a run that stopped
  const RunResult result = RunOverPaths(options, std::vector<const wchar_t*>(split.begin(), split.end()), &silent);
  if (result.signal != 0) DieOfSignal(result.signal);
  if (result.stopped_early) {
    ShowMessage(kDropFailure);
    return kDropStopped;
  }
  return kDropDone;
}
