// What the command-line tests share: the program run with arguments, its
// standard output and error, and the date every run gives.
#pragma once

#include <string>
#include <vector>

#include "launching.h"
#include "seeding.h"

namespace cli_test {

using namespace failure_test;

inline constexpr char kDate[] = "1994-01-02";  // kDateWord

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, after `before` (setpriv, strace...).
inline CliResult RunCli(const TempDir& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& before = {}) {
  std::vector<std::string> argv = before;
  argv.push_back(ProgramPath());
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.stderr_file = dir.Path() / "stderr";
  RunResult result = RunProgram(argv, options);
  return {result.signal ? 128 + result.signal : result.exit_status, result.out,
          restamp_test::ReadFileBytes(dir.Path() / "stderr")};
}

}  // namespace cli_test
