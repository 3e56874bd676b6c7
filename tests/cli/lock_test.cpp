// One run per base: a run that finds the base locked stops with 32 before it
// changes anything; a dry run says so without waiting.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "fs/fs.h"

namespace cli_test {
namespace {

using restamp_test::SameTree;
using restamp_test::SnapshotTree;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 3}};

// The lock as another run holds it, for as long as the guard lives.
class HeldLock {
 public:
  explicit HeldLock(const fsys::path& base)
      : fd_(::open(base.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST(Lock, EveryChangingModeStopsWithThirtyTwoWhileAnotherHoldsTheBase) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, kFiles);
  restamp_test::WriteFileBytes(base / "HDR/B.TMP", "x");  // something to recover
  const auto before = SnapshotTree(base.string());
  HeldLock held(base);
  for (const auto& args : {std::vector<std::string>{"-y", "-d", kDate, base.string()},
                           std::vector<std::string>{"--recover", "-y", base.string()}}) {
    SCOPED_TRACE(args[0]);
    const CliResult result = RunCli(dir, args);
    EXPECT_EQ(result.status, 32);
    EXPECT_NE(result.err.find("another run holds the base"), std::string::npos) << result.err;
    EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
  }
  for (const auto& args : {std::vector<std::string>{"-n", "-d", kDate, base.string()},
                           std::vector<std::string>{"--recover", "-n", base.string()}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CliResult dry = RunCli(dir, args);
    EXPECT_EQ(dry.status, 32);
    EXPECT_NE(dry.out.find("Another run holds the base now"), std::string::npos) << dry.out;
  }
}

// A dry run reads the lock without taking it: while one looks, a real run
// still gets the base.
TEST(Lock, ADryRunTakesNoLock) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, kFiles);
  const RunResult traced = RunProgram(Straced(
      {ProgramPath(), "-n", "-d", kDate, base.string()}, dir.Path() / "log"));
  EXPECT_EQ(traced.exit_status, 0);
  for (const Call& call : ReadTrace(dir.Path() / "log")) {
    EXPECT_NE(call.name, "flock") << call.args;
  }
}

// Two real runs: the first is held up once it has the lock, the second
// starts meanwhile and stops; the first then completes.
TEST(Lock, TheSecondOfTwoRunsAtOnceStopsAndChangesNothing) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, kFiles);
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", kDate, base.string()};
  CliResult second;
  RunOptions options;
  options.kill_after_us = 10000;
  options.instead_of_kill = [&] {
    // Once the first run holds the lock, it sleeps.
    // The kernel's table is read, so that the wait takes no lock itself.
    for (int i = 0; i < 2000 && !fs::DirectoryLock::HeldElsewhere(base.string()); ++i) {
      ::usleep(10000);
    }
    EXPECT_EQ(ReadTree(base), originals);
    second = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
    EXPECT_EQ(ReadTree(base), originals);
  };
  const RunResult first = RunProgram(
      Straced(run, dir.Path() / "trace.log", "flock:delay_exit=3000000:when=1"), options);
  EXPECT_EQ(second.status, 32) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(first.exit_status, 0);
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
}

}  // namespace
}  // namespace cli_test
