// The process on Windows: errors by GetLastError, limits, threads and
// message boxes.
#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32_internal.h"

// Reads the calling thread's last error, so it has to come straight after the failed call, before
// another system call can overwrite the code.
FileError SystemError(const char* call) {
  return FileError{FileProblem::kSystem, call, static_cast<int>(GetLastError())};
}

std::string DescribeSystemError(int code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // text, hence the cast of &text and the LocalFree below. Inserts are ignored because no
  // arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide;
  if (length > 0 && text != nullptr) wide.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  // A code the system has no words for still gives something to show. The cast back to DWORD
  // undoes the one in SystemError: -2147024891 is shown as 2147942405.
  if (wide.empty()) return "error " + std::to_string(static_cast<DWORD>(code));
  // The first call only measures, the second converts. The length is passed explicitly, so no
  // terminating null is counted in size.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
  }
  return utf8;
}

FileError NotFoundAsSuch(const FileError& error) {
  const DWORD code = static_cast<DWORD>(error.code);
  if (error.problem != FileProblem::kSystem || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)) {
    return error;
  }
  return FileError{FileProblem::kNotFound, error.call, error.code};
}

bool IsPermissionError(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return true;
    default:
      return false;
  }
}

bool IsOutOfFiles(const FileError& error) {
  return error.problem == FileProblem::kSystem && static_cast<DWORD>(error.code) == ERROR_TOO_MANY_OPEN_FILES;
}

bool IsOutOfRoom(const FileError& error) {
  const DWORD code = static_cast<DWORD>(error.code);
  return error.problem == FileProblem::kNoRoom ||
         (error.problem == FileProblem::kSystem && (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL));
}

// Handles are limited only by memory.
std::size_t OpenFileLimit() { return std::size_t{1} << 20; }

// A handle table grows as it needs, at no such cost.
void ReserveOpenFiles(std::size_t) {}

std::size_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1 ? info.dwNumberOfProcessors : 1;
}

namespace {

// CreateThread hands its thread a single pointer, so the three values of a call travel together.
struct TaskCall {
  void (*task)(void*, std::size_t);
  void* context;
  std::size_t index;
};

DWORD WINAPI RunTaskCall(LPVOID parameter) {
  const TaskCall* call = static_cast<const TaskCall*>(parameter);
  call->task(call->context, call->index);
  return 0;
}

}  // namespace

void RunTasks(std::size_t count, void (*task)(void* context, std::size_t index), void* context) {
  // Sized in full beforehand: each thread gets a pointer into calls, which growing the vector
  // would leave dangling.
  std::vector<TaskCall> calls(count);
  std::vector<OwnedFile> threads;
  std::vector<std::size_t> left_over;
  // Index 0 is kept for the calling thread. With a count of 3, threads take 1 and 2; if the one
  // for 2 cannot be created, the caller runs 2 after 0.
  for (std::size_t i = 1; i < count; ++i) {
    calls[i] = TaskCall{task, context, i};
    HANDLE thread = CreateThread(nullptr, 0, RunTaskCall, &calls[i], 0, nullptr);
    if (thread == nullptr) {
      left_over.push_back(i);
    } else {
      threads.emplace_back(thread);
    }
  }
  if (count > 0) task(context, 0);
  for (std::size_t i : left_over) task(context, i);
  // The threads read calls and may use context, so none may still be running when this returns.
  for (const OwnedFile& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
}

// The Windows program does its work on one thread: there is no queue, and
// work handed to one runs at once.
struct WorkQueue {};

void WorkQueueEnd::operator()(WorkQueue* queue) const { delete queue; }

OwnedWorkQueue StartWorkQueue(std::size_t) { return nullptr; }

// The work has returned by the time this does, which leaves WaitForWork nothing to wait for. The
// queue is never looked at, so the null from StartWorkQueue will do.
void QueueWork(WorkQueue*, void (*work)(void* context), void* context) { work(context); }

void WaitForWork(WorkQueue*, std::size_t) {}

// Windows programs without a console get no such signals.
void CatchInterrupts() {}

int InterruptSignal() { return 0; }

// Signal 2, for example, gives exit code 130.
void DieOfSignal(int signal) { ExitProcess(128 + static_cast<UINT>(signal)); }

void ShowMessage(const char* text) {
  std::wstring wide;
  // A length of -1 means text ends at its null, which is then counted in the result. If the
  // conversion fails, wide stays empty and the box appears without text.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length > 0) {
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  }
  MessageBoxW(nullptr, wide.c_str(), L"", MB_OK);
}
