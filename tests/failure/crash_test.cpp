// The run killed outright: after each system call of the passes, and at
// random moments of a large pass. Afterwards every original record is found
// again under its file's own name or its temporary one.
#include <chrono>
#include <csignal>
#include <random>

#include <gtest/gtest.h>

#include "support.h"

namespace failure_test {
namespace {

bool Killed(const RunResult& result) {
  // strace ends the way its tracee did, by the signal or with 128 + it.
  return result.signal == SIGKILL || result.exit_status == 128 + SIGKILL;
}

TEST(Crash, KilledBeforeEachSystemCallOfThePassesNothingIsLost) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/A.HDR", 3}, {"HDR/B.HDR", 0}, {"HDR/C.HDR", 1},
      {"IDX/A.IDX", 2}, {"IDX/D.IDX", 3},
  };
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "trace.log";
  const Contents originals = SeedBase(base, files);
  ASSERT_EQ(RunProgram(Straced({RunnerPath(), base.string()}, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);

  // From the change into the HDR directory to the end, every call is a step.
  std::size_t first = 0;
  while (first < calls.size() &&
         !(calls[first].name == "chdir" &&
           calls[first].FirstQuoted().find("/FB/HDR") != std::string::npos)) {
    ++first;
  }
  ASSERT_LT(first, calls.size()) << "the run never changed into its HDR directory";
  int kills = 0;
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (calls[i].name == "exit_group") continue;
    SCOPED_TRACE("killed at " + calls[i].name + "(" + calls[i].args);
    fsys::remove_all(base);
    SeedBase(base, files);
    const std::string inject =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    RunResult result = RunProgram(Straced({RunnerPath(), base.string()}, log, inject));
    ASSERT_TRUE(Killed(result)) << "the run was not killed: status "
                                << result.exit_status;
    ASSERT_EQ(CheckNothingLost(originals, ReadTree(base)), "");
    ++kills;
  }
  // One step per record read and written, and more per file.
  EXPECT_GT(kills, 2 * 9);
}

TEST(Crash, KilledAtRandomMomentsOfALargePassNothingIsLost) {
  TempDir dir;
  std::optional<Mount> mount;
  fsys::path root = dir.Path();
  if (IsRoot()) {
    // In memory, so that a run is quick and the kills spread over it.
    mount = Mount::Tmpfs(dir.Path() / "mnt", "size=64m");
    if (mount) root = mount->at();
  }
  const fsys::path base = root / "FB";
  std::mt19937 random(20240102);
  std::vector<SeedFile> files;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", i);
    files.push_back({std::string("HDR/") + name + ".HDR", random() % 40});
    files.push_back({std::string("IDX/") + name + ".IDX", random() % 40});
  }
  const Contents originals = SeedBase(base, files);

  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({RunnerPath(), base.string()}).exit_status, 0);
  auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(CheckNothingLost(originals, ReadTree(base)), "");

  int mid_pass = 0;
  for (int round = 0; round < 30; ++round) {
    fsys::remove_all(base);
    SeedBase(base, files);
    RunOptions options;
    options.kill_after_us = static_cast<int>(random() % (whole_run + 1));
    SCOPED_TRACE("killed after " + std::to_string(*options.kill_after_us) + " us");
    RunResult result = RunProgram({RunnerPath(), base.string()}, options);
    Contents now = ReadTree(base);
    // A kill may cut a write short, so the own name may end mid-record.
    ASSERT_EQ(CheckNothingLost(originals, now, After::Kill), "");
    if (result.signal == SIGKILL && now != originals) ++mid_pass;
  }
  // Which moments the kills met depends on the machine; it is shown, not judged.
  RecordProperty("kills_during_the_pass", mid_pass);
  std::printf("%d of 30 kills came during the pass (a run takes %lld us)\n",
              mid_pass, static_cast<long long>(whole_run));
}

}  // namespace
}  // namespace failure_test
