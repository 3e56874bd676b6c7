// The journal when its writes fail: the command line stops before its
// first change where the journal can't be started.
#include <gtest/gtest.h>

#include "cli.h"
#include "reach_back.h"

namespace cli_test {
namespace {

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 4}};

class JournalFaults : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.push_back(base_.string());
    return RunCli(dir_, args, before);
  }
  // The writes to the journal from the `when`-th on fail as a full disk's.
  std::vector<std::string> JournalFull(const std::string& when) const {
    return {"strace", "-f", "-qq", "-o", (dir_.Path() / "log").string(), "-P",
            (base_ / "RESTAMP.JNL").string(), "-e", "inject=write:error=ENOSPC:when=" + when};
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  Contents originals_;
};

TEST_F(JournalFaults, AJournalThatCantBeStartedStopsTheRunBeforeAnyChange) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const CliResult r = Cli({"-y", "-q", "-d", kDate}, JournalFull("1+"));
  EXPECT_EQ(r.status, 101) << Said(r);
  EXPECT_NE(r.err.find("--no-journal"), std::string::npos) << Said(r);
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
}

}  // namespace
}  // namespace cli_test
