// oodle_dll.cpp - the codec library binding and the calls into it.
#include "codec/oodle_dll.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "buffers/crc32.h"
#include "buffers/page_buffer.h"
#include "buffers/stream.h"
#include "platform/platform.h"

void FillFixedOptions(TOodleLZ_CompressOptions& AOptions) {
  AOptions.Verbosity = 0;
  AOptions.MinMatchLen = 0;
  AOptions.SeekChunkReset = 0;
  AOptions.SeekChunkLen = 0x40000;
  AOptions.Unused = 0;
  AOptions.DictionarySize = 0x40000;
  AOptions.SpaceSpeedTradeoffBytes = 128;
  AOptions.MaxHuffmansPerChunk = 1;
  AOptions.SendQuantumCRCs = 0;
  AOptions.MaxLocalDictionarySize = 0x800000;
  AOptions.MakeLongRangeMatcher = 0;
  AOptions.MatchTableSizeLog2 = 0;
}

namespace OodleDLL {

TOodleLZ_Compress OodleLZ_Compress = nullptr;
TOodleLZ_Decompress OodleLZ_Decompress = nullptr;
bool DLLLoaded = false;
uint64_t DLLHandle = 0;
std::string Arch;
TLookup Lookup;

namespace {

std::string library_name(const std::string& directory, char version) {
  return directory + "oo2core_" + version + "_" + Arch + platform::LIBRARY_SUFFIX;
}

std::atomic<TCompressFaultEnd> g_compress_fault_end{nullptr};

// A library that cannot be trusted any more: the first such fault ends the process, through the end
// set; without one it is the caller's failure.
void end_untrusted(const char* AWhat) {
  const TCompressFaultEnd end = g_compress_fault_end.load(std::memory_order_acquire);
  if (end == nullptr) throw EStreamError(AWhat);
  // Nothing may go on, on whichever thread it happened. The first fault is the one that ends the
  // process, so that there is one report.
  static std::atomic<bool> recorded{false};
  if (!recorded.exchange(true)) end(AWhat);
  for (;;) platform::sleep_ms(1000);
}

// The calls under way inside the library, its load (its constructors) included, on every thread.
// Nothing of the program's own calls exit() while one is: its failures end the process with
// exit_now, and its normal end comes after every call has returned. So an exit() that meets a call
// under way is the library's.
std::atomic<int32_t> g_inside{0};

// Counts one call inside the library for its scope.
class TInside {
 public:
  TInside() { g_inside.fetch_add(1, std::memory_order_acq_rel); }
  ~TInside() { g_inside.fetch_sub(1, std::memory_order_acq_rel); }
  TInside(const TInside&) = delete;
  TInside& operator=(const TInside&) = delete;
};

// Run by exit() and quick_exit() on the thread that called them, before the handlers registered
// earlier (the C++ runtime's among them). What the process had not finished is lost: the run ends
// as a failure, never with the library's status.
void on_process_exit() {
  if (g_inside.load(std::memory_order_acquire) == 0) return;
  const TCompressFaultEnd end = g_compress_fault_end.load(std::memory_order_acquire);
  if (end != nullptr) end(Msg::LIBRARY_ENDED_PROCESS);
  // Without an end: the first thread here reports, any other waits for it to end the process.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) platform::sleep_ms(1000);
  }
  platform::report_error(Msg::LIBRARY_ENDED_PROCESS);
  platform::exit_now(217);
}

struct LoadCall {
  const std::string* file;
  std::string* failure;
  platform::LibraryHandle handle;
};
void run_load(void* context) {
  auto* load = static_cast<LoadCall*>(context);
  load->handle = platform::load_library(*load->file, load->failure);
}

// Registered at the first load or bind, after the C++ runtime's own handlers, so that it runs first;
// many times over, because exit() is not made for several threads at once: each thread that calls it
// runs the next handler that no other thread has taken, and one that finds none left ends the process
// with the library's status while the first is still reporting. With a registration for every thread
// that may be inside the library, each of them stays in one until the first has ended the process.
void watch_process_exit() {
  static const bool registered = [] {
    const int32_t count = 64 + 2 * platform::processor_count();
    for (int32_t i = 0; i < count; i++) {
      platform::on_exit_call(on_process_exit);
    }
    return true;
  }();
  (void)registered;
}

}  // namespace

void Init() {
  const std::string own = platform::program_directory();
  InitFrom(own, platform::installed_library_directory(own));
}

void InitFrom(const std::string& ADirectory, const std::string& AThen) {
  if (DLLLoaded) return;
  Arch = platform::LIBRARY_ARCH;
  Lookup = TLookup();
  // Without a place to look nothing is loaded: the loader's search is never used.
  for (const std::string* place : {&ADirectory, &AThen}) {
    if (place->empty()) continue;
    Lookup.Places.push_back(*place);
    // Versions 4, 5 and 6 are taken when their file exists; otherwise 7.
    std::string chosen = library_name(*place, '7');
    for (char version : {'4', '5', '6'}) {
      std::string candidate = library_name(*place, version);
      if (platform::file_exists(candidate)) {
        chosen = candidate;
        break;
      }
    }
    if (platform::file_exists(chosen)) {
      Lookup.File = chosen;
      break;
    }
  }
  platform::LibraryHandle handle = 0;
  if (!Lookup.File.empty()) {
    // Its constructors run inside the load: guarded as the calls are. After a fault or an abort there
    // the loader's own locks may still be taken, and nothing but the end may follow.
    watch_process_exit();
    LoadCall load{&Lookup.File, &Lookup.Failure, 0};
    platform::GuardedCall guarded;
    {
      const TInside inside;
      guarded = platform::call_with_fault_guard(run_load, &load);
    }
    if (guarded == platform::GuardedCall::Aborted) end_untrusted(Msg::LIBRARY_ABORTED_LOADING);
    if (guarded == platform::GuardedCall::Faulted) end_untrusted(Msg::FAULT_WHILE_LOADING);
    handle = guarded == platform::GuardedCall::Ran ? load.handle : 0;
    if (guarded == platform::GuardedCall::Unavailable) Lookup.Failure = Msg::FAULT_GUARD_FAILED;
  }
  DLLHandle = handle;
  if (handle != 0) {
    DLLLoaded = true;
    OodleLZ_Compress =
        reinterpret_cast<TOodleLZ_Compress>(platform::library_symbol(handle, "OodleLZ_Compress"));
    OodleLZ_Decompress =
        reinterpret_cast<TOodleLZ_Decompress>(platform::library_symbol(handle, "OodleLZ_Decompress"));
  } else {
    DLLLoaded = false;
    if (!Lookup.File.empty() && Lookup.Failure.empty()) Lookup.Failure = "the loader refused it";
  }
}

std::string WhyNotLoaded() {
  if (DLLLoaded) return std::string();
  if (!Lookup.File.empty()) return Lookup.File + " is there but did not load: " + Lookup.Failure;
  if (Lookup.Places.empty()) return "the program's own directory is unknown, and no other place is looked in";
  std::string places;
  for (size_t i = 0; i < Lookup.Places.size(); i++)
    places += (i == 0 ? "" : i + 1 == Lookup.Places.size() ? " or " : ", ") + Lookup.Places[i];
  return std::string("no oo2core_N_") + Arch + platform::LIBRARY_SUFFIX + " (N = 4, 5, 6 or 7) in " + places;
}

std::string DescribeLibrary() {
  if (!DLLLoaded) return "none loaded: " + WhyNotLoaded();
  // The version digit is the one in the file name: "oo2core_" is followed by it.
  const size_t at = Lookup.File.rfind("oo2core_");
  std::string line = Lookup.File;
  // The stand-in exports one symbol more than its two entry points; the vendor's library has no such
  // symbol.
  if (platform::library_symbol(static_cast<platform::LibraryHandle>(DLLHandle), STANDIN_SYMBOL) != nullptr)
    line += " (lzlift's stand-in, not the vendor's library)";
  else if (at != std::string::npos && at + 8 < Lookup.File.size())
    line += std::string(" (version ") + Lookup.File[at + 8] + ")";
  if (OodleLZ_Compress == nullptr) line += ", without OodleLZ_Compress";
  if (OodleLZ_Decompress == nullptr) line += ", without OodleLZ_Decompress";
  return line;
}

void Deinit() {
  if (!DLLLoaded) return;
  // Its destructors run inside the release.
  const TInside inside;
  platform::free_library(static_cast<platform::LibraryHandle>(DLLHandle));
}

void ResetForTesting() {
  Deinit();
  OodleLZ_Compress = nullptr;
  OodleLZ_Decompress = nullptr;
  DLLLoaded = false;
  DLLHandle = 0;
  Arch.clear();
  Lookup = TLookup();
}

void Bind(TOodleLZ_Compress ACompress, TOodleLZ_Decompress ADecompress) {
  watch_process_exit();
  OodleLZ_Compress = ACompress;
  OodleLZ_Decompress = ADecompress;
}

namespace {

// The slack after a buffer handed to the library, holding the guard pattern for one call: the bytes
// it held are kept and put back when the guard goes, so that the caller's bytes are as they were.
class TSlackGuard {
 public:
  explicit TSlackGuard(uint8_t* AEnd) : FEnd(AEnd) {
    std::memcpy(FKept, FEnd, BUFFER_SLACK);
    std::memcpy(FEnd, PATTERN, BUFFER_SLACK);
  }
  ~TSlackGuard() { std::memcpy(FEnd, FKept, BUFFER_SLACK); }
  TSlackGuard(const TSlackGuard&) = delete;
  TSlackGuard& operator=(const TSlackGuard&) = delete;
  // Ends the run when the library wrote into the slack.
  void Check() const {
    if (std::memcmp(FEnd, PATTERN, BUFFER_SLACK) != 0) end_untrusted(Msg::LIBRARY_WROTE_PAST_BUFFER);
  }

 private:
  // Bytes that a library writing past its end is unlikely to write: no run of one value, no zeros.
  static constexpr uint8_t PATTERN[BUFFER_SLACK] = {
      0xA7, 0x3C, 0xE1, 0x58, 0x9B, 0x2F, 0xD4, 0x6E, 0x13, 0xC9, 0x75, 0xB2, 0x4A, 0xF8, 0x86, 0x3D,
      0x5F, 0xE2, 0x19, 0x9C, 0x64, 0xAB, 0x37, 0xD0, 0x7B, 0x0E, 0xC5, 0x52, 0xBE, 0x29, 0x93, 0x6A,
      0xF1, 0x48, 0xDC, 0x27, 0x85, 0x3A, 0xE9, 0x16, 0xB7, 0x5C, 0x0B, 0xA2, 0x79, 0xCE, 0x34, 0x8F,
      0x61, 0xD8, 0x2B, 0x96, 0x4D, 0xF3, 0x1E, 0xB9, 0x07, 0x6C, 0xA5, 0x32, 0xEB, 0x59, 0xC4, 0x8A};
  uint8_t* const FEnd;
  uint8_t FKept[BUFFER_SLACK];
};

// The bytes a call hands the library to read. Every page offered as readable only is sealed first;
// where the bytes lie in such pages, a write into them faults inside the call; anywhere else their
// CRC-32 is taken before the call and compared after it, which costs a pass over them at several GB/s.
class TSourceGuard {
 public:
  TSourceGuard(const void* ASource, int32_t ALength)
      : FSource(ASource),
        FLength(ASource != nullptr && ALength > 0 ? static_cast<size_t>(ALength) : 0),
        FHashed(!ReadOnlyPages::Seal(ASource, FLength) && FLength > 0),
        FCrc(FHashed ? CRC32(0, ASource, FLength) : 0) {}
  // Ends the run when the library changed them.
  void Check() const {
    if (FHashed && CRC32(0, FSource, FLength) != FCrc) end_untrusted(Msg::LIBRARY_WROTE_INTO_SOURCE);
  }

 private:
  const void* const FSource;
  const size_t FLength;
  const bool FHashed;
  const uint32_t FCrc;
};

// Whether a memory access fault at AAddress was a write into pages made readable only.
bool WroteReadOnly(const void* AAddress) { return AAddress != nullptr && ReadOnlyPages::Covers(AAddress, 1); }

}  // namespace

void SetCompressFaultEnd(TCompressFaultEnd AEnd) {
  g_compress_fault_end.store(AEnd, std::memory_order_release);
}

namespace {
struct CompressCall {
  TOodleLZ_Compress compress;
  int32_t codec;
  const void* src;
  int32_t len;
  void* dst;
  int32_t level;
  TOodleLZ_CompressOptions options;
  int32_t result;
};
void run_compress(void* context) {
  auto* call = static_cast<CompressCall*>(context);
  call->result =
      call->compress(call->codec, call->src, call->len, call->dst, call->level, &call->options, nullptr, 0);
}
}  // namespace

int32_t Compress(const void* ASrc, int32_t ALen, void* ADst, int32_t ALevel, int32_t ACodec) {
  CompressCall call{OodleLZ_Compress, ACodec, ASrc, ALen, ADst, ALevel, {}, 0};
  if (call.compress == nullptr) return 0;
  FillFixedOptions(call.options);
  TSlackGuard slack(static_cast<uint8_t*>(ADst) + CompressRoom(ALen > 0 ? ALen : 0));
  const TSourceGuard source(ASrc, ALen);
  const void* address = nullptr;
  platform::GuardedCall guarded;
  {
    const TInside inside;
    guarded = platform::call_with_fault_guard(run_compress, &call, &address);
  }
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  // Compression is what decode relies on to rebuild streams: a fault there ends the run.
  if (guarded == platform::GuardedCall::Aborted) end_untrusted(Msg::LIBRARY_ABORTED_COMPRESSING);
  if (guarded == platform::GuardedCall::Faulted)
    end_untrusted(WroteReadOnly(address) ? Msg::LIBRARY_WROTE_INTO_SOURCE : Msg::FAULT_WHILE_COMPRESSING);
  source.Check();
  slack.Check();
  return call.result;
}

namespace {
struct DecompressCall {
  TOodleLZ_Decompress decompress;
  const void* comp;
  int32_t comp_size;
  void* raw;
  int32_t raw_len;
  int32_t result;
};
void run_decompress(void* context) {
  auto* call = static_cast<DecompressCall*>(context);
  call->result = call->decompress(call->comp, call->comp_size, call->raw, call->raw_len, 0, 0, 0, nullptr, 0,
                                  nullptr, nullptr, nullptr, 0, 3);
}
}  // namespace

int32_t Decompress(const void* ACompBuf, int32_t ACompSize, void* ARawBuf, int32_t ARawLen) {
  DecompressCall call{OodleLZ_Decompress, ACompBuf, ACompSize, ARawBuf, ARawLen, 0};
  if (call.decompress == nullptr) return 0;
  TSlackGuard slack(static_cast<uint8_t*>(ARawBuf) + (ARawLen > 0 ? ARawLen : 0));
  const TSourceGuard source(ACompBuf, ACompSize);
  const void* address = nullptr;
  platform::GuardedCall guarded;
  {
    const TInside inside;
    guarded = platform::call_with_fault_guard(run_decompress, &call, &address);
  }
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  // An abort may leave the library's locks or the allocator's taken: nothing may call it again.
  if (guarded == platform::GuardedCall::Aborted) end_untrusted(Msg::LIBRARY_ABORTED_DECODING);
  if (guarded == platform::GuardedCall::Faulted) {
    if (WroteReadOnly(address)) end_untrusted(Msg::LIBRARY_WROTE_INTO_SOURCE);
    throw EStreamError(Msg::FAULT_WHILE_DECODING);
  }
  source.Check();
  slack.Check();
  return call.result;
}

}  // namespace OodleDLL
