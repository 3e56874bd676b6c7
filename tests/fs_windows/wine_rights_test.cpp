// The Windows build's program under wine, on a base whose files carry
// rights: what a rewrite keeps of them and what stops it. Wine keeps no
// descriptor of its own: a file's DACL is its Unix mode bits read as one,
// and a file of another Unix user shows as ANONYMOUS LOGON's, an owner wine
// can't give. Its token holds the restore privilege, so the run foresees
// any owner kept and meets the owner lost only at the new file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "launching.h"
#include "seeding.h"
#include "wine.h"

namespace failure_test {
namespace {

using restamp_test::ReadFileBytes;
using restamp_test::Wine;
using restamp_test::WindowsPath;

class WineRights : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = wine_.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
    for (const std::string& setting : wine_.Environment()) {
      const std::size_t equals = setting.find('=');
      ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    base_ = dir_.Path() / "FB";
    originals_ = SeedBase(base_, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 1}, {"IDX/A.IDX", 2}});
  }
  RunResult Run(std::vector<std::string> options) {
    options.insert(options.end(), {"-y", "-d", "1994-01-02", WindowsPath(base_.string())});
    RunOptions run;
    run.stderr_file = dir_.Path() / "stderr";
    RunResult result = RunProgram(wine_.Argv("restamp.exe", options), run);
    errors_ = ReadFileBytes(dir_.Path() / "stderr");
    return result;
  }
  FileState State(const std::string& path) {
    return StateOf(originals_, ReadTree(base_), path);
  }
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat((base_ / path).c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  Wine wine_ = Wine::Find();
  TempDir dir_;
  fsys::path base_;
  Contents originals_;
  std::string errors_;
};

// A new file wine makes lets others read only (0644); the old one let
// Everyone write, and so does its successor.
TEST_F(WineRights, TheNewFileTakesTheOldFilesDacl) {
  ASSERT_EQ(::chmod((base_ / "HDR/A.HDR").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((base_ / "HDR/B.HDR").c_str(), 0644), 0);
  const RunResult result = Run({});
  ASSERT_EQ(result.exit_status, 0) << errors_;
  EXPECT_EQ(State("HDR/A.HDR"), FileState::Make(FileState::Rewritten));
  EXPECT_NE(ModeOf("HDR/A.HDR") & 0002, 0u) << std::oct << ModeOf("HDR/A.HDR");
  EXPECT_EQ(ModeOf("HDR/B.HDR") & 0002, 0u) << std::oct << ModeOf("HDR/B.HDR");
}

struct OwnerCase {
  const char* label;
  std::vector<std::string> options;
  int status;
  const char* line;  // what standard error says of B.HDR
  FileState b, idx;
};

// B.HDR another Unix user's: refused, the run stops there with its copy
// kept; allowed, the run goes on and names what it could not keep.
TEST_F(WineRights, AnOwnerWineCantGive) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give a file to another Unix user";
  const OwnerCase cases[] = {
      {"refused", {}, 5,
       "HDR\\B.HDR: keeping of the file's rights failed: owner NT AUTHORITY\\ANONYMOUS LOGON "
       "could not be kept; their records are intact in B.TMP",
       FileState::Make(FileState::InProgress, 0), FileState::Make(FileState::Untouched)},
      {"allowed", {"--allow-owner-change"}, 0,
       "HDR\\B.HDR: owner NT AUTHORITY\\ANONYMOUS LOGON could not be kept",
       FileState::Make(FileState::Rewritten), FileState::Make(FileState::Rewritten)},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.label);
    originals_ = ReseedBase(base_, {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 1}, {"IDX/A.IDX", 2}});
    ASSERT_EQ(::chown((base_ / "HDR/B.HDR").c_str(), 4321, 4321), 0);
    const RunResult result = Run(c.options);
    EXPECT_EQ(result.exit_status, c.status) << errors_;
    EXPECT_NE(errors_.find(c.line), std::string::npos) << errors_;
    EXPECT_EQ(State("HDR/A.HDR"), FileState::Make(FileState::Rewritten));
    EXPECT_EQ(State("HDR/B.HDR"), c.b);
    EXPECT_EQ(State("IDX/A.IDX"), c.idx);
  }
}

// The command line looks at every file before it changes one, as on Linux.
TEST_F(WineRights, AReadOnlyFileStopsTheRunBeforeAnyChange) {
  ASSERT_EQ(::chmod((base_ / "HDR/B.HDR").c_str(), 0444), 0);
  const RunResult result = Run({});
  EXPECT_EQ(result.exit_status, 5) << errors_;
  // The attribute named, and the command that clears it.
  EXPECT_NE(errors_.find("HDR\\B.HDR: has the read-only attribute; attrib -R "), std::string::npos)
      << errors_;
  for (const auto& [path, bytes] : originals_) {
    EXPECT_EQ(State(path), FileState::Make(FileState::Untouched)) << path;
  }
}

}  // namespace
}  // namespace failure_test
