// What the command line tells its reader and how it reads what it is
// given: every path in one form, the base as typed and the path below it as
// found; areas in the board's case; the local date for -d today.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "cli.h"
#include "mounts.h"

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

  // Recovery's own problems too.
  fsys::create_directories(dir.Path() / "one" / "HDR");
  fsys::create_directory_symlink("HDR", dir.Path() / "one" / "IDX");
  const CliResult one = RunIn(dir, dir.Path(), {"--recover", "-n", "one"});
  EXPECT_TRUE(Holds(one.err, "restamp: one/IDX: HDR and IDX are one directory")) << one.err;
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

// The program with standard output a pipe whose reader has gone, as
// "restamp ... | head" once head has its lines.
CliResult RunIntoClosedPipe(const TempDir& dir, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  ::close(ends[0]);
  const std::string program = ProgramPath();
  const std::string err = (dir.Path() / "stderr").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(ends[1], 1);
    ::dup2(fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "",
          restamp_test::ReadFileBytes(err)};
}

// A reader gone from the pipe: what changes nothing stops there, silent,
// with the status of a tool the pipe's signal ended; a run finishes its
// work, then says on standard error that its output was lost, with 74.
TEST(Messages, AClosedPipeEndsAModeThatChangesNothingSilently) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 2}});
  const std::vector<std::vector<std::string>> quiet_ends = {
      {"--help"}, {"-n", "-d", kDate, base.string()}, {"--history", base.string()}};
  for (const auto& args : quiet_ends) {
    SCOPED_TRACE(args.front());
    const CliResult ended = RunIntoClosedPipe(dir, args);
    EXPECT_EQ(ended.status, 141);
    EXPECT_EQ(ended.err, "");
  }
  EXPECT_TRUE(ReadTree(base) == originals);
  const CliResult run = RunIntoClosedPipe(dir, {"-y", "-d", kDate, base.string()});
  EXPECT_EQ(run.status, 74);
  EXPECT_EQ(run.err, "restamp: standard output: write error: Broken pipe; the run was done "
                     "all the same\n");
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
}

// A base of root's run by another user: "--allow-owner-change gives it to
// the runner" is offered exactly where the option then lets the run go on.
TEST(Messages, TheOwnerOptionIsOfferedOnlyWhereItHelps) {
  if (!IsRoot() || !HaveTool("setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run on root's files as another user";
  }
  const std::vector<std::string> as_user = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
  const struct {
    const char* what;
    fsys::perms mode;  // of the base, its directories and files
    bool helps;
  } rows[] = {
      {"writable by all", fsys::perms::all, true},
      {"writable by root alone", fsys::perms(0755), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    fsys::permissions(dir.Path(), fsys::perms(0755));
    const fsys::path base = dir.Path() / "FB";
    SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 2}});
    for (const auto& entry : fsys::recursive_directory_iterator(base)) {
      fsys::permissions(entry.path(), row.mode & (entry.is_directory() ? fsys::perms::all
                                                                        : fsys::perms(0666)));
    }
    fsys::permissions(base, row.mode);
    const CliResult refused = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()}, as_user);
    EXPECT_EQ(refused.status, 5) << refused.err;
    EXPECT_TRUE(Holds(refused.err, "HDR/A.HDR: owner 0")) << refused.err;
    EXPECT_EQ(Holds(refused.err, "--allow-owner-change"), row.helps) << refused.err;
    const CliResult allowed = RunCli(
        dir, {"-y", "-q", "--allow-owner-change", "-d", kDate, base.string()}, as_user);
    EXPECT_EQ(allowed.status, row.helps ? 0 : 5) << allowed.err;
  }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A disk another file has filled, below thousands of record files: the run
// names the first ten of a directory's files and how many more share their
// problem, even with -q; the dry run lists every file and problem, and with
// -q the verdict and every problem alone. Each problem gives the one figure
// it compares with the disk's, and what that figure is made of.
TEST(Messages, AFullDiskOverThousandsOfFilesGivesABoundedReport) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  auto mount = Mount::Tmpfs(dir / "mnt", "size=24m");
  if (!mount) GTEST_SKIP() << "can't mount a tmpfs here";
  const fsys::path base = mount->at() / "FB";
  constexpr int kFiles = 3000;
  std::vector<SeedFile> files = {{"IDX/A.IDX", 1}};
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "HDR/F%04d.HDR", i);
    files.push_back({name, 1});
  }
  const Contents originals = SeedBase(base, files);
  struct statvfs disk;
  ASSERT_EQ(::statvfs(base.c_str(), &disk), 0);
  {
    std::ofstream filler(mount->at() / "filler", std::ios::binary);
    const std::string block(disk.f_frsize, 'x');
    for (fsblkcnt_t i = 0; i + 4 < disk.f_bavail; ++i) filler << block;
  }
  const std::string hdr = base.string() + "/HDR";

  const CliResult run = RunCli(dir, {"-y", "-q", "-d", kDate, base.string()});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(Occurrences(run.err, "\n"), 10 + 1 + 1 + 1u) << run.err;  // 10, and more, IDX, end
  EXPECT_TRUE(Holds(run.err, "\nrestamp: and " + std::to_string(kFiles - 10) + " more files in " +
                                 hdr + " with the problem of " + hdr + "/F0000.HDR\n"))
      << run.err;
  EXPECT_TRUE(Holds(run.err, "restamp: " + base.string() + "/IDX/A.IDX: needs ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\nrestamp: nothing was changed\n")) << run.err;
  long long needs = 0, part = 0, size = 0, margin = 0, free = 0;
  const std::size_t first = run.err.find(": needs ");
  ASSERT_NE(first, std::string::npos);
  ASSERT_EQ(std::sscanf(run.err.c_str() + first,
                        ": needs %lld bytes free (%lld for the new file of %lld bytes and its "
                        "journal entries, and a margin of %lld), the disk has %lld",
                        &needs, &part, &size, &margin, &free),
            5)
      << run.err.substr(first, 200);
  EXPECT_EQ(size, 194);
  EXPECT_EQ(needs, part + margin);
  EXPECT_GT(needs, free);

  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  EXPECT_EQ(dry.status, 101);
  EXPECT_EQ(Occurrences(dry.out, "  would stop: needs "), kFiles + 1u);
  EXPECT_EQ(Occurrences(dry.out, " 1 record "), kFiles + 1u);
  const CliResult verdict = RunCli(dir, {"-n", "-q", "-d", kDate, base.string()});
  EXPECT_EQ(verdict.status, 101);
  EXPECT_TRUE(verdict.out.starts_with("A run would stop with status 101, at the first of these:\n"))
      << verdict.out.substr(0, 300);
  EXPECT_EQ(Occurrences(verdict.out, ": needs "), kFiles + 1u);
  EXPECT_EQ(Occurrences(verdict.out, " 1 record "), 0u);
  EXPECT_TRUE(ReadTree(base) == originals);
}

// The columns a line takes on a terminal: UTF-8 code points, none of them
// wide here.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Names outside ASCII, with blanks and too long for the name's column: the
// counts stay in one column by the terminal's width, a long name has a line
// of its own, and the dates' line, with times, fits 80 columns.
TEST(Messages, TheDryRunsCountsStayInOneColumn) {
  TempDir dir;
  const fsys::path base = dir.Path() / "FB";
  SeedBase(base, {{"HDR/A.HDR", 1},
                  {"HDR/MÜSIK.HDR", 2},
                  {"HDR/MY FILE.HDR", 3},
                  {"HDR/ÇÜÉÄÅÆÖÑ.HDR", 1},
                  {"HDR/A NAME FAR TOO LONG.HDR", 12},
                  {"IDX/A.IDX", 1}});
  const CliResult dry = RunCli(dir, {"-n", "-d", kDate, base.string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::vector<std::size_t> ends;
  const std::vector<std::string> lines = Lines(dry.out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t record = lines[i].find(" record");
    if (record == std::string::npos || !lines[i].ends_with(" bytes")) continue;
    ends.push_back(Columns(lines[i].substr(0, record)));
    if (lines[i].find("12 records") != std::string::npos) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(lines[i - 1], "  A NAME FAR TOO LONG.HDR");
      EXPECT_EQ(lines[i].find_first_not_of(' '), lines[i].find("12"));
    }
  }
  ASSERT_EQ(ends.size(), 6u) << dry.out;
  for (std::size_t end : ends) EXPECT_EQ(end, ends.front()) << dry.out;
  bool dates = false;
  for (const std::string& line : lines) {
    dates = line.starts_with("  upload dates now:") || (dates && line.starts_with("    "));
    if (dates) {
      EXPECT_LE(Columns(line), 80u) << line;
    }
  }
  EXPECT_TRUE(Holds(dry.out, "\n  upload dates now: oldest ")) << dry.out;
}

// A BASE that begins with a drive letter and names no path here is read as
// the dialogue reads it, through the drive map, "\\" a separator and names
// found in any case; a drive the map lacks names the map read, or the
// places where none was.
TEST(Messages, ADriveLetterOnTheCommandLineGoesThroughTheMap) {
  TempDir dir;
  const fsys::path base = dir.Path() / "srv" / "FileBase";
  const Contents originals = SeedBase(base, {{"HDR/A.HDR", 2}, {"IDX/A.IDX", 1}});
  const fsys::path config = dir.Path() / "config";
  fsys::create_directories(config / "restamp");
  restamp_test::WriteFileBytes(config / "restamp" / "drives",
                               "H: " + (dir.Path() / "srv").string() + "\n");
  const std::string map = (config / "restamp" / "drives").string();
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());

  const CliResult run = RunCli(dir, {"-y", "-d", kDate, "h:\\FILEBASE"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Restamped 3 records in 2 files below h:\\FILEBASE to 1994-01-02.\n");
  const Contents now = ReadTree(base);
  for (const auto& [path, bytes] : originals) {
    EXPECT_TRUE(now.at(path) == Restamped(path, bytes)) << path;
  }
  for (const char* mode : {"-n", "--recover"}) {
    SCOPED_TRACE(mode);
    const CliResult unmapped = RunCli(dir, {mode, "-y", "Q:\\FILEBASE"});
    EXPECT_EQ(unmapped.status, 15);
    EXPECT_TRUE(unmapped.err.ends_with("restamp: Q: is no drive of the map " + map + "\n"))
        << unmapped.err;
  }
  ScopedEnv none("XDG_CONFIG_HOME", (dir.Path() / "none").c_str());
  const CliResult no_map = RunCli(dir, {"-y", "-d", kDate, "H:\\FILEBASE"});
  EXPECT_EQ(no_map.status, 15);
  EXPECT_TRUE(Holds(no_map.err, "restamp: H: is no drive: there is no drive map (none at " +
                                    (dir.Path() / "none").string() + "/restamp/drives or "
                                    "/etc/restamp/drives)\n"))
      << no_map.err;
  // A path that is there is taken as given, a colon and all.
  fsys::create_directories(dir.Path() / "H:\\FILEBASE");
  SeedBase(dir.Path() / "H:\\FILEBASE", {{"HDR/A.HDR", 1}});
  EXPECT_EQ(RunIn(dir, dir.Path(), {"-n", "H:\\FILEBASE"}).status, 0);
}

}  // namespace
}  // namespace cli_test
