// Undo reaches back: sixteen runs whatever undos were done, an undo that
// could not put every file back and what comes after it, the journal's
// history, and a journal an earlier build wrote.
#include <regex>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "reach_back.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"HDR/B.B.HDR", 2}, {"IDX/A.IDX", 4}};
constexpr char kOtherDate[] = "2001-09-30";

class UndoReach : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args) {
    args.push_back(base_.string());
    return RunCli(dir_, args);
  }
  void RunTo(const std::string& date) {
    const CliResult run = Cli({"-y", "-q", "-d", date});
    ASSERT_EQ(run.status, 0) << Said(run);
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  Contents originals_;
};

// Each undo is a run of its own in the journal; only runs count toward the
// sixteen it keeps.
TEST_F(UndoReach, TwentyRunsThenSixteenUndosReachTheDatesBeforeTheFifth) {
  std::vector<Contents> after;  // after[i]: the base once run i+1 ended
  for (int run = 1; run <= 20; ++run) {
    char date[16];
    std::snprintf(date, sizeof date, "1995-03-%02d", run);
    RunTo(date);
    after.push_back(ReadTree(base_));
  }
  for (int undo = 1; undo <= 16; ++undo) {
    SCOPED_TRACE("undo " + std::to_string(undo));
    const CliResult r = Cli({"--undo", "-y"});
    ASSERT_EQ(r.status, 0) << Said(r);
    ASSERT_TRUE(ReadTree(base_) == after[19 - undo]) << Said(r);
  }
  const CliResult none = Cli({"--undo", "-y"});
  EXPECT_EQ(none.status, 1) << Said(none);
  EXPECT_NE(none.out.find("Nothing to undo"), std::string::npos) << Said(none);
  EXPECT_TRUE(ReadTree(base_) == after[3]);
}

// Undos between runs: the journal keeps the sixteen newest runs, an undone
// one among them, and an undo goes with its run.
TEST_F(UndoReach, UndosBetweenRunsLeaveTheNewestRunsToUndo) {
  auto run = [&](int day) {
    char date[16];
    std::snprintf(date, sizeof date, "1996-04-%02d", day);
    RunTo(date);
  };
  std::vector<Contents> after;  // after[i]: the base once run i+1 ended
  for (int day = 1; day <= 5; ++day) {
    run(day);
    after.push_back(ReadTree(base_));
  }
  for (int undo = 0; undo < 2; ++undo) ASSERT_EQ(Cli({"--undo", "-y"}).status, 0);
  ASSERT_TRUE(ReadTree(base_) == after[2]);
  for (int day = 6; day <= 20; ++day) run(day);
  // Kept: runs 5 (undone) to 20; runs 20 to 6 can be undone, back to run 3.
  for (int undo = 1; undo <= 15; ++undo) {
    const CliResult r = Cli({"--undo", "-y"});
    ASSERT_EQ(r.status, 0) << "undo " << undo << ": " << Said(r);
  }
  EXPECT_TRUE(ReadTree(base_) == after[2]);
  const CliResult none = Cli({"--undo", "-y"});
  EXPECT_EQ(none.status, 1) << Said(none);
  EXPECT_TRUE(ReadTree(base_) == after[2]);
}

// Runs that changed nothing (every file held their date already) keep no
// place among the sixteen.
TEST_F(UndoReach, RunsThatChangedNothingKeepNoPlaceAmongTheSixteen) {
  std::vector<Contents> after;
  for (int run = 1; run <= 16; ++run) {
    char date[16];
    std::snprintf(date, sizeof date, "1997-02-%02d", run);
    RunTo(date);
    after.push_back(ReadTree(base_));
  }
  for (int again = 0; again < 5; ++again) RunTo("1997-02-16");
  for (int undo = 1; undo <= 16; ++undo) {
    const CliResult r = Cli({"--undo", "-y"});
    ASSERT_EQ(r.status, 0) << "undo " << undo << ": " << Said(r);
  }
  EXPECT_TRUE(ReadTree(base_) == originals_);
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);
}

// A record edited since the last run: that undo leaves the file and names
// it, 65; the next undo goes on to the run before, and then nothing is left.
TEST_F(UndoReach, AfterAnUndoInPartTheNextOneTakesTheRunBefore) {
  RunTo(kDate);
  RunTo(kOtherDate);
  Bytes edited = ReadFileBytes(base_ / "HDR/B.B.HDR");
  edited[100] ^= 0x5A;
  WriteFileBytes(base_ / "HDR/B.B.HDR", edited);
  const CliResult part = Cli({"--undo", "-y"});
  EXPECT_EQ(part.status, 65) << Said(part);
  EXPECT_NE(part.err.find("B.B.HDR"), std::string::npos) << Said(part);
  EXPECT_NE(part.err.find("--by-position"), std::string::npos) << Said(part);
  const CliResult before = Cli({"--undo", "-y"});
  EXPECT_TRUE(before.status == 0 || before.status == 65) << Said(before);
  Contents wanted = originals_;
  wanted["HDR/B.B.HDR"] = edited;
  EXPECT_EQ(Differences(wanted, ReadTree(base_)), "") << Said(before);
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
}

// A file gone since the run: the undo puts back the rest, names it and says
// it went on without it; once the file is back, --undo --again puts it back.
TEST_F(UndoReach, AFileGoneSinceIsNamedAndAgainPutsItBackOnceItIsThere) {
  RunTo(kDate);
  const Bytes left = ReadFileBytes(base_ / "HDR/B.B.HDR");
  fsys::remove(base_ / "HDR/B.B.HDR");
  // Gone, it is nothing to put back: the status may say all else went back.
  const CliResult part = Cli({"--undo", "-y"});
  EXPECT_TRUE(part.status == 0 || part.status == 65) << Said(part);
  EXPECT_NE(part.err.find("B.B.HDR"), std::string::npos) << Said(part);
  EXPECT_NE((part.out + part.err).find("--again"), std::string::npos) << Said(part);
  Contents wanted = originals_;
  wanted.erase("HDR/B.B.HDR");
  EXPECT_EQ(Differences(wanted, ReadTree(base_)), "");
  WriteFileBytes(base_ / "HDR/B.B.HDR", left);
  const CliResult again = Cli({"--undo", "--again", "-y"});
  EXPECT_EQ(again.status, 0) << Said(again);
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
}

// The base named from the working directory: an undo that rewrites no file
// still marks its run, so that the next goes on.
TEST_F(UndoReach, ARelativeBaseIsMarkedAsAnAbsoluteOneIs) {
  auto in_dir = [&](std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPath());
    args.push_back("FB");
    RunOptions options;
    options.cwd = dir_.Path();
    options.stderr_file = dir_.Path() / "stderr";
    const RunResult r = RunProgram(args, options);
    return CliResult{r.exit_status, r.out, ReadFileBytes(dir_.Path() / "stderr")};
  };
  ASSERT_EQ(in_dir({"-y", "-q", "-d", kDate}).status, 0);
  Bytes edited = ReadFileBytes(base_ / "HDR/A.HDR");
  edited[100] ^= 0x5A;
  WriteFileBytes(base_ / "HDR/A.HDR", edited);
  for (const auto& path : {"HDR/B.B.HDR", "IDX/A.IDX"}) fsys::remove(base_ / path);
  const CliResult part = in_dir({"--undo", "-y"});
  EXPECT_EQ(part.status, 65) << Said(part);
  EXPECT_EQ(part.err.find("could not be marked"), std::string::npos) << Said(part);
  const CliResult none = in_dir({"--undo", "-y"});
  EXPECT_EQ(none.status, 1) << Said(none);
}

// Newest first, each run to the second with its date, areas and count, an
// undone one marked, and how many more can be undone.
TEST_F(UndoReach, HistoryListsTheRunsNewestFirst) {
  RunTo(kDate);
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", "1996-05-06", base_.string(), "A"}).status, 0);
  RunTo(kOtherDate);
  ASSERT_EQ(Cli({"--undo", "-y"}).status, 0);
  const CliResult h = Cli({"--history"});
  ASSERT_EQ(h.status, 0) << Said(h);
  const std::size_t newest = h.out.find(kOtherDate), area = h.out.find("1996-05-06"),
                    oldest = h.out.find(kDate);
  ASSERT_NE(newest, std::string::npos) << h.out;
  ASSERT_NE(area, std::string::npos) << h.out;
  ASSERT_NE(oldest, std::string::npos) << h.out;
  EXPECT_LT(newest, area) << h.out;
  EXPECT_LT(area, oldest) << h.out;
  EXPECT_TRUE(std::regex_search(h.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << h.out;
  // What is said of the run undone comes before the next run's date.
  EXPECT_NE(h.out.substr(newest, area - newest).find("undone"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.substr(area, oldest - area).find("undone"), std::string::npos) << h.out;
}

// The journal of two runs that the build before this one's journal changes
// wrote, over a base seeded as kFiles: this build undoes both.
const char kOldJournal[] =
    "524a1a0148040000010000000b12b6ac524a1a0152170000010000000000000000e49e3b6b00"
    "0000000000221c0000006d458b524a1a0150150000010000000000fe0000000000002d40a700"
    "0000000012dda7bd524a1a0147450000010000000000000000020005412e48445205412e544d"
    "502641a70000000000460200000000000007422e422e48445205422e544d50de41a700000000"
    "008401000000000000f208e926524a1a014f1d00000100000000000000000000000000000006"
    "ea79c81ecda8ce2d1b2b01521e3388fc524a1a014627000001000000000000000005412e4844"
    "5203000000000000004602000000000000ab46d0690100000016097fa2524a1a014f19000001"
    "0000000100000000000000000000000404d8769b6b58e6805b69fb95524a1a01462900000100"
    "0000010000000007422e422e48445202000000000000008401000000000000b9b5ef16010000"
    "0041b117a4524a1a014509000001000000000000000010dcb008524a1a015015000001000000"
    "0100fe0000000000002441a7000000000078544781524a1a0147270000010000000101000000"
    "010005412e49445805412e544d50e641a70000000000a40000000000000046e575c1524a1a01"
    "4f2100000100000002000000000000000000000008faa21eb917d66a2721be0e4d26c1d0b9df"
    "0a9fb5524a1a014627000001000000020000000105412e4944580400000000000000a4000000"
    "00000000bb97893c01000000748971f3524a1a01450900000100000001010000000419e4ed52"
    "4a1a015a04000001000000f1e1b8ba524a1a0152170000020000000000000000e49e3b6b0000"
    "000000003e2b0000977c2594524a1a0150150000020000000000fe0000000000002d40a70000"
    "000000255bb9aa524a1a0147450000020000000000000000020005412e48445205412e544d50"
    "2a42a70000000000460200000000000007422e422e48445205422e544d502b42a70000000000"
    "84010000000000002a34802a524a1a014f150000020000000000000000000000000000000700"
    "00221c7323a265524a1a014627000002000000000000000005412e4844520300000000000000"
    "4602000000000000ab46d06901000000940a7dc3524a1a014f15000002000000010000000000"
    "000000000000050000221c7420644a524a1a014629000002000000010000000007422e422e48"
    "445202000000000000008401000000000000b9b5ef1601000000a0e9c16b524a1a0145090000"
    "02000000000000000039d01f11524a1a0150150000020000000100fe0000000000002441a700"
    "000000004fd25996524a1a0147270000020000000101000000010005412e49445805412e544d"
    "502641a70000000000a400000000000000c001de49524a1a014f150000020000000200000000"
    "00000000000000090000221cb4f16b8f524a1a014627000002000000020000000105412e4944"
    "580400000000000000a400000000000000bb97893c01000000f68a7392524a1a014509000002"
    "00000001010000002d154bf4524a1a015a04000002000000c8689ad8";

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

TEST_F(UndoReach, AJournalOfTheEarlierBuildIsUndoneRunByRun) {
  const std::uint16_t first = kDateWord, second = restamp_test::DateWordOf(2001, 9, 30);
  Contents after_first, after_second;
  for (const auto& [path, bytes] : originals_) {
    const auto& layout = path.starts_with("HDR/") ? restamp_test::kHdrLayout
                                                  : restamp_test::kIdxLayout;
    after_first[path] = restamp_test::Restamped(bytes, layout, first);
    after_second[path] = restamp_test::Restamped(bytes, layout, second);
    WriteFileBytes(base_ / path, after_second[path]);
  }
  WriteFileBytes(base_ / "RESTAMP.JNL", FromHex(kOldJournal));
  const CliResult dry = Cli({"--undo", "-n"});
  EXPECT_EQ(dry.status, 0) << Said(dry);
  EXPECT_NE(dry.out.find("put back 9 records in 3 files"), std::string::npos) << Said(dry);
  const CliResult one = Cli({"--undo", "-y"});
  EXPECT_EQ(one.status, 0) << Said(one);
  EXPECT_EQ(Differences(after_first, ReadTree(base_)), "");
  const CliResult two = Cli({"--undo", "-y"});
  EXPECT_EQ(two.status, 0) << Said(two);
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
  const CliResult recovered = Cli({"--recover", "-y"});
  EXPECT_EQ(recovered.status, 0) << Said(recovered);
}

}  // namespace
}  // namespace cli_test
