// The journal when its writes fail or its entries grow: the command line
// stops before its first change where the journal can't be started, a
// trim's leftover is cleared, and long names keep a run undoable.
#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "reach_back.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;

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

// A cut during the trim leaves RESTAMP.JNL.NEW beside the whole journal:
// recovery erases it and says so; the journal still undoes its run.
TEST_F(JournalFaults, RecoveryClearsATrimsLeftover) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  WriteFileBytes(base_ / "RESTAMP.JNL.NEW", journal.substr(0, journal.size() / 2));
  const CliResult r = Cli({"--recover", "-y"});
  EXPECT_EQ(r.status, 0) << Said(r);
  EXPECT_NE((r.out + r.err).find("RESTAMP.JNL.NEW"), std::string::npos) << Said(r);
  EXPECT_FALSE(fsys::exists(base_ / "RESTAMP.JNL.NEW"));
  EXPECT_TRUE(ReadFileBytes(base_ / "RESTAMP.JNL") == journal);
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
}

// Many long area names: the run's entries stay within what the reader
// takes, so that the run is undone like any other.
TEST_F(JournalFaults, ARunOfManyLongAreaNamesIsUndone) {
  ReseedBase(base_, {});
  std::vector<SeedFile> files;
  std::vector<std::string> args = {"-y", "-q", "-d", kDate, base_.string()};
  for (int i = 0; i < 300; ++i) {  // 75 KB of names
    std::string area = std::to_string(i);
    area = "AREA" + std::string(246 - area.size(), '0') + area;  // a 250-byte name
    files.push_back({"HDR/" + area + ".HDR", 1});
    args.push_back(area);
  }
  originals_ = ReseedBase(base_, files);
  const CliResult run = RunCli(dir_, args);
  ASSERT_EQ(run.status, 0) << Said(run);
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.out.substr(0, 300) << undo.err.substr(0, 300);
  EXPECT_EQ(Differences(originals_, ReadTree(base_)).substr(0, 300), "");
}

}  // namespace
}  // namespace cli_test
