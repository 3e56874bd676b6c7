// A signal in the middle of a system call of the base's lock or of the
// passes: every call kind interrupted once (EINTR, injected by strace) is
// made again and the run completes; a real break during a delayed call ends
// the run with 255 between two files. Never 162, and every record is found.
#include <csignal>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launching.h"
#include "rights.h"
#include "seeding.h"
#include "terminal_harness.h"
#include "traces.h"

namespace failure_test {
namespace {

// B.HDR comes second in the first pass, so a row aimed at it interrupts a run that already has one
// file behind it. The matchers below name B.HDR, B.TMP and the two directories literally, so
// renaming a file here means changing the rows too.
const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 4}, {"IDX/A.IDX", 3}, {"IDX/B.IDX", 2},
};

struct Interruption {
  const char* label;
  std::set<std::string> syscalls;
  std::function<bool(const Call&)> matches;
  int occurrence = 1;                // of the matches from the HDR pass on
  std::vector<std::string> also = {};  // further injections, to reach a path
  bool needs_other_owner = false;    // B.HDR owned by another: root only
  bool before_the_pass = false;      // counted from the start, not the HDR pass
  bool needs_rights = false;  // B.HDR with a user attribute and a flag to keep
  bool set_group_id = false;  // B.HDR set-group-id, which no create gives
};

// For calls that are given a name: the passes work inside the directory, so the argument is the
// bare "B.HDR" and must be equal to it.
bool Quoted(const Call& call, const std::string& name) {
  return call.FirstQuoted() == name;
}
// For calls on a descriptor, where strace's -y prints the whole path behind the number; only its
// ending is known here, as the base lies in a temporary directory.
bool OnFile(const Call& call, const std::string& ending) {
  return call.FirstPath().ends_with(ending);
}

std::vector<Interruption> Interruptions() {
  auto b_hdr = [](const Call& c) { return OnFile(c, "/HDR/B.HDR"); };
  auto b_tmp = [](const Call& c) { return OnFile(c, "/HDR/B.TMP"); };
  auto named = [](const char* name) {
    return [name](const Call& c) { return Quoted(c, name); };
  };
  const std::vector<std::string> no_renameat2 = {"renameat2:error=EINVAL"};
  const std::vector<std::string> no_link = {"renameat2:error=EINVAL",
                                            "linkat:error=EPERM"};
  auto lease = [](const char* command, const char* ending) {
    return [=](const Call& c) {
      return c.args.find(command) != std::string::npos && OnFile(c, ending);
    };
  };
  return {
      {"open of the base's lock", {"openat"},
       [](const Call& c) { return c.FirstQuoted().ends_with("/FB"); }, 1, {}, false, true},
      {"lock of the base", {"flock"}, [](const Call&) { return true; }, 1, {}, false,
       true},
      {"lease that guards the name before the rename", {"fcntl"},
       lease("F_SETLEASE", "/HDR/B.HDR")},
      {"read of the copy's lease before its erase", {"fcntl"},
       lease("F_GETLEASE", "/HDR/B.TMP")},
      // Opened once, where the lock is taken, and held for its pass.
      {"open of the IDX directory", {"openat"},
       [](const Call& c) {
         return c.FirstQuoted().ends_with("/FB/IDX") &&
                c.args.find("O_DIRECTORY") != std::string::npos;
       },
       1, {}, false, true},
      {"open of the directory to list it", {"openat"}, named(".")},
      {"read of the directory", {"getdents64"}, [](const Call&) { return true; }},
      {"look at a listed entry", {"newfstatat"}, named("B.HDR")},
      {"rename to the temporary name", {"renameat2"}, named("B.HDR")},
      {"link, where the rename is refused", {"link", "linkat"}, named("B.HDR"), 1,
       no_renameat2},
      {"unlink of the old name after the link", {"unlink", "unlinkat"}, named("B.HDR"), 1,
       no_renameat2},
      {"look at the temporary name, without hard links", {"lstat", "newfstatat"},
       named("B.TMP"), 1, no_link},
      {"plain rename, without hard links", {"rename", "renameat"}, named("B.HDR"), 1, no_link},
      {"open that guards the name before the rename", {"openat"}, named("B.HDR")},
      {"create of the new file", {"openat"}, named("B.HDR"), 2},
      {"look at the held file", {"fstat", "newfstatat"}, b_hdr},
      {"look at the new file", {"fstat", "newfstatat"}, b_hdr, 2},
      {"owner and group of the new file", {"fchown"}, b_hdr, 1, {}, true},
      // Made only where the create's bits are not the old file's.
      {"access rights of the new file", {"fchmod"}, b_hdr, 1, {}, false, false, false, true},
      {"look at the file's rights before its rename", {"faccessat2", "faccessat"},
       named("B.HDR")},
      {"list of the copy's attributes", {"flistxattr"}, b_tmp},
      {"attribute given to the new file", {"fsetxattr"}, b_hdr, 1, {}, false, false, true},
      {"file flags set once the data is written", {"ioctl"},
       [](const Call& c) {
         return OnFile(c, "/HDR/B.HDR") && c.args.find("FS_IOC_SETFLAGS") != std::string::npos;
       },
       1, {}, false, false, true},
      // After the look of its create: once flushed, before its close.
      {"look at the new file as the run left it", {"fstat", "newfstatat"}, b_hdr, 3},
      {"look at the temporary name once renamed", {"lstat", "newfstatat"}, named("B.TMP")},
      {"look at both names before the erase", {"lstat", "newfstatat"}, named("B.TMP"), 2},
      {"record read", {"pread64"}, b_tmp},
      {"record write", {"pwrite64"}, b_hdr},
      {"flush of the new file", {"fsync"}, b_hdr},
      {"close of the new file, never made again", {"close"}, b_hdr},
      {"flush of the directory", {"fsync"},
       [](const Call& c) { return OnFile(c, "/FB/HDR"); }},
      {"erase of the copy", {"unlink", "unlinkat"}, named("B.TMP")},
      {"change back to the start directory", {"chdir"},
       [](const Call& c) { return !c.FirstQuoted().ends_with("/FB/HDR") &&
                                  !c.FirstQuoted().ends_with("/FB/IDX"); }},
  };
}

// GoogleTest finds this by the type's namespace and prints the label for a failing row, where it
// would otherwise dump the struct's bytes.
void PrintTo(const Interruption& row, std::ostream* out) { *out << row.label; }

class InterruptedCallTest : public ::testing::TestWithParam<Interruption> {
 protected:
  void Seed(const Interruption& row) {
    originals_ = ReseedBase(base_, kFiles);
    if (row.needs_other_owner) {
      ASSERT_EQ(::chown((base_ / "HDR/B.HDR").c_str(), 4321, 4322), 0);
    }
    if (row.set_group_id) {
      ASSERT_EQ(::chmod((base_ / "HDR/B.HDR").c_str(), 02644), 0);
    }
    if (row.needs_rights &&
        (!restamp_test::SetAttribute(base_ / "HDR/B.HDR", "user.area", "2") ||
         !restamp_test::AddFileFlags(base_ / "HDR/B.HDR", FS_NOATIME_FL))) {
      GTEST_SKIP() << "this file system or process takes no user attribute or flag";
    }
  }
  // -f: a group's flushes are made by threads of their own; a call of
  // such a thread is singled out by its file (`only`).
  std::vector<std::string> Straced(const fsys::path& log,
                                   const std::vector<std::string>& injections,
                                   const std::string& only = "") {
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-y", "-s", "64", "-o",
                                     log.string()};
    if (!only.empty()) argv.insert(argv.end(), {"-P", only});
    for (const std::string& injection : injections) {
      argv.insert(argv.end(), {"-e", "inject=" + injection});
    }
    argv.insert(argv.end(), {RunnerPath(), "--lock", base_.string()});
    return argv;
  }

  // Must stay declared before base_, whose initialiser uses it. The directory name FB is part of
  // what the matchers look for.
  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  Contents originals_;
};

TEST_P(InterruptedCallTest, IsMadeAgainAndTheRunCompletes) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Interruption& row = GetParam();
  if (row.needs_other_owner && !IsRoot()) {
    GTEST_SKIP() << "a file of another owner needs root to make";
  }
  const fsys::path log = dir_.Path() / "trace.log";
  Seed(row);
  if (IsSkipped()) return;
  ASSERT_EQ(RunProgram(Straced(log, row.also)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  std::optional<std::size_t> target;
  int seen = 0;
  bool in_pass = false;
  for (std::size_t i = 0; i < calls.size() && !target; ++i) {
    in_pass = in_pass || row.before_the_pass ||
              (calls[i].name.starts_with("getdents") &&
               calls[i].FirstPath().ends_with("/FB/HDR"));
    if (in_pass && row.syscalls.count(calls[i].name) && row.matches(calls[i]) &&
        ++seen == row.occurrence) {
      target = i;
    }
  }
  ASSERT_TRUE(target) << "the run makes no such call";

  Seed(row);
  if (IsSkipped()) return;
  std::vector<std::string> injections = row.also;
  const bool own_thread = calls[*target].pid != calls.front().pid;
  injections.push_back(
      calls[*target].name + ":error=EINTR:when=" +
      std::to_string(own_thread ? OrdinalOnItsFile(calls, *target) : Ordinal(calls, *target)));
  RunResult result = RunProgram(
      Straced(log, injections, own_thread ? calls[*target].FirstPath() : ""));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  const std::vector<Call> traced = ReadTrace(log);
  auto fault = std::find_if(traced.begin(), traced.end(), [](const Call& c) {
    return c.Injected() && c.args.find("EINTR") != std::string::npos;
  });
  ASSERT_NE(fault, traced.end()) << "no EINTR was injected";
  if (fault->name != "close") {
    // The same thread's next call.
    auto next = std::find_if(fault + 1, traced.end(),
                             [&](const Call& c) { return c.pid == fault->pid; });
    ASSERT_NE(next, traced.end());
    EXPECT_EQ(next->name, fault->name) << "the call was not made again";
  }
  if (row.needs_other_owner) {
    struct stat st;
    ASSERT_EQ(::stat((base_ / "HDR/B.HDR").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  Contents now = ReadTree(base_);
  EXPECT_EQ(CheckNothingLost(originals_, now), "");
  for (const auto& [path, bytes] : originals_) {
    EXPECT_EQ(StateOf(originals_, now, path), FileState::Make(FileState::Rewritten))
        << path;
  }
}

// GoogleTest wants test names unique and made of letters, digits and underscores, so two labels
// must not turn into the same name.
INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptedCallTest, ::testing::ValuesIn(Interruptions()),
    [](const ::testing::TestParamInfo<Interruption>& info) {
      return TestNameOf(info.param.label);
    });

// The harness starts a program by its path, not by a search.
std::string StracePath() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // With "/usr/bin:/bin" the first entry is 0 to 8, the second 9 to 13, and at = 14 ends the loop.
  // The min() stands in for the colon missing after the last entry.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find(':', at), path.size());
    fsys::path candidate = fsys::path(path.substr(at, end - at)) / "strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "strace";
}

// The process that strace started: its one child.
pid_t TraceeOf(pid_t strace) {
  std::ifstream children("/proc/" + std::to_string(strace) + "/task/" +
                         std::to_string(strace) + "/children");
  // Stays -1 when the list can't be opened or is empty, which the caller must check before it
  // sends a signal.
  pid_t child = -1;
  children >> child;
  return child;
}

// The open that holds B is held up for two seconds, as a slow file system
// would hold it, and a real SIGTERM comes in the middle: the open gives
// EINTR, is made again, and the run breaks after B, at the next file's
// mark.
TEST(InterruptedRun, ABreakDuringAHeldCallEndsBetweenTwoFiles) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  const fsys::path base = dir.Path() / "FB", log = dir.Path() / "trace.log",
                   out = dir.Path() / "stdout";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 4},
                                       {"HDR/C.HDR", 2}, {"IDX/A.IDX", 3}};
  const Contents originals = SeedBase(base, files);
  const std::string answers = "y" + base.string() + "\r01\r02\r1994\ry";
  auto options = [&](const std::string& inject) {
    restamp_test::RunOptions o;
    o.argv = {StracePath(), "-qq", "-y", "-o", log.string()};
    if (!inject.empty()) o.argv.insert(o.argv.end(), {"-e", "inject=" + inject});
    o.argv.push_back(ProgramPath());
    o.working_directory = dir.Path().string();
    o.stdout_path = out.string();
    return o;
  };
  {
    restamp_test::TerminalHarness dry(options(""));
    dry.Type(answers);
    ASSERT_EQ(dry.WaitExit(), restamp_test::ExitedWith(0));
  }
  const std::vector<Call> calls = ReadTrace(log);
  auto open_copy = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.name == "openat" && c.FirstQuoted() == "B.HDR" &&
           c.args.find("O_CREAT") == std::string::npos;
  });
  ASSERT_NE(open_copy, calls.end());
  const int when = Ordinal(calls, static_cast<std::size_t>(open_copy - calls.begin()));

  ReseedBase(base, files);
  restamp_test::TerminalHarness run(options(
      "openat:error=EINTR:delay_enter=2000000:when=" + std::to_string(when)));
  run.Type(answers);
  // Well inside the two seconds that the open is held.
  ::usleep(1000000);
  const pid_t program = TraceeOf(run.Pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  auto status = run.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, restamp_test::ExitedWith(255));
  EXPECT_EQ(restamp_test::ReadFileBytes(out), "") << "no failure report";
  const std::vector<Call> traced = ReadTrace(log);
  EXPECT_TRUE(std::any_of(traced.begin(), traced.end(),
                          [](const Call& c) { return c.Injected(); }))
      << "the open was not interrupted";
  Contents now = ReadTree(base);
  EXPECT_EQ(CheckNothingLost(originals, now), "");
  EXPECT_EQ(StateOf(originals, now, "HDR/A.HDR"), FileState::Make(FileState::Rewritten));
  EXPECT_EQ(StateOf(originals, now, "HDR/B.HDR"), FileState::Make(FileState::Rewritten));
  EXPECT_EQ(StateOf(originals, now, "HDR/C.HDR"), FileState::Make(FileState::Untouched));
}

}  // namespace
}  // namespace failure_test
