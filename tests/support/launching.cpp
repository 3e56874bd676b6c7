/*
 * Starts programs for the tests and reports how they ended and what they printed. RunProgram
 * forks, sets up directory, streams and limits in the child, and then executes the program, while
 * the parent may interrupt it, drains its output and reaps it. The smaller functions answer what
 * the machine and the build allow, so that a test can adapt its command line or its expectations.
 */
#include "launching.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace failure_test {
namespace {

#ifdef RESTAMP_SANITIZE
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif

}  // namespace

// Gives -1 when a signal ended the shell or it could not be started, which no exit status can
// equal.
int System(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsRoot() { return ::geteuid() == 0; }

bool UnderSanitizers() { return kUnderSanitizers; }

// Root may ignore permission bits through this capability, so a directory made read-only would not
// stop it. The words go in front of a command; for other users there is nothing to add.
std::vector<std::string> WithoutRootOverride() {
  if (!IsRoot()) return {};
  return {"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"};
}

bool HaveTool(const std::string& tool) {
  return System("command -v " + tool) == 0;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int pipe_fds[2] = {-1, -1};
  // Without a pipe both ends stay -1, which the parent tests below before it closes or reads.
  if (!options.stdout_file && ::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit leaves the test's exit handlers and copied output buffers alone. 126 marks a failed
    // chdir and 127 a failed exec.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    int out = options.stdout_file
                  ? ::open(options.stdout_file->c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : pipe_fds[1];
    ::dup2(out, STDOUT_FILENO);
    if (options.stderr_file) {
      int err = ::open(options.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    // The program gets standard input, output and error, and nothing else.
    ::close_range(3, ~0U, 0);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Soft and hard limit are set alike, so the program cannot just raise the soft one. It comes
    // after the files above are open.
    if (options.open_files_limit) {
      rlimit limit{*options.open_files_limit, *options.open_files_limit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  RunResult result;
  // While the parent held this end open, the read loop below would not see the end of the output.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  // The time runs from the fork, so it includes the child's setup and exec.
  if (options.kill_after_us) {
    ::usleep(static_cast<useconds_t>(*options.kill_after_us));
    // The callback with the pid wins when both are given. With either one RunProgram sends no kill
    // itself and still waits for the end.
    if (options.instead_of_kill_pid) {
      options.instead_of_kill_pid(pid);
    } else if (options.instead_of_kill) {
      options.instead_of_kill();
    } else {
      ::kill(pid, SIGKILL);
    }
  }
  if (pipe_fds[0] >= 0) {
    // Drained before waitpid: a program blocked on a full pipe would not end, and the wait would
    // not return.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // One of the two fields is set, and the other keeps its default.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string TestNameOf(const std::string& label) {
  std::string name;
  for (char c : label) {
    // "a-b.c" becomes "a_b_c", so labels that differ in punctuation alone give the same name. The
    // cast is needed because isalnum takes no negative values other than EOF.
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

std::string RunnerPath() { return PASS_RUNNER; }
std::string ProgramPath() { return RESTAMP_PROGRAM; }
std::string LaunchPath() { return LAUNCH_PROGRAM; }

}  // namespace failure_test
