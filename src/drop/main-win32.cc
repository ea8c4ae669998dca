// Windows entry. Explorer starts the program with the dropped paths on its
// command line; it is read as UTF-16 so that no name is lost to the ANSI
// code page.
#include <windows.h>

#include <string>
#include <vector>

#include "drop/drop_handling.h"
#include "drop/drop_list.h"
#include "drop/exit_status.h"
#include "drop/messages.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::wstring working_copy = SkipProgramName(GetCommandLineW());
  std::vector<wchar_t*> split = SplitDropList(&working_copy);
  DropSwitches switches;
  const int taken = TakeDropSwitches(split, &switches);
  if (taken < 0) {
    ShowMessage(MessageText(Message::kFailure, Language::kJapanese));
    return kDropStopped;
  }
  split.erase(split.begin(), split.begin() + taken);
  if (split.empty()) {
    // The program's only two messages are Japanese, whatever the system's
    // language.
    ShowMessage(MessageText(Message::kDropRequest, Language::kJapanese));
    return kDropStopped;
  }
  SortRun run;
  run.shared_palettes = switches.shared;
  run.kept = switches.kept;
  Reporter reporter;
  reporter.verbosity = Verbosity::kSilent;
  DropOptions options;
  options.enter_folders = true;
  if (ProcessDropList(&run, std::vector<const wchar_t*>(split.begin(), split.end()), options, &reporter) != 0) {
    ShowMessage(MessageText(Message::kFailure, Language::kJapanese));
    return kDropStopped;
  }
  return kDropDone;
}
