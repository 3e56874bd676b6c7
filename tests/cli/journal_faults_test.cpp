// The journal when its writes fail, its bytes are damaged or its entries
// grow: the command line stops before its first change where the journal
// can't be started, damage is kept aside and no undo of its run says it is
// complete, a trim's leftover is cleared, long names keep a run undoable,
// and a journal over its bound or of a newer build is said so by every
// mode.
#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "journal_entries.h"
#include "reach_back.h"
#include "stamp/journal.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 4}};
constexpr char kOtherDate[] = "2001-09-30";

class JournalFaults : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.push_back(base_.string());
    return RunCli(dir_, args, before);
  }
  // The writes to the journal that `when` names (strace: "2", "2+") fail
  // as a full disk's.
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

// A byte flipped inside the first run's entries: every mode names the
// damage, the next run keeps the damaged bytes aside, and the undo of that
// run never says it is complete.
TEST_F(JournalFaults, DamageIsKeptAsideAndNoUndoOfItsRunSaysItIsComplete) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  const std::size_t first = fsys::file_size(base_ / "RESTAMP.JNL");
  ASSERT_EQ(Cli({"-y", "-q", "-d", kOtherDate}).status, 0);
  Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  journal[first * 3 / 4] ^= 0x10;
  WriteFileBytes(base_ / "RESTAMP.JNL", journal);
  const CliResult dry = Cli({"--undo", "-n"});
  EXPECT_NE((dry.out + dry.err).find("RESTAMP.JNL"), std::string::npos) << Said(dry);
  const CliResult third = Cli({"-y", "-q", "-d", "1996-05-06"});
  ASSERT_EQ(third.status, 0) << Said(third);
  bool kept = false;
  for (const auto& entry : fsys::directory_iterator(base_)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("RESTAMP.JNL.") || name == "RESTAMP.JNL.NEW") continue;
    const Bytes aside = ReadFileBytes(entry.path());
    kept = kept || (!aside.empty() && journal.find(aside) != std::string::npos);
  }
  EXPECT_TRUE(kept) << "no damaged bytes kept aside\n" << Said(third);
  int statuses[3] = {};
  for (int& status : statuses) status = Cli({"--undo", "-y"}).status;
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(statuses[2], 65) << "the damaged run's undo said it was complete";
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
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

// The undo's own journal gives up at its first group line (that write
// alone fails): the old dates it reads are the run's, still in the
// journal, so every file goes back.
TEST_F(JournalFaults, AnUndoWhoseJournalCantBeWrittenGoesOnWithoutIt) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  const CliResult undo = Cli({"--undo", "-y", "-q"}, JournalFull("2"));
  EXPECT_EQ(undo.status, 0) << Said(undo);
  EXPECT_NE(undo.err.find("could not be written"), std::string::npos) << Said(undo);
  EXPECT_NE(undo.err.find("went on without it"), std::string::npos) << Said(undo);
  EXPECT_EQ(undo.err.find("left as it is"), std::string::npos) << Said(undo);
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
}

// A journal past the bound the reader keeps (a sparse file here): every
// mode gives the same true reason and changes nothing.
TEST_F(JournalFaults, AJournalOverItsBoundIsSaidSoByEveryMode) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  const Contents stamped = ReadTree(base_);
  fsys::resize_file(base_ / "RESTAMP.JNL", std::uintmax_t{1100} << 20);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-y", "-q", "-d", kOtherDate}, {"--undo", "-n"}, {"--undo", "-y"},
        {"--history"}, {"--recover", "-y"}}) {
    const CliResult r = Cli(args);
    EXPECT_NE(r.err.find("is larger than restamp keeps"), std::string::npos)
        << ::testing::PrintToString(args) << Said(r);
    EXPECT_TRUE(ReadTree(base_) == stamped) << ::testing::PrintToString(args);
  }
}

// A journal a newer build wrote (its header's format 2): every mode gives
// that reason, the dry run of a run as the run, and none changes it.
TEST_F(JournalFaults, ANewerBuildsJournalIsSaidSoByEveryMode) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  const std::vector<std::uint8_t> header = restamp_test::JournalEntry('H', {2, 0, 0, 0});
  const Bytes journal =
      ReadFileBytes(base_ / "RESTAMP.JNL") + Bytes(header.begin(), header.end());
  WriteFileBytes(base_ / "RESTAMP.JNL", journal);
  const Contents stamped = ReadTree(base_);
  const CliResult dry = Cli({"-n", "-d", kOtherDate}), run = Cli({"-y", "-q", "-d", kOtherDate});
  EXPECT_EQ(dry.status, run.status) << "dry: " << Said(dry) << "\nreal: " << Said(run);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-y", "-q", "-d", kOtherDate}, {"--undo", "-n"}, {"--undo", "-y"},
        {"--history"}, {"--recover", "-y"}}) {
    const CliResult r = Cli(args);
    EXPECT_NE(r.err.find("newer restamp"), std::string::npos)
        << ::testing::PrintToString(args) << Said(r);
  }
  EXPECT_TRUE(ReadTree(base_) == stamped);
  EXPECT_TRUE(ReadFileBytes(base_ / "RESTAMP.JNL") == journal);
}

}  // namespace
}  // namespace cli_test
