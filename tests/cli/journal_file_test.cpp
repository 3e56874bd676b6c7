// The journal's own file: a name taken by what is no journal (a FIFO, a
// directory, a link) hangs no mode and gives the dry run and the real one
// the same answer; the read-only modes beside a run; the journal's owner.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "cli.h"
#include "file_base.h"
#include "reach_back.h"

namespace cli_test {
namespace {

using restamp_test::SameTree;
using restamp_test::SnapshotTree;

const std::vector<SeedFile> kFiles = {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}};
// A child that outlives this is taken for hung.
const std::vector<std::string> kTimeout = {"timeout", "-s", "KILL", "20"};
constexpr int kHung = 128 + 9;

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override { originals_ = SeedBase(base_, kFiles); }
  CliResult Cli(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.push_back(base_.string());
    before.insert(before.begin(), kTimeout.begin(), kTimeout.end());
    return RunCli(dir_, args, before);
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  fsys::path journal_ = base_ / "RESTAMP.JNL";
  Contents originals_;

  // The board's files, the journal aside (a link to itself can't be
  // followed).
  restamp_test::Tree Board() const {
    restamp_test::Tree both = SnapshotTree((base_ / "HDR").string());
    for (auto& [path, entry] : SnapshotTree((base_ / "IDX").string())) both["IDX/" + path] = entry;
    return both;
  }
};

TEST_F(JournalFile, ANameTakenByNoJournalHangsNothingAndDryAndRealAgree) {
  if (!HaveTool("timeout")) GTEST_SKIP() << "needs timeout";
  // A real journal elsewhere, which a link must not lead to.
  const fsys::path elsewhere = dir_.Path() / "other.jnl";
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  fsys::rename(journal_, elsewhere);
  const Bytes kept = restamp_test::ReadFileBytes(elsewhere);
  const struct {
    const char* what;
    std::function<void()> make;
  } rows[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal_.c_str(), 0644), 0); }},
      {"a directory", [&] { fsys::create_directory(journal_); }},
      {"a link to a journal", [&] { fsys::create_symlink(elsewhere, journal_); }},
      {"a link to itself", [&] { fsys::create_symlink("RESTAMP.JNL", journal_); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (fsys::is_directory(fsys::symlink_status(journal_))) fsys::remove_all(journal_);
    ::unlink(journal_.c_str());
    row.make();
    const auto before = Board();
    for (const auto& [dry, real] :
         {std::pair<std::vector<std::string>, std::vector<std::string>>{
              {"-n", "-d", "2001-09-30"}, {"-y", "-q", "-d", "2001-09-30"}},
          {{"--undo", "-n"}, {"--undo", "-y"}},
          {{"--recover", "-n"}, {"--recover", "-y"}}}) {
      const CliResult d = Cli(dry), r = Cli(real);
      SCOPED_TRACE(::testing::PrintToString(real));
      EXPECT_NE(d.status, kHung) << "the dry run hung";
      EXPECT_NE(r.status, kHung) << "hung";
      EXPECT_EQ(d.status, r.status) << "dry: " << Said(d) << "\nreal: " << Said(r);
      EXPECT_FALSE(r.err.empty()) << "nothing said of the journal: " << Said(r);
      EXPECT_TRUE(SameTree(before, Board()));
    }
    EXPECT_TRUE(restamp_test::ReadFileBytes(elsewhere) == kept) << "written through the link";
  }
}

// A run in progress holds the base's locks: the read-only modes read no
// journal it is writing and say so, 32.
TEST_F(JournalFile, TheDryRunsBesideARunSayARunIsInProgress) {
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  std::vector<int> held;
  for (const fsys::path& dir : {base_, base_ / "HDR", base_ / "IDX"}) {
    held.push_back(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "-d", kDate}, {"--recover", "-n"}, {"--undo", "-n"}}) {
    const CliResult r = Cli(args);
    EXPECT_EQ(r.status, 32) << ::testing::PrintToString(args) << Said(r);
    EXPECT_NE(r.err.find("a run is in progress"), std::string::npos) << Said(r);
  }
  for (int fd : held) ::close(fd);
}

// Root's run on a base a user owns leaves the journal that user's, so that
// the user's next run and undo can write it.
TEST_F(JournalFile, ARootRunOnAUsersBaseLeavesTheJournalTheirs) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  constexpr uid_t kUser = 4400;
  constexpr gid_t kGroup = 4401;
  for (const auto& entry : fsys::recursive_directory_iterator(dir_.Path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kGroup), 0);
  }
  ASSERT_EQ(::chown(dir_.Path().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  struct stat st{};
  ASSERT_EQ(::stat(journal_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const std::vector<std::string> as_user = {"setpriv", "--reuid=4400", "--regid=4401",
                                            "--clear-groups"};
  const CliResult run = Cli({"-y", "-q", "-d", "2001-09-30"}, as_user);
  EXPECT_EQ(run.status, 0) << Said(run);
  EXPECT_EQ(UndoUntilNothingIsLeft(dir_, base_, 6,
                                   {"setpriv", "--reuid=4400", "--regid=4401", "--clear-groups"}),
            "");
  EXPECT_EQ(Differences(originals_, ReadTree(base_)), "");
  // Where the base is group-writable, so is the journal.
  fsys::remove(journal_);
  ::chmod(base_.c_str(), 0775);
  ASSERT_EQ(Cli({"-y", "-q", "-d", kDate}).status, 0);
  ASSERT_EQ(::stat(journal_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace cli_test
