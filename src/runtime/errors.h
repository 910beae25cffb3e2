// errors.h - every failure the program raises, and the text of every failure it can report: a user
// reads these lines on standard error, after "lzlift: ".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Every failure of the program is an exception of this family; the driver reports its text.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read of an exact count of bytes met the end of the input first: the input was cut short. Its
// reader says where, when it knows what the bytes were ("Truncated container: ...").
class EInputEnded : public EStreamError {
 public:
  EInputEnded();
};

// Memory could not be had. Its text always begins with "Out of memory".
class EOutOfMemory : public EStreamError {
 public:
  // What was being done: "expanding memory stream" gives "Out of memory while expanding memory stream".
  explicit EOutOfMemory(const std::string& AWhile);
  EOutOfMemory();
};

namespace Msg {

inline constexpr const char* STREAM_READ_ERROR = "Stream read error";
inline constexpr const char* STREAM_WRITE_ERROR = "Stream write error";
inline constexpr const char* OUT_OF_MEMORY = "Out of memory";
inline constexpr const char* THREAD_CREATION_FAILED = "Thread creation failed";
inline constexpr const char* FAULT_GUARD_FAILED = "Fault guard set-up failed";
inline constexpr const char* FAULT_WHILE_DECODING = "Fault inside the codec library while decoding";
inline constexpr const char* FAULT_WHILE_COMPRESSING = "Fault inside the codec library while compressing";
inline constexpr const char* LIBRARY_WROTE_PAST_BUFFER =
    "The codec library wrote past the end of the buffer it was given";
inline constexpr const char* LIBRARY_WROTE_INTO_SOURCE =
    "The codec library wrote into the bytes it was given to read";
inline constexpr const char* LIBRARY_ABORTED_DECODING = "The codec library aborted while decoding";
inline constexpr const char* LIBRARY_ABORTED_COMPRESSING = "The codec library aborted while compressing";
inline constexpr const char* LIBRARY_ABORTED_LOADING = "The codec library aborted while it was loaded";
inline constexpr const char* FAULT_WHILE_LOADING = "Fault inside the codec library while it was loaded";
inline constexpr const char* LIBRARY_ENDED_PROCESS = "the codec library ended the process";
inline constexpr const char* UNKNOWN_FAILURE = "Unknown failure";

// What memory was being had for, after "Out of memory while ".
inline constexpr const char* EXPANDING_MEMORY_STREAM = "expanding memory stream";
inline constexpr const char* TAKING_INPUT_WINDOW = "taking the input window";
inline constexpr const char* CREATING_THREAD = "creating a thread";
inline constexpr const char* HOLDING_STREAM_BYTES = "holding a stream's bytes";
inline constexpr const char* TAKING_WORK_BUFFER = "taking a work buffer";
inline constexpr const char* TAKING_FIXED_BUFFERS = "taking the fixed buffers";

// A read or a write that the system failed, with the system's message for it ("Stream write error:
// No space left on device"); without a message, the bare words.
std::string StreamReadError(const std::string& ACause);
std::string StreamWriteError(const std::string& ACause);
inline constexpr const char* INPUT_ENDED = "the input ends too early";

std::string WritingNotSupported(const char* AClassName);

// Names stream AIndex of stream group AGroup: streams counted from 0 as the gaps around them are,
// groups from 1 in container order ("stream 2 of stream group 1").
std::string StreamName(int64_t AGroup, int32_t AIndex);

// A stream group whose headers do not describe a group.
std::string MalformedSize(int64_t AGroup, int32_t AIndex, int32_t ASize);
std::string MalformedSizeSum(int64_t AGroup);
std::string MalformedTotal(int64_t AGroup, int64_t ATotal, int64_t ASum);
// A stream whose option byte AValue names no codec and level this program knows.
std::string UnknownOption(int64_t AGroup, int32_t AIndex, uint8_t AValue);

// Why a stream of a group cannot be rebuilt.
inline constexpr const char* LIBRARY_NOT_LOADED = "the codec library is not loaded";
inline constexpr const char* LIBRARY_WITHOUT_COMPRESS = "the codec library has no compress entry";
inline constexpr const char* LIBRARY_FAILED = "the codec library failed";
inline constexpr const char* LIBRARY_SHORT_OF_MEMORY =
    "the codec library failed (the process is short of memory)";
inline constexpr const char* LIBRARY_OVERRAN = "the codec library returned more bytes than its buffer holds";
std::string LibraryReturned(int32_t AResult);
std::string CannotRebuild(int64_t AGroup, int32_t AIndex, const std::string& AWhy);
// The memory to rebuild a stream could not be had.
std::string RebuildingStream(int64_t AGroup, int32_t AIndex);

// Names block ABlock of the container (raw blocks and stream groups counted from 1 in container
// order, check records not counted): "block 3 (stream group 2)", "block 1 (raw block)"; AGroup is 0
// for a raw block.
std::string BlockName(int64_t ABlock, int64_t AGroup);
// The bytes restored for a block are not those that encode read: their CRC-32 is not the recorded one.
std::string RestoredBytesDiffer(const std::string& ABlockName);
// A check record that is damaged, one where none can stand, a block without one, and a container
// whose checks stop short of its closing record. AWhere says where in the container.
std::string CheckRecordDamaged(const std::string& AWhere);
std::string CheckRecordMisplaced(const std::string& AWhere);
std::string CheckRecordMissing(const std::string& ABlockName);
std::string ClosingRecordMissing(const std::string& AWhere);
// The open record of container AContainer (counted from 1) is damaged: "Damaged container: the check
// record before the first block (the open record) is damaged".
std::string OpenRecordDamaged(int64_t AContainer);

// The input ends AWhere in the container: "inside block 12 (stream group 5)".
std::string TruncatedContainer(const std::string& AWhere);
// Input that is not a container at all. AWhere names the place, capitalised: "The input", or "What
// follows the end marker of container 2"; AFormat is what its first bytes say it is ("zstd").
inline constexpr const char* INPUT_EMPTY = "The input is empty: not a container";
std::string ForeignFormat(const std::string& AWhere, const char* AFormat);
std::string NotAContainer(const std::string& AWhere, const std::string& AWhy);

// The driver's usage errors (exit code 2) and its one warning.
std::string UnknownArgument(const std::string& AArgument);
std::string SurplusArgument(const std::string& AArgument, const std::string& AAfter);
inline constexpr const char* OUTPUT_IS_TERMINAL =
    "refusing to write binary data to a terminal; send standard output to a file or a pipe";
// No codec library loaded (AWhy says why), for mode AMode.
std::string NoLibraryWarning(const std::string& AWhy, char AMode);

}  // namespace Msg
