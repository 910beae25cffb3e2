// platform.h - the thin layer over the operating system; the only code that includes OS headers.
// Declared once here; defined for POSIX systems in platform_posix.cpp and for Windows in
// platform_windows.cpp (with the locks and conditions of sync.h in sync_posix.cpp / sync_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The process's standard input (0) and output (1) as raw descriptors/handles.
using FileHandle = intptr_t;
FileHandle std_input_handle();
FileHandle std_output_handle();

// Reads up to count bytes and returns how many it read: 0 only at the end of the input, READ_FAILED
// when the read failed. Interrupted reads are retried, and a handle that has nothing to read yet (a
// non-blocking pipe) is waited on; anything else (an I/O error, a directory, a closed handle) fails.
constexpr int32_t READ_FAILED = -1;
int32_t read_handle(FileHandle handle, void* buffer, int32_t count);
// Gives up every read of standard input, the one under way on any thread and all later ones: they
// return READ_FAILED at once, whatever the producer upstream does. A failed run calls it so that no
// thread stays in a read of a pipe that is kept open and silent. Any thread; it cannot be undone.
void abandon_input_reads();
// Writes up to count bytes; retried on interruption. A failed write (a closed pipe included)
// counts as 0 bytes written.
int32_t write_handle(FileHandle handle, const void* buffer, int32_t count);
// The system's message for the error of the last read_handle, write_handle or open_file_for_reading
// that failed on this thread ("No space left on device", "Is a directory"); empty when none failed.
// A read that failed because the reads were given up says so.
std::string last_io_error();

// Opens a file for reading; returns INVALID_FILE_HANDLE when it cannot. close_handle releases it.
constexpr FileHandle INVALID_FILE_HANDLE = -1;
FileHandle open_file_for_reading(const std::string& path);
void close_handle(FileHandle handle);

// The bytes left to read from handle when it is a regular file (its size less the handle's position),
// -1 for anything else (a pipe, a terminal, a device) or when it cannot be told.
int64_t regular_file_remaining(FileHandle handle);

// Process set-up that must happen before anything else runs: a write to a closed pipe, or one past
// a limit on the file size, must be a failed write, not a signal that kills the process.
void init_process();

// The directory of the program's own file, resolved through symbolic links, with its trailing
// separator; empty when it cannot be found.
std::string program_directory();
// The directory ../lib/lzlift/ next to the program's directory, as a path with its trailing separator
// ("/usr/bin/" gives "/usr/lib/lzlift/"): the parent of directory, then "lib/lzlift/". Empty when
// directory is empty or has no parent (a root directory).
std::string installed_library_directory(const std::string& directory);
bool file_exists(const std::string& path);

// Dynamic libraries, always loaded by full path. A failed load returns 0; so does a file that is not
// a regular file or whose image is cut short, which is never handed to the loader.
using LibraryHandle = uintptr_t;
// What the codec library's file name says of this platform: "oo2core_7_" + LIBRARY_ARCH + LIBRARY_SUFFIX.
#if defined(_WIN32)
constexpr const char* LIBRARY_ARCH = "win64";
constexpr const char* LIBRARY_SUFFIX = ".dll";
#else
constexpr const char* LIBRARY_ARCH = "linux64";
constexpr const char* LIBRARY_SUFFIX = ".so";
#endif
// A failed load says why in why_out when it is given: the loader's own text, or why the file was
// not handed to it.
LibraryHandle load_library(const std::string& full_path, std::string* why_out = nullptr);
void* library_symbol(LibraryHandle library, const char* name);
void free_library(LibraryHandle library);

// Runs fn(context) and returns Ran; returns Faulted instead when a memory access fault, bus error,
// arithmetic fault or illegal instruction is raised inside it on this thread, Aborted when abort() is
// called inside it (SIGABRT on POSIX; the C runtime's abort signal on Windows), and Unavailable,
// without running it, when the guard cannot be set up (no memory for the thread's signal stack). Any
// thread may call it (each gets its own signal stack on POSIX), for calls into the codec library. The
// function must not own resources that need unwinding: after a fault nothing of it is cleaned up.
// For a memory access fault, fault_address_out (when given) receives the address whose access faulted;
// it is null for every other outcome.
enum class GuardedCall { Ran, Faulted, Aborted, Unavailable };
GuardedCall call_with_fault_guard(void (*fn)(void* context), void* context,
                                  const void** fault_address_out = nullptr);

// The size of a memory page, a power of two.
size_t page_size();
// Makes the whole pages [pages, pages + size_bytes) readable only (read_only) or readable and
// writable again; pages and size_bytes are multiples of page_size(). A write into a page made readable
// only is a memory access fault. False when the system refuses, and nothing is changed then.
bool protect_pages(void* pages, size_t size_bytes, bool read_only);

// Interrupts: Ctrl-C and requests to terminate (SIGINT and SIGTERM on POSIX, the console's Ctrl-C and
// Ctrl-Break events on Windows). Each ends the process at once, unless hold_interrupts has been
// called: then an interrupt waits to be taken by wait_for_interrupt, and whoever takes it ends the
// process with end_by_interrupt, just as the interrupt would have ended it (POSIX: killed by the same
// signal; Windows: the console's own ending, exit status STATUS_CONTROL_C_EXIT). An interrupt that the
// process ignored when hold_interrupts was called stays ignored.
//   hold_interrupts     main thread, before it starts the threads that should hold them too (POSIX:
//                       threads inherit the hold); call once
//   wait_for_interrupt  the thread that takes interrupts; waits up to milliseconds and returns the one
//                       that came (non-zero) or 0
//   release_interrupts  undoes the hold on the main thread; an interrupt that came meanwhile then
//                       ends the process at once
void hold_interrupts();
int wait_for_interrupt(uint32_t milliseconds);
[[noreturn]] void end_by_interrupt(int interrupt);
void release_interrupts();

// Threads. create_thread starts a thread that runs fn(context) at once, with the given stack size, and
// returns true; false when the system refuses, with out_of_memory set when it lacked the memory or
// the resources for one more thread. join_thread waits for it to end.
struct ThreadHandle {
  uintptr_t value = 0;
};
bool create_thread(size_t stack_size_bytes, void (*fn)(void* context), void* context, ThreadHandle& thread,
                   bool& out_of_memory);
void join_thread(ThreadHandle thread);

void sleep_ms(uint32_t milliseconds);

// The processor time (user and system) that the calling thread has used since it started, in
// nanoseconds, and that of the whole process; 0 when it cannot be told. For reports only: nothing
// that is written may depend on them.
int64_t thread_processor_ns();
int64_t process_processor_ns();

// The memory this process may use in bytes: the machine's physical memory, or less when the process
// has a limit on its address space (POSIX: ulimit -v); 0 when it cannot be told.
int64_t physical_memory();
// Memory taken straight from the system in whole pages, zero-filled, and given back to it at once by
// free_pages (with the size it was taken with), so that the memory a process holds follows what it
// uses. allocate_pages returns nullptr when the system refuses.
void* allocate_pages(size_t size_bytes);
void free_pages(void* pages, size_t size_bytes);
// Gives the whole pages of memory from allocate_pages (pages, size_bytes as taken) that lie past its
// first keep_bytes back to the system, keeping the address space: those bytes must not be touched
// again, and free_pages of the whole frees the rest. Unlike taking and freeing memory, it does not
// stop the process's other threads from taking page faults meanwhile.
void release_tail_pages(void* pages, size_t size_bytes, size_t keep_bytes);

// The number of logical processors this process may run on (its affinity), at least 1.
int32_t processor_count();

// Writes a line to standard error; used only for the one-line report of a fatal failure.
void report_error(const std::string& line);
// Ends the process at once with exit status `code`, whatever its other threads are doing: no
// destructors, no flushing, and on Windows no library detach (which can wait for a lock that a
// thread being ended held). Any thread.
[[noreturn]] void exit_now(int code);

// Standard error for the program's own texts: its usage and, on a terminal, its progress line.
// error_is_terminal is true only when standard error is a terminal (a console on Windows), never for
// a pipe or a file. write_error_text writes the text as it is, with no line end added; a failed write
// is dropped.
bool error_is_terminal();
// True only when standard output is a terminal (a console on Windows).
bool output_is_terminal();
void write_error_text(const std::string& text);

}  // namespace platform

// The command line's terminal checks, the width of the progress line and the end of a run whose
// reader has gone.
namespace platform {

// True only when standard input is a terminal (a console on Windows).
bool input_is_terminal();
// The width in columns of the terminal that standard error is on; 0 when it is none or cannot be told.
int32_t terminal_columns();
// From the first call on, a change of the terminal's size is noted (POSIX: SIGWINCH), and
// terminal_resized tells whether one came since it last returned true. Where no such note exists
// (Windows), terminal_resized is always true, so that the width is asked again each time. Any thread.
void watch_terminal_resize();
bool terminal_resized();
// True when standard output is a pipe (or a socket) whose reading end has been closed: every write to
// it fails, as `| head -c 100` leaves it once head is done. Never true on Windows.
bool output_reader_gone();
// Ends the process as a write to a pipe without a reader ends cat: killed by SIGPIPE, with nothing
// printed. On Windows, where there is no such signal, exit status 1. Any thread.
[[noreturn]] void end_by_broken_pipe();
// Registers AHandler to run when the process ends by exit() and, where the C library has it
// (POSIX), by quick_exit(). Any thread.
void on_exit_call(void (*AHandler)());

}  // namespace platform
