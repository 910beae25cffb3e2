// platform_windows.cpp - the platform layer on 64-bit Windows. Paths cross this layer as UTF-8 and
// are handed to the system in their wide (UTF-16) form, so that folders of any name work.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <csignal>

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

namespace platform {

namespace {

HANDLE to_handle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Both return an empty string when the text is not valid in its encoding, so that a path that does
// not convert exactly is never used in a changed form.
std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int length = static_cast<int>(text.size());
  int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) !=
      needed)
    return std::wstring();
  return wide;
}

std::string wide_to_utf8(const std::wstring& wide) {
  if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int length = static_cast<int>(wide.size());
  int needed =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, text.data(), needed, nullptr,
                            nullptr) != needed)
    return std::string();
  return text;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

FileHandle std_input_handle() { return reinterpret_cast<FileHandle>(::GetStdHandle(STD_INPUT_HANDLE)); }
FileHandle std_output_handle() { return reinterpret_cast<FileHandle>(::GetStdHandle(STD_OUTPUT_HANDLE)); }

namespace {
// The error code of the last failed read, write or open of this thread; ABANDONED_READ for a read
// that was given up.
constexpr DWORD ABANDONED_READ = 0xFFFFFFFF;
thread_local DWORD g_last_io_error = 0;

int32_t read_failed(DWORD error) {
  g_last_io_error = error;
  return READ_FAILED;
}

// The system's message for an error code, without its final full stop and line end; its insert %1,
// if it has one, becomes what.
std::string system_message(DWORD error, const char* what = "it") {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = wide_to_utf8(std::wstring(text, length));
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  const size_t insert = message.find("%1");
  if (insert != std::string::npos) message.replace(insert, 2, what);
  return message.empty() ? "error " + std::to_string(error) : message;
}
}  // namespace

std::string last_io_error() {
  if (g_last_io_error == 0) return std::string();
  if (g_last_io_error == ABANDONED_READ) return "reading was given up after another failure";
  return system_message(g_last_io_error);
}

// ReadFile and WriteFile move raw bytes: no text translation happens at this level. A pipe whose
// writer has gone reports ERROR_BROKEN_PIPE, which is the end of input like any failed read.
namespace {
// The thread inside a read of standard input (0: none) and whether those reads are given up.
std::atomic<DWORD> g_input_reader{0};
std::atomic<bool> g_input_abandoned{false};
}  // namespace

void abandon_input_reads() {
  g_input_abandoned.store(true);
  // A read already under way is cancelled; one that begins after this sees the flag. A read that
  // began between its look at the flag and its ReadFile is caught by the repeats.
  for (int i = 0; i < 20; i++) {
    const DWORD reader = g_input_reader.load();
    if (reader == 0) return;
    HANDLE thread = ::OpenThread(THREAD_TERMINATE, FALSE, reader);
    if (thread != nullptr) {
      ::CancelSynchronousIo(thread);
      ::CloseHandle(thread);
    }
    ::Sleep(5);
  }
}

int32_t read_handle(FileHandle handle, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD moved = 0;
  const bool input = handle == std_input_handle();
  if (input) {
    if (g_input_abandoned.load()) return read_failed(ABANDONED_READ);
    g_input_reader.store(::GetCurrentThreadId());
  }
  const BOOL read = ::ReadFile(to_handle(handle), buffer, static_cast<DWORD>(count), &moved, nullptr);
  const DWORD error = read ? 0 : ::GetLastError();
  if (input) {
    g_input_reader.store(0);
    if (g_input_abandoned.load()) return read_failed(ABANDONED_READ);
  }
  if (read) return static_cast<int32_t>(moved);
  // A pipe whose writer has closed its end reports the end of the input as a broken pipe.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return read_failed(error);
}

// A pipe whose reader has gone fails with ERROR_BROKEN_PIPE or ERROR_NO_DATA: 0 bytes written.
int32_t write_handle(FileHandle handle, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD moved = 0;
  if (!::WriteFile(to_handle(handle), buffer, static_cast<DWORD>(count), &moved, nullptr)) {
    g_last_io_error = ::GetLastError();
    return 0;
  }
  return static_cast<int32_t>(moved);
}

FileHandle open_file_for_reading(const std::string& path) {
  const std::wstring wide = utf8_to_wide(path);
  if (wide.empty()) {
    g_last_io_error = ERROR_INVALID_NAME;
    return INVALID_FILE_HANDLE;
  }
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    g_last_io_error = ::GetLastError();
    return INVALID_FILE_HANDLE;
  }
  return reinterpret_cast<FileHandle>(file);
}

void close_handle(FileHandle handle) {
  if (handle != INVALID_FILE_HANDLE && handle != 0) ::CloseHandle(to_handle(handle));
}

int64_t regular_file_remaining(FileHandle handle) {
  if (::GetFileType(to_handle(handle)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size = {};
  LARGE_INTEGER position = {};
  LARGE_INTEGER zero = {};
  if (!::GetFileSizeEx(to_handle(handle), &size) ||
      !::SetFilePointerEx(to_handle(handle), zero, &position, FILE_CURRENT) ||
      position.QuadPart > size.QuadPart)
    return -1;
  return static_cast<int64_t>(size.QuadPart - position.QuadPart);
}

namespace {
// A fault that nothing handles ends the process at once, with the fault's code as its exit status:
// never a dialog box or a debugger that waits for someone, and never a status that looks like success.
LONG WINAPI end_on_unhandled_fault(EXCEPTION_POINTERS* info) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(info->ExceptionRecord->ExceptionCode));
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

void init_process() {
  // A program on a pipe has no one to answer a dialog box: a library that does not load, or a fault
  // that ends the process, must never wait for one.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(end_on_unhandled_fault);
}

std::string program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // The name was cut to fit; the longest path the system allows is 32,767 characters.
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
  std::string full = wide_to_utf8(path);
  size_t cut = full.find_last_of("\\/");
  if (cut == std::string::npos) return std::string();
  return full.substr(0, cut + 1);
}

std::string installed_library_directory(const std::string& directory) {
  // The directory without its trailing separators, then cut after the separator before its name.
  const size_t last = directory.find_last_not_of("\\/");
  if (last == std::string::npos) return std::string();
  const size_t cut = directory.find_last_of("\\/", last);
  // "C:\" has no parent: what is left before the cut would be the drive alone.
  if (cut == std::string::npos || directory[last] == ':') return std::string();
  return directory.substr(0, cut + 1) + "lib\\lzlift\\";
}

bool file_exists(const std::string& path) {
  const std::wstring wide = utf8_to_wide(path);
  if (wide.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

LibraryHandle load_library(const std::string& full_path, std::string* why_out) {
  auto refuse = [why_out](const std::string& why) -> LibraryHandle {
    if (why_out != nullptr) *why_out = why;
    return 0;
  };
  // A name without a folder would make the loader search its own list of places, the current
  // directory among them.
  bool has_folder = false;
  for (char c : full_path) has_folder = has_folder || is_separator(c);
  if (!has_folder) return refuse("not a full path");
  const std::wstring wide = utf8_to_wide(full_path);
  if (wide.empty()) return refuse("not a valid name");
  // Only a regular file is handed to the loader, which refuses a damaged image itself.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return refuse(system_message(::GetLastError()));
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return refuse("not a regular file");
  HMODULE module = ::LoadLibraryW(wide.c_str());
  // Values below 32 are error codes, never a loaded module.
  const auto value = reinterpret_cast<LibraryHandle>(module);
  if (value < 32) return refuse(system_message(::GetLastError(), "this file"));
  return value;
}

void* library_symbol(LibraryHandle library, const char* name) {
  if (library == 0) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void free_library(LibraryHandle library) {
  if (library != 0) ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

// Fault guard. A vectored exception handler, installed once, sees every exception first. When the
// faulting thread is inside a guarded call and the exception is a fault of the guarded kinds, the
// handler marks the call's frame as faulted and resumes the thread with the register state captured
// just before the call, so that execution continues in run_guarded, which then returns Faulted (or
// Aborted, for abort() inside the call: the C runtime's SIGABRT handler raises ABORT_EXCEPTION). The
// frame of the guarded call is still intact at that point: everything the faulting code had pushed
// lies below the captured stack pointer. Any other exception, or a fault outside a guarded
// call, goes on to the ordinary handling, which ends the process.
//
// The vectored handler is process-wide, so it sees faults on every thread, the worker threads
// included; each thread's guard frames are found through its own TLS value.
// Per-thread state: the TLS slot holds the innermost active GuardFrame of the thread, written only by
// that thread (the guard and the handler both run on it). A system TLS slot is read with TlsGetValue,
// which never allocates, so the handler is safe to run whatever state the heap is in.
namespace {

struct GuardFrame {
  CONTEXT resume;                // registers at the point to resume after a fault
  volatile LONG faulted;         // set by the handler before it resumes there
  volatile LONG aborted;         // the fault was abort(), raised again as ABORT_EXCEPTION
  const void* volatile address;  // the address of a faulting memory access, else null
  GuardFrame* previous;
};

DWORD g_guard_slot = TLS_OUT_OF_INDEXES;

// abort() inside a guarded call: the C runtime's SIGABRT handler raises this exception, which the
// vectored handler takes as it takes a fault. An application's own code (bit 29 set).
constexpr DWORD ABORT_EXCEPTION = 0xE0AB0127;

// The C runtime sets SIGABRT back to its default before it calls the handler: set again at once, so
// that an abort() on another worker at about the same time finds it too (one that comes in between
// still ends the process with the runtime's own status).
void abort_signal(int) {
  std::signal(SIGABRT, abort_signal);
  if (::TlsGetValue(g_guard_slot) != nullptr)
    ::RaiseException(ABORT_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

bool is_guarded_fault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case ABORT_EXCEPTION: return true;
    default: return false;
  }
}

LONG CALLBACK fault_handler(EXCEPTION_POINTERS* info) {
  if (!is_guarded_fault(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  auto* frame = static_cast<GuardFrame*>(::TlsGetValue(g_guard_slot));
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  ::TlsSetValue(g_guard_slot, frame->previous);
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  frame->aborted = record.ExceptionCode == ABORT_EXCEPTION ? 1 : 0;
  frame->address = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2
                       ? reinterpret_cast<const void*>(record.ExceptionInformation[1])
                       : nullptr;
  frame->faulted = 1;
  *info->ContextRecord = frame->resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

bool install_fault_handler() {
  // Thread-safe by the language's rule for local statics; runs once per process.
  static const bool installed = [] {
    g_guard_slot = ::TlsAlloc();
    if (g_guard_slot == TLS_OUT_OF_INDEXES) return false;
    std::signal(SIGABRT, abort_signal);
    return ::AddVectoredExceptionHandler(1, fault_handler) != nullptr;
  }();
  return installed;
}

// Resumed at most twice from the same point (once normally, once by the handler), like setjmp: what it
// reads after the capture is either unchanged since then or read through volatile.
__attribute__((noinline)) GuardedCall run_guarded(void (*fn)(void* context), void* context,
                                                  const void** fault_address_out) {
  GuardFrame frame;
  frame.faulted = 0;
  frame.aborted = 0;
  frame.address = nullptr;
  frame.previous = static_cast<GuardFrame*>(::TlsGetValue(g_guard_slot));
  ::RtlCaptureContext(&frame.resume);
  asm volatile("" ::: "memory");
  if (frame.faulted != 0) {  // the handler has already taken the frame off the slot
    if (frame.aborted != 0) return GuardedCall::Aborted;
    if (fault_address_out != nullptr) *fault_address_out = frame.address;
    return GuardedCall::Faulted;
  }
  ::TlsSetValue(g_guard_slot, &frame);
  fn(context);
  ::TlsSetValue(g_guard_slot, frame.previous);
  return GuardedCall::Ran;
}

}  // namespace

GuardedCall call_with_fault_guard(void (*fn)(void* context), void* context, const void** fault_address_out) {
  if (fault_address_out != nullptr) *fault_address_out = nullptr;
  if (!install_fault_handler()) return GuardedCall::Unavailable;
  return run_guarded(fn, context, fault_address_out);
}

size_t page_size() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

bool protect_pages(void* pages, size_t size_bytes, bool read_only) {
  if (size_bytes == 0) return true;
  DWORD before = 0;
  return ::VirtualProtect(pages, size_bytes, read_only ? PAGE_READONLY : PAGE_READWRITE, &before) != 0;
}

// Interrupts. The console runs its control handler on a thread of its own; the handler hands a
// Ctrl-C or Ctrl-Break to wait_for_interrupt and waits until end_by_interrupt (or release_interrupts)
// says it may go on, then lets the console's own handling end the process. Each variable is written
// before the handler is installed or through the events' own synchronisation.
namespace {

HANDLE g_interrupt_came = nullptr;   // set by the handler
HANDLE g_interrupt_done = nullptr;   // set when the taker is done, or when nothing is held any more
std::atomic<int> g_interrupt{0};     // 1 + the control event that came
std::atomic<bool> g_holding{false};  // between hold_interrupts and release_interrupts

BOOL WINAPI control_handler(DWORD event) {
  if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || !g_holding.load()) return FALSE;
  g_interrupt.store(static_cast<int>(event) + 1);
  ::SetEvent(g_interrupt_came);
  // A taker that never comes must not keep the process alive.
  ::WaitForSingleObject(g_interrupt_done, 5000);
  return FALSE;  // on to the console's own handling, which ends the process
}

}  // namespace

void hold_interrupts() {
  g_interrupt_came = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_interrupt_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_interrupt_came == nullptr || g_interrupt_done == nullptr) return;  // interrupts end it at once
  g_holding.store(true);
  if (!::SetConsoleCtrlHandler(control_handler, TRUE)) g_holding.store(false);
}

int wait_for_interrupt(uint32_t milliseconds) {
  if (!g_holding.load()) {
    ::Sleep(static_cast<DWORD>(milliseconds));
    return 0;
  }
  if (::WaitForSingleObject(g_interrupt_came, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) return 0;
  return g_interrupt.load();
}

void end_by_interrupt(int) {
  ::SetEvent(g_interrupt_done);
  for (;;) ::Sleep(INFINITE);
}

void release_interrupts() {
  if (!g_holding.exchange(false)) return;
  ::SetEvent(g_interrupt_done);
  ::SetConsoleCtrlHandler(control_handler, FALSE);
}

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* context;
};
DWORD WINAPI thread_entry(LPVOID raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.fn(start.context);
  return 0;
}
}  // namespace

bool create_thread(size_t stack_size_bytes, void (*fn)(void* context), void* context, ThreadHandle& thread,
                   bool& out_of_memory) {
  auto* start = new (std::nothrow) ThreadStart{fn, context};
  // The size is the stack's reservation, not only its first commit.
  HANDLE created = start == nullptr ? nullptr
                                    : ::CreateThread(nullptr, stack_size_bytes, thread_entry, start,
                                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (created == nullptr) {
    const DWORD error = start == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ::GetLastError();
    delete start;
    out_of_memory = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
    return false;
  }
  out_of_memory = false;
  thread = ThreadHandle{reinterpret_cast<uintptr_t>(created)};
  return true;
}

void join_thread(ThreadHandle thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread.value);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
}

namespace {
// The system's timer ticks every 15.6 ms unless a process asks for more: without this, a sleep of 1 ms
// would last 15 times as long. The request lasts until the process ends. The
// timer library is loaded from the system folder only, and its absence changes nothing but the tick.
void request_fine_timer() {
  static const bool requested = [] {
    HMODULE winmm = ::LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winmm == nullptr) return false;
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    void* entry = reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod"));
    auto begin = reinterpret_cast<TimeBeginPeriod>(entry);
    return begin != nullptr && begin(1) == 0;
  }();
  (void)requested;
}
}  // namespace

void exit_now(int code) {
  // Ends every thread of the process, this one included, with the code as the exit status.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // not reached
}

void sleep_ms(uint32_t milliseconds) {
  request_fine_timer();
  ::Sleep(static_cast<DWORD>(milliseconds));
}

namespace {
// Kernel and user time of FILETIMEs, in 100-nanosecond units, as nanoseconds.
int64_t filetimes_ns(const FILETIME& kernel, const FILETIME& user) {
  const uint64_t k = (static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
  const uint64_t u = (static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  return static_cast<int64_t>((k + u) * 100);
}
}  // namespace

int64_t thread_processor_ns() {
  FILETIME created, ended, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  return filetimes_ns(kernel, user);
}

int64_t process_processor_ns() {
  FILETIME created, ended, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  return filetimes_ns(kernel, user);
}

int64_t physical_memory() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys);
}

void* allocate_pages(size_t size_bytes) {
  return ::VirtualAlloc(nullptr, size_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* pages, size_t) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

void release_tail_pages(void* pages, size_t size_bytes, size_t keep_bytes) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  const size_t from = (keep_bytes + page - 1) / page * page;
  const size_t end = (size_bytes + page - 1) / page * page;
  if (pages != nullptr && from < end)
    ::VirtualFree(static_cast<uint8_t*>(pages) + from, end - from, MEM_DECOMMIT);
}

int32_t processor_count() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    int n = std::popcount(static_cast<uint64_t>(process_mask));
    if (n >= 1) return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors >= 1 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

void report_error(const std::string& line) { write_error_text(line + "\n"); }

bool error_is_terminal() {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode) != 0;
}

bool output_is_terminal() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return output != nullptr && output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &mode) != 0;
}

void write_error_text(const std::string& text) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  size_t done = 0;
  while (done < text.size()) {
    DWORD moved = 0;
    if (!::WriteFile(error, text.data() + done, static_cast<DWORD>(text.size() - done), &moved, nullptr) ||
        moved == 0)
      return;
    done += moved;
  }
}

}  // namespace platform

// The command line's terminal checks, the width of the progress line and the end of a run whose
// reader has gone.
namespace platform {

bool input_is_terminal() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
}

int32_t terminal_columns() {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(error, &info) == 0)
    return 0;
  return static_cast<int32_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// A console sends no signal when it is resized: the width is asked each time.
void watch_terminal_resize() {}
bool terminal_resized() { return true; }

bool output_reader_gone() { return false; }

void end_by_broken_pipe() { exit_now(1); }

// MinGW's C library has no at_quick_exit.
void on_exit_call(void (*AHandler)()) { std::atexit(AHandler); }

}  // namespace platform
