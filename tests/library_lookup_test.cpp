// library_lookup_test.cpp - the program finds its codec library beside its own file, else in
// ../lib/lzlift/ next to its folder, and nowhere else, in the version order 4, 5, 6 by existence and
// else 7 within each place, with one load attempt; a library that faults while
// decoding does not stop a run, and a damaged library file is no library. Run on copies of the program
// in scratch folders.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

std::string library(const std::string& variant) {
  if (variant == "standin") return bin_path(library_file_name(7));
  return testlib_path(variant);
}

constexpr auto& text = lzlift_test::text_without_block_starts;

// The scratch folder: ROOT/PROGRAM_FOLDER/lzlift, its second place ROOT/lib/lzlift/, the working
// directory ROOT/w/work (with a ../lib/lzlift/ of its own) and a link to the program in ROOT/l/link.
struct Layout {
  const char* name;
  std::map<int, std::string> beside_program;  // version digit -> variant
  std::map<int, std::string> in_working_dir;
  bool via_symlink;
  bool stream_kept;
  const char* program_folder = "program";
  std::map<int, std::string> in_lib_dir = {};          // ROOT/lib/lzlift/
  std::map<int, std::string> beside_working_dir = {};  // ROOT/w/lib/lzlift/
  std::map<int, std::string> beside_link = {};         // ROOT/l/lib/lzlift/
};

TEST(LibraryLookup, VersionOrderAndPlaceDecideWhatIsBound) {
  const std::string decoded = text(200000, 3);
  const std::string input = std::string(100, 'a') + make_stream(decoded) + std::string(100, 'b');
  const std::string raw = le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
  const std::vector<Layout> layouts = {
      {"only 7", {{7, "standin"}}, {}, false, true},
      {"only 6", {{6, "standin"}}, {}, false, true},
      {"4 before 7", {{4, "nodecompress"}, {7, "standin"}}, {}, false, false},
      {"4 is used", {{4, "standin"}, {7, "nodecompress"}}, {}, false, true},
      {"5 that does not load", {{5, "notalib"}, {7, "standin"}}, {}, false, false},
      {"no library", {}, {}, false, false},
      {"only in the working directory", {}, {{7, "standin"}}, false, false},
      {"started through a link", {{7, "standin"}}, {}, true, true},
      {"a library that faults", {{7, "faulting"}}, {}, false, false},
      // A program path read or a library loaded through an 8-bit code page loses these characters.
      {"a folder name beyond ASCII",
       {{7, "standin"}},
       {},
       false,
       true,
       "progr\xC3\xA4mm \xE6\x97\xA5\xE6\x9C\xAC"},
      // The second place, ../lib/lzlift/ next to the program's folder.
      {"only in ../lib/lzlift", {}, {}, false, true, "program", {{7, "standin"}}},
      {"../lib/lzlift keeps the version order",
       {},
       {},
       false,
       false,
       "program",
       {{4, "nodecompress"}, {7, "standin"}}},
      {"../lib/lzlift: 5 that does not load",
       {},
       {},
       false,
       false,
       "program",
       {{5, "notalib"}, {7, "standin"}}},
      // The whole order in the program's folder comes first: its 7 before the second place's 4.
      {"the program's folder first", {{7, "nodecompress"}}, {}, false, false, "program", {{4, "standin"}}},
      {"a program folder without a library", {}, {}, false, true, "program", {{6, "standin"}}},
      // A file that is there but does not load ends the search: the second place is not tried.
      {"a program folder whose library does not load",
       {{7, "notalib"}},
       {},
       false,
       false,
       "program",
       {{7, "standin"}}},
      {"only beside the working directory", {}, {}, false, false, "program", {}, {{7, "standin"}}},
      // The program's own path is the file a link points to: the link's ../lib/lzlift/ is no place.
      {"only beside a link to the program", {}, {}, true, false, "program", {}, {}, {{7, "standin"}}},
      {"through a link, in ../lib/lzlift", {}, {}, true, true, "program", {{7, "standin"}}},
  };
  for (const auto& layout : layouts) {
    // On Windows the program's own path is the one it was started by; links are not followed.
    if (layout.via_symlink && testing_windows_build()) continue;
    const fs::path root = make_scratch_dir("lookup");
    const fs::path program_dir = root / layout.program_folder, work_dir = root / "w" / "work",
                   link_dir = root / "l" / "link";
    const std::string program_name = program_file_name("lzlift");
    fs::create_directories(program_dir);
    fs::create_directories(work_dir);
    fs::copy_file(program_path("lzlift"), program_dir / program_name);
    for (const auto& [version, variant] : layout.beside_program)
      fs::copy_file(library(variant), program_dir / library_file_name(version));
    for (const auto& [version, variant] : layout.in_working_dir)
      fs::copy_file(library(variant), work_dir / library_file_name(version));
    for (const auto& [place, files] : {std::pair{root / "lib" / "lzlift", &layout.in_lib_dir},
                                       std::pair{root / "w" / "lib" / "lzlift", &layout.beside_working_dir},
                                       std::pair{root / "l" / "lib" / "lzlift", &layout.beside_link}}) {
      if (files->empty()) continue;
      fs::create_directories(place);
      for (const auto& [version, variant] : *files)
        fs::copy_file(library(variant), place / library_file_name(version));
    }
    fs::path program = program_dir / program_name;
    if (layout.via_symlink) {
      fs::create_directories(link_dir);
      fs::create_symlink(program, link_dir / program_name);
      program = link_dir / program_name;
    }
    ProcessResult encoded =
        run_process({program.string(), "e"}, {.input = input, .working_directory = work_dir.string()});
    EXPECT_EQ(encoded.exit_code, 0) << layout.name << ": " << encoded.err;
    EXPECT_EQ(encoded.err, "") << layout.name;
    if (layout.stream_kept) {
      EXPECT_EQ(without_check_records(encoded.out).substr(0, 4), le32(1))
          << layout.name << ": the stream should have been replaced";
      EXPECT_NE(encoded.out.find(decoded), std::string::npos) << layout.name;
    } else {
      EXPECT_TRUE(without_check_records(encoded.out) == raw)
          << layout.name << ": the input should have gone out unchanged";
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
  const std::string decoded = text(100000, 3);
  const std::string stream = make_stream(decoded);
  const std::string container = le32(1) + '\x08' + le32(static_cast<int32_t>(decoded.size())) +
                                le64(static_cast<int64_t>(decoded.size())) + decoded + le32(3) + "abc" +
                                le32(2) + "de" + le32(-1);
  const fs::path root = make_scratch_dir("nolib");
  const std::string program_name = program_file_name("lzlift");
  fs::copy_file(program_path("lzlift"), root / program_name);
  ProcessResult r = run_process({(root / program_name).string(), "d"}, {.input = container});
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_NE(r.err, "");
  const std::string right = "abc" + stream + "de";
  EXPECT_LE(r.out.size(), 3u) << "nothing from the stream that cannot be rebuilt on may be written";
  EXPECT_EQ(right.compare(0, r.out.size(), r.out), 0);
  fs::remove_all(root);
}

// A library file cut short, or something under the library's name that is not a file, must neither
// kill nor hang a run: the run goes on as without a library.
TEST(LibraryLookup, ADamagedLibraryFileIsNoLibrary) {
  const std::string decoded = text(200000, 3);
  const std::string input = std::string(100, 'a') + make_stream(decoded) + std::string(100, 'b');
  const std::string raw = le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
  std::string image;
  {
    std::ifstream file(library("standin"), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(file), {});
  }
  // Every fixed cut below lies inside the file (a Release build makes it about 40 KB, others more).
  ASSERT_GT(image.size(), 30000u);
  struct Damage {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool may_still_load = false;  // cut only after its loaded part: a working library
  };
  std::vector<Damage> damages;
  for (size_t cut : {size_t{0}, size_t{63}, size_t{1000}, size_t{4096}, size_t{12000}, size_t{30000},
                     image.size() / 2, image.size() - 1}) {
    damages.push_back(
        {"cut to " + std::to_string(cut) + " bytes",
         [&image, cut](const fs::path& AFile) {
           std::ofstream(AFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(cut));
         },
         cut >= image.size() / 2});
  }
  damages.push_back({"a directory", [](const fs::path& AFile) { fs::create_directory(AFile); }});
  if (!testing_windows_build())
    damages.push_back({"a FIFO", [](const fs::path& AFile) { ASSERT_EQ(mkfifo(AFile.c_str(), 0600), 0); }});
  for (const auto& damage : damages) {
    const fs::path root = make_scratch_dir("damaged");
    const std::string program_name = program_file_name("lzlift");
    fs::copy_file(program_path("lzlift"), root / program_name);
    damage.make(root / library_file_name(7));
    const std::string program = (root / program_name).string();
    ProcessResult idle = run_process({program, "--version"});
    EXPECT_EQ(idle.signal_number, 0) << damage.name;
    EXPECT_EQ(idle.exit_code, 0) << damage.name << ": " << idle.err;
    ProcessResult encoded = run_process({program, "e"}, {.input = input});
    EXPECT_EQ(encoded.signal_number, 0) << damage.name;
    EXPECT_EQ(encoded.exit_code, 0) << damage.name << ": " << encoded.err;
    if (!damage.may_still_load || without_check_records(encoded.out).substr(0, 4) != le32(1)) {
      EXPECT_TRUE(without_check_records(encoded.out) == raw)
          << damage.name << ": the input should have gone out unchanged";
    }
    ProcessResult restored = run_process({program, "d"}, {.input = encoded.out});
    EXPECT_EQ(restored.exit_code, 0) << damage.name << ": " << restored.err;
    EXPECT_TRUE(restored.out == input) << damage.name;
    fs::remove_all(root);
  }
}

// lzlift --version names the library it loaded, or says why none loaded: the file that is there and
// the loader's reason, or the places looked in. lzlift-inspect gives the same reason, and e on a
// terminal warns in one line. A missing or broken library used to go unnoticed: encode passed
// everything through unchanged, with exit 0 and no word, and lzlift-inspect said that no library was
// there even when one was and failed to load.
TEST(LibraryLookup, VersionNamesTheLibraryOrWhyNoneLoaded) {
  std::string image;
  {
    std::ifstream file(library("standin"), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(file), {});
  }
  using Maker = std::function<void(const fs::path&)>;
  const auto copy_of = [](const std::string& variant) -> Maker {
    return [variant](const fs::path& AFile) { fs::copy_file(library(variant), AFile); };
  };
  const auto bytes = [](const std::string& AContent) -> Maker {
    return [AContent](const fs::path& AFile) {
      std::ofstream(AFile, std::ios::binary)
          .write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
    };
  };
  struct Case {
    const char* name;
    std::map<int, Maker> beside_program;
    std::map<int, Maker> in_lib_dir;
    std::string variant;  // of the library loaded
    bool loaded;
    std::string place;  // "bin" or "lib": where the file named lies
    int version;        // of the file named
    std::string what;   // after the file: its missing entry, or the loader's reason (POSIX)
  };
  // How the line names a loaded library: the stand-in as the stand-in, any other (here one built
  // without the stand-in's own symbol, as the vendor's has none) by its version, as the vendor's.
  const auto named = [](const std::string& AVariant, int AVersion) {
    return AVariant == "standin" ? std::string(" (lzlift's stand-in, not the vendor's library)")
                                 : " (version " + std::to_string(AVersion) + ")";
  };
  const std::vector<Case> cases = {
      {"the stand-in beside the program", {{7, copy_of("standin")}}, {}, "standin", true, "bin", 7, ""},
      {"the stand-in in ../lib/lzlift", {}, {{6, copy_of("standin")}}, "standin", true, "lib", 6, ""},
      {"a library without decompress",
       {{4, copy_of("nodecompress")}},
       {},
       "nodecompress",
       true,
       "bin",
       4,
       ", without OodleLZ_Decompress"},
      {"no library anywhere", {}, {}, "", false, "", 0, ""},
      {"only a version that is not looked for",
       {{9, copy_of("standin")}},
       {{3, copy_of("standin")}},
       "",
       false,
       "",
       0,
       ""},
      {"a text file", {{7, copy_of("notalib")}}, {}, "", false, "bin", 7, "not a library (no ELF header)"},
      {"an empty file",
       {{5, bytes("")}},
       {{7, copy_of("standin")}},
       "",
       false,
       "bin",
       5,
       "not a library (no ELF header)"},
      {"a Windows library under the Linux name",
       {},
       {{7, bytes("MZ\x90" + std::string(500, '\0'))}},
       "",
       false,
       "lib",
       7,
       "a Windows library, not one for this system"},
      {"a library cut short",
       {{7, bytes(image.substr(0, 1000))}},
       {},
       "",
       false,
       "bin",
       7,
       "a library cut short (its segments pass the end of the file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = make_scratch_dir("version");
    const fs::path bin = root / "bin", lib = root / "lib" / "lzlift";
    fs::create_directories(bin);
    fs::create_directories(lib);
    for (const std::string tool : {"lzlift", "lzlift-inspect"})
      fs::copy_file(program_path(tool), bin / program_file_name(tool));
    for (const auto& [version, make] : c.beside_program) make(bin / library_file_name(version));
    for (const auto& [version, make] : c.in_lib_dir) make(lib / library_file_name(version));
    const ProcessResult r = run_process({(bin / program_file_name("lzlift")).string(), "--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = std::string("lzlift ") + LZLIFT_VERSION + "\ncodec library: ";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    const std::string line = r.out.substr(head.size());
    const std::string file =
        c.place.empty() ? "" : ((c.place == "bin" ? bin : lib) / library_file_name(c.version)).string();
    std::string why;  // what lzlift-inspect says too
    if (testing_windows_build()) {
      // The paths are the Windows view of these folders, and the loader words its reasons itself.
      if (c.loaded) {
        EXPECT_NE(line.find(library_file_name(c.version) + named(c.variant, c.version) + c.what + "\n"),
                  std::string::npos)
            << line;
      } else {
        EXPECT_EQ(line.rfind("none loaded: ", 0), 0u) << line;
        const std::string there = c.place.empty()
                                      ? " (N = 4, 5, 6 or 7) in "
                                      : library_file_name(c.version) + " is there but did not load: ";
        EXPECT_NE(line.find(there), std::string::npos) << line;
        why = line.substr(std::string("none loaded: ").size());
        why.pop_back();
      }
    } else if (c.loaded) {
      EXPECT_EQ(line, file + named(c.variant, c.version) + c.what + "\n");
    } else {
      why = c.place.empty() ? "no oo2core_N_linux64.so (N = 4, 5, 6 or 7) in " + bin.string() + "/ or " +
                                  (root / "lib" / "lzlift").string() + "/"
                            : file + " is there but did not load: " + c.what;
      EXPECT_EQ(line, "none loaded: " + why + "\n");
    }
    if (!c.loaded) {
      const ProcessResult inspect =
          run_process({(bin / program_file_name("lzlift-inspect")).string(), "-"}, {.input = "abc"});
      EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
      EXPECT_EQ(inspect.err,
                "lzlift-inspect: no codec library loaded: " + why + "; nothing can be decoded\n");
      // On pipes e says nothing; on a terminal it warns in one line, before its progress.
      const ProcessResult piped =
          run_process({(bin / program_file_name("lzlift")).string(), "e"}, {.input = "abc"});
      EXPECT_EQ(piped.exit_code, 0);
      EXPECT_EQ(piped.err, "");
      if (!testing_windows_build()) {
        const std::string command = (bin / "lzlift").string() + " e </dev/null >" + (root / "out").string();
        const ProcessResult shown = run_process({"/usr/bin/script", "-qec", command, "/dev/null"});
        EXPECT_EQ(shown.exit_code, 0) << shown.out;
        const std::string warning =
            "lzlift: warning: no codec library loaded: " + why + "; e replaces no stream\r\n";
        EXPECT_EQ(shown.out.substr(0, warning.size()), warning);
        EXPECT_EQ(shown.out.find("warning", warning.size()), std::string::npos) << "more than one warning";
      }
    }
    fs::remove_all(root);
  }
}

}  // namespace
