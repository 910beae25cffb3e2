// inspect_container_test.cpp - lzlift-inspect as `xz --list` is used: a container, or containers
// joined, is listed (what it restores, its containers and blocks, the streams it keeps per codec and
// level, its check version and ratio), and any other file is scanned as encode scans it; every JSON
// record says its type, and the exit codes are lzlift's.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

std::string inspect() { return program_path("lzlift-inspect"); }

// The full path of PROGRAM found on the PATH, as a shell finds it; empty when it is not there.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + program;
    at = end + 1;
    if (candidate.size() > program.size() + 1 && access(candidate.c_str(), X_OK) == 0 &&
        std::filesystem::is_regular_file(candidate))
      return candidate;
  }
  return {};
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The number after "NAME": in a JSON record; -1 when it is not there (or null).
int64_t number_field(const std::string& record, const std::string& name) {
  const size_t at = record.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  const std::string rest = record.substr(at + name.size() + 3);
  if (rest.rfind("null", 0) == 0) return -1;
  return std::stoll(rest);
}

std::string string_field(const std::string& record, const std::string& name) {
  const size_t at = record.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 4;
  return record.substr(from, record.find('"', from) - from);
}

class InspectContainer : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("inspect");
    const ProcessResult archive =
        run_process({program_path("lzlift-mksample"), "--seed", "5", "--size", "3000000", "--archive"});
    ASSERT_EQ(archive.exit_code, 0);
    archive_ = archive.out;
    const ProcessResult first = run_process({program_path("lzlift"), "e"}, {.input = archive_});
    ASSERT_EQ(first.exit_code, 0);
    plain_ = std::string(70000, 'p');
    const ProcessResult second = run_process({program_path("lzlift"), "e"}, {.input = plain_});
    ASSERT_EQ(second.exit_code, 0);
    // Two containers and an empty one, joined as cat joins them.
    joined_ = first.out + std::string(4, '\xFF') + second.out;
    write_file(dir_ + "/joined.lzl", joined_);
    write_file(dir_ + "/archive", archive_);
    // The streams that encode kept, as its own scan reports them.
    const ProcessResult scanned = run_process({inspect(), "--json", dir_ + "/archive"});
    ASSERT_EQ(scanned.exit_code, 0) << scanned.err;
    for (const std::string& line : lines_of(scanned.out))
      if (string_field(line, "type") == "summary") kept_ = number_field(line, "kept");
    ASSERT_GT(kept_, 10);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, archive_, plain_, joined_;
  int64_t kept_ = 0;
};

// The summary of joined containers: the input they restore, byte for byte as long as the inputs
// joined, the kept streams of both, the check version, and a type in every record. Given joined
// containers it used to scan them as input ("streams found 38, kept 0").
TEST_F(InspectContainer, ListsJoinedContainersAsWhatTheyRestore) {
  const ProcessResult r = run_process({inspect(), "--json", dir_ + "/joined.lzl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> records = lines_of(r.out);
  ASSERT_FALSE(records.empty());
  int64_t blocks = 0, restored = 0;
  for (const std::string& record : records) {
    const std::string type = string_field(record, "type");
    EXPECT_TRUE(type == "block" || type == "summary") << record;
    if (type == "block") {
      blocks++;
      restored += number_field(record, "restored");
    }
  }
  const std::string& summary = records.back();
  ASSERT_EQ(string_field(summary, "type"), "summary") << "the summary comes last";
  EXPECT_EQ(string_field(summary, "kind"), "container");
  EXPECT_EQ(number_field(summary, "containers"), 2);
  EXPECT_EQ(number_field(summary, "blocks"), blocks);
  EXPECT_EQ(number_field(summary, "restored"), static_cast<int64_t>(archive_.size() + plain_.size()));
  EXPECT_EQ(restored, number_field(summary, "restored")) << "the blocks' rows do not add up";
  EXPECT_EQ(number_field(summary, "bytes"), static_cast<int64_t>(joined_.size()));
  EXPECT_EQ(number_field(summary, "streams"), kept_);
  EXPECT_EQ(string_field(summary, "check_version"), "2");
  // Per codec and level: the streams add up to those kept.
  int64_t per_level = 0;
  for (size_t at = summary.find("{\"codec\":"); at != std::string::npos;
       at = summary.find("{\"codec\":", at + 1))
    per_level += number_field(summary.substr(at), "streams");
  EXPECT_EQ(per_level, kept_);

  // The text: one line of summary; -v adds a row per block and a row per codec and level.
  const ProcessResult text = run_process({inspect(), dir_ + "/joined.lzl"});
  ASSERT_EQ(text.exit_code, 0);
  const std::vector<std::string> lines = lines_of(text.out);
  ASSERT_EQ(lines.size(), 1u) << text.out;
  EXPECT_NE(lines[0].find(" restored from "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("2 containers"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::to_string(kept_) + " streams kept"), std::string::npos) << lines[0];
  const ProcessResult verbose = run_process({inspect(), "-v", dir_ + "/joined.lzl"});
  ASSERT_EQ(verbose.exit_code, 0);
  EXPECT_GT(lines_of(verbose.out).size(), static_cast<size_t>(blocks) + 2) << verbose.out;
}

// A damaged or cut container ends the listing with 217 and the line d gives; a container listed
// without a codec library says that its restored size is not known, never a wrong one.
TEST_F(InspectContainer, FaultsAndAMissingLibrary) {
  write_file(dir_ + "/cut.lzl", joined_.substr(0, joined_.size() / 3));
  const ProcessResult cut = run_process({inspect(), dir_ + "/cut.lzl"});
  EXPECT_EQ(cut.exit_code, 217);
  EXPECT_EQ(cut.err.rfind("lzlift-inspect: Truncated container: the input ends inside block 1", 0), 0u)
      << cut.err;

  const std::string alone = make_scratch_dir("inspect-alone");
  std::filesystem::copy_file(inspect(), alone + "/" + program_file_name("lzlift-inspect"));
  const ProcessResult r =
      run_process({alone + "/" + program_file_name("lzlift-inspect"), "--json", dir_ + "/joined.lzl"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string summary = lines_of(r.out).back();
  EXPECT_NE(summary.find("\"restored\":null"), std::string::npos) << summary;
  EXPECT_EQ(number_field(summary, "streams"), kept_);
  std::filesystem::remove_all(alone);
}

// Any other file is scanned: a record per stream and a summary record, each with its type; the
// per-window timing table only with -v.
TEST_F(InspectContainer, ScansOtherFilesWithTheTimingTableBehindVerbose) {
  const ProcessResult json = run_process({inspect(), "--json", dir_ + "/archive"});
  ASSERT_EQ(json.exit_code, 0);
  int64_t kept_records = 0;
  for (const std::string& record : lines_of(json.out)) {
    const std::string type = string_field(record, "type");
    EXPECT_TRUE(type == "stream" || type == "processor_times" || type == "summary") << record;
    if (type == "stream" && string_field(record, "outcome") == "kept") kept_records++;
  }
  EXPECT_EQ(string_field(lines_of(json.out).back(), "type"), "summary");
  EXPECT_EQ(kept_records, kept_);
  const ProcessResult plain = run_process({inspect(), dir_ + "/archive"});
  const ProcessResult verbose = run_process({inspect(), "-v", dir_ + "/archive"});
  ASSERT_EQ(plain.exit_code, 0);
  ASSERT_EQ(verbose.exit_code, 0);
  const std::string table = "window   wall s";
  EXPECT_EQ(plain.out.find(table), std::string::npos) << "the timing table is for -v";
  EXPECT_NE(verbose.out.find(table), std::string::npos);
  EXPECT_NE(plain.out.find("streams found"), std::string::npos);
  // On a terminal, one line.
  const std::string program = find_on_path("script");
  if (testing_windows_build() || program.empty()) GTEST_SKIP() << "script(1) is not on the PATH";
  const ProcessResult shown =
      run_process({program, "-qec", inspect() + " " + dir_ + "/archive", "/dev/null"});
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out.find("\r\n"), shown.out.size() - 2) << "not one line: " << shown.out;
  EXPECT_NE(shown.out.find(std::to_string(kept_) + " kept"), std::string::npos) << shown.out;
}

}  // namespace
