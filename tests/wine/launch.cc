// Test launcher: starts a program with an exact command line and reports
// its exit code, so that tests can give palsort.exe the very text Explorer
// would.
//   palsort_launch [--hold FILE | --hold-shared FILE]... PROGRAM COMMAND-LINE-FILE [WORKING-FOLDER]
// COMMAND-LINE-FILE holds the whole command line, program name included, as
// UTF-8. Each FILE after --hold is kept open for reading and writing until
// the program has ended, as an editor that has it open would: shared with
// nobody, or after --hold-shared with anyone for reading, writing and
// deleting. Prints the exit code as an unsigned number; exits 0 once the
// program ran, 2 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  // The held files stay open until this process ends.
  int next = 1;
  while (next + 1 < argc) {
    const bool shared = std::wcscmp(argv[next], L"--hold-shared") == 0;
    if (!shared && std::wcscmp(argv[next], L"--hold") != 0) break;
    const DWORD sharing = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE held =
        CreateFileW(argv[next + 1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "palsort_launch: CreateFileW of a file to hold failed: %lu\n", GetLastError());
      return 2;
    }
    next += 2;
  }
  argc -= next - 1;
  argv += next - 1;
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: palsort_launch [--hold FILE | --hold-shared FILE]... PROGRAM COMMAND-LINE-FILE "
                 "[WORKING-FOLDER]\n");
    return 2;
  }
  HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "palsort_launch: CreateFileW of the command-line file failed: %lu\n", GetLastError());
    return 2;
  }
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);

  std::vector<wchar_t> line(bytes.size() + 1, L'\0');
  if (!bytes.empty() &&
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), line.data(),
                          static_cast<int>(bytes.size())) == 0) {
    std::fprintf(stderr, "palsort_launch: the command line is not UTF-8\n");
    return 2;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, argc > 3 ? argv[3] : nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "palsort_launch: CreateProcessW failed: %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%lu\n", code);
  return 0;
}
