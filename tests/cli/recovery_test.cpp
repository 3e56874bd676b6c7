// Recovery decides from the disk alone: after a run killed before each of
// its system calls, and on bases laid out by hand (the A.B.HDR / A.C.HDR
// pair that shares A.TMP, a copy with no file beside it, an empty copy).
#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"

namespace cli_test {
namespace {

using restamp_test::RandomBytes;
using restamp_test::ReadFileBytes;
using restamp_test::SameTree;
using restamp_test::SnapshotTree;
using restamp_test::WriteFileBytes;

// Every original back under its own name, as it was or restamped in full;
// no temporary copy and nothing else. An original of no byte holds no
// record: recovery erases its empty copy, so it may be gone.
std::string CheckRecovered(const Contents& originals, const Contents& now) {
  std::string problems;
  for (const auto& [path, bytes] : originals) {
    auto live = now.find(path);
    if (live == now.end()) {
      if (!bytes.empty()) problems += path + ": gone\n";
    } else if (live->second != bytes && live->second != Restamped(path, bytes)) {
      problems += path + ": neither the original nor it restamped\n";
    }
  }
  for (const auto& [path, bytes] : now) {
    if (!originals.count(path)) problems += path + ": left behind\n";
  }
  return problems;
}

int Copies(const Contents& tree) {
  int copies = 0;
  for (const auto& [path, bytes] : tree) copies += path.ends_with(".TMP");
  return copies;
}

TEST(Recovery, AfterAKillBeforeEachSystemCallEveryRecordComesBack) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/A.HDR", 3}, {"HDR/B.HDR", 0}, {"HDR/C.HDR", 2},
      {"IDX/A.IDX", 2}, {"IDX/D.IDX", 3},
  };
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "trace.log";
  const Contents originals = SeedBase(base, files);
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base.string()};
  ASSERT_EQ(RunProgram(Straced(run, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  // Nothing changes before the first rename.
  std::size_t first = 0;
  while (first < calls.size() && calls[first].name != "renameat2") ++first;
  ASSERT_LT(first, calls.size());
  int kills = 0;
  int most_copies = 0;
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (!IsKillPoint(calls[i])) continue;
    SCOPED_TRACE("killed at " + calls[i].name + "(" + calls[i].args);
    fsys::remove_all(base);
    SeedBase(base, files);
    const std::string inject =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    RunResult killed = RunProgram(Straced(run, log, inject));
    ASSERT_TRUE(killed.signal == SIGKILL || killed.exit_status == 128 + SIGKILL);
    const Contents left = ReadTree(base);
    ASSERT_EQ(CheckNothingLost(originals, left, After::Kill), "");
    most_copies = std::max(most_copies, Copies(left));
    const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
    ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    ASSERT_EQ(CheckRecovered(originals, ReadTree(base)), "") << recovered.out;
    const CliResult again = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    ++kills;
  }
  EXPECT_GT(kills, 2 * 10);
  // Some kill came while the whole group of HDR files waited for its flush.
  EXPECT_EQ(most_copies, 3);
}

// Recovery cut at each of its own system calls loses nothing, and a second
// recovery finishes the job. The base needs each kind of step.
TEST(Recovery, KilledBeforeEachOfItsSystemCallsItLosesNothing) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "trace.log";
  const Contents originals = SeedBase(
      base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/C.HDR", 2}, {"IDX/D.IDX", 2}});
  auto cut_short = [&] {
    fsys::remove_all(base);
    SeedBase(base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/C.HDR", 2}, {"IDX/D.IDX", 2}});
    for (const char* name : {"A", "B", "C"}) {
      const std::string path = std::string("HDR/") + name + ".HDR";
      fsys::rename(base / path, base / TempPathOf(path));
    }
    WriteFileBytes(base / "HDR/A.HDR", Restamped("HDR/A.HDR", originals.at("HDR/A.HDR")).substr(0, 194));
    WriteFileBytes(base / "HDR/B.HDR", Restamped("HDR/B.HDR", originals.at("HDR/B.HDR")));
    WriteFileBytes(base / "IDX/D.TMP", "");
  };
  // Each original intact under one of its names, or restamped in full.
  auto nothing_lost = [&](const Contents& now) {
    std::string problems;
    for (const auto& [path, bytes] : originals) {
      auto live = now.find(path), temp = now.find(TempPathOf(path));
      const bool kept = (temp != now.end() && temp->second == bytes) ||
                        (live != now.end() && (live->second == bytes ||
                                               live->second == Restamped(path, bytes)));
      if (!kept) problems += path + " lost\n";
    }
    return problems;
  };
  cut_short();
  const std::vector<std::string> recover = {ProgramPath(), "--recover", "-y", base.string()};
  ASSERT_EQ(RunProgram(Straced(recover, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  std::size_t first = 0;
  while (first < calls.size() && calls[first].name != "flock") ++first;
  ASSERT_LT(first, calls.size());
  int kills = 0;
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (calls[i].name == "exit_group") continue;
    SCOPED_TRACE("killed at " + calls[i].name + "(" + calls[i].args);
    cut_short();
    const std::string inject =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    RunProgram(Straced(recover, log, inject));
    ASSERT_EQ(nothing_lost(ReadTree(base)), "");
    const CliResult again = RunCli(dir, {"--recover", "-y", base.string()});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ASSERT_EQ(CheckRecovered(originals, ReadTree(base)), "") << again.out;
    ++kills;
  }
  EXPECT_GT(kills, 4 * 3);  // a rename, an erase and a flush at least per copy
}

// A failure in the middle of a pass: one line that names the file, the
// operation, the reason and the way back, which recovery then takes. B's
// flush fails in the group A, B: both copies stay, and both go back.
TEST(Recovery, AFailedStepSaysWhereTheRecordsAreAndRecoveryPutsThemBack) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"IDX/A.IDX", 1}});
  // The group's flushes run in threads of their own: B's is found by its file.
  const CliResult failed = RunCli(
      dir, {"-y", "-q", "-d", kDate, base.string()},
      {"strace", "-f", "-qq", "-o", (dir.Path() / "log").string(), "-P",
       (base / "HDR/B.HDR").string(), "-e", "inject=fdatasync:error=EIO:when=1"});
  EXPECT_EQ(failed.status, 160);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "restamp: " + base.string() + "/HDR/B.HDR: flush failed: "
                        "Input/output error; their records are intact in B.TMP, and "
                        "those of 1 more file rewritten with it in their temporary "
                        "copies; restamp --recover " + base.string() + " puts them back\n");
  const Contents now = ReadTree(base);
  EXPECT_TRUE(now.at("HDR/A.TMP") == originals.at("HDR/A.HDR"));
  EXPECT_TRUE(now.at("HDR/B.TMP") == originals.at("HDR/B.HDR"));
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  // What it did, in the past tense, and how much.
  EXPECT_EQ(recovered.out, "HDR/A.TMP: the rewrite of A.HDR was complete; erased A.TMP\n"
                           "HDR/B.TMP: the rewrite of B.HDR was complete; erased B.TMP\n"
                           "Recovered below " + base.string() + ": 0 copies put back, 2 erased.\n");
  EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "");
}

// The look at the copy before its erase fails: the sentence gives the
// system's reason, as for every other failed step.
TEST(Recovery, AFailedLookBeforeTheEraseGivesItsReason) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "log";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 1}};
  SeedBase(base, files);
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base.string()};
  ASSERT_EQ(RunProgram(Straced(run, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  auto look = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return (c.name == "newfstatat" || c.name == "lstat") && c.FirstQuoted() == "A.TMP";
  });
  ASSERT_NE(look, calls.end());
  fsys::remove_all(base);
  const Contents originals = SeedBase(base, files);
  const std::string when = std::to_string(Ordinal(calls, look - calls.begin()));
  const CliResult failed = RunCli(
      dir, {"-y", "-q", "-d", kDate, base.string()},
      {"strace", "-f", "-qq", "-o", log.string(), "-e",
       "inject=" + look->name + ":error=EIO:when=" + when});
  EXPECT_EQ(failed.status, 161);
  EXPECT_EQ(failed.err, "restamp: " + base.string() + "/HDR/A.HDR: erase of the temporary "
                        "copy failed: Input/output error; their records are intact in "
                        "A.TMP; restamp --recover " + base.string() + " puts them back\n");
  EXPECT_TRUE(ReadTree(base).at("HDR/A.TMP") == originals.at("HDR/A.HDR"));
}

// IDX a link to HDR: each copy would be matched against the files of both
// kinds (B.TMP, made from B.IDX, renamed to B.HDR for want of one). Recovery
// stops before it changes anything.
TEST(Recovery, ABaseWhoseIdxIsItsHdrIsLeftAsItIs) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {});
  fsys::remove(base / "IDX");
  fsys::create_directory_symlink("HDR", base / "IDX");
  const Bytes records = RandomBytes(3 * 41, 7);
  WriteFileBytes(base / "HDR/B.IDX", Restamped("IDX/B.IDX", records).substr(0, 41));
  WriteFileBytes(base / "HDR/B.TMP", records);
  const auto before = SnapshotTree(base.string());
  for (const char* flag : {"-n", "-y"}) {
    SCOPED_TRACE(flag);
    const CliResult result = RunCli(dir, {"--recover", flag, base.string()});
    EXPECT_EQ(result.status, 5);
    EXPECT_NE(result.err.find("HDR and IDX are one directory"), std::string::npos)
        << result.err;
    EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
  }
}

class RecoveryBase : public ::testing::Test {
 protected:
  fsys::path Hdr(const std::string& name) const { return base_ / "HDR" / name; }
  // Whole records of random bytes.
  Bytes Records(std::size_t n, unsigned seed) const { return RandomBytes(n * 194, seed); }
  Bytes Stamped(const Bytes& bytes) const { return Restamped("HDR/X.HDR", bytes); }
  CliResult Recover(const std::vector<std::string>& flags = {"-y"}) {
    std::vector<std::string> args = {"--recover"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(base_.string());
    return RunCli(dir_, args);
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  void SetUp() override { SeedBase(base_, {}); }
};

// A.B.HDR and A.C.HDR share A.TMP: their content tells them apart.
TEST_F(RecoveryBase, TheCopyGoesBackToTheFileItWasMadeFrom) {
  const Bytes b = Records(4, 1), c = Records(3, 2);
  struct Row {
    const char* what;
    Bytes b_now, c_now, copy;  // empty b_now/c_now: as written
    Bytes b_after, c_after;
  };
  const Row rows[] = {
      {"A.B.HDR cut short", Stamped(b).substr(0, 194 * 2), c, b, b, c},
      {"A.B.HDR empty", "", c, b, b, c},
      {"A.B.HDR complete", Stamped(b), c, b, Stamped(b), c},
      {"A.C.HDR cut short after A.B.HDR", Stamped(b), Stamped(c).substr(0, 194), c,
       Stamped(b), c},
      {"A.C.HDR cut inside a record", Stamped(b), Stamped(c).substr(0, 300), c,
       Stamped(b), c},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(Hdr("A.B.HDR"), row.b_now);
    WriteFileBytes(Hdr("A.C.HDR"), row.c_now);
    WriteFileBytes(Hdr("A.TMP"), row.copy);
    const CliResult result = Recover();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(ReadFileBytes(Hdr("A.B.HDR")) == row.b_after);
    EXPECT_TRUE(ReadFileBytes(Hdr("A.C.HDR")) == row.c_after);
    EXPECT_FALSE(fsys::exists(Hdr("A.TMP")));
    EXPECT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  }
}

// A complete file's data and its directory entry are flushed before its
// copy is erased: a power cut between the erase and a later flush could
// otherwise keep the erase and lose the file's name.
TEST_F(RecoveryBase, ACompleteFileAndItsNameAreOnTheDiskBeforeItsCopyGoes) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Bytes a = Records(3, 1);
  WriteFileBytes(Hdr("A.HDR"), Stamped(a));
  WriteFileBytes(Hdr("A.TMP"), a);
  const fsys::path log = dir_.Path() / "trace.log";
  ASSERT_EQ(RunProgram(Straced({ProgramPath(), "--recover", "-y", base_.string()}, log))
                .exit_status,
            0);
  const std::vector<Call> calls = ReadTrace(log);
  auto first = [&](std::size_t from, auto is) {
    while (from < calls.size() && !is(calls[from])) ++from;
    return from;
  };
  const std::size_t data =
      first(0, [](const Call& c) { return c.name == "fdatasync" && c.result == 0; });
  const std::size_t name =
      first(data, [](const Call& c) { return c.name == "fsync" && c.result == 0; });
  const std::size_t erase = first(0, [](const Call& c) {
    return (c.name == "unlink" || c.name == "unlinkat") && c.FirstQuoted() == "A.TMP";
  });
  ASSERT_LT(erase, calls.size()) << "A.TMP was not erased";
  EXPECT_LT(data, erase) << "the file's data was not flushed before the erase";
  EXPECT_LT(name, erase) << "the directory was not flushed before the erase";
  EXPECT_TRUE(ReadFileBytes(Hdr("A.HDR")) == Stamped(a));
}

// More than one match, or none among files of its stem: both stay, and the
// status says that something is left to decide.
TEST_F(RecoveryBase, WhatCanNotBeDecidedIsLeftWithAReason) {
  struct Row {
    const char* what;
    Bytes b_now, c_now, copy;
    const char* why;
  };
  const Bytes b = Records(2, 3), c = Records(2, 4);
  const Row rows[] = {
      {"both empty", "", "", b, "A.B.HDR and A.C.HDR both match it"},
      {"neither matches", Stamped(c), Records(1, 5), b, "it matches neither A.B.HDR nor A.C.HDR"},
      {"a file longer than the copy", Stamped(b) + Records(1, 6), c, b,
       "it matches neither A.B.HDR nor A.C.HDR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(Hdr("A.B.HDR"), row.b_now);
    WriteFileBytes(Hdr("A.C.HDR"), row.c_now);
    WriteFileBytes(Hdr("A.TMP"), row.copy);
    const auto before = SnapshotTree(base_.string());
    for (const auto& flags : {std::vector<std::string>{"-n"}, std::vector<std::string>{"-y"}}) {
      const CliResult result = Recover(flags);
      EXPECT_EQ(result.status, 65);
      EXPECT_NE(result.out.find(row.why), std::string::npos) << result.out;
      EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
    }
  }
}

// A record file's temporary name taken by what no run makes: recovery
// names it for the operator to remove and changes nothing, with 65; a run
// stops at it with 5 until it is gone.
TEST_F(RecoveryBase, ATemporaryNameThatIsNoFileIsLeftToBeRemovedByHand) {
  const struct {
    const char* what;
    std::function<void(const fsys::path&)> make;
  } rows[] = {
      {"a symbolic link", [](const fsys::path& p) { fsys::create_symlink("A.HDR", p); }},
      {"a FIFO, a device or a socket", [](const fsys::path& p) { ::mkfifo(p.c_str(), 0644); }},
      {"a directory",
       [](const fsys::path& p) {
         fsys::create_directory(p);
         WriteFileBytes(p / "A.HDR", "kept");
       }},
  };
  WriteFileBytes(Hdr("A.HDR"), Records(2, 10));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.make(Hdr("A.TMP"));
    const std::string named = "HDR/A.TMP: " + std::string(row.what) +
                              ", no copy of this program's; remove it by hand\n";
    const auto before = SnapshotTree(base_.string());
    for (const auto& flags : {std::vector<std::string>{"-n"}, std::vector<std::string>{"-y"}}) {
      const CliResult result = Recover(flags);
      EXPECT_EQ(result.status, 65) << result.err;
      EXPECT_EQ(result.out, flags[0] == "-n" ? named
                                             : named + "Recovered below " + base_.string() +
                                                   ": 0 copies put back, 0 erased, 1 left as found.\n");
      EXPECT_NE(result.err.find("remove them by hand"), std::string::npos) << result.err;
      EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
    }
    const CliResult run = RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err.find("--recover"), std::string::npos) << run.err;
    EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
    fsys::remove_all(Hdr("A.TMP"));
  }
}

TEST_F(RecoveryBase, ACopyAloneTakesItsStemAndAnEmptyOneGoes) {
  const Bytes x = Records(2, 7), z = Records(1, 8);
  const Bytes y = RandomBytes(3 * 41, 9);
  WriteFileBytes(Hdr("X.TMP"), x);
  WriteFileBytes(base_ / "IDX/y.tmp", y);  // not a name the run makes: left alone
  WriteFileBytes(base_ / "IDX/Y.TMP", y);
  WriteFileBytes(Hdr("Z.HDR"), z);
  WriteFileBytes(Hdr("Z.TMP"), "");
  const auto before = SnapshotTree(base_.string());
  const CliResult dry = Recover({"-n"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
  EXPECT_NE(dry.out.find("HDR/X.TMP: no record file of its name; rename it to X.HDR"),
            std::string::npos) << dry.out;
  const CliResult result = Recover();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "HDR/X.TMP: no record file of its name; renamed it to X.HDR\n"
                        "HDR/Z.TMP: empty, it held no record; erased it\n"
                        "IDX/Y.TMP: no record file of its name; renamed it to Y.IDX\n"
                        "Recovered below " + base_.string() + ": 2 copies put back, 1 erased.\n");
  EXPECT_TRUE(ReadFileBytes(Hdr("X.HDR")) == x);
  EXPECT_TRUE(ReadFileBytes(base_ / "IDX/Y.IDX") == y);
  EXPECT_TRUE(ReadFileBytes(Hdr("Z.HDR")) == z);
  EXPECT_TRUE(ReadFileBytes(base_ / "IDX/y.tmp") == y);
  for (const char* gone : {"HDR/X.TMP", "IDX/Y.TMP", "HDR/Z.TMP"}) {
    EXPECT_FALSE(fsys::exists(base_ / gone)) << gone;
  }
  EXPECT_EQ(Recover().out, "No temporary copy below " + base_.string() + "; nothing to do.\n");
}

}  // namespace
}  // namespace cli_test
