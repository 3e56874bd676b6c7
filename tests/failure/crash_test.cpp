// The run killed outright: after each system call of the passes, and at
// random moments of a large pass. Afterwards every original record is found
// again under its file's own name or its temporary one.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <linux/fs.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kill_loops.h"
#include "launching.h"
#include "mounts.h"
#include "rights.h"
#include "seeding.h"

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

// Files with rights beyond the bits (an attribute, a flag): after each kill
// the file that holds a file's old records, its temporary copy where there
// is one, else its own name, holds its rights too; and once recovery has
// put back what the kill left, each file's own name holds them (an empty
// file's copy alone, which recovery erases, aside).
TEST(Crash, KilledBeforeEachSystemCallEveryRecordKeepsItsRights) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 0}, {"IDX/A.IDX", 3}};
  const unsigned kFlags = FS_NOATIME_FL;
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const fsys::path probe = dir.Path() / "probe";
  restamp_test::WriteFileBytes(probe, "");
  if (!restamp_test::SetAttribute(probe, "user.area", "0") ||
      !restamp_test::AddFileFlags(probe, kFlags)) {
    GTEST_SKIP() << "this file system or process takes no user attribute or flag";
  }
  std::map<std::string, std::string> rights;
  auto seeded = [&](const fsys::path& at) {
    for (const SeedFile& file : files) {
      const fsys::path path = at / file.path;
      ASSERT_TRUE(restamp_test::SetAttribute(path, "user.area", file.path) &&
                  restamp_test::AddFileFlags(path, kFlags));
      rights[file.path] = restamp_test::RightsText(path, kFlags);
    }
  };
  auto kept = [&](const fsys::path& at) -> std::string {
    for (const SeedFile& file : files) {
      const fsys::path copy = at / TempPathOf(file.path);
      const fsys::path holder = fsys::exists(copy) ? copy : at / file.path;
      const std::string now = restamp_test::RightsText(holder, kFlags);
      if (now != rights[file.path]) {
        return holder.string() + " holds " + now + ", not " + rights[file.path];
      }
    }
    RunOptions quiet;
    quiet.stderr_file = dir.Path() / "recovery.err";
    const RunResult recovered = RunProgram({ProgramPath(), "--recover", "-y", at.string()}, quiet);
    if (recovered.exit_status != 0) return "recovery ended with " + std::to_string(recovered.exit_status);
    for (const SeedFile& file : files) {
      // An empty copy alone holds no record, and recovery erases it.
      if (file.records == 0 && !fsys::exists(at / file.path)) continue;
      const std::string now = restamp_test::RightsText(at / file.path, kFlags);
      if (now != rights[file.path]) {
        return "after recovery " + file.path + " holds " + now + ", not " + rights[file.path] +
               "\n" + recovered.out;
      }
    }
    return "";
  };
  int kills = 0;
  ASSERT_EQ(KillBeforeEachCall(base, files, dir.Path() / "trace.log", kills,
                               TempNameBy::Rename, seeded, kept),
            "");
  EXPECT_GT(kills, 2 * 5);
}

TEST(Crash, KilledAtRandomMomentsOfALargePassNothingIsLost) {
  TempDir dir;
  std::optional<Mount> mount;
  fsys::path root = dir.Path();
  if (IsRoot()) {
    // In memory, so that a run is quick and the kills spread over it.
    mount = Mount::Tmpfs(dir.Path() / "mnt", "size=256m");
    if (mount) root = mount->at();
  }
  const fsys::path base = root / "FB";
  std::mt19937 random(20240102);
  std::vector<SeedFile> files;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", i);
    // Large enough that a rewrite, not the step between two, takes the time.
    files.push_back({std::string("HDR/") + name + ".HDR", random() % 1200});
    files.push_back({std::string("IDX/") + name + ".IDX", random() % 1200});
  }
  // Seeded once; each run gets a copy.
  const fsys::path pristine = root / "seeded";
  const Contents originals = SeedBase(pristine, files);
  auto reseed = [&] {
    fsys::remove_all(base);
    fsys::copy(pristine, base, fsys::copy_options::recursive);
  };

  // The clock of a kill starts at the run's first rename, which changes the
  // HDR directory's time, so that a slow start moves no kill out of the pass.
  auto wait_for_first_rename = [&] {
    struct stat seeded;
    ::stat((base / "HDR").c_str(), &seeded);
    for (int waited = 0; waited < 10'000'000; waited += 20) {
      struct stat now;
      if (::stat((base / "HDR").c_str(), &now) == 0 &&
          (now.st_mtim.tv_sec != seeded.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != seeded.st_mtim.tv_nsec)) {
        return;
      }
      ::usleep(20);
    }
  };
  // The quickest of three passes, from the first rename to the end.
  long long pass_us = 0;
  for (int run = 0; run < 3; ++run) {
    reseed();
    std::chrono::steady_clock::time_point renamed;
    RunOptions options;
    options.kill_after_us = 0;
    options.instead_of_kill_pid = [&](pid_t) {
      wait_for_first_rename();
      renamed = std::chrono::steady_clock::now();
    };
    ASSERT_EQ(RunProgram({RunnerPath(), base.string()}, options).exit_status, 0);
    long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - renamed).count();
    pass_us = run == 0 ? took : std::min(pass_us, took);
    ASSERT_EQ(CheckNothingLost(originals, ReadTree(base)), "");
  }

  // 60 kills at least, and more, up to 120, until more than 30 have met a
  // file in the middle of its rewrite, or the test checked little but
  // untouched and finished bases. About half of them do; on a slow disk or
  // a loaded machine some fewer, so that 60 alone could fall one short.
  constexpr int kKills = 60;
  constexpr int kMidPassWanted = 31;
  constexpr int kMostKills = 120;
  int mid_pass = 0;
  int kills = 0;
  for (; kills < kKills || (mid_pass < kMidPassWanted && kills < kMostKills); ++kills) {
    reseed();
    const int after_us = static_cast<int>(random() % (pass_us + 1));
    RunOptions options;
    options.kill_after_us = 0;
    options.instead_of_kill_pid = [&](pid_t run) {
      wait_for_first_rename();
      ::usleep(static_cast<useconds_t>(after_us));
      ::kill(run, SIGKILL);
    };
    SCOPED_TRACE("killed " + std::to_string(after_us) + " us after the first rename");
    RunResult result = RunProgram({RunnerPath(), base.string()}, options);
    Contents now = ReadTree(base);
    // A kill may cut a write short, so the own name may end mid-record.
    ASSERT_EQ(CheckNothingLost(originals, now, After::Kill), "");
    const bool copy_left = std::any_of(now.begin(), now.end(), [](const auto& entry) {
      return entry.first.ends_with(".TMP");
    });
    if (result.signal == SIGKILL && copy_left) ++mid_pass;
  }
  RecordProperty("kills", kills);
  RecordProperty("kills_during_a_rewrite", mid_pass);
  EXPECT_GE(mid_pass, kMidPassWanted) << "of " << kills << " kills, a pass taking "
                                      << pass_us << " us";
}

}  // namespace
}  // namespace failure_test
