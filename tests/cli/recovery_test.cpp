// Recovery decides from the journal and the disk: after a run killed before
// each of its system calls (the journal names each copy's file), then
// killed itself; and on bases laid out by hand, where no journal names the
// copies and content alone is certain only for a file that holds them whole.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "kill_loops.h"
#include "mounts.h"
#include "traces.h"
#include "stamp/journal.h"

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
  // D.IDX holds the run's date already: passed over, its records as they
  // are wherever the run is killed.
  Contents originals = SeedBase(base, files);
  originals["IDX/D.IDX"] = Restamped("IDX/D.IDX", originals["IDX/D.IDX"]);
  WriteFileBytes(base / "IDX/D.IDX", originals["IDX/D.IDX"]);
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base.string()};
  int kills = 0;
  int most_copies = 0;
  auto reseed = [&] {
    ReseedBase(base, files);
    WriteFileBytes(base / "IDX/D.IDX", originals["IDX/D.IDX"]);
  };
  auto recover = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    const Contents left = ReadTree(base);
    ASSERT_EQ(CheckNothingLost(originals, left, After::Kill), "");
    most_copies = std::max(most_copies, Copies(left));
    const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
    ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    ASSERT_EQ(CheckRecovered(originals, ReadTree(base)), "") << recovered.out;
    const CliResult again = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    ++kills;
  };
  // Nothing changes before the first rename.
  ASSERT_EQ(SweepKills(run, log, Named("renameat2"), reseed, Asserting(recover)), "");
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 2 * 10);
  // Some kill came while the whole group of HDR files waited for its flush
  // (A and C: the empty B, no date to change, is passed over).
  EXPECT_EQ(most_copies, 2);
}

// Every original under its own name, as it was or restamped in full, an
// empty one too; no temporary copy and nothing else.
std::string CheckWhole(const Contents& originals, const Contents& now) {
  std::string problems;
  for (const auto& [path, bytes] : originals) {
    auto live = now.find(path);
    if (live == now.end()) {
      problems += path + ": gone\n";
    } else if (live->second != bytes && live->second != Restamped(path, bytes)) {
      problems += path + ": neither the original nor it restamped\n";
    }
  }
  for (const auto& [path, bytes] : now) {
    if (!originals.count(path)) problems += path + ": left behind\n";
  }
  return problems;
}

// A base laid out as a row asks, the same bytes each time.
using Layout = std::function<Contents(const fsys::path&)>;

Contents Lay(const fsys::path& base, const std::vector<std::pair<std::string, Bytes>>& files) {
  ReseedBase(base, {});
  Contents laid;
  for (const auto& [path, bytes] : files) {
    WriteFileBytes(base / path, bytes);
    laid[path] = bytes;
  }
  return laid;
}

// The run killed before each of its calls from its first rename on, then
// recovered: every file whole under its own name and status 0. With
// `second_cut`, for each state a kill leaves, the recovery is killed too
// before each of its calls, and a second recovery must then end the same.
// Empty when all is well; `states` counts the distinct states recovered.
std::string KillRunThenRecover(const TempDir& dir, const Layout& lay, bool second_cut,
                               int& states) {
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "trace.log";
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base.string()};
  const std::vector<std::string> recover = {ProgramPath(), "--recover", "-y", base.string()};
  const Contents originals = lay(base);
  std::vector<Contents> seen;
  states = 0;
  std::string wrong;
  // Whether a recovery now leaves every file whole; else `wrong` says why.
  auto recovered_whole = [&](const std::string& at, const std::string& which) {
    const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
    if (recovered.status != 0) {
      wrong = at + which + " ended with " + std::to_string(recovered.status) + ": " +
              recovered.out + recovered.err;
    } else if (std::string lost = CheckWhole(originals, ReadTree(base)); !lost.empty()) {
      wrong = at + lost + recovered.out;
    }
    return wrong.empty();
  };
  auto after_run = [&](const KillPoint& run_cut, const RunResult&) {
    const std::string at = "run killed at " + run_cut.Where() + ": ";
    const Contents left = ReadTree(base);
    if (!recovered_whole(at, "recovery")) return false;
    if (!second_cut || std::find(seen.begin(), seen.end(), left) != seen.end()) return true;
    seen.push_back(left);
    ++states;
    auto cut = [&] {
      lay(base);
      RunProgram(Straced(run, log, run_cut.inject));
    };
    auto after_recovery = [&](const KillPoint& recovery_cut, const RunResult&) {
      return recovered_whole(at + "recovery killed at " + recovery_cut.Where() + ": ",
                             "the second recovery");
    };
    cut();
    if (std::string failed = SweepKills(recover, log, Named("flock"), cut, after_recovery);
        !failed.empty()) {
      wrong = at + "recovery: " + failed;
    }
    return wrong.empty();
  };
  auto relay = [&] { lay(base); };
  if (std::string failed = SweepKills(run, log, Named("renameat2"), relay, after_run);
      !failed.empty()) {
    return failed;
  }
  return wrong;
}

// The faults content alone can't tell apart, each a row: a kill before
// each call of the run, then recovery, decided from the journal.
TEST(Recovery, AfterAKillTheJournalTellsWhatContentCannot) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Bytes c = RandomBytes(3 * 194, 21), other = RandomBytes(2 * 194, 22);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
  } rows[] = {
      {"A.B.HDR and A.C.HDR share A.TMP, A.B.HDR empty",
       {{"HDR/A.B.HDR", ""}, {"HDR/A.C.HDR", c}}},
      {"A.B.HDR and A.C.HDR share A.TMP, A.B.HDR a prefix of A.C.HDR",
       {{"HDR/A.B.HDR", c.substr(0, 194)}, {"HDR/A.C.HDR", c}}},
      {"A.B.HDR and A.C.HDR share A.TMP, equal",
       {{"HDR/A.B.HDR", c}, {"HDR/A.C.HDR", c}}},
      {"an empty file", {{"HDR/A.HDR", other}, {"HDR/B.HDR", ""}, {"IDX/B.IDX", ""}}},
      {"a lone dotted name", {{"HDR/A.B.HDR", other}, {"IDX/A.B.IDX", RandomBytes(41, 23)}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    int states = 0;
    EXPECT_EQ(KillRunThenRecover(dir, [&](const fsys::path& b) { return Lay(b, row.files); },
                                 false, states),
              "");
  }
}

// A second cut, between recovery's steps: a kill before each call of a
// recovery, after each state a kill of the run leaves, then recovery again.
TEST(Recovery, KilledBeforeEachOfItsSystemCallsASecondRecoveryEndsIt) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Bytes c = RandomBytes(3 * 194, 31);
  TempDir dir;
  int states = 0;
  EXPECT_EQ(KillRunThenRecover(dir,
                               [&](const fsys::path& b) {
                                 return Lay(b, {{"HDR/A.B.HDR", c.substr(0, 194)},
                                                {"HDR/A.C.HDR", c},
                                                {"HDR/B.HDR", ""},
                                                {"IDX/D.IDX", RandomBytes(2 * 41, 32)}});
                               },
                               true, states),
            "");
  // Copies of each kind of step were met: cut short, missing, complete, empty.
  EXPECT_GE(states, 6);
}

// A failed flush ends the run with every file of its group still open, as
// the failed one is: no new file's lease is let go, nor a copy closed,
// before the run ends.
TEST(Recovery, AFailedFlushClosesNoFileOfItsGroupBeforeTheRunEnds) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "log";
  SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"HDR/C.HDR", 1}});
  // The first flush of each thread fails: the group's, the files flushed
  // side by side (no journal, whose flushes would come first).
  const RunResult failed = RunProgram(
      Straced({ProgramPath(), "-y", "-q", "--no-journal", "-d", kDate, base.string()}, log,
              "fsync:error=EIO:when=1"));
  EXPECT_EQ(failed.exit_status, 160);
  const std::vector<Call> calls = ReadTrace(log);
  const auto flush = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.name == "fsync" && c.result < 0;
  });
  ASSERT_NE(flush, calls.end());
  for (auto call = flush; call != calls.end(); ++call) {
    const std::string path = call->FirstPath();
    EXPECT_FALSE(call->name == "close" && path.find("/FB/HDR/") != std::string::npos)
        << "closed before the run's end: " << path;
  }
}

TEST(Recovery, AFailedStepSaysWhereTheRecordsAreAndRecoveryPutsThemBack) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"IDX/A.IDX", 1}});
  // The group's flushes run in threads of their own: B's is found by its file.
  const CliResult failed = RunCli(
      dir, {"-y", "-q", "-d", kDate, base.string()},
      {"strace", "-f", "-qq", "-o", (dir.Path() / "log").string(), "-P",
       (base / "HDR/B.HDR").string(), "-e", "inject=fsync:error=EIO:when=1"});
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
  EXPECT_EQ(recovered.out, base.string() + "/HDR/A.TMP: the rewrite of A.HDR was complete; "
                           "erased A.TMP\n" + base.string() +
                           "/HDR/B.TMP: the rewrite of B.HDR was complete; erased B.TMP\n"
                           "Recovered below " + base.string() + ": 0 copies put back, 2 erased.\n");
  EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "");
}

// A run stopped in B.HDR's rewrite (the file-size limit), then B.HDR
// written anew, longer than its copy, by someone else: no partial rewrite
// of the copy, so recovery leaves both as they are.
TEST(Recovery, AFileLongerThanTheCopyTheJournalNamesIsNotReplaced) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "needs prlimit for the file-size limit";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals =
      SeedBase(base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 10}, {"IDX/A.IDX", 1}});
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, {"prlimit", "--fsize=1200"})
                .status,
            101);
  const Bytes written_since(194 * 12, 'w');
  restamp_test::WriteFileBytes(base / "HDR/B.HDR", written_since);
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 65);  // a copy it could not place
  EXPECT_TRUE(restamp_test::ReadFileBytes(base / "HDR/B.HDR") == written_since);
  EXPECT_TRUE(restamp_test::ReadFileBytes(base / "HDR/B.TMP") == originals.at("HDR/B.HDR"));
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
  // The last look at the copy's name before its erase (the first is the
  // check, once renamed, that it names the file held).
  auto erase = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.name.starts_with("unlink") && c.FirstQuoted() == "A.TMP";
  });
  auto look = std::find_if(std::make_reverse_iterator(erase), calls.rend(), [](const Call& c) {
                return (c.name == "newfstatat" || c.name == "lstat") &&
                       c.FirstQuoted() == "A.TMP";
              }).base();
  ASSERT_NE(erase, calls.end());
  ASSERT_NE(look, calls.begin());
  --look;
  const Contents originals = ReseedBase(base, files);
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
  // Its data and its rights: fsync, not fdatasync.
  const std::size_t data = first(0, [](const Call& c) {
    return c.name == "fsync" && c.result == 0 && c.FirstPath().ends_with("/HDR/A.HDR");
  });
  const std::size_t name = first(data, [](const Call& c) {
    return c.name == "fsync" && c.result == 0 && c.FirstPath().ends_with("/FB/HDR");
  });
  const std::size_t erase = first(0, [](const Call& c) {
    return (c.name == "unlink" || c.name == "unlinkat") && c.FirstQuoted() == "A.TMP";
  });
  ASSERT_LT(erase, calls.size()) << "A.TMP was not erased";
  EXPECT_LT(data, erase) << "the file was not flushed whole before the erase";
  EXPECT_LT(name, erase) << "the directory was not flushed before the erase";
  // Through the directory it held, never by the working directory.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(calls[erase].args[0])))
      << calls[erase].args;
  EXPECT_EQ(first(0, [](const Call& c) {
              return c.name == "chdir" && c.FirstQuoted().ends_with("/HDR");
            }),
            calls.size());
  EXPECT_TRUE(ReadFileBytes(Hdr("A.HDR")) == Stamped(a));
}

// Copies that no journal names, laid by hand: content is certain only where
// one file uses the copy's name and holds all its records, and the copy then
// goes. Every other copy is left as it is, named with what to do, and the
// status is 65; the dry runs of a recovery and of a run name it too.
TEST_F(RecoveryBase, ACopyNoJournalNamesIsLeftWhereContentIsNotCertain) {
  const Bytes b = Records(2, 3), c = Records(3, 4);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    const char* copy;
    const char* why;
  } rows[] = {
      {"two files share its name",
       {{"HDR/A.B.HDR", Stamped(b).substr(0, 194)}, {"HDR/A.C.HDR", c}, {"HDR/A.TMP", b}},
       "HDR/A.TMP", "A.B.HDR and A.C.HDR both use its name"},
      {"two files share its name, one complete",
       {{"HDR/A.B.HDR", Stamped(b)}, {"HDR/A.C.HDR", c}, {"HDR/A.TMP", b}},
       "HDR/A.TMP", "A.B.HDR and A.C.HDR both use its name"},
      {"its file empty", {{"HDR/Z.HDR", ""}, {"HDR/Z.TMP", b}}, "HDR/Z.TMP",
       "Z.HDR is empty, which proves nothing"},
      {"its file a prefix of it", {{"HDR/Z.HDR", Stamped(b).substr(0, 194)}, {"HDR/Z.TMP", b}},
       "HDR/Z.TMP", "Z.HDR holds only its first records"},
      {"its file another's", {{"HDR/Z.HDR", Stamped(c)}, {"HDR/Z.TMP", b}}, "HDR/Z.TMP",
       "it does not match Z.HDR"},
      {"no file uses its name", {{"HDR/X.TMP", b}}, "HDR/X.TMP",
       "no record file uses its name"},
      {"an empty copy beside its file", {{"HDR/Z.HDR", b}, {"HDR/Z.TMP", ""}}, "HDR/Z.TMP",
       "empty, and no journal names it"},
      {"a 19-byte text", {{"IDX/JUNK.TMP", "not a record file\r\n"}}, "IDX/JUNK.TMP",
       "not whole records"},
      {"1,000 random bytes", {{"HDR/SCRATCH.TMP", RandomBytes(1000, 5)}}, "HDR/SCRATCH.TMP",
       "not whole records"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ReseedBase(base_, {});
    for (const auto& [path, bytes] : row.files) WriteFileBytes(base_ / path, bytes);
    WriteFileBytes(base_ / "IDX/y.tmp", "no name a run makes");
    const auto before = SnapshotTree(base_.string());
    for (const auto& flags : {std::vector<std::string>{"-n"}, std::vector<std::string>{"-y"}}) {
      const CliResult result = Recover(flags);
      EXPECT_EQ(result.status, 65) << result.out << result.err;
      EXPECT_NE(result.out.find(std::string(row.copy) + ": left as it is: "), std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find(row.why), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("by hand"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("y.tmp"), std::string::npos) << result.out;
      EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
    }
    const CliResult dry = RunCli(dir_, {"-n", "-d", kDate, base_.string()});
    EXPECT_NE(dry.out.find(std::string(row.copy).substr(4)), std::string::npos) << dry.out;
  }
  // The one certain case: a single file that holds every record of it.
  ReseedBase(base_, {});
  WriteFileBytes(Hdr("A.HDR"), Stamped(b));
  WriteFileBytes(Hdr("A.TMP"), b);
  const CliResult certain = Recover();
  EXPECT_EQ(certain.status, 0) << certain.out;
  EXPECT_FALSE(fsys::exists(Hdr("A.TMP")));
  EXPECT_TRUE(ReadFileBytes(Hdr("A.HDR")) == Stamped(b));
}

// A journal that can't be read (here a directory by its name) is said, and
// recovery decides by content alone, as without one.
TEST_F(RecoveryBase, AJournalThatCantBeReadIsSaidAndContentDecides) {
  const Bytes a = Records(3, 11), b = Records(2, 12);
  WriteFileBytes(Hdr("A.HDR"), Stamped(a));
  WriteFileBytes(Hdr("A.TMP"), a);
  WriteFileBytes(Hdr("B.TMP"), b);
  fsys::create_directory(base_ / "RESTAMP.JNL");
  const std::string said = "restamp: " + (base_ / "RESTAMP.JNL").string() + ": can't be read: ";
  for (const auto& flags : {std::vector<std::string>{"-n"}, std::vector<std::string>{"-y"}}) {
    SCOPED_TRACE(flags[0]);
    const CliResult result = Recover(flags);
    EXPECT_EQ(result.status, 65) << result.out << result.err;
    EXPECT_EQ(result.err.find(said), 0u) << result.err;
    EXPECT_NE(result.err.find("; recovery decides by content alone\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("HDR/B.TMP: left as it is: no journal names it"), std::string::npos)
        << result.out;
  }
  EXPECT_FALSE(fsys::exists(Hdr("A.TMP")));
  EXPECT_TRUE(ReadFileBytes(Hdr("A.HDR")) == Stamped(a));
  EXPECT_TRUE(ReadFileBytes(Hdr("B.TMP")) == b);
}

// A cut in the journal's trim leaves RESTAMP.JNL.NEW beside the whole
// journal: recovery says so and erases it, the journal as it was.
TEST_F(RecoveryBase, TheJournalsTrimLeftoverIsErasedAndSaid) {
  WriteFileBytes(Hdr("A.HDR"), Records(2, 13));
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  WriteFileBytes(base_ / "RESTAMP.JNL.NEW", journal.substr(0, journal.size() / 2));
  const std::string said = (base_ / "RESTAMP.JNL.NEW").string() +
                           ": left by a cut in the journal's rewrite, the journal whole beside "
                           "it; ";
  const CliResult dry = Recover({"-n"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, said + "erase it\nNo temporary copy below " + base_.string() + ".\n");
  EXPECT_TRUE(fsys::exists(base_ / "RESTAMP.JNL.NEW"));
  const CliResult done = Recover();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, said + "erased it\nNo temporary copy below " + base_.string() + ".\n");
  EXPECT_FALSE(fsys::exists(base_ / "RESTAMP.JNL.NEW"));
  EXPECT_TRUE(ReadFileBytes(base_ / "RESTAMP.JNL") == journal);
}

// A leftover with no journal beside it may be the only copy of the old
// dates: recovery leaves it, says so, and ends 65, dry or not.
TEST_F(RecoveryBase, ATrimLeftoverWithoutItsJournalIsKept) {
  WriteFileBytes(Hdr("A.HDR"), Records(2, 13));
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  const Bytes journal = ReadFileBytes(base_ / "RESTAMP.JNL");
  fsys::rename(base_ / "RESTAMP.JNL", base_ / "RESTAMP.JNL.NEW");
  for (const CliResult& r : {Recover({"-n"}), Recover()}) {
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_NE(r.err.find("RESTAMP.JNL.NEW: left as it is: no journal stands beside it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("erase"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ReadFileBytes(base_ / "RESTAMP.JNL.NEW") == journal);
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
    const std::string named = base_.string() + "/HDR/A.TMP: " + std::string(row.what) +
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

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The run `args` killed before the call that `at` picks of its calls, traced
// once on the disk as it stands; `reseed` lays the disk out again between.
// Empty when the cut was made, else why not.
using PickCall = std::function<std::size_t(const std::vector<Call>&)>;
// strace's injection that kills the run `run` before the call `at` picks,
// from a trace of it on the disk as it stands; empty where it has no such
// call or fails.
std::string KillInjection(const TempDir& dir, const std::vector<std::string>& run,
                          const PickCall& at) {
  const fsys::path log = dir.Path() / "cut.log";
  if (RunProgram(Straced(run, log)).exit_status != 0) return "";
  const std::vector<Call> calls = ReadTrace(log);
  const std::size_t next = at(calls);
  if (next >= calls.size()) return "";
  return calls[next].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, next));
}

std::string CutAt(const TempDir& dir, const std::vector<std::string>& args, const PickCall& at,
                  const std::function<void()>& reseed) {
  std::vector<std::string> run = {ProgramPath()};
  run.insert(run.end(), args.begin(), args.end());
  // Traced from the state the cut run starts from: a call is counted
  // among the calls of its name, which the base and its journal change.
  reseed();
  const std::string inject = KillInjection(dir, run, at);
  if (inject.empty()) return "no such call in a run that ends well";
  reseed();
  return Killed(RunProgram(Straced(run, dir.Path() / "cut.log", inject)))
             ? ""
             : "the run was not killed";
}

// The call right after the rename of `file` to its copy, before the new
// file is made: the copy holds the file's only records.
PickCall AfterRenameOf(const std::string& file) {
  return [file](const std::vector<Call>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name.starts_with("rename") && calls[i].FirstQuoted() == file) return i + 1;
    }
    return calls.size();
  };
}

// A run to kDate cut after its rename of `file`.
std::string CutAfterRenameOf(const TempDir& dir, const fsys::path& base, const std::string& file,
                             const std::function<void()>& reseed) {
  return CutAt(dir, {"-y", "-q", "-d", kDate, base.string()}, AfterRenameOf(file), reseed);
}

// After a cut that left GAMES.HDR only as its copy, every command that would
// change the base stops with 5 before it changes anything, naming the copy
// and the recovery; the recovery then puts it back.
TEST(Recovery, ACopyOfAnUnfinishedGroupStopsEveryChangingCommand) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/ABC.HDR", 2}, {"HDR/GAMES.HDR", 3}, {"HDR/ZED.HDR", 2}, {"IDX/GAMES.IDX", 2}};
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const struct {
    const char* what;
    std::vector<std::string> args;
  } rows[] = {
      {"a run", {"-y", "-q", "-d", "1999-09-09", base.string()}},
      {"a run of another area", {"-y", "-q", "-d", "1999-09-09", base.string(), "ZED"}},
      {"a run without a journal", {"-y", "-q", "--no-journal", "-d", "1999-09-09", base.string()}},
      {"an undo", {"--undo", "-y", base.string()}},
      {"an undo's dry run", {"--undo", "-n", base.string()}},
      {"a dry run", {"-n", "-d", "1999-09-09", base.string()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A run before the cut, for the undo to take.
    auto reseed = [&] {
      ReseedBase(base, files);
      ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", "1990-05-05", base.string()}).status, 0);
    };
    reseed();
    const Contents before = ReadTree(base);
    ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
    const Contents cut = ReadTree(base);
    ASSERT_TRUE(cut.count("HDR/GAMES.TMP") && !cut.count("HDR/GAMES.HDR"));
    const CliResult stopped = RunCli(dir, row.args);
    EXPECT_EQ(stopped.status, 5) << stopped.out << stopped.err;
    // A dry run's report is its output.
    const std::string said = stopped.out + stopped.err;
    EXPECT_NE(said.find("HDR/GAMES.TMP: the copy of GAMES.HDR"), std::string::npos) << said;
    EXPECT_NE(said.find("restamp --recover " + base.string()), std::string::npos) << said;
    EXPECT_TRUE(ReadTree(base) == cut);
    const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
    EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    EXPECT_EQ(CheckRecovered(before, ReadTree(base)), "") << recovered.out;
    // Nothing stands: the same command goes ahead.
    EXPECT_NE(RunCli(dir, row.args).status, 5);
  }
}

// A recovery that can't finish a step keeps the group open: once the
// operator has done what it says, the next recovery puts the copy back. A
// group put right by hand is closed, and said so, by the next recovery.
TEST(Recovery, AGroupStaysOpenUntilNothingOfItIsLeft) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/GAMES.HDR", 3}, {"IDX/GAMES.IDX", 2}};
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const fsys::path file = base / "HDR/GAMES.HDR", copy = base / "HDR/GAMES.TMP";
  auto reseed = [&] { ReseedBase(base, files); };
  const Contents originals = ReseedBase(base, files);

  // GAMES.HDR a directory: left, 65; moved away: put back.
  ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
  fsys::create_directory(file);
  const CliResult left = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(left.status, 65) << left.out << left.err;
  EXPECT_NE(left.out.find("GAMES.HDR is no regular file; move it away"), std::string::npos)
      << left.out;
  EXPECT_NE(left.err.find("keeps the group of GAMES.HDR open"), std::string::npos) << left.err;
  EXPECT_TRUE(fsys::is_directory(file) && fsys::exists(copy));
  // Still a copy of an unfinished group: a run stops.
  EXPECT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 5);
  fsys::remove(file);
  const CliResult again = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "") << again.out;

  // Put right by hand: nothing stands, and the next recovery closes it.
  ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
  fsys::rename(copy, file);
  const CliResult dry = RunCli(dir, {"--recover", "-n", base.string()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("HDR: nothing of the group of GAMES.HDR is left; mark it finished"),
            std::string::npos)
      << dry.out;
  const CliResult closed = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_NE(closed.out.find("HDR: nothing of the group of GAMES.HDR is left; marked it finished"),
            std::string::npos)
      << closed.out;
  EXPECT_EQ(RunCli(dir, {"--recover", "-y", base.string()}).out,
            "No temporary copy below " + base.string() + "; nothing to do.\n");
  EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "");
}

// The copy the journal names is put back over its file only where the file
// holds nothing the copy does not: its bytes but the dates are the copy's,
// or zeros a power cut left in a new file's tail. A file the board wrote
// since, of the same size, is left with the copy, 65.
TEST(Recovery, ACopyIsPutBackOnlyOverWhatWasMadeFromIt) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/GAMES.HDR", 3}, {"IDX/GAMES.IDX", 2}};
  const struct {
    const char* what;
    std::function<Bytes(const Bytes& original)> file;  // GAMES.HDR after the cut
    int status;
  } rows[] = {
      {"its first record restamped, the rest zeros",
       [](const Bytes& o) {
         return Restamped("HDR/GAMES.HDR", o).substr(0, 194) + Bytes(o.size() - 194, '\0');
       },
       0},
      {"its first record restamped, no more", [](const Bytes& o) {
         return Restamped("HDR/GAMES.HDR", o).substr(0, 194); }, 0},
      {"written since, of the same size", [](const Bytes& o) { return RandomBytes(o.size(), 9); },
       65},
      {"its records, one byte changed",
       [](const Bytes& o) {
         Bytes b = Restamped("HDR/GAMES.HDR", o);
         b[200] ^= 1;
         return b;
       },
       65},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fsys::path base = dir.Path() / "FB";
    auto reseed = [&] { ReseedBase(base, files); };
    const Contents originals = ReseedBase(base, files);
    ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
    const Bytes written = row.file(originals.at("HDR/GAMES.HDR"));
    WriteFileBytes(base / "HDR/GAMES.HDR", written);
    const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
    EXPECT_EQ(recovered.status, row.status) << recovered.out << recovered.err;
    if (row.status == 0) {
      EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "") << recovered.out;
    } else {
      EXPECT_NE(recovered.out.find("GAMES.HDR holds what its copy does not"), std::string::npos)
          << recovered.out;
      EXPECT_TRUE(ReadFileBytes(base / "HDR/GAMES.HDR") == written);
      EXPECT_TRUE(ReadFileBytes(base / "HDR/GAMES.TMP") == originals.at("HDR/GAMES.HDR"));
    }
  }
}

// A run without a journal cut before its copy's erase, its rewrite
// complete: recovery finds it by content and keeps the rewrite, whatever
// run the journal holds last.
TEST(Recovery, ACompleteRewriteOfARunWithoutAJournalIsKept) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"IDX/A.IDX", 1}};
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  auto reseed = [&] {
    ReseedBase(base, files);
    // The journal's last run rewrote A alone.
    ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", "1990-05-05", base.string(), "A"}).status, 0);
  };
  reseed();
  const Contents before = ReadTree(base);
  ASSERT_EQ(CutAt(dir, {"-y", "-q", "--no-journal", "-d", kDate, base.string()},
                  [](const std::vector<Call>& calls) {
                    for (std::size_t i = 0; i < calls.size(); ++i) {
                      if (calls[i].name.starts_with("unlink") && calls[i].FirstQuoted() == "B.TMP")
                        return i;
                    }
                    return calls.size();
                  },
                  reseed),
            "");
  ASSERT_TRUE(ReadTree(base).count("HDR/B.TMP"));
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  EXPECT_TRUE(ReadFileBytes(base / "HDR/B.HDR") == Restamped("HDR/B.HDR", before.at("HDR/B.HDR")))
      << recovered.out;
  EXPECT_FALSE(fsys::exists(base / "HDR/B.TMP"));
}

// The journal knows the pass directory by its name and inode: the same
// file system mounted again under another device number, as after a power
// cut that brought the disk back in another order, is still the base the
// cut run changed.
TEST(Recovery, TheJournalKnowsItsDirectoriesOnAnotherDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an image on a loop device";
  if (!HaveTool("strace") || !HaveTool("losetup")) GTEST_SKIP() << "needs strace and losetup";
  TempDir dir;
  std::optional<Mount> mount = Mount::Ext4Image(dir.Path() / "fb.img", dir.Path() / "mnt", 16);
  if (!mount) GTEST_SKIP() << "an ext4 image can't be made and mounted here";
  const fsys::path base = mount->at() / "FB";
  const std::vector<SeedFile> files = {{"HDR/GAMES.HDR", 3}, {"IDX/GAMES.IDX", 2}};
  auto reseed = [&] { ReseedBase(base, files); };
  const Contents originals = ReseedBase(base, files);
  ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
  ASSERT_TRUE(mount->RemountOnAnotherDevice());
  ASSERT_TRUE(fsys::exists(base / "HDR/GAMES.TMP"));
  const CliResult dry = RunCli(dir, {"--recover", "-n", base.string()});
  EXPECT_EQ(dry.out, base.string() + "/HDR/GAMES.TMP: the copy of GAMES.HDR, which is "
                     "missing; rename it to GAMES.HDR\n") << dry.err;
  EXPECT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 5);
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  EXPECT_EQ(CheckRecovered(originals, ReadTree(base)), "") << recovered.out;
}

// A file that still holds the inode and size its group names was never
// rewritten (a rename keeps the inode): where its copy is a second name of
// it, as the run's link fallback leaves it, that name goes and the file is
// as before the run. A rename of one over the other would change nothing.
TEST(Recovery, AFileTheRunNeverRewroteKeepsItsRecordsAndLosesItsSecondName) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/GAMES.HDR", 3}, {"IDX/GAMES.IDX", 2}};
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  auto reseed = [&] { ReseedBase(base, files); };
  const Contents originals = ReseedBase(base, files);
  ASSERT_EQ(CutAfterRenameOf(dir, base, "GAMES.HDR", reseed), "");
  fsys::create_hard_link(base / "HDR/GAMES.TMP", base / "HDR/GAMES.HDR");
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  EXPECT_NE(recovered.out.find("HDR/GAMES.TMP: GAMES.HDR was not rewritten, and GAMES.TMP is "
                               "another name of it; erased GAMES.TMP"),
            std::string::npos)
      << recovered.out;
  EXPECT_FALSE(fsys::exists(base / "HDR/GAMES.TMP"));
  EXPECT_TRUE(ReadFileBytes(base / "HDR/GAMES.HDR") == originals.at("HDR/GAMES.HDR"));
  EXPECT_EQ(fsys::hard_link_count(base / "HDR/GAMES.HDR"), 1u);
}

// Two runs' groups open at once: one cut before its first rename (nothing
// of it stands), the next cut after B.HDR's rename. A recovery killed before
// each of its calls, then another: every record under its own name, and
// neither group left open, so that nothing stops the next run.
TEST(Recovery, TheGroupsOfTwoCutRunsAreFinishedWhereverARecoveryIsKilled) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"IDX/B.IDX", 2}};
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "sweep.log";
  const Contents originals = ReseedBase(base, files);
  auto first_rename = [](const std::vector<Call>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name.starts_with("rename")) return i;
    }
    return calls.size();
  };
  const std::vector<std::string> first = {ProgramPath(), "-y", "-q", "-d", "1990-05-05",
                                           base.string()},
                                 second = {ProgramPath(), "-y", "-q", "-d", kDate,
                                           base.string()};
  const std::string first_cut = KillInjection(dir, first, first_rename);
  ReseedBase(base, files);
  ASSERT_TRUE(Killed(RunProgram(Straced(first, log, first_cut))));
  const std::string second_cut = KillInjection(dir, second, AfterRenameOf("B.HDR"));
  ASSERT_NE(second_cut, "");
  std::string laid;
  auto lay = [&] {
    ReseedBase(base, files);
    laid = Killed(RunProgram(Straced(first, log, first_cut))) &&
                   Killed(RunProgram(Straced(second, log, second_cut)))
               ? ""
               : "a cut was not made";
  };
  lay();
  ASSERT_EQ(laid, "");
  ASSERT_TRUE(fsys::exists(base / "HDR/B.TMP"));
  const CliResult dry = RunCli(dir, {"--recover", "-n", base.string()});
  ASSERT_NE(dry.out.find("HDR: nothing of the group of A.HDR"), std::string::npos) << dry.out;
  int kills = 0;
  const std::vector<std::string> recover = {ProgramPath(), "--recover", "-y", base.string()};
  EXPECT_EQ(SweepKills(recover, log, Named("flock"), lay,
                       Asserting([&](const KillPoint&, const RunResult&) {
                         ASSERT_EQ(laid, "");
                         const CliResult again = RunCli(dir, {"--recover", "-y", base.string()});
                         ASSERT_EQ(again.status, 0) << again.out << again.err;
                         ASSERT_EQ(CheckRecovered(originals, ReadTree(base)), "") << again.out;
                         const CliResult left = RunCli(dir, {"--recover", "-n", base.string()});
                         ASSERT_EQ(left.out, "No temporary copy below " + base.string() + ".\n");
                         ++kills;
                       })),
            "");
  EXPECT_GT(kills, 5);
}

// A group line that names an unrelated A.TMP by its own inode and size (a
// journal crafted, or copied from another base): the name, inode and size
// say whose copy it would be, but A.HDR holds what it does not, and content
// never lets it replace A.HDR.
TEST(Recovery, AGroupLineNamingAnUnrelatedCopyReplacesNothing) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 3}});
  const Bytes unrelated = RandomBytes(3 * 194, 51);
  WriteFileBytes(base / "HDR/A.TMP", unrelated);
  struct stat copy {};
  ASSERT_EQ(::stat((base / "HDR/A.TMP").c_str(), &copy), 0);
  {
    const fsys::path start = fsys::current_path();
    fsys::current_path(base / "HDR");
    runend::Notes notes;
    stamp::JournalWriter journal(notes);
    ASSERT_EQ(journal.Begin(base.string(), {stamp::JournalRunKind::Run, 0, 0, 0, {}}), 0);
    journal.PassDirectory(stamp::kHdrKind);
    journal.StartRun();
    journal.BeginGroup(stamp::kHdrKind, {{"A.HDR", "A.TMP", static_cast<std::uint64_t>(copy.st_ino),
                                          static_cast<std::int64_t>(copy.st_size)}});
    fsys::current_path(start);
  }
  const CliResult recovered = RunCli(dir, {"--recover", "-y", base.string()});
  EXPECT_EQ(recovered.status, 65) << recovered.out << recovered.err;
  EXPECT_NE(recovered.out.find("HDR/A.TMP: left as it is: A.HDR holds what its copy does not"),
            std::string::npos)
      << recovered.out;
  EXPECT_TRUE(ReadFileBytes(base / "HDR/A.HDR") == originals.at("HDR/A.HDR"));
  EXPECT_TRUE(ReadFileBytes(base / "HDR/A.TMP") == unrelated);
}

}  // namespace
}  // namespace cli_test
