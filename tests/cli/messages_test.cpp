// What the command line tells its reader and how it reads what it is
// given: every path in one form, the base as typed and the path below it as
// found; areas in the board's case; the local date for -d today.
#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "cli.h"

namespace cli_test {
namespace {

// Runs the program from `cwd`, so that a relative base is typed as a user
// types it.
CliResult RunIn(const TempDir& dir, const fsys::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.stderr_file = dir.Path() / "stderr";
  const RunResult result = RunProgram(argv, options);
  return {result.signal ? 128 + result.signal : result.exit_status, result.out,
          restamp_test::ReadFileBytes(dir.Path() / "stderr")};
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The base typed "b3/" from its parent, its HDR directory named "hdr" on
// disk: each kind of message names "b3/hdr/...", never the absolute path
// nor "HDR/..." alone.
TEST(Messages, EveryPathIsTheBaseAsTypedAndThePathAsFound) {
  TempDir dir;
  const fsys::path base = dir.Path() / "b3";
  SeedBase(base, {{"HDR/A.HDR", 2}, {"HDR/B.HDR", 1, 7}, {"IDX/A.IDX", 2}});
  fsys::rename(base / "HDR", base / "hdr");
  fsys::create_directory(base / "hdr" / "D.HDR");

  const CliResult dry = RunIn(dir, dir.Path(), {"-n", "-d", kDate, "b3/"});
  EXPECT_EQ(dry.status, 100);
  EXPECT_TRUE(Holds(dry.out, "HDR (b3/hdr):\n")) << dry.out;
  EXPECT_TRUE(Holds(dry.out, "\n  b3/hdr/B.HDR: ends in a partial record")) << dry.out;
  // A command the reader can type where they typed the base.
  EXPECT_TRUE(Holds(dry.out, "(truncate -s 194 b3/hdr/B.HDR)\n")) << dry.out;

  const CliResult stopped = RunIn(dir, dir.Path(), {"-y", "-d", kDate, "b3/"});
  EXPECT_EQ(stopped.status, 100);
  EXPECT_TRUE(stopped.err.starts_with("restamp: b3/hdr/B.HDR: ends in a partial record"))
      << stopped.err;

  fsys::resize_file(base / "hdr" / "B.HDR", 194);
  fsys::copy_file(base / "hdr" / "A.HDR", base / "hdr" / "A.TMP");
  const CliResult plan = RunIn(dir, dir.Path(), {"--recover", "-n", "b3"});
  EXPECT_TRUE(plan.out.starts_with("b3/hdr/A.TMP: ")) << plan.out;
  fsys::remove(base / "hdr" / "A.TMP");

  const CliResult run = RunIn(dir, dir.Path(), {"-y", "-d", kDate, "b3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "restamp: b3/hdr/D.HDR: passed over (a directory)\n");
  const CliResult undo = RunIn(dir, dir.Path(), {"--undo", "-n", "b3"});
  EXPECT_TRUE(Holds(undo.out, "\n  b3/hdr/A.HDR: 2 records get their old dates\n")) << undo.out;
  EXPECT_TRUE(Holds(undo.out, "\n  b3/IDX/A.IDX: 2 records get their old dates\n")) << undo.out;
}

// An environment variable set for the test's runs, and put back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An area names its files in any case of the board's accented letters, as
// a typed path's names are found; another area's files stay as they are.
TEST(Messages, AnAreaFoldsTheBoardsAccentedLetters) {
  ScopedEnv utf8("LC_ALL", "C.UTF-8");
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const std::vector<SeedFile> files = {
      {"HDR/MÜSIK.HDR", 2}, {"IDX/MÜSIK.IDX", 1}, {"HDR/ÄRA.HDR", 1}, {"IDX/ÄRA.IDX", 1}};
  const Contents originals = SeedBase(base, files);
  const CliResult run = RunCli(dir, {"-y", "-d", kDate, base.string(), "müsik"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    const bool taken = path.find("MÜSIK") != std::string::npos;
    EXPECT_TRUE(now.at(path) == (taken ? Restamped(path, bytes) : bytes)) << path;
  }
}

// -d today is the local date where the run is: two zones 26 hours apart
// give two dates at every moment.
TEST(Messages, TodayIsTheLocalDate) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {{"HDR/A.HDR", 1}, {"IDX/A.IDX", 1}});
  for (const char* zone : {"EAST-14", "WEST+12"}) {
    SCOPED_TRACE(zone);
    ScopedEnv tz("TZ", zone);
    const CliResult dry = RunCli(dir, {"-n", "-d", "today", base.string()});
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(Holds(dry.out, " to " + std::string(date) + "; nothing is changed.\n"))
        << dry.out;
  }
}

}  // namespace
}  // namespace cli_test
