// A run killed before each of its system calls in turn, by strace's
// signal=KILL:when=, and what is on disk checked after every kill.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launching.h"
#include "seeding.h"
#include "traces.h"

namespace failure_test {

namespace fsys = std::filesystem;

// Whether a kill before the call stops the run at a step of its own. The
// calls that make, feed and wait for the flushing threads (memory, thread
// setup, futex) come and go as the threads are scheduled, and a kill before
// one is a kill before the next file-system call; exit_group is the end.
bool IsKillPoint(const Call& call);
// Whether a run under strace was killed: strace ends the way its tracee did,
// by the signal or with 128 + it.
bool Killed(const RunResult& result);

// Where a sweep starts: the first call of the traced run that this holds for.
using CallTest = std::function<bool(const Call&)>;
// The first call of that name ("renameat2": nothing changes before it).
CallTest Named(const std::string& name);

// A call a run is killed before, and strace's injection that kills it there.
struct KillPoint {
  Call call;
  std::string inject;  // "fsync:signal=KILL:when=3"
  // "fsync(3</tmp/FB/HDR/A.HDR>) = 0", for messages.
  std::string Where() const { return call.name + "(" + call.args; }
};
// Told each kill point and how the run killed there ended; false stops the
// sweep.
using AfterKill = std::function<bool(const KillPoint& at, const RunResult& killed)>;

// The kill sweep: runs argv once under strace as the disk stands, then, for
// each kill point from the first call `from` holds for on, calls `prepare`
// to lay the disk out afresh, runs argv again under strace killed before
// that call, and hands the point and the killed run to `after`. Empty when
// the sweep ran, else why it could not start: the traced run failed, or no
// call holds `from`. `traced`, when given, is called once the traced run
// has ended well (with `ends`), before the first kill; false stops the
// sweep there.
std::string SweepKills(const std::vector<std::string>& argv, const fsys::path& log,
                       const CallTest& from, const std::function<void()>& prepare,
                       const AfterKill& after, const std::function<bool()>& traced = {},
                       int ends = 0);
// An AfterKill that asserts, under the trace "killed at" and the call: the
// sweep goes on while no assertion has failed fatally.
inline AfterKill Asserting(std::function<void(const KillPoint&, const RunResult&)> check) {
  return [check = std::move(check)](const KillPoint& at, const RunResult& killed) {
    SCOPED_TRACE("killed at " + at.Where());
    check(at, killed);
    return !::testing::Test::HasFatalFailure();
  };
}

// Runs both passes over a base seeded with `files` under strace, then once
// more for each system call from the open of the HDR directory on,
// killed before that call, and checks after each kill that nothing is lost.
// Empty when all is well, else what went wrong at which call; `kills` says
// how many runs were killed.
// `seeded`, when given, is called after each seeding, and `also`, after
// each kill, says what else is wrong (empty when nothing).
std::string KillBeforeEachCall(
    const fsys::path& base, const std::vector<SeedFile>& files,
    const fsys::path& log, int& kills, TempNameBy taken = TempNameBy::Rename,
    const std::function<void(const fsys::path&)>& seeded = {},
    const std::function<std::string(const fsys::path&)>& also = {});

}  // namespace failure_test
