// Record files a run can't take as plain files: an append-only one is
// refused before any change.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "reach_back.h"

namespace cli_test {
namespace {

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 2}};

// Refused by the look before any change, as an immutable file is: nothing
// of the groups before it is rewritten.
TEST(RecordLinks, AnAppendOnlyFileStopsTheRunBeforeAnyChange) {
  if (!IsRoot() || !HaveTool("chattr")) GTEST_SKIP() << "needs root and chattr";
  TempDir dir;
  const fsys::path base = dir / "FB";
  SeedBase(base, kFiles);
  // The last of the run's files, so that a late refusal would follow changes.
  if (System("chattr +a '" + (base / "IDX/A.IDX").string() + "'") != 0) {
    GTEST_SKIP() << "this file system takes no append-only flag";
  }
  const auto before = restamp_test::SnapshotTree(base.string());
  for (const char* mode : {"-n", "-y"}) {
    const CliResult r = RunCli(dir, {mode, "-q", "-d", kDate, base.string()});
    EXPECT_EQ(r.status, 5) << mode << Said(r);
    EXPECT_NE((r.out + r.err).find("A.IDX"), std::string::npos) << mode << Said(r);
    EXPECT_TRUE(restamp_test::SameTree(before, restamp_test::SnapshotTree(base.string()))) << mode;
  }
  System("chattr -a '" + (base / "IDX/A.IDX").string() + "'");
}

}  // namespace
}  // namespace cli_test
