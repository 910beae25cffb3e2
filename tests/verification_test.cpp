// verification_test.cpp - a stream is replaced only when it comes back bit for bit: a library result
// with the stream's CRC-32 but other bytes, or a shorter one, leaves the stream unchanged in the
// container; and a stream that decodes to no more bytes than it has is never recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "buffers/crc32.h"
#include "codec/oodle_dll.h"
#include "encoder/encode.h"
#include "standin/standin_forging.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_fixture.h"
#include "support/encode_reports.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const std::string FORGING = LZLIFT_TESTLIB_DIR "/forging.dll";
const std::string LIBRARY_NAME = "oo2core_7_win64.dll";
#else
const std::string FORGING = LZLIFT_TESTLIB_DIR "/forging.so";
const std::string LIBRARY_NAME = "oo2core_7_linux64.so";
#endif

// Text-like bytes that compress well and hold no byte that can start a block.
constexpr auto& text = lzlift_test::text_without_block_starts;

// Bytes that do not compress and hold no byte that can start a block.
constexpr auto& noise = lzlift_test::noise;

uint32_t crc_of(const std::string& bytes) { return CRC32(0, bytes.data(), bytes.size()); }

std::string encode(const std::string& input, TEncodeObserver& observer) {
  return without_check_records(encode_string(input, 3, &observer));  // the layout without its checks
}

std::string raw_container(const std::string& input) {
  return container_parts::raw_block(input) + container_parts::end();
}

std::string one_stream_container(const std::string& decoded, const std::string& gap0,
                                 const std::string& gap1) {
  return container_parts::one_stream_group(decoded, gap0, gap1) + container_parts::end();
}

// The outcome reported for the candidate at AOffset, as a number; -1 when none was reported there.
int outcome_at(const TReportsSeen& seen, int64_t offset) {
  auto it = seen.At.find(offset);
  return it == seen.At.end() ? -1 : static_cast<int>(it->second.Outcome);
}
constexpr int KEPT = static_cast<int>(TCandidateOutcome::Kept);
constexpr int UNVERIFIED = static_cast<int>(TCandidateOutcome::Unverified);
constexpr int NOT_LARGER = static_cast<int>(TCandidateOutcome::NotLarger);

// Encode with the forging library loaded as the codec library, as the program loads it.
class EncodeVerification : public LibraryLoadFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(FORGING)) << FORGING << " is not built";
    LibraryLoadFixture::SetUp();
    dir_ = make_scratch_dir("forging");
    fs::copy_file(FORGING, dir_ / LIBRARY_NAME);
    OodleDLL::InitFrom((dir_ / "").string());
    ASSERT_TRUE(OodleDLL::DLLLoaded);
  }
  void TearDown() override {
    LibraryLoadFixture::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // What the loaded library makes of ADecoded with the settings the verification uses.
  static std::string library_result(const std::string& ADecoded) {
    std::vector<char> out(2 * ADecoded.size() + OodleDLL::BUFFER_SLACK);
    const int32_t n = OodleDLL::Compress(ADecoded.data(), static_cast<int32_t>(ADecoded.size()), out.data(),
                                         COMPRESS_LEVEL);
    return n > 0 ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
  }

  // The stream of AForgedDecoded sits after a stream that verifies; the library's result for it has the
  // stream's CRC-32 but is not the stream. Only the first stream may be replaced: the forged one must
  // come out unverified, its bytes unchanged in the group's last gap.
  static void ExpectOnlyTheHonestStreamReplaced(const std::string& AForgedDecoded) {
    const std::string honest_decoded = text(30000, 1);
    const std::string honest = make_stream(honest_decoded);
    const std::string forged = make_stream(AForgedDecoded);
    const std::string gap0(20, 'a');
    const std::string gap1 = std::string(40, 'b') + forged + std::string(30, 'c');
    const std::string input = gap0 + honest + gap1;
    TReportsSeen seen;
    const std::string container = encode(input, seen);
    EXPECT_EQ(outcome_at(seen, static_cast<int64_t>(gap0.size())), KEPT);
    EXPECT_EQ(outcome_at(seen, static_cast<int64_t>(gap0.size() + honest.size() + 40)), UNVERIFIED);
    EXPECT_TRUE(container == one_stream_container(honest_decoded, gap0, gap1))
        << "the forged stream must go out unchanged in the last gap; container of " << container.size()
        << " bytes, expected " << one_stream_container(honest_decoded, gap0, gap1).size();
  }

 private:
  fs::path dir_;
};

TEST_F(EncodeVerification, ResultWithTheStreamsChecksumButOtherBytesIsNotAccepted) {
  const std::string decoded = standin::FORGE_SAME_LENGTH + text(20000, 2);
  const std::string stream = make_stream(decoded);
  const std::string result = library_result(decoded);
  ASSERT_EQ(result.size(), stream.size());
  ASSERT_NE(result, stream);
  ASSERT_EQ(crc_of(result), crc_of(stream));
  ExpectOnlyTheHonestStreamReplaced(decoded);
}

TEST_F(EncodeVerification, ShorterResultWithTheStreamsChecksumIsNotAccepted) {
  // The stream's last block ends in a stored part (the noise), so its last four bytes are the last four
  // decoded bytes as they stand. They are chosen so that the CRC-32 of the whole stream equals that of
  // the stream without them: then the library's result, the stream four bytes short, matches the
  // stream's checksum and every one of its own bytes.
  std::string decoded = standin::FORGE_FOUR_SHORT + text(131072, 3) + noise(3000, 4);
  std::string stream = make_stream(decoded);
  ASSERT_EQ(stream.substr(stream.size() - 4), decoded.substr(decoded.size() - 4));
  std::vector<uint8_t> bytes(stream.begin(), stream.end());
  standin::forge_crc32(bytes.data(), bytes.size(), bytes.size() - 4,
                       CRC32(0, bytes.data(), bytes.size() - 4));
  decoded.replace(decoded.size() - 4, 4, reinterpret_cast<const char*>(bytes.data() + bytes.size() - 4), 4);
  stream = make_stream(decoded);
  ASSERT_EQ(crc_of(stream), crc_of(stream.substr(0, stream.size() - 4)));

  const std::string result = library_result(decoded);
  ASSERT_EQ(result, stream.substr(0, stream.size() - 4));
  ExpectOnlyTheHonestStreamReplaced(decoded);
}

// Incompressible bytes are stored, nine bytes longer than they are; a run of k equal bytes among them
// saves about k bytes. Returns the first such input whose stream is AMoreDecoded bytes shorter than it.
std::string stream_shorter_by(int64_t AMoreDecoded) {
  for (size_t k = 0; k < 100; k++) {
    const std::string decoded = noise(1000, 5) + std::string(k, 'a') + noise(1000, 6);
    if (static_cast<int64_t>(decoded.size()) - static_cast<int64_t>(make_stream(decoded).size()) ==
        AMoreDecoded)
      return decoded;
  }
  return {};
}

class EncodeRecording : public StandinFixture {};

// Only a stream that decodes to more bytes than it has is recorded; one that decodes to exactly as
// many is left as it is, even though the library reproduces it.
TEST_F(EncodeRecording, OnlyAStreamThatDecodesToMoreBytesIsRecorded) {
  struct Case {
    int64_t more_decoded;
    int outcome;
  };
  for (const Case c : {Case{0, NOT_LARGER}, Case{1, KEPT}}) {
    SCOPED_TRACE("decoded " + std::to_string(c.more_decoded) + " bytes longer than the stream");
    const std::string decoded = stream_shorter_by(c.more_decoded);
    ASSERT_FALSE(decoded.empty()) << "no run length gives such a stream";
    const std::string stream = make_stream(decoded);
    const std::string gap0(25, 'p'), gap1(25, 'q');
    const std::string input = gap0 + stream + gap1;
    TReportsSeen seen;
    const std::string container = encode(input, seen);
    EXPECT_EQ(outcome_at(seen, 25), c.outcome);
    if (seen.At.count(25) != 0) {
      EXPECT_EQ(seen.At[25].Compressed, static_cast<int32_t>(stream.size()));
      EXPECT_EQ(seen.At[25].Decoded, static_cast<int32_t>(decoded.size()));
    }
    const std::string expected =
        c.more_decoded > 0 ? one_stream_container(decoded, gap0, gap1) : raw_container(input);
    EXPECT_TRUE(container == expected)
        << "container of " << container.size() << " bytes, expected " << expected.size();
  }
}

}  // namespace
