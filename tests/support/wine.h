// The Windows build's programs run under wine from the Linux tests: wine
// itself, the Windows build directory, its private prefix, and a Linux path
// as the Windows program names it. The build directory is the one
// make test-windows fills (RESTAMP_WINDOWS_BUILD).
#pragma once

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

// An absolute Linux path as a Windows program under wine names it: on drive
// Z:, with backslashes.
std::string WindowsPath(const std::string& linux_path);

}  // namespace restamp_test
