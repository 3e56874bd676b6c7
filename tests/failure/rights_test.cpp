// File flags that only a file system of their own keeps, on a loop image:
// btrfs's no-copy-on-write, which takes only while a file is empty, and
// its compression flag. The whole run, then each new file's flags.
#include <linux/fs.h>

#include <gtest/gtest.h>

#include "launching.h"
#include "mounts.h"
#include "rights.h"
#include "seeding.h"

namespace failure_test {
namespace {

TEST(BtrfsFlags, TheNewFileKeepsNoCopyOnWriteAndCompression) {
  if (!IsRoot() || !HaveTool("mkfs.btrfs")) GTEST_SKIP() << "needs root and mkfs.btrfs";
  TempDir dir;
  auto btrfs = Mount::BtrfsImage(dir.Path() / "btrfs.img", dir.Path() / "mnt", 128);
  if (!btrfs) GTEST_SKIP() << "cannot loop-mount a btrfs image (no btrfs in this kernel?)";
  const fsys::path base = btrfs->at() / "FB";
  // No-copy-on-write is set on the empty file, then the records written.
  SeedBase(base, {{"HDR/A.HDR", 0}, {"HDR/B.HDR", 0}});
  ASSERT_TRUE(restamp_test::AddFileFlags(base / "HDR/A.HDR", FS_NOCOW_FL));
  ASSERT_TRUE(restamp_test::AddFileFlags(base / "HDR/B.HDR", FS_COMPR_FL));
  Contents originals;
  for (const char* path : {"HDR/A.HDR", "HDR/B.HDR"}) {
    originals[path] = restamp_test::RandomBytes(194 * 40, 7);
    restamp_test::WriteFileBytes(base / path, originals[path]);
  }
  const unsigned kFlags = FS_NOCOW_FL | FS_COMPR_FL;
  const std::string a = restamp_test::RightsText(base / "HDR/A.HDR", kFlags);
  const std::string b = restamp_test::RightsText(base / "HDR/B.HDR", kFlags);
  ASSERT_NE(a, b);

  RunResult result = RunProgram({RunnerPath(), base.string()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    EXPECT_EQ(StateOf(originals, now, path), FileState::Make(FileState::Rewritten)) << path;
  }
  EXPECT_EQ(restamp_test::RightsText(base / "HDR/A.HDR", kFlags), a);
  EXPECT_EQ(restamp_test::RightsText(base / "HDR/B.HDR", kFlags), b);
}

}  // namespace
}  // namespace failure_test
