// library_lookup_test.cpp - the program finds its codec library beside its own file only, in the
// version order 4, 5, 6 by existence and else 7, with one load attempt; a library that faults while
// decoding does not stop a run. Run on copies of the program in scratch folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "support/codec_fixture.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

std::string library(const std::string& variant) {
  if (variant == "standin") return bin_path("oo2core_7_linux64.so");
  return std::string(LZLIFT_TESTLIB_DIR) + "/" + variant + ".so";
}

std::string text(size_t size) {
  static const char* words[] = {"lookup ", "library ", "beside ", "program ", "version "};
  std::mt19937 rng(3);
  std::string s;
  while (s.size() < size) s += words[rng() % 5];
  s.resize(size);
  return s;
}

struct Layout {
  const char* name;
  std::map<std::string, std::string> beside_program;  // file name -> variant
  std::map<std::string, std::string> in_working_dir;
  bool via_symlink;
  bool stream_kept;
};

TEST(LibraryLookup, VersionOrderAndPlaceDecideWhatIsBound) {
  const std::string decoded = text(200000);
  const std::string input = std::string(100, 'a') + make_stream(decoded) + std::string(100, 'b');
  const std::string raw = le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
  const std::vector<Layout> layouts = {
      {"only 7", {{"oo2core_7_linux64.so", "standin"}}, {}, false, true},
      {"only 6", {{"oo2core_6_linux64.so", "standin"}}, {}, false, true},
      {"4 before 7", {{"oo2core_4_linux64.so", "nodecompress"}, {"oo2core_7_linux64.so", "standin"}}, {}, false, false},
      {"4 is used", {{"oo2core_4_linux64.so", "standin"}, {"oo2core_7_linux64.so", "nodecompress"}}, {}, false, true},
      {"5 that does not load", {{"oo2core_5_linux64.so", "notalib"}, {"oo2core_7_linux64.so", "standin"}}, {}, false, false},
      {"no library", {}, {}, false, false},
      {"only in the working directory", {}, {{"oo2core_7_linux64.so", "standin"}}, false, false},
      {"started through a link", {{"oo2core_7_linux64.so", "standin"}}, {}, true, true},
      {"a library that faults", {{"oo2core_7_linux64.so", "faulting"}}, {}, false, false},
  };
  for (const auto& layout : layouts) {
    const fs::path root = make_scratch_dir("lookup");
    const fs::path program_dir = root / "program", work_dir = root / "work", link_dir = root / "link";
    fs::create_directories(program_dir);
    fs::create_directories(work_dir);
    fs::copy_file(bin_path("lzlift"), program_dir / "lzlift");
    for (const auto& [name, variant] : layout.beside_program) fs::copy_file(library(variant), program_dir / name);
    for (const auto& [name, variant] : layout.in_working_dir) fs::copy_file(library(variant), work_dir / name);
    fs::path program = program_dir / "lzlift";
    if (layout.via_symlink) {
      fs::create_directories(link_dir);
      fs::create_symlink(program, link_dir / "lzlift");
      program = link_dir / "lzlift";
    }
    ProcessResult encoded = run_process({program.string(), "e"}, {.input = input, .working_directory = work_dir.string()});
    EXPECT_EQ(encoded.exit_code, 0) << layout.name << ": " << encoded.err;
    EXPECT_EQ(encoded.err, "") << layout.name;
    if (layout.stream_kept) {
      EXPECT_EQ(encoded.out.substr(0, 4), le32(1)) << layout.name << ": the stream should have been replaced";
      EXPECT_NE(encoded.out.find(decoded), std::string::npos) << layout.name;
    } else {
      EXPECT_TRUE(encoded.out == raw) << layout.name << ": the input should have gone out unchanged";
    }
    // The container decodes beside the same library layout; without a working compressor a container
    // with a replaced stream cannot be restored, which must fail rather than write something else.
    ProcessResult decoded_run =
        run_process({program.string(), "d"}, {.input = encoded.out, .working_directory = work_dir.string()});
    EXPECT_EQ(decoded_run.exit_code, 0) << layout.name << ": " << decoded_run.err;
    EXPECT_TRUE(decoded_run.out == input) << layout.name;
    fs::remove_all(root);
  }
}

TEST(LibraryLookup, DecodeWithoutALibraryStopsAtTheFirstReplacedStream) {
  const std::string decoded = text(100000);
  const std::string stream = make_stream(decoded);
  const std::string container = le32(1) + '\x08' + le32(static_cast<int32_t>(decoded.size())) +
                                le64(static_cast<int64_t>(decoded.size())) + decoded + le32(3) + "abc" + le32(2) +
                                "de" + le32(-1);
  const fs::path root = make_scratch_dir("nolib");
  fs::copy_file(bin_path("lzlift"), root / "lzlift");
  ProcessResult r = run_process({(root / "lzlift").string(), "d"}, {.input = container});
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_NE(r.err, "");
  const std::string right = "abc" + stream + "de";
  EXPECT_LE(r.out.size(), 3u) << "nothing from the stream that cannot be rebuilt on may be written";
  EXPECT_EQ(right.compare(0, r.out.size(), r.out), 0);
  fs::remove_all(root);
}

}  // namespace
