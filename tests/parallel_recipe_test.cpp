// parallel_recipe_test.cpp - the README's recipes for encoding and decoding on several processes or
// machines: GNU parallel cuts the input into pieces, encodes them side by side and joins the
// containers in order (or keeps one container per piece, decoded side by side); one decode gives the
// input back. A stream that a cut runs through goes out unchanged, so at most one stream per cut is
// not kept. The recipes run as the README has them, over ssh logins to an sshd that the test starts on
// 127.0.0.1, and every way of losing a piece must end with a non-zero exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buffers/info.h"
#include "container/container_reader.h"
#include "support/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The full path of PROGRAM found on the PATH, as a shell finds it; empty when it is not there.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
  }
  return {};
}

// The programs a test needs, or the reason it cannot run: "not on the PATH: sshd, rsync".
std::string missing_programs(const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& program : programs)
    if (find_on_path(program).empty()) missing += (missing.empty() ? "" : ", ") + program;
  return missing.empty() ? "" : "not on the PATH: " + missing + " (bash scripts/install_deps.sh --tests)";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

constexpr fs::perms EXECUTABLE = fs::perms::owner_all;

// The streams kept in a container (joined containers too), counted by the program's own reader.
int64_t kept_streams(const std::string& AContainer) {
  TMemoryStream input;
  input.WriteBuffer(AContainer.data(), static_cast<int32_t>(AContainer.size()));
  input.SetPosition(0);
  TContainerReader reader(input);
  int64_t streams = 0;
  for (TItem item = reader.Next(); item.Kind != TItemKind::End; item = reader.Next()) {
    if (item.Kind == TItemKind::StreamGroup) {
      // The headers are checked; the next item passes over the body.
      TInfo info(DECINFCOUNT);
      reader.ReadGroupHeaders(item.Count, info);
      streams += item.Count;
    }
  }
  return streams;
}

std::string archive_sample(int seed, int size) {
  const ProcessResult sample = run_process({program_path("lzlift-mksample"), "--seed", std::to_string(seed),
                                            "--size", std::to_string(size), "--archive"});
  EXPECT_EQ(sample.exit_code, 0) << sample.err;
  return sample.out;
}

TEST(ParallelRecipe, PiecesEncodedSideBySideJoinToTheInput) {
  if (testing_windows_build()) GTEST_SKIP() << "GNU parallel runs the Linux build";
  const std::string parallel = find_on_path("parallel");
  if (parallel.empty()) GTEST_SKIP() << missing_programs({"parallel"});
  const std::string dir = make_scratch_dir("parallel");
  const std::string sample = archive_sample(7, 8000000);
  write_file(dir + "/sample", sample);
  const ProcessResult whole = run_process({program_path("lzlift"), "e"}, {.input = sample});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const int64_t kept_whole = kept_streams(whole.out);
  ASSERT_GT(kept_whole, 50);
  // Four pieces of 2,000,000 bytes, in order (-k), cut at any byte (--recend '').
  const ProcessResult pieces = run_process({parallel, "--pipe", "--block", "2000000", "--recend", "", "-k",
                                            "-j", "4", program_path("lzlift"), "e"},
                                           {.stdin_path = dir + "/sample"});
  ASSERT_EQ(pieces.exit_code, 0) << pieces.err;
  EXPECT_EQ(pieces.err, "");
  const int64_t kept_pieces = kept_streams(pieces.out);
  EXPECT_LE(kept_pieces, kept_whole);
  EXPECT_GE(kept_pieces, kept_whole - 3) << "more than one stream lost per cut";
  const ProcessResult decoded = run_process({program_path("lzlift"), "d"}, {.input = pieces.out});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(decoded.out == sample) << "the joined containers do not decode to the input";
  fs::remove_all(dir);
}

// The lines of the README's recipe after "<!-- recipe: NAME -->", without their indent.
std::string recipe(const std::string& name) {
  std::stringstream readme(read_file(fs::path(LZLIFT_SOURCE_DIR) / "README.md"));
  std::string text;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "<!-- recipe: " + name + " -->") {
      inside = true;
    } else if (inside && line.rfind("    ", 0) == 0) {
      text += line.substr(4) + "\n";
    } else if (inside && !text.empty()) {
      break;
    }
  }
  return text;
}

// TEXT with the line that begins with PREFIX replaced by REPLACEMENT; fails when there is none.
std::string with_line(std::string text, const std::string& prefix, const std::string& replacement) {
  const size_t at = text.find("\n" + prefix);
  EXPECT_NE(at, std::string::npos) << "the recipe sets no " << prefix;
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, replacement);
}

// A port on 127.0.0.1 that nothing listens on, as the system hands one out.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool accepts_connections(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// An sshd of the test's own on 127.0.0.1, run as the current user with its own host key, and "hosts":
// logins to it, each with a key of its own that runs every command with the PATH of a folder of its
// own (hosts/NAME/bin) before the system's, so that each login is a machine with or without lzlift.
// ssh_command is the ssh to give parallel (PARALLEL_SSH).
class TLoopbackHosts {
 public:
  // HOSTS: the names and the scripts or links their bin/ holds (by SetUpHost).
  explicit TLoopbackHosts(const fs::path& AScratch) : FScratch(AScratch) {}
  ~TLoopbackHosts() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }

  // The folders of the programs that the recipes run on a host, lzlift aside; false when one of them
  // also holds a program called lzlift, so that no host can be without it.
  bool FindSystemFolders() {
    std::set<std::string> folders;
    for (const char* program :
         {"sh", "bash", "perl", "xz", "grep", "cat", "head", "wc", "rsync", "mkdir", "rm", "env"}) {
      const std::string found = find_on_path(program);
      if (!found.empty()) folders.insert(fs::path(found).parent_path().string());
    }
    for (const std::string& folder : folders) {
      if (fs::exists(fs::path(folder) / "lzlift")) return false;
      FSystemPath += ":" + folder;
    }
    return true;
  }

  // A host NAME whose bin/ gets what AFill puts there.
  template <class TFill>
  void AddHost(const std::string& AName, TFill AFill) {
    const fs::path home = FScratch / "hosts" / AName;
    fs::create_directories(home / "bin");
    AFill(home / "bin");
    write_file(home / "login",
               "#!/bin/sh\n"
               "PATH=" +
                   (home / "bin").string() + FSystemPath +
                   "\nexport PATH\n"
                   "HOME=" +
                   home.string() +
                   "\nexport HOME\ncd \"$HOME\" || exit 1\n"
                   "exec sh -c \"$SSH_ORIGINAL_COMMAND\"\n",
               EXECUTABLE);
    const std::string key = (FScratch / "keys" / AName).string();
    FHosts.push_back({AName, key, home});
  }

  // Starts sshd; empty, or why it could not start (its own report).
  std::string Start() {
    fs::create_directories(FScratch / "keys");
    const std::string keygen = find_on_path("ssh-keygen");
    for (const auto& host : FHosts) {
      const ProcessResult made = run_process({keygen, "-q", "-t", "ed25519", "-N", "", "-f", host.Key});
      if (made.exit_code != 0) return "ssh-keygen failed: " + made.err;
    }
    const std::string hostKey = (FScratch / "keys" / "sshd_host").string();
    if (run_process({keygen, "-q", "-t", "ed25519", "-N", "", "-f", hostKey}).exit_code != 0)
      return "no host key";
    std::string authorized, config;
    FPort = free_port();
    for (const auto& host : FHosts) {
      authorized +=
          "command=\"" + (host.Home / "login").string() + "\",no-pty " + read_file(host.Key + ".pub");
      config += "Host " + host.Name + "\n  HostName 127.0.0.1\n  Port " + std::to_string(FPort) +
                "\n  IdentityFile " + host.Key +
                "\n  IdentitiesOnly yes\n  BatchMode yes\n  UserKnownHostsFile " +
                (FScratch / "known_hosts").string() + "\n  StrictHostKeyChecking accept-new\n";
    }
    write_file(FScratch / "authorized_keys", authorized);
    write_file(FScratch / "ssh_config", config);
    write_file(FScratch / "sshd_config",
               "ListenAddress 127.0.0.1\nPort " + std::to_string(FPort) + "\nHostKey " + hostKey +
                   "\nAuthorizedKeysFile " + (FScratch / "authorized_keys").string() + "\nPidFile " +
                   (FScratch / "sshd.pid").string() +
                   "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                   "PermitRootLogin prohibit-password\nStrictModes no\nMaxStartups 100\nMaxSessions 100\n");
    const std::string sshd = find_on_path("sshd");
    const std::string log = (FScratch / "sshd.log").string();
    std::vector<std::string> args = {sshd, "-D", "-f", (FScratch / "sshd_config").string(), "-E", log};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, sshd.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      return "sshd did not start";
    // Until it takes a connection, or ends.
    for (int tries = 0; tries < 1000; tries++) {
      if (accepts_connections(FPort)) return {};
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = 0;
        return "sshd ended: " + read_file(log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "sshd takes no connection: " + read_file(log);
  }

  // Without an sshd of its own: an ssh for parallel and rsync that runs the command on "host" HOST
  // here, as HOST's login would (its PATH, its home). Only the faults of a host are shown so, not
  // those of a network.
  void UseLocalLogins() {
    FLocal = true;
    write_file(
        FScratch / "local_ssh",
        "#!/bin/sh\n"
        "# local_ssh [OPTIONS] HOST [--] COMMAND...\n"
        "while [ $# -gt 0 ]; do case $1 in -l|-p|-o|-F) shift 2 ;; -*) shift ;; *) break ;; esac; done\n"
        "host=$1\nshift\n[ \"$1\" = -- ] && shift\n"
        "SSH_ORIGINAL_COMMAND=\"$*\" exec " +
            (FScratch / "hosts").string() + "/\"$host\"/login\n",
        EXECUTABLE);
  }
  bool Local() const { return FLocal; }

  std::string SshCommand() const {
    if (FLocal) return (FScratch / "local_ssh").string();
    return find_on_path("ssh") + " -F " + (FScratch / "ssh_config").string();
  }

 private:
  struct THost {
    std::string Name, Key;
    fs::path Home;
  };
  fs::path FScratch;
  std::string FSystemPath;
  std::vector<THost> FHosts;
  int FPort = 0;
  pid_t FPid = 0;
  bool FLocal = false;
};

// Runs the recipe's TEXT with bash in WORK, with ARGS, PARALLEL_SSH and the build's programs first
// on the PATH of this machine (the ":" host).
ProcessResult run_recipe(const std::string& text, const std::vector<std::string>& args, const fs::path& work,
                         const TLoopbackHosts& hosts) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> argv = {
      find_on_path("env"),
      "PATH=" + fs::path(program_path("lzlift")).parent_path().string() + ":" + (path != nullptr ? path : ""),
      "PARALLEL_SSH=" + hosts.SshCommand(),
      "HOME=" + (work / "home").string(),
      find_on_path("bash"),
      "-c",
      text,
      "recipe"};
  argv.insert(argv.end(), args.begin(), args.end());
  fs::create_directories(work / "home");
  return run_process(argv, {.working_directory = work.string()});
}

// The recipes over ssh: with hosts that have lzlift and its library, the input comes back whole; a
// host without lzlift, a host without its library, and a piece cut short on its way in or out (by a
// lzlift that exits with 0) each end the recipe with a non-zero exit status. Before, the README's
// recipe restored 12 of 16 pieces with exit 0 when one host had no lzlift, and kept nothing on a host
// without its library, silently. LZLIFT_RECIPE_TRIES repeats the faults.
TEST(ParallelRecipe, ManyMachinesRecipesNeverLoseAPieceSilently) {
  if (testing_windows_build()) GTEST_SKIP() << "GNU parallel and sshd run the Linux build";
  const std::string missing = missing_programs({"parallel", "rsync", "xz", "perl", "bash", "env"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  const fs::path scratch = make_scratch_dir("recipes");
  TLoopbackHosts hosts(scratch);
  if (!hosts.FindSystemFolders())
    GTEST_SKIP() << "a system folder holds a program called lzlift: no host can be without it";
  const std::string lzlift = program_path("lzlift");
  hosts.AddHost("good1", [&](const fs::path& bin) { fs::create_symlink(lzlift, bin / "lzlift"); });
  hosts.AddHost("good2", [&](const fs::path& bin) { fs::create_symlink(lzlift, bin / "lzlift"); });
  hosts.AddHost("nolzlift", [](const fs::path&) {});
  hosts.AddHost("nolib", [&](const fs::path& bin) { fs::copy_file(lzlift, bin / "lzlift"); });
  hosts.AddHost("cutin", [&](const fs::path& bin) {
    write_file(bin / "lzlift",
               "#!/bin/sh\nif [ \"$1\" = e ]; then head -c 100000 | " + lzlift + " e; else exec " + lzlift +
                   " \"$@\"; fi\n",
               EXECUTABLE);
  });
  hosts.AddHost("cutout", [&](const fs::path& bin) {
    write_file(bin / "lzlift",
               "#!/bin/sh\nif [ \"$1\" = d ]; then " + lzlift + " d | head -c 100000; else exec " + lzlift +
                   " \"$@\"; fi\n",
               EXECUTABLE);
  });
  // A real sshd when one can be had; else the logins run here, through parallel's --ssh.
  const std::string no_ssh = missing_programs({"sshd", "ssh", "ssh-keygen"});
  const std::string why = !no_ssh.empty() ? no_ssh : hosts.Start();
  if (!why.empty()) {
    hosts.UseLocalLogins();
    std::cout << "no sshd of the test's own (" << why << "): the hosts are local logins\n";
  }

  const std::string sample = archive_sample(9, 4000000);
  // A folder of its own for each run, with the input in it.
  int runs = 0;
  const auto fresh_folder = [&] {
    const fs::path folder = scratch / ("run" + std::to_string(++runs));
    fs::create_directories(folder);
    write_file(folder / "game.pak", sample);
    return folder;
  };
  // Pieces of 500,000 bytes, and one job at a time per host, so that every host gets pieces.
  const auto prepared = [](const std::string& name, const std::string& logins) {
    std::string text = with_line(recipe(name), "hosts=", "hosts=" + logins);
    if (name != "decode") text = with_line(text, "block=", "block=500000");
    return text;
  };
  const std::string good = "1/good1,1/good2,1/:";

  // The joined container, decoded here.
  const fs::path joined = fresh_folder();
  ProcessResult r = run_recipe(prepared("encode", good), {"game.pak"}, joined, hosts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ProcessResult decoded =
      run_process({find_on_path("sh"), "-c", "xz -dc game.pak.lzl.xz | " + lzlift + " d"},
                  {.working_directory = joined.string()});
  EXPECT_TRUE(decoded.out == sample) << "the container does not restore the input";
  // One container per piece, decoded on the hosts.
  const fs::path pieces = fresh_folder();
  r = run_recipe(prepared("pieces", good), {"game.pak"}, pieces, hosts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string list = read_file(pieces / "game.pak.pieces/list");
  EXPECT_GE(std::count(list.begin(), list.end(), '\n'), 8) << "not one container per piece: " << list;
  const fs::path restored = fresh_folder();
  r = run_recipe(prepared("decode", good), {(pieces / "game.pak.pieces").string(), "restored"}, restored,
                 hosts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(restored / "restored") == sample) << "the pieces do not restore the input";
  // Pieces of which one host encoded only the start of its piece (and exited with 0), for a decode.
  const fs::path cut = fresh_folder();
  // (A host that stops reading its piece may also make the job fail there and then: then there are
  // no such pieces, and the failure was not silent.)
  const bool cut_made =
      run_recipe(prepared("pieces", "1/good1,1/cutin,1/:"), {"game.pak"}, cut, hosts).exit_code == 0;
  EXPECT_EQ(cut_made, fs::exists(cut / "game.pak.pieces/list"));

  struct Fault {
    std::string recipe, logins, what;
    std::vector<std::string> args;
    std::string says;
  };
  const std::string no_host = "a host has no lzlift, or no codec library for it";
  const std::string good_pieces = (pieces / "game.pak.pieces").string();
  std::vector<Fault> faults = {
      {"encode", "1/good1,1/nolzlift,1/:", "a host without lzlift", {"game.pak"}, no_host},
      {"encode", "1/good1,1/nolib,1/:", "a host without its library", {"game.pak"}, no_host},
      {"encode",
       "1/good1,1/cutin,1/:",
       "a piece cut short on its way in",
       {"game.pak"},
       // A host that stops reading its piece may make the job fail at once, or be caught at the end.
       "game.pak.lzl.xz does not restore game.pak|parallel: This job failed"},
      {"pieces", "1/good1,1/nolzlift,1/:", "a host without lzlift", {"game.pak"}, no_host},
      {"pieces", "1/good1,1/nolib,1/:", "a host without its library", {"game.pak"}, no_host},
      {"decode", "1/good1,1/nolzlift,1/:", "a host without lzlift", {good_pieces, "out"}, no_host},
      {"decode", "1/good1,1/nolib,1/:", "a host without its library", {good_pieces, "out"}, no_host},
      {"decode",
       "1/good1,1/cutout,1/:",
       "a piece cut short on its way out",
       {good_pieces, "out"},
       "out is not as long as the input was"},
      {"decode",
       good,
       "a piece cut short when it was encoded",
       {(cut / "game.pak.pieces").string(), "out"},
       "out is not as long as the input was"},
  };
  if (!cut_made) faults.pop_back();
  const char* tries_text = std::getenv("LZLIFT_RECIPE_TRIES");
  const int tries = tries_text != nullptr ? std::max(1, std::atoi(tries_text)) : 1;
  for (int attempt = 0; attempt < tries; attempt++) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.recipe + " with " + fault.what + " (" + fault.logins + "), try " +
                   std::to_string(attempt + 1));
      const fs::path folder = fresh_folder();
      const ProcessResult failed =
          run_recipe(prepared(fault.recipe, fault.logins), fault.args, folder, hosts);
      EXPECT_NE(failed.exit_code, 0) << failed.err;
      // The recipe's own line for the fault (or one of them, split by '|'): a run that failed for
      // another reason proves nothing.
      bool said = false;
      for (size_t at = 0; at <= fault.says.size();) {
        const size_t end = std::min(fault.says.find('|', at), fault.says.size());
        said = said || failed.err.find(fault.says.substr(at, end - at)) != std::string::npos;
        at = end + 1;
      }
      EXPECT_TRUE(said) << "expected " << fault.says << ", got " << failed.err;
      fs::remove_all(folder);
    }
  }
  fs::remove_all(scratch);
}

}  // namespace
