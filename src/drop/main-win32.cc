// Windows entry. Explorer starts the program with the dropped paths on its
// command line; it is read as UTF-16 so that no name is lost to the ANSI
// code page.
#include <windows.h>

#include <string>
#include <vector>

#include "drop/drop_handling.h"
#include "drop/drop_list.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::wstring working_copy = SkipProgramName(GetCommandLineW());
  if (working_copy.empty()) {
    ShowMessage(kDropRequestMessage);
    return -1;
  }
  std::vector<wchar_t*> split = SplitDropList(&working_copy);
  return ProcessDropList(std::vector<const wchar_t*>(split.begin(), split.end()));
}
