// layering_test.cpp - the include graph of src/ follows the dependency rule of the README: each folder
// includes only the folders below it, the two pipelines never include each other, and only the platform
// layer includes operating-system headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Folder -> the folders whose headers it may include (its own always). Keep in step with the README.
const std::map<std::string, std::set<std::string>> ALLOWED = {
    {"platform", {}},
    {"buffers", {"platform"}},
    {"tasks", {"buffers", "platform"}},
    {"codec", {"tasks", "buffers", "platform"}},
    {"container", {"buffers"}},
    {"encoder", {"container", "codec", "buffers", "tasks", "platform"}},
    {"decoder", {"container", "codec", "buffers", "tasks", "platform"}},
    {"driver", {"encoder", "decoder", "container", "codec", "buffers", "tasks", "platform"}},
};

TEST(Layering, IncludesFollowTheDependencyRule) {
  const fs::path src = fs::path(LZLIFT_SOURCE_DIR) / "src";
  const std::regex project_include(R"re(^\s*#\s*include\s*"([a-z_]+)/[^"]+")re");
  const std::regex system_header(R"re(^\s*#\s*include\s*<([^>]+\.h)>)re");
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
      std::smatch match;
      if (std::regex_search(line, match, project_include)) {
        const std::string to = match[1];
        EXPECT_TRUE(to == from || allowed.count(to)) << where << ":" << number << ": " << from << " includes " << to;
      } else if (from != "platform" && std::regex_search(line, match, system_header)) {
        // C headers are the operating system's; the compiler's intrinsics are the one exception.
        const std::string header = match[1];
        EXPECT_TRUE(header.ends_with("intrin.h")) << where << ":" << number << ": includes <" << header
                                                  << ">, which only the platform layer may";
      }
    }
    files++;
  }
  EXPECT_GT(files, 20u) << "the source tree was not found at " << src;
}

}  // namespace
