// Test helper: what Windows programs see of files, for the tests under Wine
// to compare before and after a run.
//   palsort_file_state [--identity] FILE...
// Prints one line for each FILE: its attributes (hexadecimal), creation
// time, last write time (both in 100 ns units) and number of links, from
// GetFileInformationByHandle, which follows links; then the attributes its
// folder's listing shows for the name itself (FindFirstFileW, hexadecimal,
// ffffffff when it is not listed); or "error" and the system's error code
// when it cannot be opened. With --identity, instead its size, volume
// serial number and file index (decimal), as an undo copy's name records
// them. Exits 0.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

unsigned long long Time(const FILETIME& time) {
  return static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool identity = argc > 1 && std::wcscmp(argv[1], L"--identity") == 0;
  for (int i = identity ? 2 : 1; i < argc; ++i) {
    // Looking must not disturb: no data access, any sharing.
    HANDLE file = CreateFileW(argv[i], FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
      std::printf("error %lu\n", GetLastError());
    } else if (identity) {
      std::printf("%llu %lu %llu\n", static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                  info.dwVolumeSerialNumber,
                  static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
    } else {
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(argv[i], &found);
      const DWORD listed = search == INVALID_HANDLE_VALUE ? INVALID_FILE_ATTRIBUTES : found.dwFileAttributes;
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
      std::printf("%lx %llu %llu %lu %lx\n", info.dwFileAttributes, Time(info.ftCreationTime),
                  Time(info.ftLastWriteTime), info.nNumberOfLinks, listed);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return 0;
}
