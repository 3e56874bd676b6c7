// Record files a run can't take as plain files: one with a second hard
// link (a snapshot made with cp -al) is split, and said so; an append-only
// one is refused before any change.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "reach_back.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 2}};

// What `text` says from the line that names `name` to the line that names
// `next` (or to its end), or empty.
std::string SaidOf(const std::string& text, const std::string& name, const std::string& next = "") {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', at) + 1;
  const std::size_t end = next.empty() ? std::string::npos : text.find(next, at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The dry run and the summary name the linked file and say that its other
// name keeps the old records; afterwards it does, and the file's own name
// holds the new dates.
TEST(RecordLinks, AFileWithASecondLinkIsNamedAndItsOtherNameKeepsTheOldRecords) {
  TempDir dir;
  const fsys::path base = dir / "FB", snapshot = dir / "A.HDR.snapshot";
  const Contents originals = SeedBase(base, kFiles);
  fsys::create_hard_link(base / "HDR/A.HDR", snapshot);
  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  EXPECT_EQ(dry.status, 0) << Said(dry);
  EXPECT_NE(SaidOf(dry.out, "A.HDR", "B.HDR").find("link"), std::string::npos) << Said(dry);
  EXPECT_EQ(SaidOf(dry.out, "B.HDR").find("link"), std::string::npos) << Said(dry);
  const CliResult run = RunCli(dir, {"-y", "-d", kDate, base.string()});
  EXPECT_EQ(run.status, 0) << Said(run);
  const std::string said = run.out + run.err;
  const std::size_t link = said.find("link");
  ASSERT_NE(link, std::string::npos) << Said(run);
  const std::size_t line = said.rfind('\n', link) + 1;
  EXPECT_NE(said.substr(line, said.find('\n', link) - line).find("A.HDR"), std::string::npos)
      << Said(run);
  EXPECT_EQ(said.find("B.HDR"), std::string::npos) << Said(run);
  EXPECT_TRUE(ReadFileBytes(snapshot) == originals.at("HDR/A.HDR"));
  EXPECT_TRUE(ReadFileBytes(base / "HDR/A.HDR") == Restamped("HDR/A.HDR", originals.at("HDR/A.HDR")));
}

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
