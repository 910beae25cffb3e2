// platform_posix.cpp - the platform layer on Linux and other POSIX systems.
#include "platform/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

namespace platform {

FileHandle std_input_handle() { return STDIN_FILENO; }
FileHandle std_output_handle() { return STDOUT_FILENO; }

int32_t read_handle(FileHandle handle, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return 0;
  }
}

int32_t write_handle(FileHandle handle, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(static_cast<int>(handle), buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return 0;
  }
}

FileHandle open_file_for_reading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return INVALID_FILE_HANDLE;
  }
}

void close_handle(FileHandle handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

void init_process() {
  ::signal(SIGPIPE, SIG_IGN);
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

bool file_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

LibraryHandle load_library(const std::string& full_path) {
  // A path without a separator would make the loader search its own path list.
  if (full_path.find('/') == std::string::npos) return 0;
  return reinterpret_cast<LibraryHandle>(::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL));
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
// the default action and returns, so the fault recurs and ends the process as it would have.
namespace {

thread_local sigjmp_buf* g_guard_jump = nullptr;
const int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void fault_handler(int signal_number) {
  sigjmp_buf* target = g_guard_jump;
  if (target != nullptr) {
    g_guard_jump = nullptr;
    siglongjmp(*target, 1);
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
}

void install_fault_handlers() {
  static bool installed = false;
  if (installed) return;
  // The alternate stack lives as long as the process; it is static so that nothing owns it.
  alignas(64) static uint8_t alt_stack[256 * 1024];
  stack_t alt = {};
  alt.ss_sp = alt_stack;
  alt.ss_size = sizeof alt_stack;
  ::sigaltstack(&alt, nullptr);
  for (int signal_number : GUARDED_SIGNALS) {
    struct sigaction action = {};
    action.sa_handler = fault_handler;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  installed = true;
}

}  // namespace

bool call_with_fault_guard(void (*fn)(void* context), void* context) {
  install_fault_handlers();
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) return false;  // g_guard_jump was cleared by the handler
  g_guard_jump = &jump;
  fn(context);
  g_guard_jump = nullptr;
  return true;
}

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

ThreadHandle create_thread(size_t stack_size_bytes, void (*fn)(void* context), void* context) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::runtime_error("Thread creation failed");
  pthread_attr_setstacksize(&attr, stack_size_bytes);
  auto* start = new ThreadStart{fn, context};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    throw std::runtime_error("Thread creation failed");
  }
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));
  return ThreadHandle{static_cast<uintptr_t>(thread)};
}

void join_thread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread.value), nullptr); }

void sleep_ms(uint32_t milliseconds) {
  struct timespec delay = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

namespace {
pthread_mutex_t* as_mutex(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
pthread_cond_t* as_cond(unsigned char* storage) { return reinterpret_cast<pthread_cond_t*>(storage); }
}  // namespace

// Failures of these calls mean a broken invariant (a mutex not held, not initialised), never a state
// that can be recovered from.
Mutex::Mutex() {
  static_assert(sizeof(pthread_mutex_t) <= sizeof(FStorage) && alignof(pthread_mutex_t) <= 16);
  if (pthread_mutex_init(as_mutex(FStorage), nullptr) != 0) throw std::runtime_error("Mutex creation failed");
}
Mutex::~Mutex() { pthread_mutex_destroy(as_mutex(FStorage)); }
void Mutex::lock() { pthread_mutex_lock(as_mutex(FStorage)); }
void Mutex::unlock() { pthread_mutex_unlock(as_mutex(FStorage)); }

Condition::Condition() {
  static_assert(sizeof(pthread_cond_t) <= sizeof(FStorage) && alignof(pthread_cond_t) <= 16);
  if (pthread_cond_init(as_cond(FStorage), nullptr) != 0)
    throw std::runtime_error("Condition creation failed");
}
Condition::~Condition() { pthread_cond_destroy(as_cond(FStorage)); }
void Condition::wait(Mutex& mutex) { pthread_cond_wait(as_cond(FStorage), as_mutex(mutex.FStorage)); }
void Condition::notify_one() { pthread_cond_signal(as_cond(FStorage)); }
void Condition::notify_all() { pthread_cond_broadcast(as_cond(FStorage)); }

void* allocate_pages(size_t size_bytes) {
  void* pages = ::mmap(nullptr, size_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void free_pages(void* pages, size_t size_bytes) {
  if (pages != nullptr) ::munmap(pages, size_bytes);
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

void report_error(const std::string& line) {
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

}  // namespace platform
