// oodle_dll.h - binds the codec library at start and holds its two entry points. The library is looked
// for in two fixed places derived from the program's own path, never elsewhere, and loaded by its full
// path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The option record handed to the library by address: twelve signed 32-bit fields, 48 bytes.
struct TOodleLZ_CompressOptions {
  int32_t Verbosity;
  int32_t MinMatchLen;
  int32_t SeekChunkReset;
  int32_t SeekChunkLen;
  int32_t Unused;
  int32_t DictionarySize;
  int32_t SpaceSpeedTradeoffBytes;
  int32_t MaxHuffmansPerChunk;
  int32_t SendQuantumCRCs;
  int32_t MaxLocalDictionarySize;
  int32_t MakeLongRangeMatcher;
  int32_t MatchTableSizeLog2;
};
static_assert(sizeof(TOodleLZ_CompressOptions) == 48,
              "the option record crosses into the library as 48 bytes");

// Codec 8 at level 8: the codec that Compress takes when none is named, and the setting that
// lzlift-mksample and the tests write their common streams with. Encode and decode name the codec and
// level of every call from the option value (codec/levels.h).
constexpr int32_t COMPRESS_CODEC = 8;
constexpr int32_t COMPRESS_LEVEL = 8;

// Fills every field of AOptions with the fixed option values; callers do this before every call.
void FillFixedOptions(TOodleLZ_CompressOptions& AOptions);

using TOodleLZ_Compress = int32_t (*)(int32_t A1_CODEC, const void* A2_BUF, int32_t A3_LEN, void* A4_DST,
                                      int32_t A5_METHOD, const TOodleLZ_CompressOptions* A6_OPT,
                                      const void* A7_DICT, int32_t A8);
using TOodleLZ_Decompress = int32_t (*)(const void* COMPBUF, int32_t COMPBUFSIZE, void* RAWBUF,
                                        int32_t RAWLEN, int32_t OODLELZ_FUZZSAFE, int32_t OODLELZ_CHECKCRC,
                                        int32_t OODLELZ_VERBOSITY, void* DECBUFBASE, int32_t DECBUFSIZE,
                                        void* FPCALLBACK, void* CALLBACKUSERDATA, void* DECODERMEMORY,
                                        int32_t DECODERMEMORYSIZE, int32_t THREADPHASE);

namespace OodleDLL {

// Written only by Init (and Bind, for tests) while no other thread runs; read by any thread after.
extern TOodleLZ_Compress OodleLZ_Compress;
extern TOodleLZ_Decompress OodleLZ_Decompress;
extern bool DLLLoaded;
extern uint64_t DLLHandle;
extern std::string Arch;

// Binds the library; does nothing when already loaded. Two places are looked at, never the current
// directory or the loader's search path: the program's own directory, then ../lib/lzlift/ next to it
// (/usr/lib/lzlift/ for /usr/bin/lzlift). In a place the versions 4, 5 and 6 are taken in that order
// when their file exists, else 7. The first place that holds any of the four files is the one used,
// whatever versions the other holds; exactly one load is attempted, so a file that is there but does
// not load leaves everything unbound.
void Init();
// The same with the two places given (each empty or ending with a separator); Init passes the
// program's own directory and platform::installed_library_directory of it.
void InitFrom(const std::string& ADirectory, const std::string& AThen = std::string());
// Releases the library when one was loaded.
void Deinit();

// What the last Init found: the places looked in, in order; the file chosen for the one load (empty
// when no place held any of the four files); and why that load failed (empty when it did not).
// Written by Init, read after it on any thread.
struct TLookup {
  std::vector<std::string> Places;
  std::string File;
  std::string Failure;
};
extern TLookup Lookup;
// One line on the library, for --version: the file loaded and its version digit
// ("/usr/lib/lzlift/oo2core_7_linux64.so (version 7)"), or, for this project's stand-in (which
// exports STANDIN_SYMBOL), "(lzlift's stand-in, not the vendor's library)" in place of the version;
// or "none loaded: " and WhyNotLoaded().
inline constexpr const char* STANDIN_SYMBOL = "lzlift_standin_library";
std::string DescribeLibrary();
// Why no library is loaded, from Lookup: the file that did not load and the loader's reason, or the
// places looked in when none held a file. Empty when one is loaded.
std::string WhyNotLoaded();
// Releases the library and returns every variable to its value at process start, so that a test can
// bind again. Tests only; never while another thread may call the library.
void ResetForTesting();
// Binds two functions directly, with no library file (tests and fuzzers link the stand-in).
void Bind(TOodleLZ_Compress ACompress, TOodleLZ_Decompress ADecompress);

// What a fault or an abort() inside the library's compress, an abort() inside its decompress, a write
// past the buffer it was given or into the bytes it was given to read in either entry point, and an
// exit() while a call into it (its load included) is under way on any thread, lead to. A library that does
// that cannot be trusted with anything: the program sets AEnd before any call, and the first thread that
// meets such a fault records it by calling AEnd with the failure's text; AEnd ends the process and never
// returns. Any other thread that meets one meanwhile waits for that end. With no AEnd set (null), the fault
// is the caller's failure like any other, an EStreamError; an exit() then writes its line alone and ends the
// process with status 217. Main thread, before any other thread runs.
using TCompressFaultEnd = void (*)(const char* AWhat);
void SetCompressFaultEnd(TCompressFaultEnd AEnd);

// The room a compress of ALen decoded bytes is given: twice as many bytes, more than the library ever
// writes for them.
constexpr int64_t CompressRoom(int32_t ALen) { return 2 * static_cast<int64_t>(ALen); }

// Every buffer that the library writes to has this many bytes after the length it is given. They hold
// a guard pattern during each call, checked after it (their own bytes are put back): a library that
// writes a little past its end, as decoders commonly do, touches nothing else of the process and is
// caught, and the run ends.
constexpr int32_t BUFFER_SLACK = 64;

// Calls the bound compress entry point with the fixed options, codec ACodec and level ALevel into ADst,
// which has room for CompressRoom(ALen) bytes and BUFFER_SLACK more; returns the compressed length, 0
// or less on failure (also when unbound). Any thread. A fault or abort inside the library, a write
// into the slack, or a change to the ALen bytes at ASrc, goes to the end that SetCompressFaultEnd set.
// ASrc must not change meanwhile: where it lies outside pages made readable only (ReadOnlyPages) its
// CRC-32 is compared before and after the call.
int32_t Compress(const void* ASrc, int32_t ALen, void* ADst, int32_t ALevel, int32_t ACodec = COMPRESS_CODEC);
// Calls the bound decompress entry point with the constant arguments into ARawBuf, which has ARawLen
// bytes and BUFFER_SLACK more; an unbound entry point gives 0. A fault raised inside the library
// (memory access and the like) is turned into an EStreamError; an abort, a write into the slack or
// into the ACompSize bytes at ACompBuf (a fault in pages made readable only, else a changed CRC-32)
// goes to the end that SetCompressFaultEnd set. Any thread; the library must allow concurrent calls.
int32_t Decompress(const void* ACompBuf, int32_t ACompSize, void* ARawBuf, int32_t ARawLen);

}  // namespace OodleDLL
