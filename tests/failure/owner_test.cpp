// A run as another user over a group-writable file base, owned by the
// board's user. A file whose owner or group the run could not keep is
// refused before anything changes: by the pass at the rename's check, by the
// command line's preflight for every such file at once. Allowed to, the run
// goes on: the new file keeps what the runner may give it (the group, for a
// member of it), and what it could not keep is said on standard error, one
// line per file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launching.h"
#include "seeding.h"

namespace failure_test {
namespace {

constexpr uid_t kBoardUser = 4321, kRunner = 4400;
constexpr gid_t kBoardGroup = 4500, kRunnersGroup = 4401;

struct OwnerCase {
  const char* label;
  uid_t file_owner;
  bool runner_in_board_group;
  uid_t new_owner;
  gid_t new_group;
  const char* lost;  // as the line says it, empty for no line
};

const OwnerCase kCases[] = {
    {"in the file's group", kBoardUser, true, kRunner, kBoardGroup, "owner 4321"},
    {"not in the file's group", kBoardUser, false, kRunner, kRunnersGroup,
     "owner 4321 and group 4500"},
    {"its own file, in the file's group", kRunner, true, kRunner, kBoardGroup, ""},
};

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot() || !HaveTool("setpriv")) {
      GTEST_SKIP() << "needs root and setpriv to make files of other users";
    }
  }
  // The base below a fresh directory, its files the case's owner's.
  void Seed(const OwnerCase& c) {
    dir_.emplace();
    ::chmod(dir_->Path().c_str(), 0755);
    base_ = dir_->Path() / "FB";
    originals_ = SeedBase(base_, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 1}, {"IDX/A.IDX", 2}});
    for (const char* sub : {"", "/HDR", "/IDX"}) {
      const std::string d = base_.string() + sub;
      ASSERT_EQ(::chown(d.c_str(), kBoardUser, kBoardGroup), 0);
      // Group-writable; open to all where the runner is no member.
      ASSERT_EQ(::chmod(d.c_str(), c.runner_in_board_group ? 0775 : 0777), 0);
    }
    for (const auto& [path, bytes] : originals_) {
      const std::string f = (base_ / path).string();
      ASSERT_EQ(::chown(f.c_str(), c.file_owner, kBoardGroup), 0);
      ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
    }
  }
  // `argv` as the runner, in or out of the board's group.
  RunResult RunAs(const OwnerCase& c, const std::vector<std::string>& argv) {
    RunOptions options;
    options.cwd = dir_->Path();
    options.stderr_file = dir_->Path() / "stderr";
    const gid_t groups = c.runner_in_board_group ? kBoardGroup : kRunnersGroup;
    std::vector<std::string> command = {
        "setpriv", "--reuid=" + std::to_string(kRunner),
        "--regid=" + std::to_string(kRunnersGroup), "--groups=" + std::to_string(groups)};
    command.insert(command.end(), argv.begin(), argv.end());
    RunResult result = RunProgram(command, options);
    errors_ = restamp_test::ReadFileBytes(dir_->Path() / "stderr");
    return result;
  }
  void ExpectAll(FileState::Kind kind) {
    const Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      EXPECT_EQ(StateOf(originals_, now, path), FileState::Make(kind)) << path;
    }
    EXPECT_EQ(now.size(), originals_.size());
  }
  // Rewritten, with what the runner could give each file, and one line for
  // each that lost something.
  void ExpectRewrittenAsAllowed(const OwnerCase& c) {
    ExpectAll(FileState::Rewritten);
    std::string lines;
    for (const auto& [path, bytes] : originals_) {
      struct stat st;
      ASSERT_EQ(::stat((base_ / path).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.new_owner) << path;
      EXPECT_EQ(st.st_gid, c.new_group) << path;
      EXPECT_EQ(st.st_mode & 07777, 0666u) << path;
      if (*c.lost) {
        lines += "restamp: " + (fsys::canonical(base_) / path).string() + ": " + c.lost +
                 " could not be kept\n";
      }
    }
    EXPECT_NE(errors_.find(lines), std::string::npos) << errors_;
  }

  std::optional<TempDir> dir_;
  fsys::path base_;
  Contents originals_;
  std::string errors_;
};

// The dialogue's passes: the first such file stops the run at the rename's
// check with 5, before anything is touched.
TEST_F(OwnerTest, ThePassRefusesAFileItCouldNotKeepUnlessAllowed) {
  for (const OwnerCase& c : kCases) {
    SCOPED_TRACE(c.label);
    Seed(c);
    RunResult refused = RunAs(c, {RunnerPath(), base_.string()});
    if (*c.lost) {
      EXPECT_EQ(refused.exit_status, 5) << errors_;
      EXPECT_EQ(refused.out, "Runtime error 005 at 0000:0020.\r\n");
      ExpectAll(FileState::Untouched);
    } else {
      EXPECT_EQ(refused.exit_status, 0) << errors_;
      ExpectRewrittenAsAllowed(c);
      continue;
    }
    Seed(c);
    RunResult allowed = RunAs(c, {RunnerPath(), "--allow-owner-change", base_.string()});
    EXPECT_EQ(allowed.exit_status, 0) << errors_;
    EXPECT_EQ(allowed.out, "");
    ExpectRewrittenAsAllowed(c);
  }
}

// The command line: the preflight and the dry run list every such file and
// stop with 5, nothing changed; --allow-owner-change goes on.
TEST_F(OwnerTest, TheCommandLineListsEveryFileItCouldNotKeepUnlessAllowed) {
  const OwnerCase& c = kCases[1];
  Seed(c);
  const std::vector<std::string> run = {ProgramPath(), "-y", "-q", "-d", "1994-01-02"};
  auto with = [&](std::vector<std::string> argv, std::vector<std::string> more) {
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(base_.string());
    return argv;
  };
  RunResult dry = RunAs(c, with(run, {"-n"}));
  EXPECT_EQ(dry.exit_status, 5);
  RunResult refused = RunAs(c, with(run, {}));
  EXPECT_EQ(refused.exit_status, 5);
  EXPECT_EQ(refused.out, "");
  for (const auto& [path, bytes] : originals_) {
    const std::string problem = path + ": " + c.lost + " could not be kept";
    EXPECT_NE(dry.out.find(problem), std::string::npos) << path << "\n" << dry.out;
    // On standard error as mid-run: the pass directory's path, then the name.
    EXPECT_NE(errors_.find("restamp: " + (fsys::canonical(base_) / path).string() + ": " +
                           c.lost + " could not be kept"),
              std::string::npos)
        << path << "\n" << errors_;
  }
  EXPECT_NE(errors_.find("nothing was changed"), std::string::npos) << errors_;
  ExpectAll(FileState::Untouched);

  RunResult allowed = RunAs(c, with(run, {"--allow-owner-change"}));
  EXPECT_EQ(allowed.exit_status, 0) << errors_;
  ExpectRewrittenAsAllowed(c);
}

}  // namespace
}  // namespace failure_test
