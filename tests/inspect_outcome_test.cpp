// inspect_outcome_test.cpp - what lzlift-inspect reports for a stream beside a library that claims
// every decode succeeded but writes nothing: no decoded length is found, so nothing is recorded.
// Run on copies of the programs in a scratch folder, beside that library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

// The value of AField (a number or a quoted word) in the line of lzlift-inspect --json for AOffset;
// empty when no line reports that offset.
std::string field_at(const std::string& json, int64_t offset, const std::string& field) {
  const std::string key = "{\"offset\":" + std::to_string(offset) + ",";
  const size_t line = json.find(key);
  if (line == std::string::npos) return {};
  const size_t end = json.find('\n', line);
  const std::string row = json.substr(line, end - line);
  const std::string name = "\"" + field + "\":";
  const size_t at = row.find(name);
  if (at == std::string::npos) return {};
  std::string value = row.substr(at + name.size());
  value = value.substr(0, value.find_first_of(",}"));
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Both decodes of each coarse trial "succeed" for the whole length, but the two halves keep their
// different fill bytes, so no trial counts as a success and none reaches past offset 0; a stream longer
// than 96 bytes then has no fine trial to try.
TEST(EncodeInspect, LibraryThatSucceedsWithoutWritingDecodesNothing) {
  const std::string stream = make_stream(text(200000, 17));
  ASSERT_GT(stream.size(), 96u);
  const std::string input = std::string(50, 'x') + stream + std::string(50, 'y');

  const fs::path root = make_scratch_dir("nowrite");
  for (const char* program : {"lzlift", "lzlift-inspect"})
    fs::copy_file(program_path(program), root / program_file_name(program));
  fs::copy_file(testlib_path("nowrite"), root / library_file_name(7));
  const std::string sample = (root / "sample.bin").string();
  FILE* f = std::fopen(sample.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), f), input.size());
  std::fclose(f);

  ProcessResult inspected =
      run_process({(root / program_file_name("lzlift-inspect")).string(), "--json", sample});
  EXPECT_EQ(inspected.exit_code, 0) << inspected.err;
  EXPECT_EQ(field_at(inspected.out, 50, "outcome"), "decode-failed") << inspected.out.substr(0, 2000);
  EXPECT_EQ(field_at(inspected.out, 50, "decoded"), "0");
  EXPECT_EQ(field_at(inspected.out, 50, "compressed"), std::to_string(stream.size()));

  ProcessResult encoded = run_process({(root / program_file_name("lzlift")).string(), "e"}, {.input = input});
  EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
  EXPECT_TRUE(without_check_records(encoded.out) ==
              le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1))
      << "the input must go out unchanged";
  fs::remove_all(root);
}

}  // namespace
