// oodle_dll.cpp - the codec library binding and the calls into it.
#include "codec/oodle_dll.h"

#include <atomic>
#include <cstring>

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
  platform::LibraryHandle handle = Lookup.File.empty() ? 0 : platform::load_library(Lookup.File, &Lookup.Failure);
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
  if (at != std::string::npos && at + 8 < Lookup.File.size())
    line += std::string(" (version ") + Lookup.File[at + 8] + ")";
  if (OodleLZ_Compress == nullptr) line += ", without OodleLZ_Compress";
  if (OodleLZ_Decompress == nullptr) line += ", without OodleLZ_Decompress";
  return line;
}

void Deinit() {
  if (DLLLoaded) platform::free_library(static_cast<platform::LibraryHandle>(DLLHandle));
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
  OodleLZ_Compress = ACompress;
  OodleLZ_Decompress = ADecompress;
}

namespace {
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

}  // namespace

void SetCompressFaultEnd(TCompressFaultEnd AEnd) { g_compress_fault_end.store(AEnd, std::memory_order_release); }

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
  call->result = call->compress(call->codec, call->src, call->len, call->dst, call->level, &call->options,
                                nullptr, 0);
}
}  // namespace

int32_t Compress(const void* ASrc, int32_t ALen, void* ADst, int32_t ALevel, int32_t ACodec) {
  CompressCall call{OodleLZ_Compress, ACodec, ASrc, ALen, ADst, ALevel, {}, 0};
  if (call.compress == nullptr) return 0;
  FillFixedOptions(call.options);
  TSlackGuard slack(static_cast<uint8_t*>(ADst) + CompressRoom(ALen > 0 ? ALen : 0));
  const platform::GuardedCall guarded = platform::call_with_fault_guard(run_compress, &call);
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  // Compression is what decode relies on to rebuild streams: a fault there ends the run.
  if (guarded == platform::GuardedCall::Faulted) end_untrusted(Msg::FAULT_WHILE_COMPRESSING);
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
  const platform::GuardedCall guarded = platform::call_with_fault_guard(run_decompress, &call);
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  if (guarded == platform::GuardedCall::Faulted) throw EStreamError(Msg::FAULT_WHILE_DECODING);
  slack.Check();
  return call.result;
}

}  // namespace OodleDLL
