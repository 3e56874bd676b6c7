// Undo puts back, from the journal, the dates a run overwrote: every record
// file as it was before, byte for byte, wherever it is as the run left it;
// a file changed since is left and named; a damaged journal puts back
// nothing it does not hold.

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "kill_loops.h"
#include "traces.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;

// Random records, so random dates; A.B.HDR and A.C.HDR share A.TMP, and
// a.hdr is a file of its own beside A.HDR.
const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/A.B.HDR", 2}, {"HDR/A.C.HDR", 4}, {"HDR/EMPTY.HDR", 0},
    {"HDR/a.hdr", 2}, {"IDX/A.IDX", 5},   {"IDX/B.IDX", 1},
};

constexpr char kOtherDate[] = "2001-09-30";

class Undo : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args) {
    args.push_back(base_.string());
    return RunCli(dir_, args);
  }
  void RunTo(const char* date) {
    const CliResult run = Cli({"-y", "-q", "-d", date});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // After a run killed under strace: a recovery, then an undo, give every
  // record file back as it was.
  void RecoverAndUndo(const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    const CliResult recovered = Cli({"--recover", "-y"});
    ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    const CliResult undo = Cli({"--undo", "-y"});
    // A run cut short holds no end in the journal: the undo can't know that
    // the journal holds every file of it, and says so.
    const bool may_lack = undo.status == 65 &&
                          undo.err.find("may lack files of that run") != std::string::npos &&
                          undo.err.find("left as it is") == std::string::npos;
    ASSERT_TRUE(undo.status == 0 || undo.status == 1 || may_lack) << undo.out << undo.err;
    ASSERT_TRUE(ReadTree(base_) == originals_) << undo.out;
    const CliResult none = Cli({"--undo", "-y"});
    ASSERT_EQ(none.status, 1) << none.out << none.err;
  }
  // The date word's bytes of a record, from the file.
  static std::string DateOf(const Bytes& bytes, const std::string& path, std::size_t record) {
    const std::size_t size = RecordSizeOf(path), offset = size == 194 ? 57 : 13;
    return bytes.substr(record * size + offset, 4);
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  Contents originals_;
};

TEST_F(Undo, TwoRunsAndTwoUndosGoBackToTheStart) {
  RunTo(kDate);
  const Contents first = ReadTree(base_);
  RunTo(kOtherDate);
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_NE(undo.out.find("(to 2001-09-30): put back 17 records in 6 files"),
            std::string::npos)
      << undo.out;
  EXPECT_TRUE(ReadTree(base_) == first);
  const CliResult second = Cli({"--undo", "-y"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(ReadTree(base_) == originals_);
  const CliResult none = Cli({"--undo", "-y"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("Nothing to undo"), std::string::npos) << none.out;
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

// The journal keeps the areas: the undo names them and takes back only
// what that run rewrote.
TEST_F(Undo, ARunOfSomeAreasIsUndoneAsItWasRun) {
  const CliResult run = RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string(), "a"});
  ASSERT_EQ(run.status, 0) << run.err;
  const CliResult dry = Cli({"--undo", "-n"});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("(to 1994-01-02) of area a:"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("put back 10 records in 3 files"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("B.IDX"), std::string::npos) << dry.out;
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 0);
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

// Files back at their old dates (as recovery leaves a rewrite it rolled
// back) count as done: the run is marked undone, nothing rewritten.
TEST_F(Undo, FilesAlreadyBackCountAsDone) {
  RunTo(kDate);
  for (const auto& [path, bytes] : originals_) WriteFileBytes(base_ / path, bytes);
  const auto before = restamp_test::SnapshotTree(base_.string() + "/HDR");
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_NE(undo.out.find("is to be put back"), std::string::npos) << undo.out;
  EXPECT_TRUE(restamp_test::SameTree(before, restamp_test::SnapshotTree(base_.string() + "/HDR")));
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);
}

TEST_F(Undo, WithoutAJournalThereIsNothingToUndo) {
  for (const char* content : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (content) WriteFileBytes(base_ / "RESTAMP.JNL", content);
    const CliResult none = Cli({"--undo", "-y"});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_NE(none.out.find("Nothing to undo"), std::string::npos) << none.out;
    fsys::remove(base_ / "RESTAMP.JNL");
  }
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

TEST_F(Undo, RecordsAddedSinceKeepTheirDates) {
  RunTo(kDate);
  const Bytes added = restamp_test::RandomBytes(2 * 194, 99);
  const Bytes now = ReadFileBytes(base_ / "HDR/A.HDR");
  WriteFileBytes(base_ / "HDR/A.HDR", now + added);
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  Contents wanted = originals_;
  wanted["HDR/A.HDR"] += added;
  EXPECT_TRUE(ReadTree(base_) == wanted);
}

// A record edited since the run: its file is named and left as it is, the
// others are put back; --by-position then gives each record its old date.
TEST_F(Undo, AFileChangedSinceIsLeftAndNamed) {
  RunTo(kDate);
  Bytes edited = ReadFileBytes(base_ / "HDR/A.C.HDR");
  edited[194 + 100] ^= 0x5A;
  WriteFileBytes(base_ / "HDR/A.C.HDR", edited);
  const CliResult dry = Cli({"--undo", "-n"});
  EXPECT_EQ(dry.status, 65);
  EXPECT_NE(dry.out.find("HDR/A.C.HDR: left as it is"), std::string::npos) << dry.out;
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 65);
  EXPECT_NE(undo.err.find("HDR/A.C.HDR: left as it is: its records were changed"),
            std::string::npos)
      << undo.err;
  Contents wanted = originals_;
  wanted["HDR/A.C.HDR"] = edited;
  EXPECT_TRUE(ReadTree(base_) == wanted);

  EXPECT_NE(undo.err.find("restamp --undo --again --by-position"), std::string::npos)
      << undo.err;
  const CliResult by_position = Cli({"--undo", "--again", "-y", "--by-position"});
  EXPECT_EQ(by_position.status, 0) << by_position.err;
  Bytes back = originals_.at("HDR/A.C.HDR");
  back[194 + 100] ^= 0x5A;
  wanted["HDR/A.C.HDR"] = back;
  EXPECT_TRUE(ReadTree(base_) == wanted);
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);
}

// A journal cut or with a byte flipped: each file is put back whole or not
// at all, never given a date the journal did not hold, and the undo ends
// with 65.
TEST_F(Undo, ADamagedJournalPutsBackNothingItDoesNotHold) {
  RunTo(kDate);
  const BaseSnapshot stamped = TakeSnapshot(base_);
  const Bytes& journal = stamped.journal;
  ASSERT_GT(journal.size(), 40u);
  auto check = [&](const Bytes& damaged, const std::string& what) {
    SCOPED_TRACE(what);
    ReseedBase(base_, kFiles);
    WriteSnapshot(base_, {stamped.files, damaged});
    const CliResult undo = Cli({"--undo", "-y"});
    EXPECT_EQ(undo.status, 65) << undo.out;
    const Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      EXPECT_TRUE(now.at(path) == bytes || now.at(path) == stamped.files.at(path)) << path;
    }
    return undo.status;
  };
  int put_back_some = 0;
  for (std::size_t at = 0; at < journal.size(); at += 3) {
    Bytes flipped = journal;
    flipped[at] ^= 0x10;
    check(flipped, "byte " + std::to_string(at) + " flipped");
    if (::testing::Test::HasFailure()) return;
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, journal.size() / 2}) {
    put_back_some += check(journal.substr(0, journal.size() - cut),
                           std::to_string(cut) + " bytes cut off") == 65;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(put_back_some, 0);
}

// Killed before each system call of a run, then recovered: the undo brings
// back every record file as it was, A.B.HDR among them, whose records held
// the run's date already.
TEST_F(Undo, AfterAKillAndARecoveryTheUndoGivesTheStartBack) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const fsys::path log = dir_.Path() / "trace.log";
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base_.string()};
  int kills = 0;
  originals_["HDR/A.B.HDR"] = Restamped("HDR/A.B.HDR", originals_["HDR/A.B.HDR"]);
  auto reseed = [&] {
    ReseedBase(base_, kFiles);
    WriteFileBytes(base_ / "HDR/A.B.HDR", originals_["HDR/A.B.HDR"]);
  };
  auto undo_after = [&](const KillPoint&, const RunResult& killed) {
    RecoverAndUndo(killed);
    ++kills;
  };
  reseed();
  ASSERT_EQ(SweepKills(run, log, Named("renameat2"), reseed, Asserting(undo_after)), "");
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 20);
}

// An undo killed before each of its own system calls: recovery and a
// second undo finish it.
TEST_F(Undo, AnUndoCutShortIsFinishedByRecoveryAndAnotherUndo) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  RunTo(kDate);
  const BaseSnapshot stamped = TakeSnapshot(base_);
  auto restore = [&] {
    ReseedBase(base_, kFiles);
    WriteSnapshot(base_, stamped);
  };
  const fsys::path log = dir_.Path() / "trace.log";
  const std::vector<std::string> undo = {ProgramPath(), "--undo", "-y", base_.string()};
  restore();
  int kills = 0;
  auto finish = [&](const KillPoint&, const RunResult& killed) {
    RecoverAndUndo(killed);
    ++kills;
  };
  auto undone = [&] {
    EXPECT_TRUE(ReadTree(base_) == originals_);
    return !HasFailure();
  };
  ASSERT_EQ(SweepKills(undo, log, Named("renameat2"), restore, Asserting(finish), undone), "");
  if (HasFailure()) return;
  EXPECT_GT(kills, 20);
}

// An undo without the question reads each file only as it rewrites it, so
// BIG.HDR, which the board edited past its first buffer, is found changed
// once its new file is written. Killed before each call, then recovered:
// every file is whole under its own name at the run's date or at its old
// one, never part of each, and BIG.HDR is as the board left it.
TEST_F(Undo, AnUndoCutWhileJudgingNeverKeepsTheRewriteOfAChangedFile) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/A.HDR", 3}, {"HDR/BIG.HDR", 1400}, {"HDR/LONG.HDR", 1400}, {"IDX/A.IDX", 3}};
  originals_ = ReseedBase(base_, files);
  RunTo(kDate);
  Contents stamped = ReadTree(base_);
  stamped.erase("RESTAMP.JNL");
  Bytes& edited = stamped["HDR/BIG.HDR"];
  edited[1350 * 194 + 100] ^= 0x5A;
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  auto restore = [&] {
    ReseedBase(base_, files);
    for (const auto& [path, bytes] : stamped) WriteFileBytes(base_ / path, bytes);
    WriteFileBytes(base_ / "RESTAMP.JNL", journal);
  };
  auto whole = [&](const std::string& step) {
    Contents now = ReadTree(base_);
    now.erase("RESTAMP.JNL");
    for (const auto& [path, bytes] : now) EXPECT_TRUE(stamped.count(path)) << step << path;
    for (const auto& [path, bytes] : originals_) {
      ASSERT_TRUE(now.count(path)) << step << path << " is not under its own name";
      if (path == "HDR/BIG.HDR") {
        EXPECT_TRUE(now[path] == edited) << step << path << " is not as the board left it";
      } else {
        EXPECT_TRUE(now[path] == bytes || now[path] == stamped.at(path))
            << step << path << " is neither as before the run nor as the run left it";
      }
    }
  };
  const fsys::path log = dir_.Path() / "trace.log";
  const std::vector<std::string> undo = {ProgramPath(), "--undo", "-y", "-q", base_.string()};
  restore();
  int kills = 0, unjudged = 0;
  auto recover = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    const CliResult recovered = Cli({"--recover", "-y"});
    ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    whole("recovered: ");
    unjudged += recovered.out.find("BIG.HDR is complete, but the undo's verdict on it is not "
                                   "in the journal") != std::string::npos;
    ++kills;
  };
  auto undone = [&] {
    whole("undone: ");
    EXPECT_TRUE(ReadTree(base_)["HDR/LONG.HDR"] == originals_["HDR/LONG.HDR"]);
    return !HasFailure();
  };
  ASSERT_EQ(SweepKills(undo, log, Named("renameat2"), restore, Asserting(recover), undone, 65),
            "");
  if (HasFailure()) return;
  EXPECT_GT(kills, 20);
  // Cut between BIG.HDR's last write and its copy's return, recovery says
  // why it puts the copy back.
  EXPECT_GT(unjudged, 0);
}

// Twenty runs, each to a date of its own: the sixteen newest are undone
// one after another, whatever undos the journal holds besides them.
TEST_F(Undo, SixteenRunsAreUndoneInARow) {
  Contents after_fourth;
  for (int day = 1; day <= 20; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "2001-01-%02d", day);
    RunTo(date);
    if (day == 4) after_fourth = ReadTree(base_);
  }
  for (int undo = 1; undo <= 16; ++undo) {
    const CliResult undone = Cli({"--undo", "-y"});
    ASSERT_EQ(undone.status, 0) << "undo " << undo << ": " << undone.out << undone.err;
  }
  EXPECT_TRUE(ReadTree(base_) == after_fourth);
  const CliResult none = Cli({"--undo", "-y"});
  EXPECT_EQ(none.status, 1) << none.out << none.err;
  EXPECT_NE(none.out.find("Nothing to undo"), std::string::npos) << none.out;
  // One run more: the oldest goes with its undo, and sixteen runs stay.
  RunTo("2002-01-01");
  const CliResult history = Cli({"--history"});
  std::size_t runs = 0;
  for (std::size_t at = 0; (at = history.out.find("\n  ", at)) != std::string::npos; ++at) ++runs;
  EXPECT_EQ(runs, 16u) << history.out;
  EXPECT_NE(history.out.find("1 more run can be undone"), std::string::npos) << history.out;
}

// Runs that changed nothing (a date repeated, every file holding it
// already) take no place among the sixteen.
TEST_F(Undo, RunsThatChangedNothingTakeNoPlace) {
  for (int day = 1; day <= 16; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "2001-01-%02d", day);
    RunTo(date);
  }
  for (int again = 0; again < 5; ++again) RunTo("2001-01-16");
  for (int undo = 1; undo <= 16; ++undo) {
    const CliResult undone = Cli({"--undo", "-y"});
    ASSERT_EQ(undone.status, 0) << "undo " << undo << ": " << undone.out << undone.err;
  }
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

// A file gone since the run is named and passed; the next undo goes on to
// the run before, and --again puts the file back once it is there again.
TEST_F(Undo, AFileGoneSinceIsPassedAndTheNextUndoGoesOn) {
  RunTo(kDate);
  const Contents first = ReadTree(base_);
  RunTo(kOtherDate);
  const Bytes second_b = ReadFileBytes(base_ / "IDX/B.IDX");
  fsys::remove(base_ / "IDX/B.IDX");

  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("IDX/B.IDX: is gone"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("the undo went on without it"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("--undo --again"), std::string::npos) << undo.err;
  Contents wanted = first;
  wanted.erase("IDX/B.IDX");
  EXPECT_TRUE(ReadTree(base_) == wanted);

  const CliResult before = Cli({"--undo", "-y"});
  EXPECT_EQ(before.status, 0) << before.out << before.err;
  EXPECT_NE(before.out.find("was undone in part; this undo goes on to the run before it"),
            std::string::npos)
      << before.out;
  wanted = originals_;
  wanted.erase("IDX/B.IDX");
  EXPECT_TRUE(ReadTree(base_) == wanted);
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);

  // Put back where it was: each --again takes the newest run undone in part.
  WriteFileBytes(base_ / "IDX/B.IDX", second_b);
  const CliResult again = Cli({"--undo", "--again", "-y"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(ReadFileBytes(base_ / "IDX/B.IDX") == first.at("IDX/B.IDX"));
  const CliResult again2 = Cli({"--undo", "--again", "-y"});
  EXPECT_EQ(again2.status, 0) << again2.out << again2.err;
  EXPECT_TRUE(ReadTree(base_) == originals_);
  const CliResult none = Cli({"--undo", "--again", "-y"});
  EXPECT_EQ(none.status, 1) << none.out << none.err;
}

// A file changed since is left with 65, and the run marked undone in part:
// the next undo takes the run before, never the same one again.
TEST_F(Undo, AChangedFileLeavesTheRunUndoneInPart) {
  RunTo(kDate);
  const Contents first = ReadTree(base_);
  RunTo(kOtherDate);
  Bytes edited = ReadFileBytes(base_ / "HDR/A.C.HDR");
  edited[100] ^= 0x5A;
  WriteFileBytes(base_ / "HDR/A.C.HDR", edited);
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 65) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("HDR/A.C.HDR: left as it is: its records were changed since the run"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("--again --by-position"), std::string::npos) << undo.err;
  const CliResult next = Cli({"--undo", "-y"});
  EXPECT_NE(next.out.find("(to 1994-01-02)"), std::string::npos) << next.out << next.err;
  // A.C.HDR holds the other date still: it is no longer as the run before
  // left it.
  EXPECT_EQ(next.status, 65) << next.out << next.err;
  Contents wanted = originals_;
  wanted["HDR/A.C.HDR"] = edited;
  EXPECT_TRUE(ReadTree(base_) == wanted);
  (void)first;
}

// A group whose every file is put back (each changed since the run) still
// flushes its directory before its end is journalled: the held pass
// directory, where the copy took its name back.
TEST(UndoPutBack, TheDirectoryIsFlushedAfterACopyTakesItsNameBack) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "log";
  SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 1}});
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);
  Bytes edited = ReadFileBytes(base / "HDR/A.HDR");
  edited[100] ^= 0x5A;
  WriteFileBytes(base / "HDR/A.HDR", edited);
  const CliResult undo = RunCli(dir, {"--undo", "-y", base.string()}, Straced({}, log));
  ASSERT_EQ(undo.status, 65) << undo.err;
  EXPECT_TRUE(ReadFileBytes(base / "HDR/A.HDR") == edited);
  const std::vector<Call> calls = ReadTrace(log);
  auto back = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.name.starts_with("rename") && c.result == 0 && c.FirstQuoted() == "A.TMP";
  });
  ASSERT_NE(back, calls.end()) << "the copy was not renamed back";
  EXPECT_TRUE(std::any_of(back, calls.end(), [](const Call& c) {
    return c.name == "fsync" && c.result == 0 && c.FirstPath().ends_with("/FB/HDR");
  })) << "HDR was not flushed after the copy took its name back";
}

// The journal's end cut off: what it holds goes back, the rest is said,
// and the next undo moves on instead of saying the same again.
TEST_F(Undo, AJournalCutAtItsEndDoesNotStopTheUndos) {
  RunTo(kDate);
  RunTo(kOtherDate);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  WriteFileBytes(base_ / "RESTAMP.JNL", journal.substr(0, journal.size() - 50));
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 65) << undo.out << undo.err;
  const CliResult next = Cli({"--undo", "-y"});
  EXPECT_NE(next.out.find("(to 1994-01-02)"), std::string::npos) << next.out << next.err;
  EXPECT_EQ(next.out.find("is to be put back"), std::string::npos) << next.out;
}

// A journal whole but for the run's end entry: the undo puts every file
// back, yet can't know the journal holds every file of the run, and says so;
// --again, once a file gone is back, leaves the run undone in part still.
TEST_F(Undo, ARunWithoutItsEndIsUndoneInPart) {
  RunTo(kDate);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  constexpr std::size_t kEndEntry = 12 + 4;  // frame and serial
  ASSERT_EQ(journal[journal.size() - kEndEntry + 4], 'Z');
  WriteFileBytes(base_ / "RESTAMP.JNL", journal.substr(0, journal.size() - kEndEntry));
  const Bytes stamped_b = ReadFileBytes(base_ / "IDX/B.IDX");
  fsys::remove(base_ / "IDX/B.IDX");
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 65) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("may lack files of that run"), std::string::npos) << undo.err;
  WriteFileBytes(base_ / "IDX/B.IDX", stamped_b);
  const CliResult again = Cli({"--undo", "--again", "-y"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(ReadTree(base_) == originals_);
  const CliResult history = Cli({"--history"});
  EXPECT_NE(history.out.find("(cut short; nothing of it is left to recover; undone in part)"),
            std::string::npos)
      << history.out;
  EXPECT_EQ(Cli({"--undo", "--again", "-y"}).status, 1);
  EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);
}

// A run that failed at its first rename changed nothing: the undo passes
// over it to the run before.
TEST_F(Undo, ARunThatChangedNothingIsPassedOver) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  RunTo(kDate);
  const Contents first = ReadTree(base_);
  const CliResult failed =
      RunCli(dir_, {"-y", "-q", "-d", kOtherDate, base_.string()},
             Straced({}, dir_.Path() / "log", "renameat2:error=EIO:when=1"));
  ASSERT_NE(failed.status, 0);
  ASSERT_TRUE(ReadTree(base_) == first);
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("(to 1994-01-02)"), std::string::npos) << undo.out;
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

// A run stopped by a failure or a break after its first group: the journal
// holds all it did (a failed group stays open, a break comes between
// groups), and the undo puts it back whole.
TEST_F(Undo, ARunStoppedShortIsUndoneWhole) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  for (const char* stop : {"renameat2:error=EIO:when=2", "renameat2:signal=INT:when=2"}) {
    SCOPED_TRACE(stop);
    ReseedBase(base_, kFiles);
    const CliResult stopped = RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()},
                                     Straced({}, dir_.Path() / "log", stop));
    ASSERT_NE(stopped.status, 0);
    ASSERT_FALSE(ReadTree(base_) == originals_);
    const CliResult undo = Cli({"--undo", "-y"});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_TRUE(ReadTree(base_) == originals_);
    EXPECT_EQ(Cli({"--undo", "-y"}).status, 1);
  }
}

// By position a file is back only when each record holds its old date: a
// run without a journal since gave them others.
TEST_F(Undo, ByPositionAFileIsBackOnlyWithEveryOldDate) {
  RunTo(kDate);
  ASSERT_EQ(Cli({"-y", "-q", "--no-journal", "-d", kOtherDate}).status, 0);
  const Contents other = ReadTree(base_);
  const CliResult undo = Cli({"--undo", "-y", "--by-position"});
  EXPECT_EQ(undo.status, 65) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("given other dates since"), std::string::npos) << undo.err;
  EXPECT_EQ(undo.out.find("holds its old dates already"), std::string::npos) << undo.out;
  EXPECT_TRUE(ReadTree(base_) == other);
}

// Quiet: nothing said on success.
TEST_F(Undo, AQuietUndoSaysNothing) {
  RunTo(kDate);
  const CliResult undo = Cli({"--undo", "-y", "-q"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(undo.err, "");
  EXPECT_TRUE(ReadTree(base_) == originals_);
}

// A cut after the first rename, then recovery: the group's file is back
// under its own inode. Found holding the run's date in every record (as a
// file that held it already does), it is known not rewritten by its inode
// and size, and the run, which changed nothing, is passed over.
TEST_F(Undo, AFileBackOnItsOwnInodeWasNotRewritten) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base_.string()};
  int point = 0;
  bool checked = false;
  // The second kill point: right after the first rename.
  auto after = [&](const KillPoint& at, const RunResult& killed) {
    if (++point < 2) return true;
    SCOPED_TRACE("killed at " + at.Where());
    EXPECT_TRUE(Killed(killed));
    const CliResult recovered = Cli({"--recover", "-y"});
    EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    EXPECT_TRUE(ReadTree(base_) == originals_);
    // Written in place: each name keeps its inode and size.
    for (const auto& [path, bytes] : originals_) {
      WriteFileBytes(base_ / path, Restamped(path, bytes));
    }
    const Contents held = ReadTree(base_);
    const CliResult undo = Cli({"--undo", "-y"});
    EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
    EXPECT_NE(undo.out.find("Nothing to undo"), std::string::npos) << undo.out;
    EXPECT_TRUE(ReadTree(base_) == held);
    checked = true;
    return false;
  };
  ASSERT_EQ(SweepKills(run, dir_.Path() / "trace.log", Named("renameat2"),
                       [&] { ReseedBase(base_, kFiles); }, after),
            "");
  EXPECT_TRUE(checked);
}

// A base given relative to the working directory: the undo that rewrites
// nothing still marks the run, from the base as found at its start.
TEST_F(Undo, ARelativeBaseIsMarkedWhereItWasFound) {
  RunTo(kDate);
  Bytes edited = ReadFileBytes(base_ / "HDR/A.HDR");
  edited[100] ^= 0x5A;
  WriteFileBytes(base_ / "HDR/A.HDR", edited);
  for (const auto& [path, bytes] : originals_) {
    if (path != "HDR/A.HDR") WriteFileBytes(base_ / path, bytes);
  }
  RunOptions options;
  options.cwd = dir_.Path();
  options.stderr_file = dir_.Path() / "stderr";
  const RunResult undo = RunProgram({ProgramPath(), "--undo", "-y", "FB"}, options);
  EXPECT_EQ(undo.exit_status, 65) << ReadFileBytes(dir_.Path() / "stderr");
  EXPECT_EQ(ReadFileBytes(dir_.Path() / "stderr").find("could not be marked"),
            std::string::npos)
      << ReadFileBytes(dir_.Path() / "stderr");
  EXPECT_EQ(RunProgram({ProgramPath(), "--undo", "-y", "FB"}, options).exit_status, 1);
}

// The history lists the runs newest first, each to the second with its
// date, areas, counts and what became of it, and changes nothing.
TEST_F(Undo, TheHistoryListsTheRunsNewestFirst) {
  RunTo(kDate);
  const CliResult area = RunCli(dir_, {"-y", "-q", "-d", kOtherDate, base_.string(), "a"});
  ASSERT_EQ(area.status, 0) << area.err;
  Bytes edited = ReadFileBytes(base_ / "IDX/A.IDX");
  edited[0] ^= 0x5A;
  WriteFileBytes(base_ / "IDX/A.IDX", edited);
  ASSERT_EQ(Cli({"--undo", "-y"}).status, 65);
  const Contents before = ReadTree(base_);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");

  const CliResult history = Cli({"--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  const std::regex listed(
      "Runs in .*RESTAMP.JNL, newest first:\n"
      "  " + stamp + "  to 2001-09-30, area a: 3 files, 10 records "
      "\\(undone in part, 1 file left\\)\n"
      "  " + stamp + "  to 1994-01-02, every area: 6 files, 17 records\n"
      "1 more run can be undone \\(restamp --undo .*FB\\)\\.\n");
  EXPECT_TRUE(std::regex_match(history.out, listed)) << history.out;
  EXPECT_TRUE(ReadTree(base_) == before);
  EXPECT_TRUE(ReadFileBytes(base_ / "RESTAMP.JNL") == journal);

  fsys::remove(base_ / "RESTAMP.JNL");
  const CliResult none = Cli({"--history"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("No run in"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("0 more runs can be undone."), std::string::npos) << none.out;
}

}  // namespace
}  // namespace cli_test
