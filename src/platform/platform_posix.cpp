// platform_posix.cpp - the platform layer on Linux and other POSIX systems.
#include "platform/platform.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace platform {

FileHandle std_input_handle() { return STDIN_FILENO; }
FileHandle std_output_handle() { return STDOUT_FILENO; }

namespace {
// The errno of the last failed read, write or open of this thread; ABANDONED_READ for a read that
// was given up.
constexpr int ABANDONED_READ = -1;
thread_local int g_last_io_errno = 0;

int32_t read_failed(int error) {
  g_last_io_errno = error;
  return READ_FAILED;
}

// The text of strerror_r: the GNU one returns it, the POSIX one fills the buffer and returns 0.
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
}  // namespace

std::string last_io_error() {
  if (g_last_io_errno == 0) return std::string();
  if (g_last_io_errno == ABANDONED_READ) return "reading was given up after another failure";
  char text[256] = "";
  return error_text(::strerror_r(g_last_io_errno, text, sizeof text), text);
}

namespace {
// Reads of standard input wait in poll beside the read end of this pipe; abandon_input_reads makes it
// readable for ever. Made once, at the first read of standard input.
std::atomic<bool> g_input_abandoned{false};
int g_abandon_pipe[2] = {-1, -1};
std::once_flag g_abandon_pipe_once;

void make_abandon_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  // Above the standard descriptors, which may be closed: the pipe must never take their numbers.
  for (int i = 0; i < 2; i++) {
    g_abandon_pipe[i] = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    ::close(ends[i]);
  }
  if (g_abandon_pipe[0] < 0 || g_abandon_pipe[1] < 0) {
    for (int& fd : g_abandon_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
}
}  // namespace

void abandon_input_reads() {
  g_input_abandoned.store(true);
  std::call_once(g_abandon_pipe_once, make_abandon_pipe);
  if (g_abandon_pipe[1] >= 0) {
    const char byte = 1;
    while (::write(g_abandon_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

int32_t read_handle(FileHandle handle, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int fd = static_cast<int>(handle);
  const bool input = fd == STDIN_FILENO;
  if (input) std::call_once(g_abandon_pipe_once, make_abandon_pipe);
  for (;;) {
    if (input && g_input_abandoned.load()) return read_failed(ABANDONED_READ);
    if (input && g_abandon_pipe[0] >= 0) {
      // Wait until there is something to read (or the end), or until the reads are given up.
      pollfd ready[2] = {{fd, POLLIN, 0}, {g_abandon_pipe[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return read_failed(errno);
      if (ready[1].revents != 0 || g_input_abandoned.load()) return read_failed(ABANDONED_READ);
      if (ready[0].revents == 0) continue;
    }
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor with nothing in it yet: wait until it is readable or closed.
      pollfd ready = {fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return read_failed(errno);
  }
}

int32_t write_handle(FileHandle handle, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(static_cast<int>(handle), buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) {
      g_last_io_errno = errno;
      return 0;
    }
  }
}

FileHandle open_file_for_reading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) {
      g_last_io_errno = errno;
      return INVALID_FILE_HANDLE;
    }
  }
}

void close_handle(FileHandle handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

int64_t regular_file_remaining(FileHandle handle) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const off_t position = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (position < 0 || position > info.st_size) return -1;
  return static_cast<int64_t>(info.st_size - position);
}

void init_process() {
  ::signal(SIGPIPE, SIG_IGN);
  // A write past a limit on the file size (ulimit -f) then fails with EFBIG, a write error like a
  // full disk, instead of ending the process by a signal with no line.
  ::signal(SIGXFSZ, SIG_IGN);
#ifdef M_ARENA_MAX
  // glibc reserves 64 MiB of address space for each malloc arena, one per thread up to eight per
  // processor: on many processors that alone passes an address-space limit (ulimit -v) of a few GiB.
  // The large buffers are mapped pages of their own, so a few arenas serve the small allocations;
  // under such a limit one does, so that the limit is left to the buffers that the budget counts.
  struct rlimit space;
  const bool limited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
  ::mallopt(M_ARENA_MAX, limited ? 1 : 4);
#endif
#ifdef F_SETPIPE_SZ
  // Larger pipe buffers mean far fewer context switches on the data path; a failure changes nothing.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
#endif
}

std::string program_directory() {
  char path[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return std::string();
  std::string full(path, static_cast<size_t>(n));
  size_t cut = full.rfind('/');
  if (cut == std::string::npos) return std::string();
  return full.substr(0, cut + 1);
}

std::string installed_library_directory(const std::string& directory) {
  // The directory without its trailing separators, then cut after the separator before its name.
  const size_t last = directory.find_last_not_of('/');
  if (last == std::string::npos) return std::string();
  const size_t cut = directory.rfind('/', last);
  if (cut == std::string::npos) return std::string();
  return directory.substr(0, cut + 1) + "lib/lzlift/";
}

bool file_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Whether the file at path is a regular file holding a whole ELF shared object of this process's class:
// its header, its program header table and the file part of every segment lie within the file. The
// loader maps segments without looking at the file's size, and a segment cut short raises a bus error
// inside it at the first touch; a FIFO or a device would block or misbehave in its open. When it is
// not, why says what it is instead.
bool whole_elf_file(const std::string& path, std::string& why) {
  using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
  using Segment = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
  constexpr unsigned char CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  auto read_at = [fd](void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
      ssize_t n =
          ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  bool whole = false;
  struct stat info;
  Header header;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool magic = regular && info.st_size >= SELFMAG && read_at(&header, SELFMAG, 0);
  if (!regular) {
    why = "not a regular file";
  } else if (magic && std::memcmp(header.e_ident, "MZ", 2) == 0) {
    why = "a Windows library, not one for this system";
  } else if (!magic || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    why = "not a library (no ELF header)";
  } else if (!read_at(&header, sizeof header, 0)) {
    why = "a library cut short (no whole ELF header)";
  } else if (header.e_ident[EI_CLASS] != CLASS) {
    why = "a library for another word size";
  } else if (header.e_phentsize != sizeof(Segment) || header.e_phnum == 0) {
    why = "a damaged library (no program header table)";
  } else {
    const auto size = static_cast<uint64_t>(info.st_size);
    const uint64_t table_end = uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(Segment);
    whole = header.e_phoff >= sizeof header && table_end <= size;
    for (uint32_t i = 0; whole && i < header.e_phnum; i++) {
      Segment segment;
      whole = read_at(&segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof(Segment));
      if (whole && segment.p_filesz > 0)
        whole = segment.p_offset <= size && segment.p_filesz <= size - segment.p_offset;
    }
    if (!whole) why = "a library cut short (its segments pass the end of the file)";
  }
  ::close(fd);
  return whole;
}

}  // namespace

LibraryHandle load_library(const std::string& full_path, std::string* why_out) {
  std::string why;
  LibraryHandle library = 0;
  if (full_path.find('/') == std::string::npos) {
    // A path without a separator would make the loader search its own path list.
    why = "not a full path";
  } else if (whole_elf_file(full_path, why)) {
    library = reinterpret_cast<LibraryHandle>(::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library == 0) {
      const char* text = ::dlerror();
      why = text != nullptr ? text : "the loader refused it";
    }
  }
  if (library == 0 && why_out != nullptr) *why_out = why;
  return library;
}

void* library_symbol(LibraryHandle library, const char* name) {
  if (library == 0) return nullptr;
  return ::dlsym(reinterpret_cast<void*>(library), name);
}

void free_library(LibraryHandle library) {
  if (library != 0) ::dlclose(reinterpret_cast<void*>(library));
}

// Fault guard. The handlers are installed once, on an alternate stack so that a fault caused by an
// exhausted stack can still be handled. A fault on a thread that is not inside a guarded call restores
// the default action and returns, so the fault recurs and ends the process as it would have (abort()
// raises SIGABRT again itself once a handler returns).
namespace {

thread_local sigjmp_buf* g_guard_jump = nullptr;
// What the handler saw, for the guarded call that it ended: written by the handler on the thread it
// interrupted, read by that thread after the jump.
thread_local int g_guard_signal = 0;
thread_local const void* g_guard_address = nullptr;
const int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void fault_handler(int signal_number, siginfo_t* info, void*) {
  sigjmp_buf* target = g_guard_jump;
  if (target != nullptr) {
    g_guard_jump = nullptr;
    g_guard_signal = signal_number;
    g_guard_address = signal_number == SIGSEGV || signal_number == SIGBUS ? info->si_addr : nullptr;
    siglongjmp(*target, 1);
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  // A signal sent from outside (kill -ABRT) would not come again by itself.
  ::raise(signal_number);
}

// Each thread that makes guarded calls gets an alternate signal stack of its own, so that a fault
// caused by an exhausted stack can still be handled on any thread. The stack lives as long as the
// thread; the last one of a thread is never released while the thread may still use it.
constexpr size_t ALT_STACK_BYTES = 256 * 1024;
struct TAltStack {
  uint8_t* memory = nullptr;
  ~TAltStack() {
    if (memory == nullptr) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::free(memory);
  }
};
thread_local TAltStack g_alt_stack;

bool install_thread_alt_stack() {
  if (g_alt_stack.memory != nullptr) return true;
  auto* memory = static_cast<uint8_t*>(::malloc(ALT_STACK_BYTES));
  if (memory == nullptr) return false;
  stack_t alt = {};
  alt.ss_sp = memory;
  alt.ss_size = ALT_STACK_BYTES;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::free(memory);
    return false;
  }
  g_alt_stack.memory = memory;
  return true;
}

bool install_fault_handlers() {
  if (!install_thread_alt_stack()) return false;
  // sigaction is process-wide: once is enough, whichever thread comes first.
  static const bool installed = [] {
    for (int signal_number : GUARDED_SIGNALS) {
      struct sigaction action = {};
      action.sa_sigaction = fault_handler;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  return installed;
}

}  // namespace

GuardedCall call_with_fault_guard(void (*fn)(void* context), void* context, const void** fault_address_out) {
  if (fault_address_out != nullptr) *fault_address_out = nullptr;
  if (!install_fault_handlers()) return GuardedCall::Unavailable;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    // g_guard_jump was cleared by the handler; the signal mask is the one saved before the call.
    if (g_guard_signal == SIGABRT) return GuardedCall::Aborted;
    if (fault_address_out != nullptr) *fault_address_out = g_guard_address;
    return GuardedCall::Faulted;
  }
  g_guard_jump = &jump;
  fn(context);
  g_guard_jump = nullptr;
  return GuardedCall::Ran;
}

size_t page_size() {
  static const size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

bool protect_pages(void* pages, size_t size_bytes, bool read_only) {
  if (size_bytes == 0) return true;
  return ::mprotect(pages, size_bytes, read_only ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
}

namespace {
sigset_t g_held_interrupts;  // written by hold_interrupts before any thread that reads it starts
}  // namespace

void hold_interrupts() {
  sigemptyset(&g_held_interrupts);
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&g_held_interrupts, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &g_held_interrupts, nullptr);
}

int wait_for_interrupt(uint32_t milliseconds) {
  struct timespec timeout = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
  const int taken = ::sigtimedwait(&g_held_interrupts, nullptr, &timeout);
  return taken > 0 ? taken : 0;  // a timeout or an interruption by another signal: none came
}

void end_by_interrupt(int interrupt) {
  // The default action, raised on this thread (where it is held), then let through: the process ends
  // killed by the signal, as it would have been without the hold.
  ::signal(interrupt, SIG_DFL);
  ::raise(interrupt);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, interrupt);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::_exit(128 + interrupt);  // not reached
}

void release_interrupts() { pthread_sigmask(SIG_UNBLOCK, &g_held_interrupts, nullptr); }

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* context;
};
void* thread_entry(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.fn(start.context);
  return nullptr;
}
}  // namespace

bool create_thread(size_t stack_size_bytes, void (*fn)(void* context), void* context, ThreadHandle& thread,
                   bool& out_of_memory) {
  out_of_memory = false;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    out_of_memory = rc == ENOMEM;
    return false;
  }
  pthread_attr_setstacksize(&attr, stack_size_bytes);
  auto* start = new (std::nothrow) ThreadStart{fn, context};
  pthread_t created;
  rc = start == nullptr ? ENOMEM : pthread_create(&created, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    // EAGAIN: no memory for the thread's stack, or no room for one more thread.
    out_of_memory = rc == ENOMEM || rc == EAGAIN;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));
  thread = ThreadHandle{static_cast<uintptr_t>(created)};
  return true;
}

void join_thread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread.value), nullptr); }

void exit_now(int code) { std::_Exit(code); }

void sleep_ms(uint32_t milliseconds) {
  struct timespec delay = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

namespace {
int64_t clock_ns(clockid_t clock) {
  struct timespec now;
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

int64_t thread_processor_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }
int64_t process_processor_ns() { return clock_ns(CLOCK_PROCESS_CPUTIME_ID); }

int64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  int64_t usable = static_cast<int64_t>(pages) * page_size;
  // A limit on the process's address space (ulimit -v) bounds it as the machine's memory does.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(limit.rlim_cur) < static_cast<uint64_t>(usable))
    usable = static_cast<int64_t>(limit.rlim_cur);
  return usable;
}

void* allocate_pages(size_t size_bytes) {
  void* pages = ::mmap(nullptr, size_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void free_pages(void* pages, size_t size_bytes) {
  if (pages != nullptr) ::munmap(pages, size_bytes);
}

void release_tail_pages(void* pages, size_t size_bytes, size_t keep_bytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t from = (keep_bytes + page - 1) / page * page;
  const size_t end = (size_bytes + page - 1) / page * page;
  if (pages != nullptr && from < end)
    ::madvise(static_cast<uint8_t*>(pages) + from, end - from, MADV_DONTNEED);
}

int32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online >= 1 ? static_cast<int32_t>(online) : 1;
}

void report_error(const std::string& line) { write_error_text(line + "\n"); }

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void write_error_text(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

}  // namespace platform

// The command line's terminal checks, the width of the progress line and the end of a run whose
// reader has gone.
#include <sys/ioctl.h>

namespace platform {

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

int32_t terminal_columns() {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {
// Set by the SIGWINCH handler, taken by terminal_resized. Lock-free, so the handler may touch it.
std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_resize(int) { g_resized.store(true, std::memory_order_relaxed); }
}  // namespace

void watch_terminal_resize() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = note_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // no read or write of the pipeline is cut short by it
    ::sigaction(SIGWINCH, &action, nullptr);
  });
}

bool terminal_resized() { return g_resized.exchange(false, std::memory_order_relaxed); }

bool output_reader_gone() {
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
  // The writing end of a pipe without readers polls as an error (a socket whose peer is gone, as hung up).
  struct pollfd output = {STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

void end_by_broken_pipe() {
  // init_process ignores the signal so that a write fails instead; now its default action, raised on
  // this thread and let through, ends the process.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached
}

void on_exit_call(void (*AHandler)()) {
  std::atexit(AHandler);
  std::at_quick_exit(AHandler);
}

}  // namespace platform
