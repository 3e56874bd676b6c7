// The passes on the test file system, with each of its switches: the rename
// that never replaces, and its two fallbacks, where the file system lacks
// the no-replace flag, hard links, both, or tells names apart only by more
// than their case; and on a slow disk. Each configuration runs to the end,
// stops at a leftover temporary name, is killed before each of its calls,
// and races a second run on the same base; no record may be lost.
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "kill_loops.h"
#include "launching.h"
#include "mounted_testfs.h"
#include "seeding.h"
#include "traces.h"

namespace failure_test {
namespace {

using restamp_testfs::Mounted;
using restamp_testfs::Switches;

struct Config {
  const char* name;
  Switches switches;
  // How the run takes the temporary name here.
  TempNameBy taken;
};

void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

const Config kConfigs[] = {
    {"Passthrough", {}, TempNameBy::Rename},
    {"NoRenameFlags", {.no_rename_flags = true}, TempNameBy::Link},
    {"NoLink", {.no_link = true}, TempNameBy::Rename},
    {"NoRenameFlagsNoLink", {.no_rename_flags = true, .no_link = true},
     TempNameBy::Placeholder},
    {"SlowFlush", {.flush_ms = 5}, TempNameBy::Rename},
    // As exFAT: neither, and names without regard to case.
    {"ExfatLike", {.no_rename_flags = true, .no_link = true, .ignore_case = true},
     TempNameBy::Placeholder},
};

// Two names that share one temporary name where case does not count
// (m.TMP, M.TMP), and an empty file.
const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 2},     {"HDR/C.HDR", 0},
    {"HDR/m.one.HDR", 2}, {"HDR/M.TWO.HDR", 1},
    {"IDX/A.IDX", 3}, {"IDX/b.idx", 2},
};

class OnTestFs : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    std::string why;
    mount_ = Mounted::Start(RESTAMP_TESTFS, dir_ / "backing", dir_ / "mnt",
                            GetParam().switches, why);
    if (!mount_) GTEST_SKIP() << "needs FUSE: " << why;
    base_ = mount_->at() / "FB";
    originals_ = SeedBase(base_, kFiles);
  }
  std::vector<std::string> Runner() const { return {RunnerPath(), base_.string()}; }
  void Race(const std::vector<std::string>& as, const std::vector<std::string>& program);
  // Empty when the base holds every file restamped and nothing else; else
  // the paths that do not.
  std::string NotAllRestamped() const {
    std::string wrong;
    Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      auto it = now.find(path);
      if (it == now.end() || it->second != Restamped(path, bytes)) wrong += path + " ";
    }
    for (const auto& [path, bytes] : now) {
      if (originals_.count(path) == 0) wrong += path + " (not seeded) ";
    }
    return wrong;
  }

  TempDir dir_;
  std::optional<Mounted> mount_;
  fsys::path base_;
  Contents originals_;
};

TEST_P(OnTestFs, ARunStampsEveryRecordTakingTheTemporaryNameAsTheFileSystemAllows) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const fsys::path log = dir_ / "trace.log";
  RunResult result = RunProgram(Straced(Runner(), log));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(NotAllRestamped(), "");

  // The switches took effect: every file's temporary name was taken the one
  // way the file system leaves open.
  int no_replace = 0, links = 0, plain_renames = 0, refused = 0;
  for (const Call& call : ReadTrace(log)) {
    if (call.name == "renameat2") (call.result == 0 ? no_replace : refused)++;
    if (call.name == "link" || call.name == "linkat") (call.result == 0 ? links : refused)++;
    if ((call.name == "rename" || call.name == "renameat") && call.result == 0) ++plain_renames;
  }
  const int files = static_cast<int>(kFiles.size());
  switch (GetParam().taken) {
    case TempNameBy::Rename:
      EXPECT_EQ(no_replace, files);
      EXPECT_EQ(links + plain_renames + refused, 0);
      break;
    case TempNameBy::Link:
      EXPECT_EQ(links, files);
      EXPECT_EQ(refused, files);  // each renameat2 refused first
      EXPECT_EQ(plain_renames, 0);
      break;
    case TempNameBy::Placeholder:
      EXPECT_EQ(plain_renames, files);
      EXPECT_EQ(refused, 2 * files);  // renameat2 and link, for each file
      break;
  }
}

TEST_P(OnTestFs, ALeftoverTemporaryNameStopsTheRunWithItsContentUntouched) {
  const Bytes leftover = "left by an earlier run";
  // Where case does not count, the leftover's name in another case is met.
  const std::string name =
      GetParam().switches.ignore_case ? "HDR/b.tmp" : "HDR/B.TMP";
  restamp_test::WriteFileBytes(base_ / name, leftover);
  RunResult result = RunProgram(Runner());
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.out, "Runtime error 005 at 0000:0020.\r\n");
  Contents now = ReadTree(base_);
  EXPECT_EQ(now[name], leftover);
  EXPECT_EQ(now["HDR/B.HDR"], originals_["HDR/B.HDR"]);
  EXPECT_EQ(now["HDR/A.HDR"], Restamped("HDR/A.HDR", originals_["HDR/A.HDR"]));
  EXPECT_EQ(now.size(), originals_.size() + 1);
}

// The command line compares temporary names as the file system does: where
// it ignores case, m.one.HDR and M.TWO.HDR share one, which the dry run notes,
// and a leftover b.tmp stops the run before any change.
TEST_P(OnTestFs, TheCommandLineComparesTemporaryNamesAsTheFileSystemDoes) {
  const bool ignored = GetParam().switches.ignore_case;
  const RunResult dry = RunProgram({ProgramPath(), "-n", base_.string()});
  EXPECT_EQ(dry.exit_status, 0);
  EXPECT_EQ(dry.out.find("note: M.TWO.HDR and m.one.HDR share the temporary name") !=
                std::string::npos,
            ignored)
      << dry.out;
  restamp_test::WriteFileBytes(base_ / "HDR/b.tmp", "left by an earlier run");
  const Contents before = ReadTree(base_);
  const RunResult run =
      RunProgram({ProgramPath(), "-y", "-q", "-d", "1994-01-02", base_.string()});
  EXPECT_EQ(run.exit_status, ignored ? 5 : 0);
  if (ignored) EXPECT_TRUE(ReadTree(base_) == before) << "a file changed";
  // Recovery takes it for B.HDR's copy there, to be looked at by hand (it
  // is no whole records); elsewhere it is no copy at all.
  const RunResult recovery = RunProgram({ProgramPath(), "--recover", "-n", base_.string()});
  EXPECT_EQ(recovery.exit_status, ignored ? 65 : 0) << recovery.out;
  EXPECT_EQ(recovery.out.find("b.tmp") != std::string::npos, ignored) << recovery.out;
}

TEST_P(OnTestFs, KilledBeforeEachSystemCallNothingIsLost) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  int kills = 0;
  EXPECT_EQ(KillBeforeEachCall(base_, kFiles, dir_ / "trace.log", kills,
                               GetParam().taken),
            "");
  EXPECT_GT(kills, 3 * static_cast<int>(kFiles.size()));
}

// The placeholder swapped for another file between its create and the
// rename over it: the check finds a file not the run's own and stops.
class WithPlaceholder : public OnTestFs {};

TEST_P(WithPlaceholder, APlaceholderThatIsNotTheRunsOwnIsNeverReplaced) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const fsys::path log = dir_ / "trace.log";
  ASSERT_EQ(RunProgram(Straced(Runner(), log)).exit_status, 0);
  // The look at the placeholder's name just before the rename.
  const std::vector<Call> calls = ReadTrace(log);
  std::size_t look = 0;
  while (look < calls.size() &&
         !(calls[look].name == "newfstatat" && calls[look].FirstQuoted() == "A.TMP")) {
    ++look;
  }
  ASSERT_LT(look, calls.size()) << "no look at A.TMP before the rename";

  originals_ = ReseedBase(base_, kFiles);
  // Held long enough for the swap below to be over on a loaded machine:
  // a swap still under way when the run looks meets a stale name (116).
  const std::string inject =
      "newfstatat:delay_enter=5000000:when=" + std::to_string(Ordinal(calls, look));
  auto run = std::async(std::launch::async,
                        [&] { return RunProgram(Straced(Runner(), log, inject)); });
  const fsys::path placeholder = base_ / "HDR/A.TMP";
  // A loaded machine may take a while to get there; swapping before the
  // placeholder exists would test another case.
  for (int i = 0; i < 2000 && !restamp_test::PathExists(placeholder.string()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(restamp_test::PathExists(placeholder.string()))
      << "the run never made its placeholder";
  // Made beside it first, so that it can't get the placeholder's inode.
  const Bytes foreign = "another file";
  restamp_test::WriteFileBytes(base_ / "HDR/A.NEW", foreign);
  fsys::rename(base_ / "HDR/A.NEW", placeholder);
  RunResult result = run.get();

  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.out, "Runtime error 005 at 0000:0020.\r\n");
  Contents now = ReadTree(base_);
  EXPECT_EQ(now["HDR/A.TMP"], foreign);
  now.erase("HDR/A.TMP");
  EXPECT_EQ(now, originals_);
}

// The rename over the placeholder fails: the file is untouched, and the
// placeholder, still the run's own, goes too, so that nothing is left that
// would stop the next run.
TEST_P(WithPlaceholder, AFailedRenameOverThePlaceholderLeavesNoPlaceholder) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  RunResult result = RunProgram(Straced(Runner(), dir_ / "trace.log", "renameat:error=EIO:when=1"));
  EXPECT_EQ(result.exit_status, 160);  // a write fault
  EXPECT_TRUE(result.out.ends_with(" at 0000:0020.\r\n")) << result.out;
  const Contents now = ReadTree(base_);
  EXPECT_EQ(now.count("HDR/A.TMP"), 0u);
  EXPECT_TRUE(now == originals_);
}

// One run is held just after it has taken the first file's temporary name
// (between the placeholder and the rename over it, where there is one); a
// second run starts then, and is itself held once it has its own first file
// apart, so that the first run's next step would fall inside it. `as` runs
// both as another user (setpriv ...), or as this one when empty; `program`
// is the runner with its options.
void OnTestFs::Race(const std::vector<std::string>& as,
                    const std::vector<std::string>& program) {
  const char* hold = GetParam().taken == TempNameBy::Placeholder ? "renameat:delay_enter="
                     : GetParam().taken == TempNameBy::Link    ? "unlinkat:delay_enter="
                                                          : "renameat2:delay_exit=";
  std::vector<std::string> runner = as;
  runner.insert(runner.end(), program.begin(), program.end());
  runner.push_back(base_.string());
  // Started where that user may return to at the end.
  RunOptions options;
  options.cwd = dir_.Path();
  auto first = std::async(std::launch::async, [&] {
    return RunProgram(
        Straced(runner, dir_ / "first.log", std::string(hold) + "1500000:when=1"),
        options);
  });
  const fsys::path taken = base_ / "HDR/A.TMP";
  for (int i = 0; i < 50 && !restamp_test::PathExists(taken.string()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RunResult second = RunProgram(
      Straced(runner, dir_ / "second.log", "pwrite64:delay_enter=2500000:when=1"),
      options);
  RunResult held = first.get();

  EXPECT_EQ(CheckNothingLost(originals_, ReadTree(base_)), "");
  // 5: a name taken; 32: a file the other run holds open.
  for (int status : {held.exit_status, second.exit_status}) {
    EXPECT_TRUE(status == 0 || status == 5 || status == 32) << "status " << status;
  }
  if (GetParam().taken != TempNameBy::Rename) {
    // The first file is held by the first run, its temporary name taken: the
    // second run stops there.
    EXPECT_TRUE(second.exit_status == 5 || second.exit_status == 32)
        << "status " << second.exit_status;
    EXPECT_EQ(held.exit_status, 0);
    EXPECT_EQ(NotAllRestamped(), "");
  }
}

TEST_P(OnTestFs, TwoRunsRacingOnOneBaseLoseNothing) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  Race({}, {RunnerPath()});
}

// The same where the run may take no lease (not the files' owner, without
// CAP_LEASE), so that only the taking of the temporary name keeps the runs
// apart.
TEST_P(OnTestFs, TwoRunsRacingWithoutLeasesLoseNothing) {
  if (!HaveTool("strace") || !HaveTool("setpriv") || !IsRoot()) {
    GTEST_SKIP() << "needs strace, setpriv and root";
  }
  // Root's files, open to all; the runs are nobody's.
  fsys::permissions(dir_.Path(), fsys::perms::all);
  for (const auto& entry : fsys::recursive_directory_iterator(base_)) {
    fsys::permissions(entry.path(), fsys::perms::all);
  }
  fsys::permissions(base_, fsys::perms::all);
  for (auto& [path, bytes] : originals_) {
    ::chmod((base_ / path).c_str(), 0666);
  }
  // A copy of the runner that user may start wherever the build lies (a
  // checkout under /root, say).
  const fsys::path runner = dir_ / "pass_runner";
  fsys::copy_file(RunnerPath(), runner);
  fsys::permissions(runner, fsys::perms::owner_all | fsys::perms::group_read |
                                fsys::perms::group_exec | fsys::perms::others_read |
                                fsys::perms::others_exec);
  // The new files become that user's: allowed, as the point is the leases.
  Race({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        "--inh-caps=-all", "--bounding-set=-all"},
       {runner.string(), "--allow-owner-change"});
}

auto ConfigName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Switches, OnTestFs, ::testing::ValuesIn(kConfigs), ConfigName);
INSTANTIATE_TEST_SUITE_P(Switches, WithPlaceholder,
                         ::testing::Values(kConfigs[3], kConfigs[5]), ConfigName);

}  // namespace
}  // namespace failure_test
