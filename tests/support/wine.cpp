/*
 * Locates wine on the PATH, checks that a Windows build can be run under it, and starts that
 * build's programs. Find fills in the paths, from which WhyNot, Argv and Environment derive their
 * answers. A WineProcess takes its command line and variables from these, then talks to its child
 * over two pipes until Finish closes the input and reaps it. The waits here poll against a
 * steady-clock deadline, so changes to the system time don't affect them.
 */
#include "wine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace restamp_test {
namespace {

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  // Takes one directory per pass: "/usr/bin:/bin" yields "/usr/bin", then "/bin", then an empty
  // rest that ends the loop. Empty entries are skipped, not read as the current directory.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

Wine Wine::Find() {
  Wine found;
  found.wine = FindInPath("wine");
  found.build = RESTAMP_WINDOWS_BUILD;
  found.prefix = found.build + "/wine";
  return found;
}

std::string Wine::WhyNot(const std::string& exe) const {
  if (wine.empty()) return "no wine (scripts/install-deps.sh --windows)";
  if (::access(Program(exe).c_str(), R_OK) != 0) {
    return "no " + Program(exe) + " (make test-windows)";
  }
  struct stat prefix_stat {};
  // Tests for the registry file, not just the directory, so an empty prefix directory counts as
  // none. The same stat supplies the owner compared below.
  if (::stat((prefix + "/system.reg").c_str(), &prefix_stat) != 0) {
    return "no wine prefix in " + prefix + " (make test-windows)";
  }
  if (prefix_stat.st_uid != ::getuid()) {
    return "the wine prefix " + prefix + " is another user's; wine refuses it";
  }
  return "";
}

std::vector<std::string> Wine::Argv(const std::string& exe, std::vector<std::string> args) const {
  std::vector<std::string> argv{wine, Program(exe)};
  for (std::string& arg : args) argv.push_back(std::move(arg));
  return argv;
}

std::vector<std::string> Wine::Environment() const {
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
          "DISPLAY=", "WAYLAND_DISPLAY="};
}

WineProcess::WineProcess(const Wine& wine, const std::string& exe,
                         std::vector<std::string> args) {
  int in[2], out[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe");
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> argv = wine.Argv(exe, std::move(args));
  std::vector<std::string> environment = wine.Environment();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The child must drop its copy of in[1]: while it held that write end, closing the parent's
    // would never give it end-of-file on standard input.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    // putenv keeps the pointer, not a copy, so these strings must live until execv.
    for (std::string& entry : environment) ::putenv(entry.data());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  // Only a failed fork throws here; a failed execv shows up later as exit status 127 from Finish.
  if (pid_ < 0) throw std::runtime_error("fork");
}

WineProcess::~WineProcess() {
  if (pid_ > 0) Finish(5000);
  if (output_ >= 0) ::close(output_);
}

std::string WineProcess::ReadLine(int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{output_, POLLIN, 0};
    // Waits in slices of 100 ms, so the deadline can be overrun by about that much.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call. At
    // end-of-file an unfinished line is dropped.
    if (::read(output_, &c, 1) != 1) break;
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
  return "";
}

int WineProcess::Finish(int timeout_ms) {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int raw = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &raw, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &raw, 0);
    // Marks the child as reaped, so that the destructor or a second Finish doesn't wait for it
    // again.
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool AwaitLocksErased(const std::string& base) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Starts afresh each pass: all three places must be clear in the same pass.
    bool standing = false;
    for (const char* dir : {"", "/HDR", "/IDX"}) {
      struct stat lock {};
      standing = standing || ::lstat((base + dir + "/RESTAMP.LCK").c_str(), &lock) == 0;
    }
    if (!standing) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string WindowsPath(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace restamp_test
