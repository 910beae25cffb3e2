// roundtrip_test.cpp - stream-rich samples through the program as a user runs it: e then d gives the
// sample back, every stream made with the program's own setting is replaced, and neither container
// nor output depends on the number of processors.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "container/container_format.h"
#include "support/process.h"

namespace {

struct Placed {
  int64_t offset;
  int64_t compressed;
  int64_t decoded;
  int32_t codec;
  int32_t level;
};

std::vector<Placed> parse_list(const std::string& text) {
  std::vector<Placed> placed;
  std::istringstream in(text);
  Placed p;
  while (in >> p.offset >> p.compressed >> p.decoded >> p.codec >> p.level) placed.push_back(p);
  return placed;
}

struct Outcome {
  std::string name;
  int32_t level = 0;  // a kept stream's level
  int32_t codec = 0;  // and codec
};

// offset -> outcome, from lzlift-inspect --json.
std::map<int64_t, Outcome> parse_outcomes(const std::string& json) {
  std::map<int64_t, Outcome> outcomes;
  std::istringstream in(json);
  std::string line;
  while (std::getline(in, line)) {
    const size_t o = line.find("\"offset\":"), k = line.find("\"outcome\":\""), l = line.find("\"level\":"),
                 c = line.find("\"codec\":");
    if (o == std::string::npos || k == std::string::npos || l == std::string::npos || c == std::string::npos)
      continue;
    const int64_t offset = std::stoll(line.substr(o + 9));
    const size_t start = k + 11;
    outcomes[offset] = {line.substr(start, line.find('"', start) - start), std::stoi(line.substr(l + 8)),
                        std::stoi(line.substr(c + 8))};
  }
  return outcomes;
}

TEST(RoundTrip, StreamRichSamplesComeBackExactly) {
  struct Case {
    uint64_t seed;
    int64_t size;
  };
  // 70 MB spans three windows, with streams across their edges.
  const std::vector<Case> cases = {{1, 1 << 20}, {2, 9 << 20}, {3, 70000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(c.size) + " bytes");
    ProcessResult sample = run_process({program_path("lzlift-mksample"), "--seed", std::to_string(c.seed),
                                        "--size", std::to_string(c.size), "--list"});
    ASSERT_EQ(sample.exit_code, 0) << sample.err;
    const std::vector<Placed> placed = parse_list(sample.err);
    ASSERT_FALSE(placed.empty());

    ProcessResult encoded = run_process({program_path("lzlift"), "e"}, {.input = sample.out});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    ProcessResult decoded = run_process({program_path("lzlift"), "d"}, {.input = encoded.out});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == sample.out) << "the restored sample differs";

    // Every stream made with codec 8, level 8 and the fixed options is replaced; others are not.
    const std::string scratch = make_scratch_dir("roundtrip");
    const std::string sample_path = scratch + "/sample.bin";
    FILE* f = std::fopen(sample_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(sample.out.data(), 1, sample.out.size(), f), sample.out.size());
    std::fclose(f);
    ProcessResult inspected = run_process({program_path("lzlift-inspect"), "--json", sample_path});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    std::remove(sample_path.c_str());
    std::remove(scratch.c_str());
    // Every stream of the four codecs at level 8 is kept; so is one at another level in the first window,
    // where every level is tried. A kept stream records the codec and level it was made with; the
    // stand-in's type-2 codec of its own is never kept.
    const std::map<int64_t, Outcome> outcomes = parse_outcomes(inspected.out);
    size_t kept = 0;
    for (const Placed& p : placed) {
      auto it = outcomes.find(p.offset);
      const Outcome outcome = it == outcomes.end() ? Outcome{"not found"} : it->second;
      const std::string where = "stream at " + std::to_string(p.offset) + " made with codec " +
                                std::to_string(p.codec) + " level " + std::to_string(p.level);
      const bool vendor = p.codec == 8 || p.codec == 9 || p.codec == 11 || p.codec == 13;
      if (vendor && (p.level == 8 || (p.level != 0 && p.offset + p.compressed <= CHUNKSIZE))) {
        EXPECT_EQ(outcome.name, "kept") << where;
      }
      if (outcome.name == "kept") {
        EXPECT_EQ(outcome.codec, p.codec) << where;
        EXPECT_EQ(outcome.level, p.level) << where;
        kept++;
      }
    }
    EXPECT_GT(kept, 0u);
  }
}

TEST(RoundTrip, OneProcessorGivesTheSameBytesAsMany) {
  ProcessResult sample = run_process({program_path("lzlift-mksample"), "--seed", "11", "--size", "40000000"});
  ASSERT_EQ(sample.exit_code, 0);
  ProcessResult many = run_process({program_path("lzlift"), "e"}, {.input = sample.out});
  ProcessResult one = run_process({program_path("lzlift"), "e"}, {.input = sample.out, .processors = 1});
  ASSERT_EQ(many.exit_code, 0);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_TRUE(one.out == many.out) << "the container depends on the number of processors";
  ProcessResult restored_one =
      run_process({program_path("lzlift"), "d"}, {.input = many.out, .processors = 1});
  ProcessResult restored_many = run_process({program_path("lzlift"), "d"}, {.input = one.out});
  EXPECT_EQ(restored_one.exit_code, 0) << restored_one.err;
  EXPECT_EQ(restored_many.exit_code, 0) << restored_many.err;
  EXPECT_TRUE(restored_one.out == sample.out);
  EXPECT_TRUE(restored_many.out == sample.out);
}

}  // namespace
