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

TEST(Crash, KilledBeforeEachSystemCallOfThePassesNothingIsLost) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {
      {"HDR/A.HDR", 3}, {"HDR/B.HDR", 0}, {"HDR/C.HDR", 1},
      {"IDX/A.IDX", 2}, {"IDX/D.IDX", 3},
  };
  TempDir dir;
  int kills = 0;
  ASSERT_EQ(KillBeforeEachCall(dir.Path() / "FB", files, dir.Path() / "trace.log", kills),
            "");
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
