// restamp.exe under wine killed at moments spread over its run, and then
// recovered: every record file is found again under its own name, all old
// or all new. On Windows the old file is held by one handle from before
// its rename to its copy's erase, which this proves safe to kill at any
// point. A kill of the Windows process ends it as the task manager would:
// the wine server closes its handles, and nothing of the run's own is left
// to finish. Needs the Windows build (make test-windows) and wine.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kill_loops.h"
#include "launching.h"
#include "seeding.h"
#include "traces.h"
#include "wine.h"

namespace failure_test {
namespace {

using restamp_test::Wine;
using restamp_test::WindowsPath;

// The program's own files beside the records: what a kill leaves of them is
// recovery's to read, not a record to account for.
Contents RecordFiles(Contents tree) {
  for (auto it = tree.begin(); it != tree.end();) {
    it = it->first.starts_with("RESTAMP.") || it->first.find("/RESTAMP.") != std::string::npos
             ? tree.erase(it)
             : std::next(it);
  }
  return tree;
}

// Empty when each file is under its own name with every record, untouched
// or restamped in full, and no temporary copy is left.
std::string AllOldOrAllNew(const Contents& originals, const Contents& now) {
  std::string wrong = CheckNothingLost(originals, now);
  for (const auto& [path, bytes] : originals) {
    const FileState state = StateOf(originals, now, path);
    if (state.kind != FileState::Untouched && state.kind != FileState::Rewritten) {
      wrong += path + ": " + Describe(state) + "\n";
    }
  }
  return wrong;
}

// What a run wrote to its standard error, for a message.
std::string ErrorsOf(const fsys::path& file) {
  if (!fsys::exists(file)) return "";
  const Bytes text = restamp_test::ReadFileBytes(file);
  return std::string(text.begin(), text.end());
}

class WineKills : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = wine_.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
  }

  // Started through env, with wine's settings. Under ps the Windows process
  // is wine's loader itself, the process started (wine execs it): that one
  // alone is killed. Beside it in its process group there may be wine's own
  // wineboot, which a fresh wine server has the first start run; killed, it
  // would leave every later start waiting for it.
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    std::vector<std::string> argv{"env"};
    for (const std::string& setting : wine_.Environment()) argv.push_back(setting);
    for (std::string& word : wine_.Argv("restamp.exe", std::move(args))) {
      argv.push_back(std::move(word));
    }
    return argv;
  }

  // One wine server for the whole test (it ends 30 s after its last
  // client), so that no start but the first makes one, and runs wineboot.
  void KeepServer() const { System(Settings() + " wineserver -p30"); }

  // env and wine's settings, for a shell's command.
  std::string Settings() const {
    std::string command = "env";
    for (const std::string& setting : wine_.Environment()) command += " '" + setting + "'";
    return command;
  }

  // The paths strace is to watch for `file` below `base`: as Linux names it,
  // and as wine's ntdll looks it up, through the prefix's drive Z:.
  std::vector<std::string> Watched(const fsys::path& file) const {
    return {"-P", file.string(), "-P", wine_.prefix + "/dosdevices/z:" + file.string()};
  }

  const Wine wine_ = Wine::Find();
};

// Waits (10 s at most) until no process has a file below `dir` open. The
// wine server keeps a file open for each handle on it, and closes a killed
// process's handles (with their share modes, and the erase of a copy marked
// for it) only after the process is gone from Linux; Windows closes them as
// the process ends, also one that ended well (its lock erased on their
// close). The disk is read, recovered or seeded again after that.
void AwaitNoOpener(const fsys::path& dir) {
  const std::string below = dir.string() + "/";
  for (int waited = 0; waited < 10'000; waited += 5) {
    bool open = false;
    std::error_code error;
    for (const auto& process : fsys::directory_iterator("/proc", error)) {
      std::error_code unreadable;
      for (const auto& fd : fsys::directory_iterator(process.path() / "fd", unreadable)) {
        std::error_code gone;
        open = open || fsys::read_symlink(fd.path(), gone).string().starts_with(below);
      }
      if (open) break;
    }
    if (!open) return;
    ::usleep(5000);
  }
}

// Waits (10 s at most) for the first rename of the pass over HDR, which
// changes the directory's time: the kills' clock starts there, so that
// wine's start moves none of them out of the run.
void AwaitFirstRename(const fsys::path& dir) {
  struct stat seeded;
  if (::stat(dir.c_str(), &seeded) != 0) return;
  for (int waited = 0; waited < 10'000'000; waited += 100) {
    struct stat now;
    if (::stat(dir.c_str(), &now) == 0 && (now.st_mtim.tv_sec != seeded.st_mtim.tv_sec ||
                                           now.st_mtim.tv_nsec != seeded.st_mtim.tv_nsec)) {
      return;
    }
    ::usleep(100);
  }
}

TEST_F(WineKills, KilledAnywhereInTheRunRecoveryFindsEveryRecordUnderItsOwnName) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  // Enough records that the rewrite outlasts the reaction to a changed
  // directory by far; groups of several files, in both directories.
  const std::vector<SeedFile> files = {
      {"HDR/A.HDR", 1500}, {"HDR/B.HDR", 10}, {"HDR/C.HDR", 1500},
      {"IDX/A.IDX", 6000}, {"IDX/B.IDX", 40}, {"IDX/C.IDX", 6000}};
  const Contents originals = SeedBase(base, files);
  KeepServer();
  const std::vector<std::string> run =
      Argv({"-y", "-q", "-d", "1994-01-02", WindowsPath(base.string())});
  const std::vector<std::string> recover = Argv({"--recover", "-y", WindowsPath(base.string())});
  RunOptions quiet;
  quiet.stderr_file = dir.Path() / "run.err";

  // The quickest of two whole runs, from the first rename to the end.
  long long run_us = 0;
  for (int whole = 0; whole < 2; ++whole) {
    ReseedBase(base, files);
    std::chrono::steady_clock::time_point renamed;
    RunOptions options = quiet;
    options.kill_after_us = 0;
    options.instead_of_kill_pid = [&](pid_t) {
      AwaitFirstRename(base / "HDR");
      renamed = std::chrono::steady_clock::now();
    };
    ASSERT_EQ(RunProgram(run, options).exit_status, 0);
    AwaitNoOpener(base);
    const long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - renamed).count();
    run_us = whole == 0 ? took : std::min(run_us, took);
    ASSERT_EQ(AllOldOrAllNew(originals, RecordFiles(ReadTree(base))), "");
    ASSERT_EQ(ReadTree(base)["HDR/A.HDR"], Restamped("HDR/A.HDR", originals.at("HDR/A.HDR")));
  }

  // Kills at moments spread evenly over the run, and on until enough of
  // them have met a file in the middle of its rewrite (a copy left), so
  // that a loaded machine's slower run still has the kills land inside it.
  constexpr int kKills = 16;
  constexpr int kMidRewriteWanted = 6;
  constexpr int kMostKills = 48;
  int kills = 0, mid_rewrite = 0;
  for (; kills < kKills || (mid_rewrite < kMidRewriteWanted && kills < kMostKills); ++kills) {
    ReseedBase(base, files);
    const long long after_us = run_us * (kills % kKills) / kKills + kills / kKills * 997 % 1000;
    SCOPED_TRACE("killed " + std::to_string(after_us) + " us after the first rename");
    RunOptions options = quiet;
    options.kill_after_us = 0;
    options.instead_of_kill_pid = [&](pid_t started) {
      AwaitFirstRename(base / "HDR");
      ::usleep(static_cast<useconds_t>(after_us));
      ::kill(started, SIGKILL);
    };
    const RunResult killed = RunProgram(run, options);
    AwaitNoOpener(base);
    const Contents left = RecordFiles(ReadTree(base));
    // A kill may cut a write short: the own name may end inside a record.
    ASSERT_EQ(CheckNothingLost(originals, left, After::Kill), "");
    const bool copy_left = std::any_of(left.begin(), left.end(), [](const auto& entry) {
      return entry.first.ends_with(".TMP");
    });
    if (killed.signal == SIGKILL && copy_left) ++mid_rewrite;
    const RunResult recovered = RunProgram(recover, quiet);
    AwaitNoOpener(base);
    ASSERT_EQ(recovered.exit_status, 0) << recovered.out << ErrorsOf(dir.Path() / "run.err");
    ASSERT_EQ(AllOldOrAllNew(originals, RecordFiles(ReadTree(base))), "") << recovered.out;
  }
  RecordProperty("kills", kills);
  RecordProperty("kills_during_a_rewrite", mid_rewrite);
  EXPECT_GE(mid_rewrite, kMidRewriteWanted)
      << "of " << kills << " kills, a run taking " << run_us << " us";
}

// A client of the wine server for as long as it lasts: a file outside the
// base held open by hold_file.exe until its standard input closes. A
// server that another test's wine started ends with its last client, and
// the next start under strace would make one of its own, traced and killed
// there with the run.
class ServerClient {
 public:
  ServerClient(const std::string& settings, const Wine& wine, const fsys::path& dir) {
    restamp_test::WriteFileBytes(dir / "KEEP", "x");
    const fsys::path said = dir / "keep.out";
    const std::vector<std::string> argv = wine.Argv("hold_file.exe", {WindowsPath((dir / "KEEP").string())});
    std::string command = settings;
    for (const std::string& word : argv) command += " '" + word + "'";
    pipe_ = ::popen((command + " > '" + said.string() + "' 2>/dev/null").c_str(), "w");
    for (int waited = 0; pipe_ != nullptr && waited < 20'000; waited += 10) {
      if (fsys::exists(said) && fsys::file_size(said) > 0) return;
      ::usleep(10'000);
    }
  }
  ~ServerClient() {
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;

 private:
  FILE* pipe_ = nullptr;
};

// The calls of the Windows process on one record file and its copy, from
// the lookup of the copy's name before the rename through the hold to the
// hold's close that erases the copy: each a step, since wine's server does
// the opens, renames and erases between them. The run is killed before
// each in turn. The calls on the file's other names (the lookups repeated
// for one open) and the wine server's own are not watched: the server runs
// beforehand, untraced.
TEST_F(WineKills, KilledBeforeEachCallOnAFileNothingIsLost) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const std::vector<SeedFile> files = {{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 3}};
  const Contents originals = SeedBase(base, files);
  if (const std::string why = wine_.WhyNot("hold_file.exe"); !why.empty()) GTEST_SKIP() << why;
  KeepServer();
  const ServerClient client(Settings(), wine_, dir.Path());
  const std::vector<std::string> run =
      Argv({"-y", "-q", "-d", "1994-01-02", WindowsPath(base.string())});
  RunOptions quiet;
  quiet.stderr_file = dir.Path() / "run.err";
  ASSERT_EQ(RunProgram(run, quiet).exit_status, 0) << ErrorsOf(dir.Path() / "run.err");
  AwaitNoOpener(base);
  ReseedBase(base, files);

  const fsys::path log = dir.Path() / "trace.log";
  // A run that hangs (a server traced after all) fails with 124.
  auto traced = [&](const std::string& inject) {
    std::vector<std::string> argv{"timeout", "120", "strace", "-f", "-qq", "-y", "-s", "4",
                                  "-o", log.string()};
    for (const char* name : {"HDR/A.HDR", "HDR/A.TMP"}) {
      for (std::string& word : Watched(base / name)) argv.push_back(std::move(word));
    }
    if (!inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.insert(argv.end(), run.begin(), run.end());
    return argv;
  };
  ASSERT_EQ(RunProgram(traced(""), quiet).exit_status, 0) << ErrorsOf(dir.Path() / "run.err");
  AwaitNoOpener(base);
  ASSERT_EQ(AllOldOrAllNew(originals, RecordFiles(ReadTree(base))), "");
  // The wine server's calls name its directory: it must not be traced.
  auto server_traced = [&](const std::vector<Call>& calls) {
    return std::any_of(calls.begin(), calls.end(), [](const Call& call) {
      return call.args.find("/server-") != std::string::npos;
    });
  };
  const std::vector<Call> calls = ReadTrace(log);
  ASSERT_FALSE(server_traced(calls)) << "the wine server was traced, and would be killed";
  std::size_t first = 0;
  while (first < calls.size() && calls[first].args.find("A.TMP") == std::string::npos) ++first;
  ASSERT_LT(first, calls.size()) << "no call on HDR/A.TMP";

  // Steps alone: what reads the attributes or moves the position belongs
  // to the call before it, where the same kill lands.
  auto step = [](const Call& call) {
    return IsKillPoint(call) && call.name != "fgetxattr" && call.name != "lseek" &&
           call.name != "fstatfs" && call.name != "fcntl";
  };
  int points = 0, kills = 0, mid_rewrite = 0;
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (!step(calls[i])) continue;
    ++points;
    ReseedBase(base, files);
    const std::string at =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    SCOPED_TRACE("killed at " + calls[i].name + "(" + calls[i].args + " [" + at + "]");
    const RunResult killed = RunProgram(traced(at), quiet);
    ASSERT_FALSE(server_traced(ReadTrace(log))) << "the wine server was traced and killed";
    AwaitNoOpener(base);
    const Contents left = RecordFiles(ReadTree(base));
    ASSERT_EQ(CheckNothingLost(originals, left, After::Kill), "");
    if (Killed(killed)) {
      ++kills;
      mid_rewrite += left.count("HDR/A.TMP") > 0;
    } else {
      // A call that another thread's timing moved: the run went past it.
      ASSERT_EQ(killed.exit_status, 0) << ErrorsOf(dir.Path() / "run.err");
    }
    const RunResult recovered =
        RunProgram(Argv({"--recover", "-y", WindowsPath(base.string())}), quiet);
    AwaitNoOpener(base);
    ASSERT_EQ(recovered.exit_status, 0) << recovered.out << ErrorsOf(dir.Path() / "run.err");
    ASSERT_EQ(AllOldOrAllNew(originals, RecordFiles(ReadTree(base))), "") << recovered.out;
  }
  RecordProperty("kills", kills);
  RecordProperty("kills_with_the_copy_left", mid_rewrite);
  // All but a few of the points were met, most of them with the copy on disk.
  EXPECT_GE(kills, points * 3 / 4) << "of " << points << " points";
  EXPECT_GE(mid_rewrite, kills / 2) << "of " << kills << " kills";
}

}  // namespace
}  // namespace failure_test
