// The Windows build's programs run under wine from the Linux tests: wine
// itself, the Windows build directory, its private prefix, and a Linux path
// as the Windows program names it. The build directory is the one
// make test-windows fills (RESTAMP_WINDOWS_BUILD).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace restamp_test {

struct Wine {
  std::string wine;    // the wine command; empty when there is none
  std::string build;   // the Windows build directory
  std::string prefix;  // its wine prefix

  // Of the Windows build the tests were configured with.
  static Wine Find();
  // Why `exe` of the build can't be run here, or empty when it can.
  std::string WhyNot(const std::string& exe) const;
  std::string Program(const std::string& exe) const { return build + "/" + exe; }
  // wine and the program, then `args`.
  std::vector<std::string> Argv(const std::string& exe, std::vector<std::string> args) const;
  // The environment every start under wine takes (the prefix, no debug
  // output, no window).
  std::vector<std::string> Environment() const;
};

// A Windows program of the build left running under wine beside the test's
// own runs (the same prefix, so the same wine server): started with a pipe
// for standard input and one for standard output, ended by closing that
// input, or killed when it outlives the wait.
class WineProcess {
 public:
  // Throws std::runtime_error when it can't be started.
  WineProcess(const Wine& wine, const std::string& exe, std::vector<std::string> args);
  ~WineProcess();
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  // The first line it writes, without its end; empty if it ended first or
  // wrote nothing within the wait.
  std::string ReadLine(int timeout_ms = 20000);
  // Closes its standard input and waits for its end: its exit status, or -1
  // when it had to be killed.
  int Finish(int timeout_ms = 20000);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// The wine server erases a file opened delete-on-close (the run's
// RESTAMP.LCK in the base and its HDR and IDX) after the program has ended:
// waits, up to a bound, until none stands there; false if one still does.
bool AwaitLocksErased(const std::string& base);

// An absolute Linux path as a Windows program under wine names it: on drive
// Z:, with backslashes.
std::string WindowsPath(const std::string& linux_path);

}  // namespace restamp_test
