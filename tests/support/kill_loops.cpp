/*
 * Runs a program once under strace to learn its calls, then again for each chosen call with strace
 * told to kill it there. SweepKills owns that loop and knows nothing of files; KillBeforeEachCall
 * gives it the reseeding and the check. The check stops the sweep by returning false and leaves
 * its message in a captured string.
 */
#include "kill_loops.h"

#include <csignal>
#include <set>

#include "launching.h"

namespace failure_test {

bool IsKillPoint(const Call& call) {
  static const std::set<std::string> kScheduled = {
      "futex", "mmap", "munmap", "mprotect", "madvise", "brk", "clone", "clone3",
      "set_robust_list", "rseq", "rt_sigprocmask", "exit", "exit_group"};
  return kScheduled.count(call.name) == 0;
}

bool Killed(const RunResult& result) {
  return result.signal == SIGKILL || result.exit_status == 128 + SIGKILL;
}

CallTest Named(const std::string& name) {
  return [name](const Call& call) { return call.name == name; };
}

std::string SweepKills(const std::vector<std::string>& argv, const fsys::path& log,
                       const CallTest& from, const std::function<void()>& prepare,
                       const AfterKill& after, const std::function<bool()>& traced,
                       int ends) {
  const RunResult whole = RunProgram(Straced(argv, log));
  if (whole.exit_status != ends) {
    return "the traced run ended with " + std::to_string(whole.exit_status);
  }
  if (traced && !traced()) return "";
  // Taken into memory before the first kill, since each killed run is handed the same log.
  const std::vector<Call> calls = ReadTrace(log);
  std::size_t first = 0;
  while (first < calls.size() && !from(calls[first])) ++first;
  if (first == calls.size()) return "the trace holds no call to start the sweep from";
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (!IsKillPoint(calls[i])) continue;
    prepare();
    // Ordinal gets the whole list, not the part from `first`, because strace counts from the start
    // of the run: the third fsync needs when=3 even if the sweep begins after the second.
    const KillPoint at{calls[i],
                       calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i))};
    // A sweep stopped here still returns empty, so the caller must keep the verdict of `after`
    // itself.
    if (!after(at, RunProgram(Straced(argv, log, at.inject)))) break;
  }
  return "";
}

std::string KillBeforeEachCall(
    const fsys::path& base, const std::vector<SeedFile>& files,
    const fsys::path& log, int& kills, TempNameBy taken,
    const std::function<void(const fsys::path&)>& seeded,
    const std::function<std::string(const fsys::path&)>& also) {
  kills = 0;
  // The same files and default seed give the same bytes each time, so `originals`, taken once,
  // holds for every later reseed.
  auto seed = [&] {
    Contents laid = ReseedBase(base, files);
    if (seeded) seeded(base);
    return laid;
  };
  const Contents originals = seed();
  // From the open of the HDR directory to the end, every call is a step.
  const std::string hdr = "/" + base.filename().string() + "/HDR";
  auto into_hdr = [&](const Call& call) {
    return call.name.starts_with("open") && call.FirstQuoted().ends_with(hdr) &&
           call.args.find("O_DIRECTORY") != std::string::npos;
  };
  std::string wrong;
  auto check = [&](const KillPoint& point, const RunResult& result) {
    const std::string at = "killed at " + point.Where() + ": ";
    // A run that got past its kill point proves nothing about it, so it ends the sweep as an
    // error.
    if (!Killed(result)) {
      wrong = at + "the run was not killed: status " + std::to_string(result.exit_status);
      return false;
    }
    std::string lost = CheckNothingLost(originals, ReadTree(base), After::Failure, taken);
    if (lost.empty() && also) lost = also(base);
    if (!lost.empty()) wrong = at + lost;
    kills += lost.empty();
    return lost.empty();
  };
  const std::string swept =
      SweepKills({RunnerPath(), base.string()}, log, into_hdr, [&] { seed(); }, check);
  // At most one of the two is set: `swept` speaks only when no kill was made.
  return swept.empty() ? wrong : swept;
}

}  // namespace failure_test
