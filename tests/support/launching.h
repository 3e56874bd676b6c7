// Child processes: the program and the tests' own helpers run with limits,
// with files for their output, killed on a timer; where each is found; the
// tools and rights a test needs. A run on a pseudo-terminal, read back as a
// screen, is terminal_harness.h's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace failure_test {

namespace fsys = std::filesystem;

bool IsRoot();
// True when `tool` is found on the PATH.
bool HaveTool(const std::string& tool);
// The words that start a program without root's override of file rights
// (setpriv), so that a file's mode binds root as it binds any user; none
// when not root.
std::vector<std::string> WithoutRootOverride();
// Runs a shell command with its output thrown away: its exit status, or -1
// when it did not exit.
int System(const std::string& command);
// True in a build under the address and undefined-behaviour sanitizers.
bool UnderSanitizers();

// Runs a program and waits for it.
struct RunOptions {
  fsys::path cwd;                           // empty: this process's
  std::optional<fsys::path> stdout_file;    // else standard output is a pipe
  std::optional<fsys::path> stderr_file;    // else standard error is inherited
  std::optional<std::uint64_t> file_size_limit;
  std::optional<std::uint64_t> open_files_limit;
  std::optional<int> kill_after_us;         // SIGKILL after this long...
  std::function<void()> instead_of_kill;    // ...or this, then wait
  std::function<void(pid_t)> instead_of_kill_pid;  // ...or this, given its pid
};
struct RunResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;       // standard output, when it was a pipe
};
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The runner of both passes and the program itself.
// A table row's label as a test name: letters and digits kept, the rest '_'.
std::string TestNameOf(const std::string& label);

std::string RunnerPath();
std::string ProgramPath();
// The launcher that sets limits and signals before it starts the program.
std::string LaunchPath();

}  // namespace failure_test
