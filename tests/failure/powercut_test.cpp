// A power cut: the file base on an ext4 image, the file system shut down
// without flushing its journal, then mounted again. What the run had flushed
// is all that survives, and every original record must be among it.
// Without the new file's flush every rewritten file comes back empty. The
// directory's flush can't be told apart here: on ext4 the file's fdatasync
// already commits the journal, the rename and the create with it.
#include <chrono>
#include <fcntl.h>
#include <linux/types.h>
#include <random>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace failure_test {
namespace {

// From the ext4 driver's ioctl interface.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, __u32);
constexpr __u32 kNoLogFlush = 2;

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
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({RunnerPath(), base_.string()}).exit_status, 0);
  const long long whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - started).count();
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(Prepare());
    RunOptions options;
    options.kill_after_us = static_cast<int>(random() % (whole_run + 1));
    // The run goes on against a dead file system and ends at its next check.
    const fsys::path at = mount_->at();
    options.instead_of_kill = [at] {
      CommitJournal(at);
      Shutdown(at);
    };
    SCOPED_TRACE("cut after " + std::to_string(*options.kill_after_us) + " us");
    RunProgram({RunnerPath(), base_.string()}, options);
    ASSERT_TRUE(mount_->Remount());
    EXPECT_EQ(CheckNothingLost(originals_, ReadTree(base_), After::PowerCut), "");
  }
}

}  // namespace
}  // namespace failure_test
