// What a new user meets before the program: the README's first screen, and
// scripts/install-deps.sh (behind make run, test, sample, bench and
// test-windows) as root, through sudo, and as a user who has neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"

namespace shipping_test {
namespace {

namespace fsys = std::filesystem;
using restamp_test::ReadFileBytes;
using restamp_test::TempDir;
using restamp_test::WriteFileBytes;

void WriteScript(const fsys::path& path, const std::string& body) {
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  fsys::permissions(path, fsys::perms::owner_all | fsys::perms::group_read |
                              fsys::perms::group_exec | fsys::perms::others_read |
                              fsys::perms::others_exec);
}

// A PATH of its own for the script: the few tools it needs, a package query
// that knows only the packages given as installed, apt-get and (where asked)
// sudo that log their calls, and an id that gives the user asked for.
class FakeSystem {
 public:
  FakeSystem(const std::string& uid, const std::string& installed, bool with_sudo) {
    fsys::create_directory(bin_);
    for (const char* tool : {"bash", "grep", "env", "cat"}) {
      const CommandResult where = Command(std::string("command -v ") + tool);
      if (where.status != 0) throw std::runtime_error(std::string("no ") + tool);
      fsys::create_symlink(where.output.substr(0, where.output.find('\n')), bin_ / tool);
    }
    const std::string log = Quoted(log_);
    WriteScript(bin_ / "id", "[ \"$1\" = -u ] && echo " + uid + "\n");
    // -W -f='${Status}' PACKAGE: the status of an installed one, nothing else.
    WriteScript(bin_ / "dpkg-query",
                "for p in " + installed + "; do\n"
                "  [ \"$p\" = \"$3\" ] && { printf 'install ok installed'; exit 0; }\n"
                "done\nexit 1\n");
    WriteScript(bin_ / "apt-get", "echo \"apt-get $*\" >> " + log + "\n");
    if (with_sudo) WriteScript(bin_ / "sudo", "echo \"sudo $*\" >> " + log + "\n\"$@\"\n");
  }

  CommandResult InstallDeps(const std::string& argument) const {
    return Command("PATH=" + Quoted(bin_) + " " + Quoted(bin_ / "bash") + " " +
                   Quoted(SCRIPTS_DIR "/install-deps.sh") + " " + argument + " </dev/null");
  }

  // What apt-get and sudo were called with, a line a call.
  std::string Calls() const { return fsys::exists(log_) ? ReadFileBytes(log_) : ""; }

 private:
  TempDir scratch_;
  fsys::path bin_ = scratch_ / "bin";
  fsys::path log_ = scratch_ / "calls";
};

// Without root and without sudo nothing is tried: the one line for root to
// run is printed, naming exactly what is missing, and the status says it.
TEST(InstallDepsTest, WithoutRootOrSudoPrintsTheLineForRootAndStops) {
  const FakeSystem user("1000", "g++", false);
  const CommandResult run = user.InstallDeps("--build-only");
  EXPECT_EQ(run.status, 77) << run.output;
  EXPECT_NE(run.output.find("\n  apt-get install cmake make\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("command not found"), std::string::npos) << run.output;
  EXPECT_EQ(user.Calls(), "") << "installing was tried";
}

// sudo where there is one, apt-get itself as root (CI: root, no standard
// input), and nothing at all where nothing is missing, whoever runs it.
TEST(InstallDepsTest, InstallsThroughSudoOrAsRootAndOnlyWhatIsMissing) {
  struct Case {
    const char* uid;
    bool sudo;
    const char* installed;
    const char* calls;
  };
  const Case cases[] = {
      {"1000", true, "g++ make",
       "sudo apt-get update -qq\napt-get update -qq\n"
       "sudo apt-get install -y -qq cmake\napt-get install -y -qq cmake\n"},
      {"0", false, "make", "apt-get update -qq\napt-get install -y -qq g++ cmake\n"},
      {"0", true, "make", "apt-get update -qq\napt-get install -y -qq g++ cmake\n"},
      {"1000", false, "g++ cmake make", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("uid ") + c.uid + (c.sudo ? ", sudo" : ", no sudo") +
                 ", installed: " + c.installed);
    const FakeSystem system(c.uid, c.installed, c.sudo);
    const CommandResult run = system.InstallDeps("--build-only");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(system.Calls(), c.calls);
  }
}

// The first screen of the README (24 lines) says what Restamp does, then
// gives the two commands, each at the start of a line of its own.
TEST(ReadmeTest, GivesTheTwoCommandsInItsFirstScreen) {
  std::istringstream readme(ReadFileBytes(README_FILE));
  std::vector<std::string> first_screen;
  for (std::string line; first_screen.size() < 24 && std::getline(readme, line);) {
    first_screen.push_back(line);
  }
  for (const std::string command : {"make run", "make test"}) {
    bool found = false;
    for (const std::string& line : first_screen) {
      const std::size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && line.compare(at, command.size() + 1, command + " ") == 0) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << command << " is not in the README's first 24 lines";
  }
}

}  // namespace
}  // namespace shipping_test
