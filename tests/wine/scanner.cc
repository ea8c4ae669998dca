// Test helper: holds the files of a folder open for a while, shared with
// nobody, as on-access virus scanners, search indexers and sync clients do
// with new and changed files, while another program runs.
//   palsort_scanner [--prefix PREFIX] [--existing] [--again] [--watch N] [--hold MS] [--at-once N] FOLDER -- PROGRAM [ARGUMENT]...
// Watches FOLDER by listing it again and again with FindFirstFileW. Each
// version (name, size and last write time) of each file in it whose name
// begins with PREFIX (any name by default) is opened once for reading,
// shared with nobody, and held for MS milliseconds (100 by default), at
// most N files at once (no limit by default); with --again, each time it
// has been let go, as a scanner that looks at a file over and over does. A
// file that cannot be opened yet (its writer still has it) is tried again
// on the next pass. With --watch, besides, the first N files renamed to a
// name with PREFIX are taken the moment the system tells of the new name
// (ReadDirectoryChangesW), tried again without a pause until they open or
// the name is gone, and held as long. Files there
// before PROGRAM starts are held too with --existing (the first pass is made
// before it starts), else passed over. PROGRAM runs with this helper's
// standard handles; once it has ended, every file still held is let go and
// the helper prints "held COUNT ran MS": how many files it held, and how
// long PROGRAM ran. Exits 0 once PROGRAM ran, 2 when it could not start.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

struct Options {
  std::wstring prefix;
  bool existing = false;
  bool again = false;
  unsigned long watch = 0;
  ULONGLONG hold_ms = 100;
  std::size_t at_once = static_cast<std::size_t>(-1);
  std::wstring folder;
};

struct Held {
  HANDLE file;
  ULONGLONG until;
  std::wstring version;
};

class Scanner {
 public:
  explicit Scanner(const Options& options) : options_(options) {}

  // One pass over the folder: lets go of the files held long enough, then
  // takes each new version that it can. With take false, only notes what
  // is there.
  void Pass(bool take) {
    const ULONGLONG now = GetTickCount64();
    for (std::size_t i = 0; i < held_.size();) {
      if (held_[i].until > now) {
        ++i;
        continue;
      }
      CloseHandle(held_[i].file);
      if (options_.again) seen_.erase(held_[i].version);
      held_[i] = held_.back();
      held_.pop_back();
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((options_.folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::wstring name = found.cFileName;
      if (name.compare(0, options_.prefix.size(), options_.prefix) != 0) continue;
      const std::wstring version = name + L"|" + std::to_wstring(found.nFileSizeLow) + L"|" +
                                   std::to_wstring(found.ftLastWriteTime.dwLowDateTime) + L"|" +
                                   std::to_wstring(found.ftLastWriteTime.dwHighDateTime);
      if (seen_.count(version) != 0) continue;
      if (!take) {
        seen_.insert(version);
        continue;
      }
      if (held_.size() >= options_.at_once) continue;
      HANDLE file = CreateFileW((options_.folder + L"\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      seen_.insert(version);
      held_.push_back(Held{file, GetTickCount64() + options_.hold_ms, version});
      ++count_;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  void LetGoOfAll() {
    for (const Held& held : held_) CloseHandle(held.file);
    held_.clear();
  }

  unsigned long count() const { return count_; }

 private:
  Options options_;
  std::set<std::wstring> seen_;
  std::vector<Held> held_;
  unsigned long count_ = 0;
};

// Takes files the moment they are renamed, for --watch: told of each new
// name in the folder by the system, it tries to open a file renamed to a
// name that begins with the prefix again and again, without a pause, until
// it has it (and holds it as Scanner does) or the name is gone; at most N
// files in all.
class Watcher {
 public:
  Watcher(const Options& options, std::atomic<bool>* done) : options_(options), done_(done) {}

  void Run() {
    HANDLE folder = CreateFileW(options_.folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<DWORD> buffer(16384);
    std::vector<Held> held;
    bool pending = false;
    while (!*done_) {
      const ULONGLONG now = GetTickCount64();
      for (std::size_t i = 0; i < held.size();) {
        if (held[i].until > now) {
          ++i;
          continue;
        }
        CloseHandle(held[i].file);
        held[i] = held.back();
        held.pop_back();
      }
      if (!pending) {
        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(folder, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped, nullptr)) {
          break;
        }
        pending = true;
      }
      if (WaitForSingleObject(overlapped.hEvent, 1) != WAIT_OBJECT_0) continue;
      pending = false;
      DWORD got = 0;
      if (!GetOverlappedResult(folder, &overlapped, &got, FALSE)) continue;
      Take(reinterpret_cast<const char*>(buffer.data()), got, &held);
    }
    if (pending) {
      CancelIo(folder);
      DWORD got = 0;
      GetOverlappedResult(folder, &overlapped, &got, TRUE);
    }
    for (const Held& file : held) CloseHandle(file.file);
    CloseHandle(overlapped.hEvent);
    CloseHandle(folder);
  }

  // Takes each file that the got bytes of changes at records name, while
  // fewer than the limit were taken.
  void Take(const char* records, DWORD got, std::vector<Held>* held) {
    for (DWORD offset = 0; got != 0 && count_ < options_.watch;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records + offset);
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (record->Action == FILE_ACTION_RENAMED_NEW_NAME &&
          name.compare(0, options_.prefix.size(), options_.prefix) == 0) {
        const std::wstring path = options_.folder + L"\\" + name;
        for (;;) {
          HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          if (file != INVALID_HANDLE_VALUE) {
            held->push_back(Held{file, GetTickCount64() + options_.hold_ms, name});
            ++count_;
            break;
          }
          if (GetLastError() != ERROR_SHARING_VIOLATION || *done_) break;
        }
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }

  unsigned long count() const { return count_; }

 private:
  Options options_;
  std::atomic<bool>* done_;
  std::atomic<unsigned long> count_{0};
};

DWORD WINAPI RunWatcher(void* watcher) {
  static_cast<Watcher*>(watcher)->Run();
  return 0;
}

// argument in double quotes, for a command line.
std::wstring Quoted(const wchar_t* argument) { return L"\"" + std::wstring(argument) + L"\""; }

int Usage() {
  std::fprintf(stderr,
               "usage: palsort_scanner [--prefix PREFIX] [--existing] [--again] [--watch N] [--hold MS] [--at-once N] FOLDER "
               "-- PROGRAM [ARGUMENT]...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  int next = 1;
  for (; next < argc && std::wcsncmp(argv[next], L"--", 2) == 0 && argv[next][2] != L'\0'; ++next) {
    const std::wstring option = argv[next];
    if (option == L"--existing") {
      options.existing = true;
    } else if (option == L"--again") {
      options.again = true;
    } else if (next + 1 < argc && option == L"--prefix") {
      options.prefix = argv[++next];
    } else if (next + 1 < argc && option == L"--watch") {
      options.watch = std::wcstoul(argv[++next], nullptr, 10);
    } else if (next + 1 < argc && option == L"--hold") {
      options.hold_ms = std::wcstoull(argv[++next], nullptr, 10);
    } else if (next + 1 < argc && option == L"--at-once") {
      options.at_once = std::wcstoul(argv[++next], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (next + 2 >= argc || std::wcscmp(argv[next + 1], L"--") != 0) return Usage();
  options.folder = argv[next];
  const int program = next + 2;
  std::wstring command_line;
  for (int i = program; i < argc; ++i) command_line += (i > program ? L" " : L"") + Quoted(argv[i]);

  Scanner scanner(options);
  scanner.Pass(options.existing);

  // The program writes where this helper does.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  std::fflush(stdout);
  PROCESS_INFORMATION process = {};
  const ULONGLONG start = GetTickCount64();
  if (!CreateProcessW(argv[program], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "palsort_scanner: CreateProcessW failed: %lu\n", GetLastError());
    return 2;
  }
  std::atomic<bool> done{false};
  Watcher watcher(options, &done);
  HANDLE watching = nullptr;
  if (options.watch > 0) {
    watching = CreateThread(nullptr, 0, RunWatcher, &watcher, 0, nullptr);
  }
  while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) scanner.Pass(true);
  const ULONGLONG ran = GetTickCount64() - start;
  scanner.LetGoOfAll();
  done = true;
  if (watching != nullptr) {
    WaitForSingleObject(watching, INFINITE);
    CloseHandle(watching);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("held %lu ran %llu\n", scanner.count() + watcher.count(), ran);
  return 0;
}
