// An unprivileged run over a group-writable file base: the new file keeps
// what the runner may give it (the group, for a member of it), and what it
// could not keep is said on standard error, one line per file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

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

TEST(UnprivilegedOwner, KeepsWhatItMayAndSaysWhatItCouldNot) {
  if (!IsRoot() || !HaveTool("setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to make files of other users";
  }
  const OwnerCase cases[] = {
      {"in the file's group", kBoardUser, true, kRunner, kBoardGroup,
       "owner 4321"},
      {"not in the file's group", kBoardUser, false, kRunner, kRunnersGroup,
       "owner 4321 and group 4500"},
      {"its own file, in the file's group", kRunner, true, kRunner, kBoardGroup, ""},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const fsys::path base = dir.Path() / "FB";
    const Contents originals =
        SeedBase(base, {{"HDR/A.HDR", 3}, {"IDX/A.IDX", 2}});
    for (const char* sub : {"", "/HDR", "/IDX"}) {
      const std::string d = base.string() + sub;
      ASSERT_EQ(::chown(d.c_str(), kBoardUser, kBoardGroup), 0);
      // Group-writable; open to all where the runner is no member.
      ASSERT_EQ(::chmod(d.c_str(), c.runner_in_board_group ? 0775 : 0777), 0);
    }
    for (const auto& [path, bytes] : originals) {
      const std::string f = (base / path).string();
      ASSERT_EQ(::chown(f.c_str(), c.file_owner, kBoardGroup), 0);
      ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
    }
    RunOptions options;
    options.cwd = dir.Path();
    options.stderr_file = dir.Path() / "stderr";
    const std::string groups = c.runner_in_board_group
                                   ? std::to_string(kBoardGroup)
                                   : std::to_string(kRunnersGroup);
    RunResult result = RunProgram(
        {"setpriv", "--reuid=" + std::to_string(kRunner),
         "--regid=" + std::to_string(kRunnersGroup), "--groups=" + groups,
         RunnerPath(), base.string()},
        options);
    const Bytes errors = restamp_test::ReadFileBytes(dir.Path() / "stderr");
    EXPECT_EQ(result.exit_status, 0) << errors;
    EXPECT_EQ(result.out, "");

    Contents now = ReadTree(base);
    std::string expected_errors;
    for (const auto& [path, bytes] : originals) {
      EXPECT_EQ(StateOf(originals, now, path), FileState::Make(FileState::Rewritten))
          << path;
      struct stat st;
      ASSERT_EQ(::stat((base / path).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.new_owner) << path;
      EXPECT_EQ(st.st_gid, c.new_group) << path;
      EXPECT_EQ(st.st_mode & 07777, 0666u) << path;
      if (*c.lost) {
        expected_errors += "restamp: " + path + ": " + c.lost + " could not be kept\n";
      }
    }
    EXPECT_EQ(errors, expected_errors);
  }
}

}  // namespace
}  // namespace failure_test
