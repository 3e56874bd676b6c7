// A power cut: the file base on an ext4 image, the file system shut down
// without flushing its journal, then mounted again. What the run had flushed
// is all that survives, and every original record must be among it. A cut
// during the run falls between its first rename and its last erase.
// Without the new file's flush every rewritten file comes back empty. The
// directory's flush can't be told apart here: on ext4 the file's fsync
// already commits the journal, the rename and the create with it.
#include <csignal>
#include <fcntl.h>
#include <linux/types.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launching.h"
#include "mounts.h"
#include "seeding.h"

namespace failure_test {
namespace {

// From the ext4 driver's ioctl interface.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, __u32);
constexpr __u32 kNoLogFlush = 2;

ino_t InodeOf(const fsys::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Shutdown(const fsys::path& mount_point) {
  int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  __u32 flags = kNoLogFlush;
  bool done = ::ioctl(fd, kExt4Shutdown, &flags) == 0;
  ::close(fd);
  return done;
}

// What the journal holds by now is committed, as the journal's own timer
// would do a moment later; data that nobody flushed stays behind.
void CommitJournal(const fsys::path& mount_point) {
  int fd = ::open((mount_point / "other").c_str(), O_WRONLY | O_CREAT, 0644);
  (void)!::write(fd, "x", 1);
  ::fsync(fd);
  ::close(fd);
}

void FlushAll(const fsys::path& mount_point) {
  int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY);
  ::syncfs(fd);
  ::close(fd);
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot() || !HaveTool("mkfs.ext4")) {
      GTEST_SKIP() << "needs root and mkfs.ext4 for a loop-mounted ext4 image";
    }
    std::mt19937 random(7);
    for (int i = 0; i < 24; ++i) {
      std::string name = "F" + std::to_string(100 + i);
      files_.push_back({"HDR/" + name + ".HDR", 1 + random() % 60});
      files_.push_back({"IDX/" + name + ".IDX", 1 + random() % 60});
    }
  }
  // A fresh image, seeded and flushed, ready for a run.
  bool Prepare() {
    mount_.reset();  // the old image goes before its mount point is reused
    mount_ = Mount::Ext4Image(dir_.Path() / "fb.img", dir_.Path() / "mnt", 64);
    if (!mount_) return false;
    base_ = mount_->at() / "FB";
    originals_ = SeedBase(base_, files_);
    FlushAll(mount_->at());
    return true;
  }
  // The cut, and what came back from the journal.
  std::string CutAndCheck() {
    if (!Shutdown(mount_->at())) return "the shutdown ioctl failed";
    if (!mount_->Remount()) return "the image does not mount again";
    Contents now = ReadTree(base_);
    return CheckNothingLost(originals_, now, After::PowerCut);
  }

  TempDir dir_;
  std::vector<SeedFile> files_;
  std::optional<Mount> mount_;
  fsys::path base_;
  Contents originals_;
};

TEST_F(PowerCutTest, AfterACompleteRunEveryRecordSurvives) {
  if (!Prepare()) GTEST_SKIP() << "cannot loop-mount an ext4 image";
  ASSERT_EQ(RunProgram({RunnerPath(), base_.string()}).exit_status, 0);
  CommitJournal(mount_->at());
  EXPECT_EQ(CutAndCheck(), "");
  // With its flushes the run lost nothing it had done, either.
  Contents now = ReadTree(base_);
  for (const auto& [path, bytes] : originals_) {
    EXPECT_TRUE(now[path] == Restamped(path, bytes)) << path << " lost its new date";
  }
}

TEST_F(PowerCutTest, CutDuringTheRunEveryRecordSurvives) {
  if (!Prepare()) GTEST_SKIP() << "cannot loop-mount an ext4 image";
  // The files in the order the run takes them: HDR, then IDX, each by name.
  std::vector<std::string> order;
  for (const auto& [path, bytes] : originals_) order.push_back(path);
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(Prepare());
    // The cut comes while one of a few files picked at random, none the
    // last, is in its rewrite (its temporary copy is seen), or a little later.
    const std::size_t first = random() % (order.size() - 8);
    const int later_us = static_cast<int>(random() % 1000);
    RunOptions options;
    options.kill_after_us = 0;
    // The run is held while the cut comes, so that what it had done by then
    // can be seen; it then goes on against a dead file system.
    // Seen by names and inodes alone: an open of a file the run holds a
    // lease on would wait for the stopped run.
    std::map<std::string, ino_t> seeded;
    for (const std::string& path : order) seeded[path] = InodeOf(base_ / path);
    const fsys::path at = mount_->at();
    bool held = false;
    int untouched = 0, rewritten = 0;
    options.instead_of_kill_pid = [&](pid_t run) {
      for (int waited = 0; waited < 10'000'000; waited += 50) {
        bool seen = false;
        for (std::size_t i = first; i < first + 4; ++i) {
          seen = seen || fsys::exists(base_ / TempPathOf(order[i]));
        }
        if (seen) break;
        ::usleep(50);
      }
      ::usleep(static_cast<useconds_t>(later_us));
      int status = 0;
      ::kill(run, SIGSTOP);
      held = ::waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status);
      for (const std::string& path : order) {
        if (!held || fsys::exists(base_ / TempPathOf(path))) continue;
        const bool renewed = InodeOf(base_ / path) != seeded[path];
        (renewed ? rewritten : untouched) += 1;
      }
      CommitJournal(at);
      Shutdown(at);
      ::kill(run, SIGCONT);
    };
    SCOPED_TRACE("cut in the rewrite of " + order[first] + " or of one of the next three, " +
                 std::to_string(later_us) + " us on");
    RunResult result = RunProgram({RunnerPath(), base_.string()}, options);
    ASSERT_TRUE(held) << "the run had ended before the cut";
    const int files = static_cast<int>(originals_.size());
    EXPECT_LT(untouched, files) << "the cut came before the first rename";
    EXPECT_LT(rewritten, files) << "the cut came after the last erase";
    // Its next step on the dead file system fails: a write or a read fault.
    EXPECT_TRUE(result.exit_status == 160 || result.exit_status == 161)
        << "status " << result.exit_status;
    EXPECT_TRUE(result.out.starts_with(
        "Runtime error " + std::to_string(result.exit_status) + " at 0000:"))
        << result.out;
    ASSERT_TRUE(mount_->Remount());
    EXPECT_EQ(CheckNothingLost(originals_, ReadTree(base_), After::PowerCut), "");
  }
}

}  // namespace
}  // namespace failure_test
