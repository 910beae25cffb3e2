// layering_test.cpp - the include graph of src/ follows the dependency rule of the README: each folder
// includes only the folders below it, the two pipelines never include each other, and only the platform
// layer includes operating-system headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Folder -> the folders whose headers it may include (its own always). Keep in step with the README.
const std::map<std::string, std::set<std::string>> ALLOWED = {
    {"platform", {}},
    {"runtime", {"platform"}},
    {"buffers", {"runtime", "platform"}},
    {"tasks", {"buffers", "runtime", "platform"}},
    {"codec", {"buffers", "runtime", "platform"}},
    {"container", {"buffers", "runtime"}},
    {"encoder", {"container", "codec", "buffers", "tasks", "runtime", "platform"}},
    {"decoder", {"container", "codec", "buffers", "tasks", "runtime", "platform"}},
    {"driver", {"encoder", "decoder", "container", "codec", "buffers", "tasks", "runtime", "platform"}},
};

// The target of an #include line, with its delimiters ('"' or '<'); empty when the line is not one.
std::string included(const std::string& ALine) {
  size_t at = ALine.find_first_not_of(" \t");
  if (at == std::string::npos || ALine[at] != '#') return {};
  at = ALine.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || ALine.compare(at, 7, "include") != 0) return {};
  at = ALine.find_first_of("\"<", at + 7);
  if (at == std::string::npos) return {};
  const size_t end = ALine.find(ALine[at] == '<' ? '>' : '"', at + 1);
  return end == std::string::npos ? std::string() : ALine.substr(at, end - at);
}

TEST(Layering, IncludesFollowTheDependencyRule) {
  const fs::path src = fs::path(LZLIFT_SOURCE_DIR) / "src";
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string from = fs::relative(entry.path(), src).begin()->string();
    const std::string where = fs::relative(entry.path(), src).string();
    ASSERT_TRUE(ALLOWED.count(from)) << where << ": a folder that the dependency rule does not name";
    const auto& allowed = ALLOWED.at(from);
    std::ifstream file(entry.path());
    std::string line;
    for (int number = 1; std::getline(file, line); number++) {
      const std::string target = included(line);
      if (target.empty()) continue;
      const std::string name = target.substr(1);
      if (target[0] == '"') {
        const size_t slash = name.find('/');
        const std::string to = slash == std::string::npos ? std::string() : name.substr(0, slash);
        EXPECT_TRUE(to == from || allowed.count(to))
            << where << ":" << number << ": " << from << " includes " << name;
      } else if (from != "platform" && name.ends_with(".h")) {
        // C headers are the operating system's; the compiler's intrinsics are the one exception.
        EXPECT_TRUE(name.ends_with("intrin.h"))
            << where << ":" << number << ": includes <" << name << ">, which only the platform layer may";
      }
    }
    files++;
  }
  EXPECT_GT(files, 20u) << "the source tree was not found at " << src;
}

}  // namespace
