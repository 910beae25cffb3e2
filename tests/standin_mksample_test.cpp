// standin_mksample_test.cpp - lzlift-mksample's levels and options: every listed stream is what the
// stand-in makes of its decoded bytes at the listed level, the lists choose the levels they name,
// mixed (and so --archive) is a packaging-like mix, other option values give streams that no level
// reproduces, and bad arguments get the usage.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin/standin_codec.h"
#include "support/process.h"

namespace {

struct Placed {
  size_t offset, compressed, decoded;
  int32_t codec, level;
};

struct Sample {
  std::string bytes;
  std::vector<Placed> placed;
};

Sample make_sample(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program_path("lzlift-mksample"), "--list"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Sample s{r.out, {}};
  std::istringstream in(r.err);
  Placed p{};
  while (in >> p.offset >> p.compressed >> p.decoded >> p.codec >> p.level) s.placed.push_back(p);
  EXPECT_FALSE(s.placed.empty());
  return s;
}

std::string decode(const Sample& s, const Placed& p) {
  std::string d(p.decoded, '\0');
  EXPECT_EQ(
      standin::decompress(s.bytes.data() + p.offset, int32_t(p.compressed), d.data(), int32_t(p.decoded)),
      int32_t(p.decoded))
      << "stream at " << p.offset;
  return d;
}

std::string compress_at(const std::string& d, int32_t level, int32_t codec = standin::CODEC_TYPE6) {
  std::string out(2 * d.size(), '\0');
  const int32_t n =
      standin::compress(codec, d.data(), int32_t(d.size()), out.data(), level, &standin::FIXED_OPTIONS);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// Streams per level; every stream is of one of ACodecs and is exactly the stand-in's stream of its
// decoded bytes with the codec and level listed for it. ACodecs gets the streams per codec.
std::map<int32_t, int> check_levels(const Sample& s, std::map<int32_t, int>* ACodecs = nullptr) {
  std::map<int32_t, int> count;
  for (const Placed& p : s.placed) {
    EXPECT_TRUE(ACodecs != nullptr || p.codec == standin::CODEC_TYPE6) << "stream at " << p.offset;
    EXPECT_TRUE(compress_at(decode(s, p), p.level, p.codec) == s.bytes.substr(p.offset, p.compressed))
        << "the stream at " << p.offset << " is not the codec-" << p.codec << " level-" << p.level
        << " stream of its bytes";
    count[p.level]++;
    if (ACodecs != nullptr) (*ACodecs)[p.codec]++;
  }
  return count;
}

// --codecs chooses the codecs it names, alike; an archive mixes all four, and --codecs 8 gives the
// archive of codec 8 alone.
TEST(StandinMksample, CodecListsChooseTheCodecsTheyName) {
  struct Case {
    std::vector<std::string> args;
    std::set<int32_t> codecs;
  };
  const Case cases[] = {
      {{"--gap-max", "20000", "--codecs", "9,13"}, {9, 13}},
      {{"--gap-max", "20000", "--codecs", "all", "--levels", "3,8"}, {8, 9, 11, 13}},
      {{"--archive"}, {8, 9, 11, 13}},
      {{"--archive", "--codecs", "8"}, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    std::vector<std::string> args = {"--seed", "5", "--size", "12000000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<int32_t, int> codecs;
    check_levels(make_sample(args), &codecs);
    std::set<int32_t> seen;
    for (const auto& [codec, n] : codecs) seen.insert(codec);
    EXPECT_EQ(seen, c.codecs);
  }
}

TEST(StandinMksample, LevelListsChooseTheLevelsTheyName) {
  struct Case {
    std::string list;
    std::set<int32_t> levels;
  };
  const Case cases[] = {
      {"3", {3}},
      {"4,6,8", {4, 6, 8}},
      {"-4,9", {-4, 9}},
      {"all", {-4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--levels " + c.list);
    const Sample s =
        make_sample({"--seed", "4", "--size", "12000000", "--gap-max", "20000", "--levels", c.list});
    std::set<int32_t> seen;
    for (const auto& [level, n] : check_levels(s)) seen.insert(level);
    EXPECT_EQ(seen, c.levels);
  }
}

// A mixed sample's streams, and an archive's, are a packaging tool's: mostly levels 3 and 4, some 6 to 8, a
// few hyperfast.
TEST(StandinMksample, MixedAndArchiveAreMostlyThreeAndFour) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--archive"}, std::vector<std::string>{"--levels", "mixed"}}) {
    SCOPED_TRACE(extra[0]);
    std::vector<std::string> args = {"--seed", "6", "--size", "40000000"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<int32_t, int> codecs;
    std::map<int32_t, int> count = check_levels(make_sample(args), &codecs);
    int total = 0, hyperfast = 0;
    for (const auto& [level, n] : count) {
      total += n;
      if (level < 0) hyperfast += n;
      EXPECT_TRUE(level == 3 || level == 4 || level == 6 || level == 7 || level == 8 || level < 0) << level;
    }
    EXPECT_GT(count[3] + count[4], total / 2);
    EXPECT_GT(count[6] + count[7] + count[8], 0);
    EXPECT_GT(hyperfast, 0);
    EXPECT_LT(hyperfast, total / 5);
  }
}

// Streams made with other option values decode, and no level makes the same stream of their bytes.
TEST(StandinMksample, ForeignOptionsAreReproducedByNoLevel) {
  const Sample s = make_sample(
      {"--seed", "8", "--size", "6000000", "--archive", "--levels", "all", "--options", "foreign"});
  for (const Placed& p : s.placed) {
    const std::string d = decode(s, p);
    const std::string found = s.bytes.substr(p.offset, p.compressed);
    for (int32_t level = standin::MIN_LEVEL; level <= standin::MAX_LEVEL; ++level)
      EXPECT_FALSE(compress_at(d, level, p.codec) == found)
          << "stream at " << p.offset << " reproduced at level " << level;
  }
}

TEST(StandinMksample, BadLevelsCodecsAndOptionsGetTheirLineAndTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--levels", "10"},
      {"--levels", "-5"},
      {"--levels", "3,"},
      {"--levels", ""},
      {"--levels", "fast"},
      {"--options", "other"},
      {"--levels"},
      {"--plain", "text", "--levels", "3"},
      {"--plain", "text", "--one-stream", "--levels", "3,4"},
      {"--codecs", "10"},
      {"--codecs", "8,"},
      {"--codecs", "30"},
      {"--plain", "text", "--codecs", "9"},
  };
  for (const std::vector<std::string>& c : cases) {
    std::vector<std::string> argv = {program_path("lzlift-mksample"), "--seed", "1", "--size", "1000"};
    argv.insert(argv.end(), c.begin(), c.end());
    SCOPED_TRACE(c[0] + (c.size() > 1 ? " " + c[1] : ""));
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // One line that says what is wrong, then the usage.
    EXPECT_EQ(r.err.rfind("lzlift-mksample: --", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nusage: lzlift-mksample"), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n') << "the usage must end with a line break";
  }
}

}  // namespace
