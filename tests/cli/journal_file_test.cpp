// The journal's own file: the read-only modes beside a run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "reach_back.h"

namespace cli_test {
namespace {

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}};
// No child may hang the test.
const std::vector<std::string> kTimeout = {"timeout", "-s", "KILL", "20"};

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.push_back(base_.string());
    before.insert(before.begin(), kTimeout.begin(), kTimeout.end());
    return RunCli(dir_, args, before);
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  fsys::path journal_ = base_ / "RESTAMP.JNL";
  Contents originals_;
};

// A run in progress holds the base's locks: the read-only modes read no
// journal it is writing and say so, 32.
TEST_F(JournalFile, TheDryRunsBesideARunSayARunIsInProgress) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  std::vector<int> held;
  for (const fsys::path& dir : {base_, base_ / "HDR", base_ / "IDX"}) {
    held.push_back(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "-d", kDate}, {"--recover", "-n"}, {"--undo", "-n"}}) {
    const CliResult r = Cli(args);
    EXPECT_EQ(r.status, 32) << ::testing::PrintToString(args) << Said(r);
    EXPECT_NE(r.err.find("a run is in progress"), std::string::npos) << Said(r);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace cli_test
