// codec_binding_test.cpp - binding the codec library from a directory: which file is chosen, what a
// broken or partial library leaves bound, and a library that faults while it decodes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "buffers/page_buffer.h"
#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "codec/size_discovery.h"
#include "platform/platform.h"
#include "support/codec_test_fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
const std::string ARCH = "win64";
const std::string TESTLIB_SUFFIX = ".dll";
#else
const std::string ARCH = "linux64";
const std::string TESTLIB_SUFFIX = ".so";
#endif

std::string library_file(int version) {
  return "oo2core_" + std::to_string(version) + "_" + ARCH + TESTLIB_SUFFIX;
}

const std::string STANDIN = std::string(LZLIFT_BIN_DIR "/") + library_file(7);
const std::string NODECOMPRESS = LZLIFT_TESTLIB_DIR "/nodecompress" + TESTLIB_SUFFIX;
const std::string NOTALIB = LZLIFT_TESTLIB_DIR "/notalib" + TESTLIB_SUFFIX;
const std::string FAULTING = LZLIFT_TESTLIB_DIR "/faulting" + TESTLIB_SUFFIX;
const std::string MODEL = LZLIFT_TESTLIB_DIR "/model" + TESTLIB_SUFFIX;

// A fresh directory that holds copies of library files under the names the binding looks for.
class LibraryDir {
 public:
  LibraryDir() : path_(make_scratch_dir("binding")) {}
  ~LibraryDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  LibraryDir(const LibraryDir&) = delete;
  LibraryDir& operator=(const LibraryDir&) = delete;

  void add(int version, const std::string& source) {
    fs::copy_file(source, path_ / library_file(version), fs::copy_options::overwrite_existing);
  }
  // The directory with its trailing separator, as the binding takes it.
  std::string with_separator() const { return (path_ / "").string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class CodecBinding : public LibraryLoadFixture {
 protected:
  void SetUp() override {
    for (const std::string& file : {STANDIN, NODECOMPRESS, NOTALIB, FAULTING, MODEL})
      ASSERT_TRUE(fs::exists(file)) << file << " is not built";
    LibraryLoadFixture::SetUp();
  }
};

std::vector<uint8_t> sample_bytes() {
  std::vector<uint8_t> data;
  std::mt19937 rng(0x5EED0101);
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<uint8_t>("lzlift binding "[rng() % 15]));
  return data;
}

// Compresses sample bytes through the bound entry point: the compressed length, 0 when it fails.
int32_t compress_sample(std::vector<uint8_t>& compressed) {
  const std::vector<uint8_t> data = sample_bytes();
  compressed.assign(2 * data.size() + OodleDLL::BUFFER_SLACK, 0);
  int32_t n =
      OodleDLL::Compress(data.data(), static_cast<int32_t>(data.size()), compressed.data(), COMPRESS_LEVEL);
  if (n > 0) compressed.resize(static_cast<size_t>(n));
  return n;
}

struct BindingCase {
  const char* name;
  std::vector<std::pair<int, std::string>> files;  // version digit, library file to copy under it
  bool loaded;
  bool compress_bound;
  bool decompress_bound;
};

// Versions 4, 5 and 6 are taken by existence in that order, else 7; one load only. The variant that
// lacks the decompress export tells which file was loaded.
TEST_F(CodecBinding, ChoosesOneFileByVersion) {
  const BindingCase cases[] = {
      {"only 7", {{7, STANDIN}}, true, true, true},
      {"4 and 7: 4 is used", {{4, NODECOMPRESS}, {7, STANDIN}}, true, true, false},
      {"5 and 6: 5 is used", {{5, STANDIN}, {6, NODECOMPRESS}}, true, true, true},
      {"6 and 7: 6 is used", {{6, NODECOMPRESS}, {7, STANDIN}}, true, true, false},
      {"a 5 that does not load beside a good 7", {{5, NOTALIB}, {7, STANDIN}}, false, false, false},
      {"a 7 that does not load", {{7, NOTALIB}}, false, false, false},
      {"no file", {}, false, false, false},
      {"no decompress export", {{7, NODECOMPRESS}}, true, true, false},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDir dir;
    for (const auto& [version, source] : c.files) dir.add(version, source);
    OodleDLL::ResetForTesting();

    OodleDLL::InitFrom(dir.with_separator());

    EXPECT_EQ(OodleDLL::DLLLoaded, c.loaded);
    EXPECT_EQ(OodleDLL::DLLHandle != 0, c.loaded);
    EXPECT_EQ(OodleDLL::OodleLZ_Compress != nullptr, c.compress_bound);
    EXPECT_EQ(OodleDLL::OodleLZ_Decompress != nullptr, c.decompress_bound);
    EXPECT_EQ(OodleDLL::Arch, ARCH);

    // What each entry point then does: bound ones work, unbound ones return 0.
    std::vector<uint8_t> compressed;
    int32_t n = compress_sample(compressed);
    EXPECT_EQ(n > 0, c.compress_bound);
    if (n > 0) {
      const std::vector<uint8_t> data = sample_bytes();
      std::vector<uint8_t> decoded(data.size() + OodleDLL::BUFFER_SLACK);
      int32_t d =
          OodleDLL::Decompress(compressed.data(), n, decoded.data(), static_cast<int32_t>(data.size()));
      if (c.decompress_bound) {
        EXPECT_EQ(d, static_cast<int32_t>(data.size()));
        decoded.resize(data.size());
        EXPECT_EQ(decoded, data);
      } else {
        EXPECT_EQ(d, 0);
      }
    }
  }
}

TEST_F(CodecBinding, SecondInitKeepsTheFirstBinding) {
  LibraryDir good, other;
  good.add(7, STANDIN);
  other.add(7, NODECOMPRESS);
  OodleDLL::InitFrom(good.with_separator());
  ASSERT_TRUE(OodleDLL::DLLLoaded);
  const uint64_t handle = OodleDLL::DLLHandle;
  const TOodleLZ_Decompress decompress = OodleDLL::OodleLZ_Decompress;

  OodleDLL::InitFrom(other.with_separator());
  OodleDLL::Init();

  EXPECT_EQ(OodleDLL::DLLHandle, handle);
  EXPECT_EQ(OodleDLL::OodleLZ_Decompress, decompress);
  EXPECT_NE(OodleDLL::OodleLZ_Decompress, nullptr);
}

// Init looks only beside the program's file (here the test's), never in the current directory.
TEST_F(CodecBinding, InitIgnoresTheCurrentDirectory) {
  const std::string own = platform::program_directory();
  ASSERT_FALSE(own.empty());
  for (int version = 4; version <= 7; ++version) ASSERT_FALSE(fs::exists(own + library_file(version)));
  LibraryDir cwd;
  cwd.add(4, STANDIN);
  cwd.add(7, STANDIN);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());

  OodleDLL::Init();

  fs::current_path(previous);
  EXPECT_FALSE(OodleDLL::DLLLoaded);
  EXPECT_EQ(OodleDLL::OodleLZ_Decompress, nullptr);
}

// The model library's stream is its decoded length S as 4 little-endian bytes. Through the loaded
// library the size discovery finds S, also within 95 bytes below the bound.
TEST_F(CodecBinding, SizeDiscoveryThroughTheModelLibrary) {
  LibraryDir dir;
  dir.add(7, MODEL);
  OodleDLL::InitFrom(dir.with_separator());
  ASSERT_TRUE(OodleDLL::DLLLoaded);
  constexpr int32_t OUT = 3 * 262144;
  struct {
    int32_t decoded_size;
    int32_t expected;
  } const cases[] = {
      {OUT, OUT}, {OUT - 50000, OUT - 50000}, {OUT - 94, OUT - 94}, {OUT - 95, OUT - 95}, {777, 777}};
  std::vector<uint8_t> output(2 * static_cast<size_t>(OUT) + OodleDLL::BUFFER_SLACK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded_size);
    const uint32_t s = static_cast<uint32_t>(c.decoded_size);
    const uint8_t stream[8] = {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), 0, 0, 0, 0};
    EXPECT_EQ(GetOodleUS(stream, sizeof stream, output.data(), OUT), c.expected);
  }
}

// A fault inside the library while it decodes becomes a failed call; the process goes on, and the
// next call is contained the same way.
TEST_F(CodecBinding, FaultInsideTheLibraryIsContained) {
  LibraryDir dir;
  dir.add(7, FAULTING);
  OodleDLL::InitFrom(dir.with_separator());
  ASSERT_TRUE(OodleDLL::DLLLoaded);
  ASSERT_NE(OodleDLL::OodleLZ_Decompress, nullptr);
  const uint8_t stream[16] = {0x8C, 0x06};
  std::vector<uint8_t> raw(4096 + OodleDLL::BUFFER_SLACK);

  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    EXPECT_THROW(OodleDLL::Decompress(stream, sizeof stream, raw.data(), 4096), EStreamError);
  }
  std::vector<uint8_t> output(2 * 262144 + OodleDLL::BUFFER_SLACK);
  EXPECT_THROW(GetOodleUS(stream, sizeof stream, output.data(), 262144), EStreamError);
  // The library still compresses after its faults.
  std::vector<uint8_t> compressed;
  EXPECT_GT(compress_sample(compressed), 0);
}

// Only faults inside a guarded call are contained: the same fault outside one, even after the guard
// has handled a fault, still ends the process.
TEST_F(CodecBinding, FaultOutsideTheGuardEndsTheProcess) {
  LibraryDir dir;
  dir.add(7, FAULTING);
  OodleDLL::InitFrom(dir.with_separator());
  ASSERT_TRUE(OodleDLL::DLLLoaded);
  const uint8_t stream[16] = {0x8C, 0x06};
  uint8_t raw[64 + OodleDLL::BUFFER_SLACK];
  EXPECT_EXIT(
      {
        try {
          OodleDLL::Decompress(stream, sizeof stream, raw, 64);
        } catch (const EStreamError&) {
        }
        OodleDLL::OodleLZ_Decompress(stream, sizeof stream, raw, sizeof raw, 0, 0, 0, nullptr, 0, nullptr,
                                     nullptr, nullptr, 0, 3);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// Entry points that misbehave in one way each, bound directly.
int32_t decompress_writing_source(const void* AComp, int32_t ACompSize, void*, int32_t, int32_t, int32_t,
                                  int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  volatile uint8_t* const byte = static_cast<volatile uint8_t*>(const_cast<void*>(AComp)) + ACompSize / 2;
  *byte = static_cast<uint8_t>(*byte ^ 1);
  return 0;
}
int32_t compress_writing_source(int32_t, const void* ASrc, int32_t ALen, void* ADst, int32_t,
                                const TOodleLZ_CompressOptions*, const void*, int32_t) {
  static_cast<uint8_t*>(ADst)[0] = 1;
  volatile uint8_t* const byte = static_cast<volatile uint8_t*>(const_cast<void*>(ASrc)) + ALen - 1;
  *byte = static_cast<uint8_t>(*byte ^ 1);
  return 1;
}
int32_t decompress_aborting(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t, void*, int32_t,
                            void*, void*, void*, int32_t, int32_t) {
  std::abort();
}
int32_t compress_aborting(int32_t, const void*, int32_t, void*, int32_t, const TOodleLZ_CompressOptions*,
                          const void*, int32_t) {
  std::abort();
}

// A library that wrote into the bytes it was handed to read went unnoticed, and what was taken from
// those bytes afterwards (the check records of encode) no longer matched the input. In pages made
// readable only the write faults and the bytes stay as they were; anywhere else the bytes' CRC-32
// tells. Either way it is the run's end, here (no end set) the caller's failure.
TEST(CodecBindingSource, AWriteIntoTheBytesToReadIsCaughtInReadOnlyPagesAndElsewhere) {
  const size_t page = platform::page_size();
  for (const bool readOnly : {true, false}) {
    for (const bool compress : {true, false}) {
      SCOPED_TRACE(std::string(readOnly ? "read-only pages" : "writable memory") +
                   (compress ? ", compress" : ", decompress"));
      auto* source = static_cast<uint8_t*>(platform::allocate_pages(page));
      ASSERT_NE(source, nullptr);
      for (size_t i = 0; i < page; i++) source[i] = static_cast<uint8_t>(i * 7);
      if (readOnly) {
        ASSERT_EQ(ReadOnlyPages::Protect(source, page), page);
      }
      std::vector<uint8_t> out(2 * page + OodleDLL::BUFFER_SLACK);
      OodleDLL::Bind(compress_writing_source, decompress_writing_source);
      try {
        if (compress)
          OodleDLL::Compress(source, static_cast<int32_t>(page), out.data(), COMPRESS_LEVEL);
        else
          OodleDLL::Decompress(source, static_cast<int32_t>(page), out.data(), static_cast<int32_t>(page));
        ADD_FAILURE() << "the write went unnoticed";
      } catch (const EStreamError& failure) {
        EXPECT_STREQ(failure.what(), Msg::LIBRARY_WROTE_INTO_SOURCE);
      }
      OodleDLL::Bind(nullptr, nullptr);
      if (readOnly) {
        for (size_t i = 0; i < page; i++) ASSERT_EQ(source[i], static_cast<uint8_t>(i * 7)) << i;
        ReadOnlyPages::Unprotect(source, page);
      }
      EXPECT_FALSE(ReadOnlyPages::Covers(source, 1));
      source[0] = 1;  // writable again
      platform::free_pages(source, page);
    }
  }
}

// abort() inside the library ended the process by SIGABRT with no line. It is the run's end: the
// library may hold its own locks or the allocator's.
TEST(CodecBindingSource, AnAbortInsideTheLibraryIsCaught) {
  std::vector<uint8_t> source(4096, 'a'), out(2 * source.size() + OodleDLL::BUFFER_SLACK);
  OodleDLL::Bind(compress_aborting, decompress_aborting);
  for (int call = 0; call < 2; call++) {
    try {
      OodleDLL::Compress(source.data(), 4096, out.data(), COMPRESS_LEVEL);
      ADD_FAILURE() << "compress returned";
    } catch (const EStreamError& failure) {
      EXPECT_STREQ(failure.what(), Msg::LIBRARY_ABORTED_COMPRESSING);
    }
    try {
      OodleDLL::Decompress(source.data(), 4096, out.data(), 4096);
      ADD_FAILURE() << "decompress returned";
    } catch (const EStreamError& failure) {
      EXPECT_STREQ(failure.what(), Msg::LIBRARY_ABORTED_DECODING);
    }
  }
  OodleDLL::Bind(nullptr, nullptr);
  // Outside a call into the library, abort() still ends the process as it always did.
  EXPECT_EXIT(std::abort(), ::testing::KilledBySignal(SIGABRT), "");
}

int32_t compress_exiting(int32_t, const void*, int32_t, void*, int32_t, const TOodleLZ_CompressOptions*,
                         const void*, int32_t) {
  std::exit(0);
}

// exit(0) inside the library ended the process with exit status 0 and nothing written. While a call
// into the library is under way it is the run's failure; the program's own exit is left alone.
TEST(CodecBindingSource, AnExitInsideTheLibraryIsAFailure) {
  std::vector<uint8_t> source(4096, 'a'), out(2 * source.size() + OodleDLL::BUFFER_SLACK);
  EXPECT_EXIT(
      {
        OodleDLL::Bind(compress_exiting, nullptr);
        OodleDLL::Compress(source.data(), 4096, out.data(), COMPRESS_LEVEL);
      },
      ::testing::ExitedWithCode(217), "the codec library ended the process");
  EXPECT_EXIT(
      {
        OodleDLL::Bind(compress_exiting, nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  OodleDLL::Bind(nullptr, nullptr);
}

}  // namespace
