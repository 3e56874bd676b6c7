// A new file's rights on the disk before its copy goes; file flags that
// only a file system of their own keeps, on a loop image: btrfs's
// no-copy-on-write, which takes only while a file is empty, and its
// compression flag. The whole run, then each new file's flags.
#include <linux/fs.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "launching.h"
#include "mounts.h"
#include "rights.h"
#include "seeding.h"
#include "traces.h"

namespace failure_test {
namespace {

// fdatasync proves the data, not the owner, bits, ACLs, attributes and
// flags: each new file is flushed whole before its copy is erased, and
// never by a flush of its data alone.
TEST(RightsOnDisk, EachNewFileIsFlushedWholeBeforeItsCopyGoes) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  // No two files share a temporary name: each erase is known by its name.
  SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 3}, {"HDR/C.HDR", 1}, {"IDX/D.IDX", 4}});
  const fsys::path log = dir.Path() / "log";
  const RunResult run =
      RunProgram(Straced({ProgramPath(), "-y", "-q", "-d", "1994-01-02", base.string()}, log));
  ASSERT_EQ(run.exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  const struct {
    std::string name, copy;
  } files[] = {{"/HDR/A.HDR", "A.TMP"}, {"/HDR/B.HDR", "B.TMP"}, {"/HDR/C.HDR", "C.TMP"},
               {"/IDX/D.IDX", "D.TMP"}};
  for (const auto& [name, copy] : files) {
    SCOPED_TRACE(name);
    auto on = [&](const Call& c, const char* what) {
      return c.name == what && c.result == 0 && c.FirstPath().ends_with(name);
    };
    const auto flushed = std::distance(
        calls.begin(),
        std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return on(c, "fsync"); }));
    const auto erased = std::distance(
        calls.begin(), std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
          return (c.name == "unlink" || c.name == "unlinkat") && c.result == 0 &&
                 c.FirstQuoted() == copy;
        }));
    ASSERT_LT(erased, std::ssize(calls)) << "its copy was not erased";
    EXPECT_LT(flushed, erased) << "not flushed whole before its copy's erase";
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [&](const Call& c) { return on(c, "fdatasync"); }))
        << "flushed by fdatasync";
  }
}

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
