// codec_fixture.cpp - the stand-in codec bound in process, and stream makers for tests.
#include "support/codec_fixture.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "codec/oodle_dll.h"
#include "standin/standin_codec.h"
#include "standin/standin_sample_data.h"

#if defined(LZLIFT_CHECKED_BUILD) && defined(NDEBUG)
#error "the sanitizer and fuzz builds must keep their asserts"
#endif

namespace {

// The signature has to match what OodleDLL::Bind takes, so the last two parameters stay unnamed
// and are ignored. The options are read through the pointer without a check, so a caller must pass
// a valid one.
int32_t standin_compress_entry(int32_t codec, const void* src, int32_t len, void* dst, int32_t level,
                               const TOodleLZ_CompressOptions* options, const void*, int32_t) {
  standin::CompressOptions copy;
  static_assert(sizeof copy == sizeof *options);
  std::memcpy(&copy, options, sizeof copy);
  return standin::compress(codec, src, len, dst, level, &copy);
}

int32_t standin_decompress_entry(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, int32_t,
                                 int32_t, int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  return standin::decompress(comp, comp_size, raw, raw_len);
}

// Decodes into a buffer of its own and hands over all of it when the decode succeeds, else only the
// first half of what it decoded.
int32_t halving_decompress_entry(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, int32_t,
                                 int32_t, int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  if (raw_len <= 0) return 0;
  std::vector<uint8_t> own(static_cast<size_t>(raw_len));
  size_t produced = 0;
  const int32_t n = standin::decompress(comp, comp_size, own.data(), raw_len, &produced);
  std::memcpy(raw, own.data(), n == raw_len ? produced : produced / 2);
  return n;
}

}  // namespace

void bind_standin_halving_failures() { OodleDLL::Bind(standin_compress_entry, halving_decompress_entry); }

void bind_standin() { OodleDLL::Bind(standin_compress_entry, standin_decompress_entry); }

void unbind_codec() { OodleDLL::Bind(nullptr, nullptr); }

namespace {

std::string compress_with(const std::string& ADecoded, int32_t ACodec, int32_t ALevel,
                          const standin::CompressOptions* AOptions) {
  // The extra 64 bytes leave room for a stream that is longer than a very short input.
  std::vector<char> out(2 * ADecoded.size() + 64);
  int32_t n = standin::compress(ACodec, ADecoded.data(), static_cast<int32_t>(ADecoded.size()), out.data(),
                                ALevel, AOptions);
  // Throwing here stops a test from going on with an empty stream.
  if (n <= 0) throw std::runtime_error("the stand-in made no stream");
  return std::string(out.data(), static_cast<size_t>(n));
}

}  // namespace

std::string make_stream(const std::string& ADecoded, int32_t ACodec, int32_t ALevel) {
  return compress_with(ADecoded, ACodec, ALevel, nullptr);
}

std::string make_foreign_stream(const std::string& ADecoded) {
  // Starting from the program's own fixed options leaves MinMatchLen as the one value that
  // differs.
  TOodleLZ_CompressOptions fixed;
  FillFixedOptions(fixed);
  fixed.MinMatchLen = 6;
  standin::CompressOptions options;
  static_assert(sizeof options == sizeof fixed);
  std::memcpy(&options, &fixed, sizeof options);
  return compress_with(ADecoded, 8, 8, &options);
}

std::string le32(int32_t AValue) {
  std::string s(4, '\0');
  // The cast to unsigned makes the shift bring in zeros: 258 gives 02 01 00 00, and -1 gives four
  // FF bytes.
  for (int i = 0; i < 4; i++)
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(AValue) >> (8 * i));
  return s;
}

std::string le64(int64_t AValue) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++)
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(AValue) >> (8 * i));
  return s;
}

std::string stream_rich_input(const StreamRichSpec& ASpec, std::string* decoded_first) {
  std::string input;
  for (int32_t i = 0; i < ASpec.Count; i++) {
    const auto at = static_cast<uint64_t>(i);
    const auto kind =
        ASpec.MixedKinds ? static_cast<standin::SampleKind>(1 + at % 3) : standin::SampleKind::text;
    const std::vector<uint8_t> bytes =
        standin::make_sample(kind, ASpec.FirstSize + ASpec.SizeStep * at, ASpec.Seed + at);
    const std::string decoded(bytes.begin(), bytes.end());
    if (i == 0 && decoded_first != nullptr) *decoded_first = decoded;
    const bool other = ASpec.OtherEvery > 0 && i % ASpec.OtherEvery == ASpec.OtherEvery - 1;
    input += std::string(ASpec.GapBase + at, ASpec.GapByte) +
             make_stream(decoded, 8, other ? ASpec.OtherLevel : 8);
  }
  return input + ASpec.Tail;
}
