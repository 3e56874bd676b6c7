// A record file with more names (hard links, as `cp -al` snapshots make):
// the run gives only the name it rewrites the new records, the others keep
// the old file; the dry run and the summary say so for each such file. The
// run's own link, a temporary name on the file's inode left by a cut, is a
// leftover copy and no such name.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;

// The line after the one that names `file` in the dry run's listing.
std::string LineAfter(const std::string& out, const std::string& file) {
  const std::size_t at = out.find("\n  " + file + " ");
  if (at == std::string::npos) return "(no line for " + file + ")";
  const std::size_t next = out.find('\n', at + 1) + 1;
  return out.substr(next, out.find('\n', next) - next);
}

TEST(HardLinks, ALinkedFileIsSplitAndEachIsNamed) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", snap = dir.Path() / "SNAP";
  const Contents originals =
      SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 1}, {"IDX/A.IDX", 3}});
  fsys::create_directories(snap / "1");
  fsys::create_directories(snap / "2");
  fsys::create_hard_link(base / "HDR/A.HDR", snap / "1/A.HDR");
  fsys::create_hard_link(base / "IDX/A.IDX", snap / "1/A.IDX");
  fsys::create_hard_link(base / "IDX/A.IDX", snap / "2/A.IDX");
  // Both names in the base are rewritten: neither keeps the old records.
  fsys::create_hard_link(base / "HDR/B.HDR", base / "HDR/C.HDR");

  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(LineAfter(dry.out, "A.HDR"), "    note: 1 other name (a hard link) keeps the old records")
      << dry.out;
  EXPECT_EQ(LineAfter(dry.out, "A.IDX"),
            "    note: 2 other names (hard links) keep the old records")
      << dry.out;
  EXPECT_EQ(LineAfter(dry.out, "B.HDR").find("note"), std::string::npos) << dry.out;
  EXPECT_EQ(LineAfter(dry.out, "C.HDR").find("note"), std::string::npos) << dry.out;

  const CliResult run = RunCli(dir, {"-y", "-d", kDate, base.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Restamped 7 records in 4 files below " + base.string() + " to 1994-01-02.\n" +
                base.string() + "/HDR/A.HDR: 1 other name (a hard link) keeps the old records\n" +
                base.string() + "/IDX/A.IDX: 2 other names (hard links) keep the old records\n");
  // Each name holds what was said: the base's the new dates, the others the old.
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(ReadFileBytes(base / path) == Restamped(path, bytes)) << path;
  }
  EXPECT_TRUE(ReadFileBytes(base / "HDR/C.HDR") == Restamped("HDR/B.HDR", originals.at("HDR/B.HDR")));
  EXPECT_TRUE(ReadFileBytes(snap / "1/A.HDR") == originals.at("HDR/A.HDR"));
  EXPECT_TRUE(ReadFileBytes(snap / "1/A.IDX") == originals.at("IDX/A.IDX"));
  EXPECT_TRUE(ReadFileBytes(snap / "2/A.IDX") == originals.at("IDX/A.IDX"));
}

// Where the file system has no rename without replacing, the run takes the
// temporary name with a link: cut there, A.HDR and A.TMP are one file.
TEST(HardLinks, TheRunsOwnLinkLeftByACutIsALeftoverCopy) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {{"HDR/A.HDR", 2}});
  fsys::create_hard_link(base / "HDR/A.HDR", base / "HDR/A.TMP");
  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  EXPECT_EQ(dry.status, 5);
  EXPECT_EQ(LineAfter(dry.out, "A.HDR"),
            "    would stop: a leftover temporary copy A.TMP stands beside it (restamp --recover)")
      << dry.out;
  EXPECT_EQ(dry.out.find("hard link"), std::string::npos) << dry.out;
}

}  // namespace
}  // namespace cli_test
