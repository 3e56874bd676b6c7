// Runs restricted to file areas: only the record files whose name without
// its extension is a named area change, found without regard to case; an
// area that names no file, or a path given as an area, changes nothing.
#include <algorithm>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"

namespace cli_test {
namespace {

using restamp_test::SameTree;
using restamp_test::SnapshotTree;

// CD1.X.HDR shares CD1's temporary name but is an area of its own; low.hdr
// is named in small letters on disk.
const std::vector<SeedFile> kFiles = {
    {"HDR/CD1.HDR", 3}, {"HDR/CD1.X.HDR", 2}, {"HDR/CD2.HDR", 1},
    {"HDR/low.hdr", 2}, {"IDX/CD1.IDX", 4},   {"IDX/CD2.IDX", 1},
    {"IDX/ONLY.IDX", 2},
};

class Areas : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  Contents originals_;
};

TEST_F(Areas, OnlyTheNamedAreasChange) {
  struct Row {
    std::vector<std::string> areas;
    std::vector<std::string> changed;
    std::string summary;  // of the summary line
  };
  const std::vector<Row> rows = {
      {{"cd1"}, {"HDR/CD1.HDR", "IDX/CD1.IDX"}, "7 records in 2 files of area cd1 below"},
      {{"Cd1.x", "CD2"}, {"HDR/CD1.X.HDR", "HDR/CD2.HDR", "IDX/CD2.IDX"},
       "4 records in 3 files of areas Cd1.x and CD2 below"},
      {{"LOW", "only"}, {"HDR/low.hdr", "IDX/ONLY.IDX"}, "4 records in 2 files of areas LOW and only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.summary);
    ReseedBase(base_, kFiles);
    std::vector<std::string> args = {"-y", "-d", kDate, base_.string()};
    args.insert(args.end(), row.areas.begin(), row.areas.end());
    const CliResult run = RunCli(dir_, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(row.summary), std::string::npos) << run.out;
    const Contents now = ReadTree(base_);
    ASSERT_EQ(now.size(), originals_.size());
    for (const auto& [path, bytes] : originals_) {
      const bool changed = std::count(row.changed.begin(), row.changed.end(), path) > 0;
      EXPECT_TRUE(now.at(path) == (changed ? Restamped(path, bytes) : bytes)) << path;
    }
  }
}

// Every unknown area is named, and neither the run nor its dry run changes
// anything; the dry run lists only the files of the areas.
TEST_F(Areas, AnUnknownAreaStopsTheRunBeforeAnyChange) {
  const auto before = SnapshotTree(base_.string());
  const CliResult run =
      RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string(), "cd1", "NOPE", "CD1.HDR"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("area NOPE: names no record file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("area CD1.HDR: names no record file"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("area cd1:"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  const CliResult dry = RunCli(dir_, {"-n", "-d", kDate, base_.string(), "cd1", "NOPE"});
  EXPECT_EQ(dry.status, 2);
  EXPECT_NE(dry.out.find("area NOPE"), std::string::npos) << dry.out;
  EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
}

TEST_F(Areas, TheDryRunListsOnlyTheFilesOfTheAreas) {
  const CliResult dry = RunCli(dir_, {"-n", "-d", kDate, base_.string(), "cd1"});
  ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_TRUE(dry.out.starts_with("Dry run of area cd1 below ")) << dry.out;
  EXPECT_NE(dry.out.find("CD1.HDR"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("CD1.IDX"), std::string::npos) << dry.out;
  for (const char* other : {"CD1.X.HDR", "CD2", "low.hdr", "ONLY.IDX"}) {
    EXPECT_EQ(dry.out.find(other), std::string::npos) << other << "\n" << dry.out;
  }
  EXPECT_NE(dry.out.find("A run would restamp 7 records in 2 files of area cd1."),
            std::string::npos)
      << dry.out;
}

TEST_F(Areas, AnAreaWithASlashIsAUsageError) {
  const auto before = SnapshotTree(base_.string());
  for (const char* area : {"HDR/CD1", "../FB/HDR/CD1"}) {
    const CliResult run = RunCli(dir_, {"-y", "-q", "-d", kDate, base_.string(), area});
    EXPECT_EQ(run.status, 64) << area;
    EXPECT_NE(run.err.find(area), std::string::npos) << run.err;
  }
  EXPECT_TRUE(SameTree(before, SnapshotTree(base_.string())));
}

}  // namespace
}  // namespace cli_test
