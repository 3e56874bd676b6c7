// Undo reaches back after every cut: a run, a recovery and an undo each
// killed before each of their system calls, then --recover and --undo until
// nothing is left, on a base where some files already hold the run's date
// (today's uploads): every file as it first was.
#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "cli.h"
#include "kill_loops.h"
#include "reach_back.h"
#include "traces.h"

namespace cli_test {
namespace {

using restamp_test::WriteFileBytes;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 2}, {"HDR/NEW.HDR", 2}, {"HDR/PART.HDR", 2},
                                      {"IDX/A.IDX", 2}, {"IDX/NEW.IDX", 1}};

// NEW.HDR and NEW.IDX hold the run's date in every record already,
// PART.HDR in its first.
Contents Seed(const fsys::path& base, const std::vector<SeedFile>& files = kFiles) {
  Contents laid = ReseedBase(base, files);
  for (const char* path : {"HDR/NEW.HDR", "IDX/NEW.IDX"}) {
    if (laid.count(path)) laid[path] = Restamped(path, laid[path]);
  }
  laid["HDR/PART.HDR"] = Restamped("HDR/PART.HDR", laid["HDR/PART.HDR"].substr(0, 194)) +
                         laid["HDR/PART.HDR"].substr(194);
  for (const char* path : {"HDR/NEW.HDR", "IDX/NEW.IDX", "HDR/PART.HDR"}) {
    if (laid.count(path)) WriteFileBytes(base / path, laid[path]);
  }
  return laid;
}

class ReachBack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
    originals_ = Seed(base_);
  }
  std::vector<std::string> Program(std::vector<std::string> args) const {
    args.insert(args.begin(), ProgramPath());
    args.push_back(base_.string());
    return args;
  }
  // What puts the base back as `snapshot` holds it before each run of a
  // sweep, laid afresh so that what the last run left goes.
  std::function<void()> PutBack(BaseSnapshot snapshot) const {
    return [this, snapshot = std::move(snapshot)] {
      Seed(base_);
      WriteSnapshot(base_, snapshot);
    };
  }
  // After a kill: a recovery ends 0 with no copy left, and undos then give
  // the start back. Empty when so.
  std::string RecoverAndUndo() const {
    const CliResult recovered = RunCli(dir_, {"--recover", "-y", base_.string()});
    if (recovered.status != 0) return "recovery: " + Said(recovered);
    if (std::string wrong = UndoUntilNothingIsLeft(dir_, base_); !wrong.empty()) return wrong;
    return Differences(originals_, ReadTree(base_));
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  fsys::path log_ = dir_.Path() / "trace.log";
  Contents originals_;
};

TEST_F(ReachBack, AfterARunKilledBeforeEachCall) {
  int kills = 0;
  auto check = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    ASSERT_EQ(RecoverAndUndo(), "");
    ++kills;
  };
  ASSERT_EQ(SweepKills(Program({"-y", "-q", "-d", kDate}), log_, Named("renameat2"),
                       [&] { Seed(base_); }, Asserting(check)),
            "");
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 10);
}

// Per file: its copy there or not, its own name missing, as it was,
// restamped in full or neither.
std::string ShapeOf(const Contents& originals, const Contents& now) {
  std::string shape;
  for (const auto& [path, bytes] : originals) {
    shape += now.count(TempPathOf(path)) ? 'c' : '-';
    auto own = now.find(path);
    shape += own == now.end()                         ? 'm'
             : own->second == bytes                   ? 'o'
             : own->second == Restamped(path, bytes) ? 'r'
                                                      : 'p';
  }
  return shape;
}

// Each kind of state a kill of the run leaves, then the recovery killed
// before each of its calls; one group, for the time it takes.
TEST_F(ReachBack, AfterARecoveryKilledBeforeEachCall) {
  static const std::string kNothingToSweep = "the trace holds no call to start the sweep from";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 2}, {"HDR/PART.HDR", 2}, {"IDX/NEW.IDX", 1}};
  originals_ = Seed(base_, files);
  const std::vector<std::string> run = Program({"-y", "-q", "-d", kDate});
  std::vector<std::string> seen;
  int kills = 0;
  auto after_run = [&](const KillPoint& run_cut, const RunResult&) {
    const std::string shape = ShapeOf(originals_, ReadTree(base_));
    if (std::find(seen.begin(), seen.end(), shape) != seen.end()) return;
    seen.push_back(shape);
    auto cut = [&] {
      Seed(base_, files);
      RunProgram(Straced(run, log_, run_cut.inject));
    };
    auto check = [&](const KillPoint&, const RunResult& killed) {
      ASSERT_TRUE(Killed(killed));
      ASSERT_EQ(RecoverAndUndo(), "");
      ++kills;
    };
    cut();
    // Before its first change a kill leaves the state the run's kill left,
    // which the first sweep has recovered already.
    auto changes = [](const Call& c) {
      static const std::set<std::string> kSteps = {"rename", "renameat", "renameat2", "unlink",
                                                   "unlinkat"};
      return kSteps.count(c.name) || (c.name == "write" && c.FirstPath().ends_with("RESTAMP.JNL"));
    };
    const std::string swept =
        SweepKills(Program({"--recover", "-y"}), log_, changes, cut, Asserting(check));
    if (shape.find('c') == std::string::npos && swept == kNothingToSweep) return;
    ASSERT_EQ(swept, "");
  };
  ASSERT_EQ(SweepKills(run, log_, Named("renameat2"), [&] { Seed(base_, files); },
                       Asserting(after_run)),
            "");
  if (HasFatalFailure()) return;
  EXPECT_GE(seen.size(), 4u);
  EXPECT_GT(kills, 20);
}

TEST_F(ReachBack, AfterAnUndoKilledBeforeEachCall) {
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  const auto restore = PutBack(TakeSnapshot(base_));
  restore();
  int kills = 0;
  auto check = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    ASSERT_EQ(RecoverAndUndo(), "");
    ++kills;
  };
  ASSERT_EQ(SweepKills(Program({"--undo", "-y"}), log_, Named("renameat2"), restore,
                       Asserting(check)),
            "");
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 10);
}

// An undo that leaves a file (edited since) and so marks its run undone in
// part, killed before each of its calls: recovery and further undos give
// every other file back, and the edited one stays as the board left it.
TEST_F(ReachBack, AfterAnUndoInPartKilledBeforeEachCall) {
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  BaseSnapshot stamped = TakeSnapshot(base_);
  stamped.files["HDR/A.HDR"][100] ^= 0x5A;
  const auto restore = PutBack(stamped);
  Contents wanted = originals_;
  wanted["HDR/A.HDR"] = stamped.files["HDR/A.HDR"];
  restore();
  int kills = 0;
  auto check = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    const CliResult recovered = RunCli(dir_, {"--recover", "-y", base_.string()});
    ASSERT_EQ(recovered.status, 0) << Said(recovered);
    ASSERT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
    ASSERT_EQ(Differences(wanted, ReadTree(base_)), "");
    ++kills;
  };
  // SweepKills wants a run that ends 0; this one ends 65.
  const std::vector<std::string> undo = Program({"--undo", "-y"});
  ASSERT_EQ(RunProgram(Straced(undo, log_)).exit_status, 65);
  const std::vector<Call> calls = ReadTrace(log_);
  std::size_t i = 0;
  while (i < calls.size() && calls[i].name != "renameat2") ++i;
  ASSERT_LT(i, calls.size());
  for (; i < calls.size() && !HasFatalFailure(); ++i) {
    if (!IsKillPoint(calls[i])) continue;
    restore();
    const std::string inject =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    SCOPED_TRACE("killed at " + calls[i].name + "(" + calls[i].args);
    check(KillPoint{calls[i], inject}, RunProgram(Straced(undo, log_, inject)));
  }
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 10);
}

// --undo --again, retrying a file that was gone and is back, killed before
// each of its calls: recovery, --again once more and undos then give every
// file back.
TEST_F(ReachBack, AfterAnUndoAgainKilledBeforeEachCall) {
  ASSERT_EQ(RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string()}).status, 0);
  const Bytes left = restamp_test::ReadFileBytes(base_ / "HDR/A.HDR");
  fsys::remove(base_ / "HDR/A.HDR");
  const CliResult part = RunCli(dir_, {"--undo", "-y", base_.string()});
  ASSERT_TRUE(part.status == 0 || part.status == 65) << Said(part);
  WriteFileBytes(base_ / "HDR/A.HDR", left);
  const auto restore = PutBack(TakeSnapshot(base_));
  restore();
  int kills = 0;
  auto check = [&](const KillPoint&, const RunResult& killed) {
    ASSERT_TRUE(Killed(killed));
    const CliResult recovered = RunCli(dir_, {"--recover", "-y", base_.string()});
    ASSERT_EQ(recovered.status, 0) << Said(recovered);
    const CliResult again = RunCli(dir_, {"--undo", "--again", "-y", base_.string()});
    ASSERT_TRUE(again.status == 0 || again.status == 1) << Said(again);
    ASSERT_EQ(UndoUntilNothingIsLeft(dir_, base_), "");
    ASSERT_EQ(Differences(originals_, ReadTree(base_)), "");
    ++kills;
  };
  ASSERT_EQ(SweepKills(Program({"--undo", "--again", "-y"}), log_, Named("renameat2"), restore,
                       Asserting(check)),
            "");
  if (HasFatalFailure()) return;
  EXPECT_GT(kills, 5);
}

}  // namespace
}  // namespace cli_test
