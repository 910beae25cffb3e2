// encode_levels_test.cpp - streams made with any of the codecs at any of their levels are kept with the
// codec and level that reproduce them, the same on any number of processors; the levels are tried in
// the learnt order.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "buffers/crc32.h"
#include "buffers/info.h"
#include "codec/levels.h"
#include "container/container_format.h"
#include "container/container_reader.h"
#include "encoder/encode.h"
#include "encoder/level_order.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/processor_counts.h"
#include "support/test_data.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

int64_t compressions_at(const TEncodeStats& AStats, int32_t ALevel) {
  return AStats.LevelCompressions[static_cast<size_t>(ALevel - MIN_LEVEL)];
}

// The option bytes of the first stream group of a container, read by the program's reader.
std::vector<int8_t> first_group_options(const std::string& AContainer) {
  TMemoryStream input;
  input.WriteBuffer(AContainer.data(), static_cast<int32_t>(AContainer.size()));
  input.SetPosition(0);
  TContainerReader reader(input);
  std::vector<int8_t> options;
  for (TItem item = reader.Next(); item.Kind != TItemKind::End; item = reader.Next()) {
    if (item.Kind != TItemKind::StreamGroup) continue;
    TInfo info(DECINFCOUNT);
    reader.ReadGroupHeaders(item.Count, info);
    for (int32_t i = 0; i < item.Count; i++) options.push_back(static_cast<int8_t>(info.Get(i, Option1)));
    break;
  }
  return options;
}

// Appends 24 class-2 rows after filler, the first 12 of codec AFirst at level AFirstLevel, the others
// of codec AThen at level AThenLevel; returns their offsets.
std::vector<int64_t> append_two_runs(std::string& AInput, int32_t AFirst, int32_t AFirstLevel, int32_t AThen,
                                     int32_t AThenLevel) {
  std::vector<int64_t> rows;
  for (uint32_t i = 0; i < 24; i++) {
    AInput += std::string(50 + i, 'z');
    rows.push_back(static_cast<int64_t>(AInput.size()));
    AInput += make_stream(text(20000 + 100 * i, 70 + i), i < 12 ? AFirst : AThen,
                          i < 12 ? AFirstLevel : AThenLevel);
  }
  return rows;
}

// AContainer, written of AInput on one processor, is written on 2 and 8 too and decodes to AInput.
void expect_any_processors_and_the_input_back(const std::string& AInput, const std::string& AContainer) {
  for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS)
    EXPECT_EQ(encode_bytes(AInput, processors), AContainer) << processors;
  const DecodeOutcome decoded = decode_bytes(AContainer, 2);
  ASSERT_TRUE(decoded.succeeded) << decoded.error;
  EXPECT_TRUE(decoded.out == AInput);
}

class EncodeLevels : public StandinFixture {};

// One stream of every codec at every level that makes streams, in one window: each is kept with its
// own codec and level (the first window searches each class's pairs), the option bytes are codec 8's
// levels -4 to 9 and 16 x k + (level & 15) for codecs 9, 11 and 13 (k = 1, 2, 3), the container is
// the same on 1, 2, 3 and 8 processors and decodes to the input.
TEST_F(EncodeLevels, EveryCodecAndLevelIsKeptWithItsOwnOnAnyNumberOfProcessors) {
  struct Placed {
    int64_t offset;
    int32_t codec, level, option;
  };
  const std::pair<int32_t, int32_t> codecs[] = {{8, 0}, {9, 1}, {11, 2}, {13, 3}};
  std::string input;
  std::vector<Placed> placed;
  for (const auto& [codec, k] : codecs) {
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
      if (level == 0) continue;
      input += std::string(50 + 10 * static_cast<size_t>(level + 4), 'x');
      placed.push_back(
          {static_cast<int64_t>(input.size()), codec, level, k == 0 ? level : 16 * k + (level & 15)});
      const auto seed = static_cast<uint32_t>(10 + level + 20 * k);
      input +=
          make_stream(lzlift_test::text(30000 + 1000 * static_cast<size_t>(level + 4), seed), codec, level);
    }
  }
  input += std::string(77, 'y');
  TReportsSeen seen;
  const std::string one = encode_bytes(input, 1, &seen);
  for (const Placed& p : placed) {
    const std::string where = "codec " + std::to_string(p.codec) + " level " + std::to_string(p.level);
    ASSERT_EQ(seen.At.count(p.offset), 1u) << where;
    EXPECT_EQ(static_cast<int>(seen.At[p.offset].Outcome), static_cast<int>(TCandidateOutcome::Kept))
        << where;
    EXPECT_EQ(seen.At[p.offset].Level, p.option) << where;
  }
  std::vector<int8_t> expected;
  for (const Placed& p : placed) expected.push_back(static_cast<int8_t>(p.option));
  EXPECT_EQ(first_group_options(one), expected);
  for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS)
    EXPECT_EQ(encode_bytes(input, processors), one) << processors << " processors";
  const DecodeOutcome decoded = decode_bytes(one, 3);
  ASSERT_TRUE(decoded.succeeded) << decoded.error;
  EXPECT_TRUE(decoded.out == input);
}

// On text this repetitive the hyperfast levels make the same stream; the one the search tries first
// (the cheapest that makes it, -3) is recorded.
TEST_F(EncodeLevels, AStreamThatTwoLevelsReproduceRecordsTheFirstInTheOrder) {
  const std::string decoded = text(33000, 7);
  const std::string stream = make_stream(decoded, 8, -3);
  ASSERT_EQ(stream, make_stream(decoded, 8, -1)) << "the test needs a stream that both levels make";
  const std::string input = std::string(40, 'x') + stream + std::string(40, 'y');
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 2, &seen);
  ASSERT_EQ(seen.At.count(40), 1u);
  EXPECT_EQ(static_cast<int>(seen.At[40].Outcome), static_cast<int>(TCandidateOutcome::Kept));
  EXPECT_EQ(seen.At[40].Level, -3);
  EXPECT_EQ(first_group_options(container), std::vector<int8_t>{-3});
  EXPECT_TRUE(decode_bytes(encode_bytes(input, 2), 1).out == input);
}

// A level that kept streams in one window is tried first in the next; a level new in a later window
// is learnt there: the first stream that the known levels do not reproduce searches the others.
TEST_F(EncodeLevels, ALevelNewInALaterWindowIsLearntThere) {
  const std::string a = make_stream(text(40000, 1), 8, 4);
  const std::string b = make_stream(text(40000, 2), 8, 4);
  const std::string c = make_stream(text(40000, 3), 8, 6);
  const std::string d = make_stream(text(40000, 4), 8, 6);
  std::string input = std::string(1000, 'x') + a;
  input += std::string(static_cast<size_t>(CHUNKSIZE) + 500 - input.size(), 'x');
  const int64_t atB = static_cast<int64_t>(input.size());
  input += b + std::string(700, 'z');
  const int64_t atC = static_cast<int64_t>(input.size());
  input += c + std::string(300, 'z');
  const int64_t atD = static_cast<int64_t>(input.size());
  input += d + std::string(300, 'z');
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 3, &seen);
  EXPECT_EQ(seen.At[1000].Level, 4);
  EXPECT_EQ(seen.At[atB].Level, 4);
  EXPECT_EQ(seen.At[atC].Level, 6);
  EXPECT_EQ(seen.At[atD].Level, 6);
  // Window 1: 8, then the search -4 .. 4 for a. Window 2: 4 for b. On this text the stand-in's level
  // 4 makes a shorter stream than its level 6, so the length of the try of 4 points c and d the wrong
  // way, below 4, and away from 8: c searches -4 .. 3 first, then 5 and 6; d, which catches up on 6
  // only once the walk gives it its turn, the same. 8 is never needed: the hints only order tries.
  EXPECT_EQ(compressions_at(seen.Stats, 8), 1);
  EXPECT_EQ(compressions_at(seen.Stats, 4), 4);
  EXPECT_EQ(compressions_at(seen.Stats, 6), 2);
  EXPECT_EQ(compressions_at(seen.Stats, 9), 0);
  EXPECT_EQ(seen.Stats.Compressions, 9 + 1 + 10 + 10);
  TLevelMask below4 = LevelBit(4) | LevelBit(5) | LevelBit(6);
  for (const int32_t level : {-4, -3, -2, -1, 1, 2, 3}) below4 |= LevelBit(level);
  EXPECT_EQ(seen.At[atD].LevelsTried, below4);
  // While window 1 was verified, b, c and d may each have tried ahead what window 1 tried then (4,
  // once its first stream had taught it): such a try stands for the stream's own and changes none of
  // the figures above.
  // 0: every processor of the machine.
  for (int32_t processors : {1, 2, 8, 0}) EXPECT_EQ(encode_bytes(input, processors), container) << processors;
  EXPECT_TRUE(decode_bytes(container, 2).out == input);
}

// The window's first row is verified alone, and the others are tried at the level it taught first:
// one search for the window, not one per stream.
TEST_F(EncodeLevels, TheFirstWindowLearnsFromItsPilot) {
  std::string input;
  for (uint32_t i = 0; i < 6; i++)
    input += std::string(100 + i, 'x') + make_stream(text(30000, 20 + i), 8, 6);
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    TReportsSeen seen;
    encode_bytes(input, processors, &seen);
    // The pilot: 8, then the search -4, -3, -2, -1, 1, 2, 3, 4, 5 and 6. The five others: 6 alone.
    EXPECT_EQ(compressions_at(seen.Stats, 8), 1) << processors << " processors";
    EXPECT_EQ(compressions_at(seen.Stats, 5), 1);
    EXPECT_EQ(compressions_at(seen.Stats, 7), 0);
    EXPECT_EQ(compressions_at(seen.Stats, 6), 6);
    EXPECT_EQ(seen.Stats.Compressions, 16);
    for (const auto& [offset, report] : seen.At) EXPECT_EQ(report.Level, 6) << "stream at " << offset;
  }
}

// Streams that no level reproduces search at growing gaps: the first (the pilot), the 2nd after it,
// then the 4th; the others try the known levels and a probe of the cheapest others.
TEST_F(EncodeLevels, StreamsThatNoLevelReproducesSearchAtGrowingGaps) {
  std::string input;
  for (uint32_t i = 0; i < 5; i++) input += std::string(100, 'x') + make_foreign_stream(text(30000, 40 + i));
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 4, &seen);
  for (const auto& [offset, report] : seen.At)
    EXPECT_EQ(static_cast<int>(report.Outcome), static_cast<int>(TCandidateOutcome::Unverified)) << offset;
  // The pilot: 8 and the twelve other levels; the third stream the same; the three others: 8, then a
  // probe of the seven cheapest levels (-4 to 3), which together cost less than an eighth of a try of 8.
  EXPECT_EQ(seen.Stats.Compressions, 13 + 13 + 3 * 8);
  EXPECT_EQ(encode_bytes(input, 1), container);
}

// Streams that no pair reproduces must not keep a window from learning the pairs of the streams
// after them. Each case is a window's streams in input order: F a stream made with other options
// (no pair reproduces it), a digit a stream of codec 8 at that level, none of them known to the run
// but 8. Every stream that is not F is kept with its level. Before, the window's first foreign stream
// spent its one search and every stream after it went out unverified.
TEST_F(EncodeLevels, ForeignStreamsDoNotStarveTheSearchesOfTheirWindow) {
  for (const std::string pattern :
       {"F444444444444", "FFF666666666666", "F4F4F4F4F4F4F4F4", "FFFFFFF3FFFFFFF3", "F66F6466F64F4466F646"}) {
    SCOPED_TRACE(pattern);
    std::string input;
    std::map<int64_t, int32_t> expected;  // offset: level, 0 for a foreign stream
    for (size_t i = 0; i < pattern.size(); i++) {
      input += std::string(60 + i, 'y');
      const std::string decoded = text(12000 + 50 * static_cast<uint32_t>(i), 300 + static_cast<uint32_t>(i));
      expected[static_cast<int64_t>(input.size())] = pattern[i] == 'F' ? 0 : pattern[i] - '0';
      input += pattern[i] == 'F' ? make_foreign_stream(decoded) : make_stream(decoded, 8, pattern[i] - '0');
    }
    TReportsSeen seen;
    const std::string container = encode_bytes(input, 1, &seen);
    ASSERT_EQ(seen.At.size(), expected.size());
    for (const auto& [offset, level] : expected) {
      const TCandidateReport& report = seen.At.at(offset);
      EXPECT_EQ(report.Outcome, level == 0 ? TCandidateOutcome::Unverified : TCandidateOutcome::Kept)
          << offset;
      EXPECT_EQ(report.Level, level) << offset;
    }
    expect_any_processors_and_the_input_back(input, container);
  }
}

// A stream that the window holds again (the same asset in several places) takes the decision of its
// first copy without a try of its own: an archive of every stream twice, side by side or a whole
// run apart, costs the compressions of the archive of every stream once, and keeps every copy.
TEST_F(EncodeLevels, AStreamRepeatedInItsWindowIsDecidedOnce) {
  std::vector<std::string> streams;
  for (uint32_t i = 0; i < 8; i++) {
    const std::string decoded = text(14000 + 900 * i, 400 + i);
    streams.push_back(i == 5 ? make_foreign_stream(decoded) : make_stream(decoded, 8, i % 3 == 0 ? 4 : 8));
  }
  const auto archive = [&](const std::vector<size_t>& AOrder) {
    std::string input;
    for (size_t k = 0; k < AOrder.size(); k++) input += std::string(40 + k, 'w') + streams[AOrder[k]];
    return input;
  };
  TReportsSeen once;
  encode_bytes(archive({0, 1, 2, 3, 4, 5, 6, 7}), 1, &once);
  for (const std::vector<size_t>& order :
       {std::vector<size_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7},
        std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}}) {
    const std::string input = archive(order);
    TReportsSeen twice;
    const std::string container = encode_bytes(input, 1, &twice);
    EXPECT_EQ(twice.Stats.Compressions, once.Stats.Compressions);
    size_t kept = 0, untried = 0;
    for (const auto& [offset, report] : twice.At) {
      kept += report.Outcome == TCandidateOutcome::Kept;
      untried += report.LevelsTried == 0;
    }
    EXPECT_EQ(kept, 14u);
    EXPECT_EQ(untried, 8u);
    expect_any_processors_and_the_input_back(input, container);
  }
}

// The same assets in a later window (another package of the archive): each stream that an earlier
// window kept is kept again with its decision and no try; the one no pair reproduces tries none of
// the pairs its first copy tried (a pair learnt since would still be tried). The container is the
// same on any processor count, whether or not the first window's verification is still running
// while the second is scanned.
TEST_F(EncodeLevels, AStreamAnEarlierWindowDecidedIsNotTriedAgain) {
  std::string streams;
  for (uint32_t i = 0; i < 8; i++) {
    const std::string decoded = text(14000 + 900 * i, 500 + i);
    streams += std::string(40 + i, 'w') +
               (i == 5 ? make_foreign_stream(decoded) : make_stream(decoded, 8, i % 3 == 0 ? 4 : 8));
  }
  const auto shift = static_cast<int64_t>(streams.size()) + CHUNKSIZE + 1000;
  const std::string input = streams + std::string(CHUNKSIZE + 1000, 'w') + streams;
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 1, &seen);
  size_t kept = 0, untried = 0, foreign = 0;
  for (const auto& [offset, report] : seen.At) {
    kept += report.Outcome == TCandidateOutcome::Kept;
    if (offset < shift) continue;
    ASSERT_EQ(seen.At.count(offset - shift), 1u);
    const TCandidateReport& first = seen.At.at(offset - shift);
    if (report.Outcome == TCandidateOutcome::Kept) {
      untried += report.LevelsTried == 0 && report.Level == first.Level;
    } else {
      foreign++;
      EXPECT_NE(first.LevelsTried, 0u);
      EXPECT_EQ(report.LevelsTried & first.LevelsTried, 0u);
    }
  }
  EXPECT_EQ(kept, 14u);
  EXPECT_EQ(untried, 7u);
  EXPECT_EQ(foreign, 1u);
  expect_any_processors_and_the_input_back(input, container);
}

// The vendor's streams of classes 2 and 3 are candidates of their class now, sized and decoded by the
// library bound; the stand-in cannot decode them, so they go out unchanged.
TEST_F(EncodeLevels, VendorStreamsOfEveryClassAreCandidatesOfTheirClass) {
  const std::string folder = LZLIFT_VENDOR_FIXTURES;
  if (folder.empty()) GTEST_SKIP() << "no vendor fixtures in this build (LZLIFT_VENDOR_FIXTURES)";
  const std::pair<const char*, int32_t> cases[] = {
      {"xml.mermaid", 2}, {"xml.selkie", 2}, {"xml.leviathan", 3}};
  for (const auto& [file, codecClass] : cases) {
    SCOPED_TRACE(file);
    std::ifstream in(folder + "/" + file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(data.size(), 100000u);
    TReportsSeen seen;
    const std::string container = encode_bytes(data, 2, &seen);
    ASSERT_FALSE(seen.At.empty());
    const TCandidateReport& r = seen.At.begin()->second;
    EXPECT_EQ(r.Class, codecClass);
    EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCandidateOutcome::DecodeFailed));
    const DecodeOutcome decoded = decode_bytes(container, 2);
    ASSERT_TRUE(decoded.succeeded) << decoded.error;
    EXPECT_TRUE(decoded.out == data);
  }
}

// Class 2 is written by two codecs; its rows between two scouts try the pairs the scouts were kept
// with first. The first window teaches codec 9 at level 4 and codec 11 at level 6, which the second
// window then tries in that order (level 4 costs less). Its class-2 rows: 12 of codec 11 at level
// 6, then 12 of codec 9 at level 4; the scouts are its rows 0 (the pilot), 8 and 16. A steered row
// tries one pair where its scouts agree with it, and at most both of theirs.
TEST_F(EncodeLevels, RowsOfATwoCodecClassTryWhatTheirScoutsWereKeptWithFirst) {
  const int32_t codec11level6 = 16 * 2 + 6, codec9level4 = 16 + 4;
  std::string input = std::string(100, 'x') + make_stream(text(30000, 60), 9, 4);
  input += std::string(200, 'x') + make_stream(text(30000, 61), 11, 6);
  input += std::string(static_cast<size_t>(CHUNKSIZE) + 300 - input.size(), 'x');
  const std::vector<int64_t> rows = append_two_runs(input, 11, 6, 9, 4);
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 1, &seen);
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_EQ(seen.At.count(rows[i]), 1u) << "row " << i;
    const TCandidateReport& r = seen.At[rows[i]];
    const int32_t option = i < 12 ? codec11level6 : codec9level4;
    EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCandidateOutcome::Kept)) << "row " << i;
    EXPECT_EQ(r.Level, option) << "row " << i;
    // Rows 12 to 15 lie between scouts of either codec and try codec 11's pair first; the pilot and
    // the scout of row 8 walk the learnt order: codec 9's pair, then codec 11's.
    const bool both = i == 0 || i == 8 || (i >= 12 && i < 16);
    const TLevelMask expected = both ? LevelBit(codec9level4) | LevelBit(codec11level6) : LevelBit(option);
    EXPECT_EQ(r.LevelsTried, expected) << "row " << i;
  }
  expect_any_processors_and_the_input_back(input, container);
}

// A scout that no known pair reproduces searches before the rows between it and its neighbours are
// verified, so that they try what it found first. The first window teaches codec 9 at level 4; the
// second holds 12 rows of that pair, then 12 of codec 11 at level 6, a pair not known. Its scouts
// are rows 0, 8 and 16: row 16 searches, and each row after it needs one try.
TEST_F(EncodeLevels, AScoutThatSearchesSteersTheRowsAroundItWithWhatItFound) {
  const int32_t codec9level4 = 16 + 4, codec11level6 = 16 * 2 + 6;
  std::string input = std::string(100, 'x') + make_stream(text(30000, 60), 9, 4);
  input += std::string(static_cast<size_t>(CHUNKSIZE) + 300 - input.size(), 'x');
  const std::vector<int64_t> rows = append_two_runs(input, 9, 4, 11, 6);
  TReportsSeen seen;
  const std::string container = encode_bytes(input, 1, &seen);
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_EQ(seen.At.count(rows[i]), 1u) << "row " << i;
    const TCandidateReport& r = seen.At[rows[i]];
    const int32_t option = i < 12 ? codec9level4 : codec11level6;
    EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCandidateOutcome::Kept)) << "row " << i;
    EXPECT_EQ(r.Level, option) << "row " << i;
    if (i == 16) {
      // The known pairs (9/4, 9/8 and 11/8), then the search up to codec 11's level 6.
      EXPECT_GT(std::popcount(r.LevelsTried), 4) << "row " << i;
      EXPECT_NE(r.LevelsTried & LevelBit(codec11level6), 0u);
      continue;
    }
    // Rows 12 to 15 lie between the scouts of rows 8 and 16 and try both of their pairs.
    const TLevelMask expected =
        i >= 12 && i < 16 ? LevelBit(codec9level4) | LevelBit(codec11level6) : LevelBit(option);
    EXPECT_EQ(r.LevelsTried, expected) << "row " << i;
  }
  expect_any_processors_and_the_input_back(input, container);
}

// A container written before streams of other codecs were kept (tests/fixtures/
// levels_before_codecs.lzl: a stream of codec 8 at each level that makes streams, each after a line of
// filler, written by `lzlift e` of commit f2fa095) decodes to its input as it always did, and encode
// writes the very same container of that input again: option values of codec 8 are unchanged.
TEST_F(EncodeLevels, AContainerOfEarlierVersionsDecodesAndIsWrittenAgainTheSame) {
  std::ifstream in(std::string(LZLIFT_SOURCE_DIR) + "/tests/fixtures/levels_before_codecs.lzl",
                   std::ios::binary);
  const std::string container((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(container.size(), 39487u);
  const DecodeOutcome decoded = decode_bytes(container, 3);
  ASSERT_TRUE(decoded.succeeded) << decoded.error;
  EXPECT_EQ(decoded.out.size(), 26135u);
  EXPECT_EQ(CRC32(0, decoded.out.data(), decoded.out.size()), 0xED5C64D7u);
  TReportsSeen seen;
  EXPECT_TRUE(encode_bytes(decoded.out, 2, &seen) == container);
  size_t kept = 0;
  for (const auto& [offset, r] : seen.At) kept += r.Outcome == TCandidateOutcome::Kept ? 1 : 0;
  EXPECT_EQ(kept, 13u);
}

}  // namespace
