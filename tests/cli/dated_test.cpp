// Files whose every record holds the run's date already: the command line
// leaves them as they are and names them nowhere, not even in the journal;
// the dialogue's passes rewrite them as any other.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "cli.h"
#include "stamp/journal.h"

namespace cli_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::WriteFileBytes;

std::uint64_t InodeOf(const fsys::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Every name the journal gives, in any run, group or file entry.
std::vector<std::string> Journaled(const fsys::path& base) {
  stamp::JournalContents read;
  EXPECT_EQ(stamp::ReadJournal(base.string(), read), 0);
  std::vector<std::string> names;
  for (const stamp::JournalRun& run : read.Runs) {
    for (const stamp::JournalFile& file : run.Files) {
      names.push_back(std::string(file.Kind->SubdirectoryName) + "/" + file.Name);
    }
    for (const stamp::JournalGroup& group : run.Groups) {
      for (const auto& file : group.Files) {
        names.push_back(std::string(group.Kind->SubdirectoryName) + "/" + file.Name);
      }
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST(DatedFiles, OnlyFilesWithADateToChangeAreRewrittenByTheCommandLine) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  Contents originals = SeedBase(base, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/E.HDR", 0},
                                       {"IDX/A.IDX", 2}, {"IDX/C.IDX", 4}});
  // B and C hold the date in every record; A.IDX holds its date word in
  // every record too, but one record's time is not 0.
  for (const char* path : {"HDR/B.HDR", "IDX/C.IDX", "IDX/A.IDX"}) {
    originals[path] = Restamped(path, originals[path]);
  }
  originals["IDX/A.IDX"][41 + 13] = 1;
  for (const auto& [path, bytes] : originals) WriteFileBytes(base / path, bytes);
  std::map<std::string, std::uint64_t> inodes;
  for (const auto& [path, bytes] : originals) inodes[path] = InodeOf(base / path);

  // The dry run counts as ever: what a run would read and may rewrite.
  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  EXPECT_NE(dry.out.find("A run would restamp 11 records in 4 files."), std::string::npos)
      << dry.out;

  const CliResult run = RunCli(dir, {"-y", "-d", kDate, base.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Restamped 5 records in 2 files below " + base.string() +
                         " to 1994-01-02; 2 files already held 1994-01-02.\n");
  for (const auto& [path, bytes] : originals) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ReadFileBytes(base / path) == Restamped(path, bytes));
    const bool rewritten = path == "HDR/A.HDR" || path == "IDX/A.IDX";
    EXPECT_EQ(InodeOf(base / path) != inodes[path], rewritten);
  }
  const std::vector<std::string> both = {"HDR/A.HDR", "IDX/A.IDX"};
  EXPECT_EQ(Journaled(base), both);

  // Again with the same date: nothing to change, nothing named.
  const std::uint64_t a = InodeOf(base / "HDR/A.HDR");
  const CliResult again = RunCli(dir, {"-y", "-d", kDate, base.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Restamped 0 records in 0 files below " + base.string() +
                           " to 1994-01-02; 4 files already held 1994-01-02.\n");
  EXPECT_EQ(InodeOf(base / "HDR/A.HDR"), a);
  EXPECT_EQ(Journaled(base), both);

  // The passes as the dialogue runs them rewrite every file all the same.
  ASSERT_EQ(RunProgram({RunnerPath(), base.string()}).exit_status, 0);
  EXPECT_NE(InodeOf(base / "HDR/A.HDR"), a);
  EXPECT_NE(InodeOf(base / "IDX/C.IDX"), inodes["IDX/C.IDX"]);
}

// What would stop a run is found in a file already holding the date too:
// the preflight judges every file, passed over or not.
TEST(DatedFiles, AFileHoldingTheDateIsStillJudgedByThePreflight) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  Contents originals = SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/P.HDR", 2, 10}});
  originals["HDR/P.HDR"] = Restamped("HDR/P.HDR", originals["HDR/P.HDR"]);
  WriteFileBytes(base / "HDR/P.HDR", originals["HDR/P.HDR"]);
  const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
  EXPECT_EQ(run.status, 100);
  EXPECT_NE(run.err.find("HDR/P.HDR: ends in a partial record"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFileBytes(base / "HDR/A.HDR") == originals["HDR/A.HDR"]);
}

}  // namespace
}  // namespace cli_test
