// oodle_dll.cpp - the codec library binding and the calls into it.
#include "codec/oodle_dll.h"

#include <atomic>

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
}  // namespace

void SetCompressFaultEnd(TCompressFaultEnd AEnd) { g_compress_fault_end.store(AEnd, std::memory_order_release); }

namespace {
struct CompressCall {
  TOodleLZ_Compress compress;
  const void* src;
  int32_t len;
  void* dst;
  int32_t level;
  TOodleLZ_CompressOptions options;
  int32_t result;
};
void run_compress(void* context) {
  auto* call = static_cast<CompressCall*>(context);
  call->result = call->compress(COMPRESS_CODEC, call->src, call->len, call->dst, call->level, &call->options,
                                nullptr, 0);
}
}  // namespace

int32_t Compress(const void* ASrc, int32_t ALen, void* ADst, int32_t ALevel) {
  CompressCall call{OodleLZ_Compress, ASrc, ALen, ADst, ALevel, {}, 0};
  if (call.compress == nullptr) return 0;
  FillFixedOptions(call.options);
  const platform::GuardedCall guarded = platform::call_with_fault_guard(run_compress, &call);
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  if (guarded == platform::GuardedCall::Faulted) {
    const TCompressFaultEnd end = g_compress_fault_end.load(std::memory_order_acquire);
    if (end == nullptr) throw EStreamError(Msg::FAULT_WHILE_COMPRESSING);
    // Compression is what decode relies on to rebuild streams: nothing may go on, on whichever thread
    // it happened. The first fault is the one that ends the process, so that there is one report.
    static std::atomic<bool> recorded{false};
    if (!recorded.exchange(true)) end(Msg::FAULT_WHILE_COMPRESSING);
    for (;;) platform::sleep_ms(1000);
  }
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
  const platform::GuardedCall guarded = platform::call_with_fault_guard(run_decompress, &call);
  if (guarded == platform::GuardedCall::Unavailable) throw EStreamError(Msg::FAULT_GUARD_FAILED);
  if (guarded == platform::GuardedCall::Faulted) throw EStreamError(Msg::FAULT_WHILE_DECODING);
  return call.result;
}

}  // namespace OodleDLL
