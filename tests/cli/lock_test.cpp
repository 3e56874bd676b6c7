// One run per base: a run that finds the base locked stops with 32 before it
// changes anything; a dry run says so without waiting and reads nothing.
// The lock is the pass directories' own, met by a second base whose HDR and
// IDX are links to the first's; a reader beside a run leaves it whole.
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "traces.h"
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
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, "restamp: a run is in progress below " + base.string() +
                           "; nothing was read\n");
  }
}

// A lock held on HDR or IDX alone, as a run on a second base whose HDR and
// IDX are links to this one's holds it: every changing mode stops with 32.
TEST(Lock, EveryChangingModeStopsWithThirtyTwoWhileAnotherHoldsAPassDirectory) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, kFiles);
  ASSERT_EQ(RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}).status, 0);  // to undo
  restamp_test::WriteFileBytes(base / "HDR/B.TMP", "x");  // something to recover
  const auto before = SnapshotTree(base.string());
  for (const char* pass : {"HDR", "IDX"}) {
    HeldLock held(base / pass);
    for (const auto& args : {std::vector<std::string>{"-y", "-d", kDate, base.string()},
                             std::vector<std::string>{"--recover", "-y", base.string()},
                             std::vector<std::string>{"--undo", "-y", base.string()}}) {
      SCOPED_TRACE(std::string(pass) + " " + args[0]);
      const CliResult result = RunCli(dir, args);
      EXPECT_EQ(result.status, 32) << result.err;
      EXPECT_NE(result.err.find("another run holds the base"), std::string::npos) << result.err;
      EXPECT_TRUE(SameTree(before, SnapshotTree(base.string())));
    }
  }
}

// A base that is its own HDR (HDR a link to "."): one directory reached by
// two paths is one lock of this run's, not another run's.
TEST(Lock, ABaseThatIsItsOwnHdrIsLockedOnceAndRuns) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  fsys::create_directories(base / "IDX");
  fsys::create_directory_symlink(".", base / "HDR");
  const Bytes hdr(194 * 2, 'h'), idx(41 * 3, 'i');
  restamp_test::WriteFileBytes(base / "A.HDR", hdr);
  restamp_test::WriteFileBytes(base / "IDX/A.IDX", idx);
  const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(restamp_test::ReadFileBytes(base / "A.HDR") == Restamped("HDR/A.HDR", hdr));
  EXPECT_TRUE(restamp_test::ReadFileBytes(base / "IDX/A.IDX") == Restamped("IDX/A.IDX", idx));
  const CliResult recovery = RunCli(dir, {"--recover", "-y", "-q", base.string()});
  EXPECT_EQ(recovery.status, 0) << recovery.err;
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

// Beside a run held in the flush of its HDR group (every copy and new file
// of it there, leased): a reader, or a second base FB2 whose HDR and IDX are
// links to FB's. The run ends whole with 0; the other stops with 32 where
// it would read or change what the run is changing.
struct Beside {
  const char* label;
  std::vector<std::string> args;  // {FB}, {FB2}, {DIR} replaced; else restamp's
  int status;                     // -1: tar's own, once it has read the base
  const char* said;               // in its standard error
};

void PrintTo(const Beside& row, std::ostream* out) { *out << row.label; }

class BesideARun : public ::testing::TestWithParam<Beside> {};

TEST_P(BesideARun, OnlyAWriterStopsTheRun) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Beside& row = GetParam();
  if (row.args[0] == "tar" && !HaveTool("tar")) GTEST_SKIP() << "needs tar";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", second = dir.Path() / "FB2";
  const Contents originals =
      SeedBase(base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 2}});
  fsys::create_directory(second);
  fsys::create_directory_symlink(base / "HDR", second / "HDR");
  fsys::create_directory_symlink(base / "IDX", second / "IDX");
  std::vector<std::string> argv;
  for (std::string arg : row.args) {
    if (arg == "{FB}") arg = base.string();
    if (arg == "{FB2}") arg = second.string();
    if (arg.starts_with("{DIR}")) arg = dir.Path().string() + arg.substr(5);
    argv.push_back(arg);
  }
  if (argv[0] != "tar") argv.insert(argv.begin(), ProgramPath());
  RunResult beside;
  RunOptions options;
  options.kill_after_us = 0;
  options.stderr_file = dir.Path() / "stderr";
  options.instead_of_kill = [&] {
    // B, the last of the group, is rewritten: its flush waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fsys::exists(base / "HDR/B.TMP") && fsys::exists(base / "HDR/B.HDR") &&
             fsys::file_size(base / "HDR/B.HDR") == 2 * 194) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    RunOptions quiet;
    quiet.stderr_file = dir.Path() / "beside.err";
    beside = RunProgram(argv, quiet);
  };
  const RunResult run = RunProgram(
      Straced({ProgramPath(), "-y", "-q", "-d", kDate, base.string()}, dir.Path() / "log",
              "fsync:delay_enter=1500000:when=1"),
      options);
  const std::string said = restamp_test::ReadFileBytes(dir.Path() / "beside.err");
  if (row.status >= 0) {
    EXPECT_EQ(beside.exit_status, row.status) << said;
  } else {
    // 0, or 1 or 2 for a file that changed or was busy as it read it.
    EXPECT_TRUE(fsys::exists(dir.Path() / "backup.tar")) << said;
  }
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_EQ(run.exit_status, 0) << restamp_test::ReadFileBytes(dir.Path() / "stderr");
  const Contents now = ReadTree(base);
  EXPECT_EQ(now.size(), originals.size());
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(now.count(path) && now.at(path) == Restamped(path, bytes)) << path;
  }
}

const Beside kBeside[] = {
    {"a backup", {"tar", "-cf", "{DIR}/backup.tar", "-C", "{DIR}", "FB"}, -1, ""},
    {"a dry run", {"-n", "-d", kDate, "{FB}"}, 32, "a run is in progress below"},
    {"a dry run of recovery", {"--recover", "-n", "{FB}"}, 32, "a run is in progress below"},
    {"a dry run of undo", {"--undo", "-n", "{FB}"}, 32, "a run is in progress below"},
    {"the history", {"--history", "{FB}"}, 32, "a run is in progress below"},
    {"a dry run of the second base", {"-n", "-d", kDate, "{FB2}"}, 32,
     "a run is in progress below"},
    {"a dry run of recovery on the second base", {"--recover", "-n", "{FB2}"}, 32,
     "a run is in progress below"},
    {"a run on the second base", {"-y", "-q", "-d", kDate, "{FB2}"}, 32,
     "another run holds the base"},
    {"a recovery on the second base", {"--recover", "-y", "{FB2}"}, 32,
     "another run holds the base"},
};

INSTANTIATE_TEST_SUITE_P(Others, BesideARun, ::testing::ValuesIn(kBeside),
                         [](const ::testing::TestParamInfo<Beside>& info) {
                           return TestNameOf(info.param.label);
                         });

}  // namespace
}  // namespace cli_test
