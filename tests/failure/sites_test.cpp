// A failure at every check site of the pass: made for real where this system
// can, injected by strace where it cannot. Each checks the exit status, the
// report's code and site, and what lies on disk afterwards.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launching.h"
#include "mounts.h"
#include "rights.h"
#include "seeding.h"
#include "stamp/pass.h"
#include "stamp/sites.h"
#include "traces.h"

namespace failure_test {
namespace {

using stamp::Site;
using State = FileState;

// B takes two reads: one full buffer of records, then two more.
constexpr std::size_t kBatch = stamp::kRecordBufferSize / 194;
constexpr std::size_t kBRecords = kBatch + 2;

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", kBRecords}, {"HDR/C.HDR", 4},
    {"IDX/A.IDX", 3}, {"IDX/B.IDX", 2},
};

std::string ReportLine(int code, Site site) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at 0000:%04X.\r\n",
                code & 0xFF, static_cast<unsigned>(site));
  return line;
}

State InProgress(long long live_bytes) {
  return State::Make(State::InProgress, live_bytes);
}
const State kUntouched = State::Make(State::Untouched);
const State kRewritten = State::Make(State::Rewritten);

class SiteTest : public ::testing::Test {
 protected:
  // Seeds below `root` (a mount, say), or below the test's own directory.
  void Seed(const std::vector<SeedFile>& files = kFiles,
            const fsys::path& root = "") {
    base_ = (root.empty() ? dir_.Path() : root) / "FB";
    originals_ = SeedBase(base_, files);
  }
  RunResult RunPasses(RunOptions options = {},
                      const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    argv.insert(argv.end(), {RunnerPath(), base_.string()});
    return RunProgram(argv, options);
  }
  void ExpectFailure(const RunResult& result, int code, Site site) {
    EXPECT_EQ(result.exit_status, code & 0xFF);
    EXPECT_EQ(result.out, ReportLine(code, site));
  }
  // Every original's state; those not named are expected untouched.
  void ExpectStates(const std::map<std::string, State>& expected) {
    Contents now = ReadTree(base_);
    for (const auto& [path, bytes] : originals_) {
      auto it = expected.find(path);
      State want = it == expected.end() ? kUntouched : it->second;
      State got = StateOf(originals_, now, path);
      EXPECT_EQ(got, want) << path << " is " << Describe(got) << ", expected "
                           << Describe(want);
    }
    EXPECT_EQ(CheckNothingLost(originals_, now), "");
  }
  std::map<std::string, State> HdrRewritten() const {
    return {{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", kRewritten},
            {"HDR/C.HDR", kRewritten}};
  }

  TempDir dir_;
  fsys::path base_;
  Contents originals_;
};

TEST_F(SiteTest, CompleteRunRewritesEverythingAndEndsWithZero) {
  Seed();
  RunResult result = RunPasses();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  auto all = HdrRewritten();
  all["IDX/A.IDX"] = all["IDX/B.IDX"] = kRewritten;
  ExpectStates(all);
}

// Change of directory into the pass's directory.
TEST_F(SiteTest, MissingHdrDirectoryStopsBeforeAnyFileIsTouched) {
  Seed({{"IDX/A.IDX", 3}, {"IDX/B.IDX", 2}});
  fsys::remove(base_ / "HDR");
  ExpectFailure(RunPasses(), 3, Site::ChangeToPassDirectory);
  ExpectStates({});
}

TEST_F(SiteTest, MissingIdxDirectoryStopsAfterTheHdrPassIsComplete) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"HDR/C.HDR", 4}});
  fsys::remove(base_ / "IDX");
  ExpectFailure(RunPasses(), 3, Site::ChangeToPassDirectory);
  ExpectStates(HdrRewritten());
}

TEST_F(SiteTest, DriveLetterIsInvalidDrive) {
  Seed();
  RunOptions options;
  options.cwd = dir_.Path();
  RunResult result = RunProgram({RunnerPath(), "G:\\FB"}, options);
  ExpectFailure(result, 15, Site::ChangeToPassDirectory);
  ExpectStates({});
}

// The listing of the pass directory: a directory that can't be read is
// not an empty one.
TEST_F(SiteTest, UnreadablePassDirectoryIsAFailureNotAnEmptyPass) {
  // Root reads any directory unless it gives up the override.
  if (IsRoot() && !HaveTool("setpriv")) GTEST_SKIP() << "as root, needs setpriv";
  const std::string caps = "-dac_override,-dac_read_search";
  const std::vector<std::string> unprivileged =
      IsRoot() ? std::vector<std::string>{"setpriv", "--inh-caps=" + caps,
                                          "--bounding-set=" + caps}
               : std::vector<std::string>{};
  struct Row {
    const char* directory;
    std::map<std::string, State> states;
  };
  const Row rows[] = {{"HDR", {}}, {"IDX", HdrRewritten()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.directory);
    fsys::remove_all(dir_.Path() / "FB");
    Seed();
    // Entered and written, but not read, by one without the override.
    ::chmod((base_ / row.directory).c_str(), 0333);
    RunResult result = RunPasses({}, unprivileged);
    ::chmod((base_ / row.directory).c_str(), 0755);
    ExpectFailure(result, 5, Site::ListPassDirectory);
    ExpectStates(row.states);
  }
}

// Rename to the temporary name.
TEST_F(SiteTest, LeftoverTemporaryCopyStopsWithBothFilesUnchanged) {
  Seed();
  const Bytes leftover = {1, 2, 3, 4, 5};
  {
    std::FILE* f = std::fopen((base_ / "HDR/B.TMP").c_str(), "wb");
    std::fwrite(leftover.data(), 1, leftover.size(), f);
    std::fclose(f);
  }
  ExpectFailure(RunPasses(), 5, Site::RenameToTemp);
  Contents now = ReadTree(base_);
  EXPECT_EQ(now["HDR/B.TMP"], leftover);
  EXPECT_EQ(now["HDR/B.HDR"], originals_["HDR/B.HDR"]);
  EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
  EXPECT_EQ(StateOf(originals_, now, "HDR/C.HDR"), kUntouched);
  EXPECT_EQ(now.size(), originals_.size() + 1);
}

// Immutable or append-only: the passes alone, as the dialogue runs them,
// stop at the file's rename with 5.
TEST_F(SiteTest, ImmutableOrAppendOnlyFileFailsItsRename) {
  if (!IsRoot() || !HaveTool("chattr")) GTEST_SKIP() << "needs root and chattr";
  for (const std::string flag : {"i", "a"}) {
    SCOPED_TRACE("chattr +" + flag);
    fsys::remove_all(dir_.Path() / "FB");
    Seed();
    std::string file = (base_ / "HDR/B.HDR").string();
    std::optional<Mount> ext4;  // kept mounted to the end of the row
    if (std::system(("chattr +" + flag + " '" + file + "' 2>/dev/null").c_str()) != 0) {
      // This file system keeps no such flag; ext4 on a loop image does.
      if (!HaveTool("mkfs.ext4")) GTEST_SKIP() << "no chattr +" << flag << " here, no mkfs.ext4";
      ext4 = Mount::Ext4Image(dir_.Path() / "ext4.img", dir_.Path() / "mnt", 8);
      if (!ext4) GTEST_SKIP() << "cannot loop-mount an ext4 image";
      Seed(kFiles, ext4->at());
      file = (base_ / "HDR/B.HDR").string();
      ASSERT_EQ(std::system(("chattr +" + flag + " '" + file + "'").c_str()), 0);
    }
    RunResult result = RunPasses();
    std::system(("chattr -" + flag + " '" + file + "'").c_str());
    ExpectFailure(result, 5, Site::RenameToTemp);
    ExpectStates({{"HDR/A.HDR", kRewritten}});
  }
}

TEST_F(SiteTest, ReadOnlyMediumFailsTheFirstRename) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=1m");
  ASSERT_TRUE(mount);
  Seed(kFiles, mount->at());
  ASSERT_EQ(::mount("tmpfs", mount->at().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                    "size=1m"), 0);
  ExpectFailure(RunPasses(), 150, Site::RenameToTemp);
  ExpectStates({});
}

// Creation of the new file.
TEST_F(SiteTest, NoFreeInodeFailsTheCreate) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=1m,nr_inodes=64");
  ASSERT_TRUE(mount);
  Seed(kFiles, mount->at());
  struct statvfs fs;
  ASSERT_EQ(::statvfs(mount->at().c_str(), &fs), 0);
  // No inode left for the new file; the rename needs none.
  std::string options = "size=1m,nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree);
  ASSERT_EQ(::mount("tmpfs", mount->at().c_str(), "tmpfs", MS_REMOUNT,
                    options.c_str()), 0);
  ExpectFailure(RunPasses(), 5, Site::CreateNewFile);
  ExpectStates({{"HDR/A.HDR", InProgress(-1)}});
}

// The read-write open of the temporary copy: a file its rights keep the
// run from writing is found out before its rename and stops the run there,
// under its own name.
TEST_F(SiteTest, ReadOnlyFileWithoutOverrideStopsAtTheOpenUntouched) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Seed();
  ::chmod((base_ / "HDR/B.HDR").c_str(), 0444);
  RunResult result = RunPasses({}, WithoutRootOverride());
  ExpectFailure(result, 5, Site::OpenTempCopy);
  ExpectStates({{"HDR/A.HDR", kRewritten}});
}

TEST_F(SiteTest, NoDescriptorLeftFailsTheCreate) {
  // The undefined-behaviour runtime checks each object's type through a pipe
  // of its own; a limit of 4 leaves it none, and it reports a fault that
  // isn't one. The injected EMFILE tests the same site under the sanitizers.
  if (UnderSanitizers()) GTEST_SKIP() << "the sanitizer runtime needs descriptors the limit leaves it none";
  Seed();
  // Standard input, output, error, the pass directory and the copy: no room
  // for the new file.
  RunOptions options;
  options.open_files_limit = 5;
  ExpectFailure(RunPasses(options), 4, Site::CreateNewFile);
  ExpectStates({{"HDR/A.HDR", InProgress(-1)}});
}

// A group keeps two descriptors open per file, and an erased copy one until
// its space is freed: under a low limit the group stays small enough, and
// the copies are let go at once where a file at a time takes every
// descriptor (6: the standard three, the pass directory, the copy and the
// new file), so that the run completes where a file at a time would.
TEST_F(SiteTest, AGroupTakesNoMoreDescriptorsThanTheLimitLeaves) {
  std::vector<SeedFile> files;
  for (int i = 0; i < 40; ++i) files.push_back({"HDR/F" + std::to_string(100 + i) + ".HDR", 2});
  for (std::uint64_t limit : {24, 6}) {
    SCOPED_TRACE("open-file limit " + std::to_string(limit));
    // As above: the undefined-behaviour runtime needs descriptors of its own.
    if (limit < 8 && UnderSanitizers()) continue;
    fsys::remove_all(base_);
    Seed(files);
    RunOptions options;
    options.open_files_limit = limit;
    RunResult result = RunPasses(options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    std::map<std::string, State> all;
    for (const SeedFile& file : files) all[file.path] = kRewritten;
    ExpectStates(all);
  }
}

// The runs started meanwhile keep no journal (the runner's switch).
struct WithoutJournal {
  WithoutJournal() { ::setenv("RESTAMP_NO_JOURNAL", "1", 1); }
  ~WithoutJournal() { ::unsetenv("RESTAMP_NO_JOURNAL"); }
};

// Waits, polling, until the condition holds; false after the timeout.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True once a process whose command line holds `marker` (not strace
// itself) waits in the system call `number`: a delayed call has begun.
bool WaitInCall(const std::string& marker, long number) {
  return WaitFor([&] {
    for (const auto& entry : fsys::directory_iterator("/proc")) {
      std::string cmdline;
      try {
        cmdline = restamp_test::ReadFileBytes(entry.path() / "cmdline");
      } catch (...) {
        continue;
      }
      if (cmdline.find(marker) == std::string::npos ||
          cmdline.rfind("strace", 0) == 0) {
        continue;
      }
      long current = -1;
      std::FILE* f = std::fopen((entry.path() / "syscall").c_str(), "r");
      if (f == nullptr) continue;
      if (std::fscanf(f, "%ld", &current) != 1) current = -1;
      std::fclose(f);
      if (current == number) return true;
    }
    return false;
  });
}

long long SizeOf(const fsys::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// strace with every injection given, no log kept.
std::vector<std::string> Injecting(const std::vector<std::string>& injections,
                                   const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"strace", "-qq", "-o", "/dev/null"};
  for (const std::string& injection : injections) {
    command.insert(command.end(), {"-e", "inject=" + injection});
  }
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// The file copied is the file listed: B is swapped for another entry while
// the run waits in B's rename, after the listing.
TEST_F(SiteTest, EntrySwappedAfterTheListingIsNotTakenForTheFile) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  struct Row {
    const char* what;
    std::function<void(const fsys::path&)> put;  // makes the entry in B's place
    bool regular;
  };
  const Row rows[] = {
      {"a FIFO", [](const fsys::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       false},
      {"another file", [](const fsys::path& at) {
         restamp_test::WriteFileBytes(at, Bytes(3 * 194, 'x'));
       }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fsys::remove_all(dir_.Path() / "FB");
    fsys::remove(dir_.Path() / "B.KEPT");
    Seed();
    RunOptions options;
    options.kill_after_us = 0;
    options.instead_of_kill = [&] {
      ASSERT_TRUE(WaitInCall(base_.string(), SYS_renameat2));
      fsys::rename(base_ / "HDR/B.HDR", dir_.Path() / "B.KEPT");
      row.put(base_ / "HDR/B.HDR");
    };
    // B's rename is the second.
    RunResult result = RunProgram(
        Injecting({"renameat2:delay_enter=1500000:when=2"},
                  {RunnerPath(), base_.string()}),
        options);
    ExpectFailure(result, 5, Site::OpenTempCopy);
    // Nothing erased, nothing made in its place: what was swapped in now
    // lies under the temporary name, the file listed where it was put.
    struct stat st;
    ASSERT_EQ(::lstat((base_ / "HDR/B.TMP").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), row.regular);
    EXPECT_FALSE(restamp_test::PathExists((base_ / "HDR/B.HDR").string()));
    EXPECT_EQ(restamp_test::ReadFileBytes(dir_.Path() / "B.KEPT"),
              originals_["HDR/B.HDR"]);
    Contents now = ReadTree(base_);
    EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
    for (const char* path : {"HDR/C.HDR", "IDX/A.IDX", "IDX/B.IDX"}) {
      EXPECT_EQ(StateOf(originals_, now, path), kUntouched) << path;
    }
  }
}

// The new file takes its rights from the copy as opened, not as listed.
TEST_F(SiteTest, RightsChangedAfterTheListingAreTheNewFilesRights) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  Seed();
  RunOptions options;
  options.kill_after_us = 0;
  options.instead_of_kill = [&] {
    ASSERT_TRUE(WaitInCall(base_.string(), SYS_renameat2));
    ::chmod((base_ / "HDR/B.HDR").c_str(), 0604);
  };
  // B's rename is the second.
  RunResult result = RunProgram(
      Injecting({"renameat2:delay_enter=1000000:when=2"},
                {RunnerPath(), base_.string()}),
      options);
  EXPECT_EQ(result.exit_status, 0);
  struct stat st;
  ASSERT_EQ(::stat((base_ / "HDR/B.HDR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A board left running: another process that has a record file open, or
// opens it by name when told, and appends one record to it when told.
class Board {
 public:
  Board(const fsys::path& path, int flags, bool open_now, Bytes record)
      : record_(std::move(record)) {
    int to_child[2];
    int to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      Serve(path, flags, open_now, to_child[0], to_parent[1]);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    commands_ = to_child[1];
    replies_ = to_parent[0];
    char ready = 0;
    ready_ = ::read(replies_, &ready, 1) == 1 && ready == 'r';
  }
  ~Board() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (commands_ >= 0) ::close(commands_);
    if (replies_ >= 0) ::close(replies_);
  }
  bool Ready() const { return ready_; }
  // Appends the record, opening the file first if it is not open yet, and
  // waits until that is done. The file's size when the board had it open,
  // and whether the whole record was written.
  struct Appended {
    long long size_at_open = -1;
    bool written = false;
  };
  Appended Append() {
    Appended appended;
    long long reply[2] = {-1, -1};
    if (::write(commands_, "a", 1) == 1 &&
        ::read(replies_, reply, sizeof reply) == sizeof reply) {
      appended = {reply[0], reply[1] == static_cast<long long>(record_.size())};
    }
    return appended;
  }

 private:
  [[noreturn]] void Serve(const fsys::path& path, int flags, bool open_now,
                          int commands, int replies) {
    int fd = open_now ? ::open(path.c_str(), flags) : -1;
    (void)!::write(replies, fd >= 0 || !open_now ? "r" : "e", 1);
    char command;
    while (::read(commands, &command, 1) == 1) {
      if (fd < 0) fd = ::open(path.c_str(), flags);  // waits on a lease
      struct stat st {};
      long long reply[2] = {fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_size : -1, -1};
      if (fd >= 0) reply[1] = ::write(fd, record_.data(), record_.size());
      (void)!::write(replies, reply, sizeof reply);
    }
    ::_exit(0);
  }

  Bytes record_;
  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  bool ready_ = false;
};

// Held open from before the run: for writing, the file is in use, and stays
// untouched; for reading only (a backup), it is rewritten as any other.
TEST_F(SiteTest, RecordFileHeldOpenForWritingStopsBeforeItsRename) {
  for (int flags : {O_WRONLY | O_APPEND, O_RDONLY}) {
    SCOPED_TRACE(flags);
    fsys::remove_all(dir_.Path() / "FB");
    Seed();
    Board board(base_ / "HDR/B.HDR", flags, true, Bytes(194, 'b'));
    ASSERT_TRUE(board.Ready());
    if (flags == O_RDONLY) {
      RunResult result = RunPasses();
      EXPECT_EQ(result.exit_status, 0) << result.out;
      auto all = HdrRewritten();
      all["IDX/A.IDX"] = all["IDX/B.IDX"] = kRewritten;
      ExpectStates(all);
      continue;
    }
    ExpectFailure(RunPasses(), 32, Site::RenameToTemp);
    ExpectStates({{"HDR/A.HDR", kRewritten}});
  }
}

// Where no lease is given (here: a file of another owner, and the run
// without CAP_LEASE), the check before the erase alone stands: a board
// appends while the new file is flushed, to the copy through the descriptor
// it held from before the run, or to the new file that it opens by name; or
// it overwrites the new file's first record in place once it is flushed,
// which its change time tells.
TEST_F(SiteTest, AWriteDuringTheFlushWithoutLeasesKeepsBothFiles) {
  if (!IsRoot() || !HaveTool("setpriv") || !HaveTool("strace")) {
    GTEST_SKIP() << "needs root, setpriv and strace";
  }
  const Bytes record(194, 'n');
  // The flush held back must be the new file's, not the journal's first.
  WithoutJournal no_journal;
  const struct {
    const char* what;
    int flags;
    bool held_from_before;
    // The run waits in the flush of its new file (the first fsync), or of
    // the directory (the second), while the board writes.
    int held_flush;
  } rows[] = {
      {"appended to the copy, held from before", O_WRONLY | O_APPEND, true, 1},
      {"appended to the new file, opened by name", O_WRONLY | O_APPEND, false, 1},
      {"written over the new file's first record", O_WRONLY, false, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fsys::remove_all(dir_.Path() / "FB");
    Seed({{"HDR/B.HDR", 3}, {"IDX/A.IDX", 2}});
    ASSERT_EQ(::chown((base_ / "HDR/B.HDR").c_str(), 65534, 65534), 0);
    Board board(base_ / "HDR/B.HDR", row.flags, row.held_from_before, record);
    ASSERT_TRUE(board.Ready());
    RunOptions options;
    options.kill_after_us = 0;
    options.instead_of_kill = [&] {
      ASSERT_TRUE(WaitInCall(base_.string(), SYS_fsync));
      // A change time is taken from a coarse clock: a write in the same
      // tick as the run's own last change of the file can't be told from
      // it, so the board writes a few ticks into the held flush.
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      EXPECT_TRUE(board.Append().written);
    };
    RunResult result = RunProgram(
        Injecting({"fsync:delay_enter=1500000:when=" + std::to_string(row.held_flush)},
                  {"setpriv", "--inh-caps=-lease", "--bounding-set=-lease",
                   RunnerPath(), base_.string()}),
        options);
    ExpectFailure(result, 32, Site::EraseTempCopy);
    Contents now = ReadTree(base_);
    const Bytes& original = originals_["HDR/B.HDR"];
    const Bytes restamped = Restamped("HDR/B.HDR", original);
    // Every record, the board's one too, where the board put it.
    const Bytes copy = row.held_from_before ? original + record : original;
    const Bytes fresh = row.held_from_before        ? restamped
                        : row.flags & O_APPEND ? restamped + record
                                               : record + restamped.substr(194);
    EXPECT_TRUE(now["HDR/B.TMP"] == copy);
    EXPECT_TRUE(now["HDR/B.HDR"] == fresh);
    EXPECT_TRUE(now["IDX/A.IDX"] == originals_["IDX/A.IDX"]);
  }
}

// Where leases are given: a board that opens the file by name during the
// rewrite waits until the new file is complete, and its record is kept.
TEST_F(SiteTest, OpenByNameDuringTheRewriteWaitsForTheWholeNewFile) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  Seed({{"HDR/B.HDR", kBRecords}, {"IDX/A.IDX", 2}});
  const Bytes record(194, 'n');
  Board board(base_ / "HDR/B.HDR", O_WRONLY | O_APPEND, false, record);
  ASSERT_TRUE(board.Ready());
  Board::Appended appended;
  RunOptions options;
  options.kill_after_us = 0;
  options.instead_of_kill = [&] {
    // The first buffer is written, the second waits.
    ASSERT_TRUE(
        WaitFor([&] { return SizeOf(base_ / "HDR/B.HDR") == kBatch * 194; }));
    appended = board.Append();
  };
  // The second write of B held back; the flush of the directory too, so
  // that the board's record lands before the check.
  RunResult result = RunProgram(
      Injecting({"pwrite64:delay_enter=1000000:when=2",
                 "fsync:delay_enter=300000"},
                {RunnerPath(), base_.string()}),
      options);
  EXPECT_EQ(appended.size_at_open, static_cast<long long>(kBRecords * 194))
      << "the board got in before the new file was complete";
  EXPECT_TRUE(appended.written);
  ExpectFailure(result, 32, Site::EraseTempCopy);
  Contents now = ReadTree(base_);
  EXPECT_TRUE(now["HDR/B.TMP"] == originals_["HDR/B.HDR"]);
  EXPECT_TRUE(now["HDR/B.HDR"] ==
              Restamped("HDR/B.HDR", originals_["HDR/B.HDR"]) + record)
      << "the new file must hold every record, the board's one too";
}

// Record reads and writes.
TEST_F(SiteTest, PartialLastRecordStopsAfterEveryWholeRecordIsWritten) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2, 50}, {"HDR/C.HDR", 4},
        {"IDX/A.IDX", 3}});
  ExpectFailure(RunPasses(), 100, Site::ReadRecord);
  ExpectStates({{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(2 * 194)}});
}

TEST_F(SiteTest, FullDiskIsAShortWriteAndTheNewFileKeepsWholeRecords) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto mount = Mount::Tmpfs(dir_.Path() / "mnt", "size=96k");
  ASSERT_TRUE(mount);
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 300}, {"HDR/C.HDR", 4},
        {"IDX/A.IDX", 3}}, mount->at());
  struct statvfs fs;
  ASSERT_EQ(::statvfs(mount->at().c_str(), &fs), 0);
  ASSERT_LT(fs.f_bavail * fs.f_frsize, 300u * 194u) << "the copy must not fit";
  RunResult result = RunPasses();
  ExpectFailure(result, 101, Site::WriteRecord);
  Contents now = ReadTree(base_);
  State b = StateOf(originals_, now, "HDR/B.HDR");
  ASSERT_EQ(b.kind, State::InProgress) << Describe(b);
  EXPECT_GT(b.live_bytes, 0);
  EXPECT_EQ(b.live_bytes % 194, 0) << "the new file ends in part of a record";
  EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
  EXPECT_EQ(CheckNothingLost(originals_, now), "");
}

// The disk's room only bounds a group: where the file system can't be
// asked for it, the run goes on as far as its other bounds let a group go.
TEST_F(SiteTest, AFailedLookAtTheDisksRoomIsNoFailure) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  Seed();
  const fsys::path log = dir_.Path() / "trace.log";
  // Asked of the held directory's descriptor; every such look fails.
  RunResult result =
      RunProgram(Straced({RunnerPath(), base_.string()}, log, "fstatfs:error=EIO"));
  EXPECT_EQ(result.exit_status, 0) << result.out;
  const std::vector<Call> calls = ReadTrace(log);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& c) {
    return c.name == "fstatfs" && c.Injected() && !c.from_runtime &&
           c.FirstPath().ends_with("/FB/HDR");
  })) << "no look at the room failed";
  std::map<std::string, State> all_done;
  for (const auto& [path, bytes] : originals_) all_done[path] = kRewritten;
  ExpectStates(all_done);
}

TEST_F(SiteTest, FileSizeLimitIsAShortWriteCutBackToWholeRecords) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 5}, {"IDX/A.IDX", 3}});
  // Room for three records and part of a fourth, which the stream cuts away.
  RunOptions options;
  options.file_size_limit = 3 * 194 + 100;
  RunResult result = RunPasses(options);
  ExpectFailure(result, 101, Site::WriteRecord);
  ExpectStates({{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(3 * 194)}});
}

// The cut after a short write, interrupted once or failing: 101 either way;
// a failed cut leaves the part of the fourth record after the three whole.
TEST_F(SiteTest, TheCutAfterAShortWriteIsMadeAgainOrLeavesThePart) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const struct {
    const char* error;
    long long live_bytes;
  } cuts[] = {{"EINTR", 3 * 194}, {"EIO", 3 * 194 + 100}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.error);
    fsys::remove_all(dir_.Path() / "FB");
    Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 5}, {"IDX/A.IDX", 3}});
    RunOptions options;
    options.file_size_limit = 3 * 194 + 100;
    // The trace goes nowhere: a log file would meet the size limit too.
    RunResult result = RunProgram(
        Straced({RunnerPath(), base_.string()}, "/dev/null",
                std::string("ftruncate:error=") + cut.error + ":when=1"),
        options);
    ExpectFailure(result, 101, Site::WriteRecord);
    Contents now = ReadTree(base_);
    EXPECT_EQ(StateOf(originals_, now, "HDR/B.HDR"), InProgress(cut.live_bytes));
    EXPECT_EQ(StateOf(originals_, now, "HDR/A.HDR"), kRewritten);
    EXPECT_EQ(CheckNothingLost(originals_, now, After::Kill), "");
  }
}

// Change back to the start directory.
TEST_F(SiteTest, StartDirectoryNoLongerEnterableFailsTheLastChange) {
  if (!IsRoot() || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Seed();
  const fsys::path start = dir_.Path() / "start";
  fsys::create_directory(start);
  ::chmod(start.c_str(), 0);
  RunOptions options;
  options.cwd = start;
  const std::string caps = "-dac_override,-dac_read_search";
  RunResult result = RunPasses(
      options, {"setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps});
  ::chmod(start.c_str(), 0755);
  ExpectFailure(result, 5, Site::ChangeToStartDirectory);
  auto all = HdrRewritten();
  all["IDX/A.IDX"] = all["IDX/B.IDX"] = kRewritten;
  ExpectStates(all);
}

// Each record file is opened once, by the hold that becomes its copy's
// descriptor, and its new file once by its create: the copy is never
// opened again by its temporary name, its lease never let go before the
// close, and its records read to its length in whole buffers, B's two and
// no read past its end.
TEST_F(SiteTest, EachFileIsOpenedOnceAndReadToItsLength) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  Seed();
  const fsys::path log = dir_.Path() / "trace.log";
  ASSERT_EQ(RunProgram(Straced({RunnerPath(), base_.string()}, log)).exit_status, 0);
  const std::vector<Call> calls = ReadTrace(log);
  for (const std::string file : {"A.HDR", "B.HDR", "C.HDR", "A.IDX", "B.IDX"}) {
    SCOPED_TRACE(file);
    const std::string temp = file.substr(0, file.find('.')) + ".TMP";
    const std::string held = "/" + file.substr(file.find('.') + 1) + "/" + temp;
    int holds = 0, creates = 0, temp_opens = 0, let_go = 0, reads = 0;
    for (const Call& c : calls) {
      const bool open = c.name == "openat" || c.name == "open";
      const bool creating = c.args.find("O_CREAT") != std::string::npos;
      if (open && c.FirstQuoted() == file) ++(creating ? creates : holds);
      if (open && c.FirstQuoted() == temp && c.args.find("O_PATH") == std::string::npos) {
        ++temp_opens;
      }
      const bool on_temp = c.FirstPath().ends_with(held);
      let_go += c.name == "fcntl" && on_temp && c.args.find("F_UNLCK") != std::string::npos;
      reads += c.name.starts_with("pread") && on_temp;
    }
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(temp_opens, 0);
    EXPECT_EQ(let_go, 0);
    EXPECT_EQ(reads, file == "B.HDR" ? 2 : 1);
  }
}

// The rest by strace, at the call that belongs to the site. The run is
// traced once to find the call, then run afresh with the fault at it.
struct Injection {
  const char* label;
  std::set<std::string> syscalls;
  std::function<bool(const Call&)> matches;
  int occurrence;  // of the matching calls, counted from 1; 0 for the last
  std::function<bool(const Call&)> after;  // counting starts after this call
  const char* error;
  int code;
  Site site;
  std::map<std::string, State> states;
  // Gives the seeded base what the call needs to be made at all; false
  // where this file system can't, and the row is skipped.
  std::function<bool(const fsys::path& base)> prepare = {};
};

bool Quoted(const Call& call, const std::string& name) {
  return call.FirstQuoted() == name;
}
bool OnFile(const Call& call, const std::string& ending) {
  std::string path = call.FirstPath();
  return path.size() >= ending.size() &&
         path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
}

std::vector<Injection> Injections() {
  const std::set<std::string> kReads = {"read", "pread64", "readv", "preadv"};
  const std::set<std::string> kWrites = {"write", "pwrite64", "writev", "pwritev"};
  const std::set<std::string> kStats = {"fstat", "newfstatat", "statx", "lseek"};
  const std::set<std::string> kSyncs = {"fsync", "fdatasync"};
  auto b_hdr = [](const Call& c) { return OnFile(c, "/HDR/B.HDR"); };
  auto b_tmp = [](const Call& c) { return OnFile(c, "/HDR/B.TMP"); };
  auto hdr_dir = [](const Call& c) { return OnFile(c, "/FB/HDR"); };
  const auto a_done = std::map<std::string, State>{{"HDR/A.HDR", kRewritten}};
  auto with_b = [&](State b) {
    auto states = a_done;
    states["HDR/B.HDR"] = b;
    return states;
  };
  // A failure in the finishing of the group A, B, C: every copy stays.
  const std::map<std::string, State> group_kept = {
      {"HDR/A.HDR", InProgress(3 * 194)},
      {"HDR/B.HDR", InProgress(kBRecords * 194)},
      {"HDR/C.HDR", InProgress(4 * 194)}};
  std::map<std::string, State> hdr_done = {{"HDR/A.HDR", kRewritten},
                                           {"HDR/B.HDR", kRewritten},
                                           {"HDR/C.HDR", kRewritten}};
  auto all_done = hdr_done;
  all_done["IDX/A.IDX"] = all_done["IDX/B.IDX"] = kRewritten;
  return {
      // A real RLIMIT_NOFILE can't reach the listing: the program's loader
      // needs the same free descriptor to start at all.
      {"open of the HDR directory, no descriptor left", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "."); }, 1, {}, "EMFILE", 4,
       Site::ListPassDirectory, {}},
      {"read of the HDR directory", {"getdents64", "getdents"}, hdr_dir, 1, {},
       "EIO", 161, Site::ListPassDirectory, {}},
      {"look at an IDX entry", {"newfstatat", "fstatat64", "statx"},
       [](const Call& c) { return Quoted(c, "B.IDX"); }, 1, {}, "EIO", 161,
       Site::ListPassDirectory, hdr_done},
      {"look at an entry, size beyond reach", {"newfstatat", "fstatat64", "statx"},
       [](const Call& c) { return Quoted(c, "C.HDR"); }, 1, {}, "EOVERFLOW",
       EOVERFLOW, Site::ListPassDirectory, {}},
      {"rename on a read-only medium", {"renameat2", "rename", "renameat"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 1, {}, "EROFS", 150,
       Site::RenameToTemp, with_b(kUntouched)},
      // The first open of B.HDR is the look for other users, the second
      // the create.
      {"create with no descriptor left", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 2, {}, "EMFILE", 4,
       Site::CreateNewFile, with_b(InProgress(-1))},
      // Looked at before the rename: the file keeps its name.
      {"look at the file's rights, a read-only file", {"faccessat2", "faccessat"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 1, {}, "EACCES", 5,
       Site::OpenTempCopy, with_b(kUntouched)},
      // The open that holds the file is the copy's: it fails there, before
      // the rename.
      {"open of the file to hold, system table full", {"openat", "open"},
       [](const Call& c) { return Quoted(c, "B.HDR"); }, 1, {}, "ENFILE", 4,
       Site::OpenTempCopy, with_b(kUntouched)},
      // Which file is held, before the rename; once renamed, which file
      // took the temporary name.
      {"look at the held file", kStats, b_hdr, 1, {}, "EIO", 161,
       Site::OpenTempCopy, with_b(kUntouched)},
      {"look at the temporary name once renamed", kStats,
       [](const Call& c) { return Quoted(c, "B.TMP"); }, 1, {}, "EIO", 161,
       Site::OpenTempCopy, with_b(InProgress(-1))},
      {"read of the second buffer", kReads, b_tmp, 2, {}, "EIO", 161,
       Site::ReadRecord, with_b(InProgress(kBatch * 194))},
      {"write of the second buffer", kWrites, b_hdr, 2, {}, "EIO", 160,
       Site::WriteRecord, with_b(InProgress(kBatch * 194))},
      {"write of the first record, disk full", kWrites, b_hdr, 1, {}, "ENOSPC", 101,
       Site::WriteRecord, with_b(InProgress(0))},
      {"flush of the new file", kSyncs, b_hdr, 1, {}, "EIO", 160, Site::SyncNewFile,
       group_kept},
      {"flush of the new file, disk full", kSyncs, b_hdr, 1, {}, "ENOSPC", 101,
       Site::SyncNewFile, group_kept},
      // The IDX group's flushes are made by the threads that made the HDR
      // group's: B.IDX's is its thread's second.
      {"flush of a new file of a later group", kSyncs,
       [](const Call& c) { return OnFile(c, "/IDX/B.IDX"); }, 1, {}, "EIO", 160,
       Site::SyncNewFile,
       {{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", kRewritten}, {"HDR/C.HDR", kRewritten},
        {"IDX/A.IDX", InProgress(3 * 41)}, {"IDX/B.IDX", InProgress(2 * 41)}}},
      // A file system that can't flush proves nothing: the copies stay.
      {"flush of the new file refused", kSyncs, b_hdr, 1, {}, "EINVAL", 22,
       Site::SyncNewFile, group_kept},
      // After the held file's and the one of its create.
      {"look at the new file once flushed", kStats, b_hdr, 3, {}, "EIO", 161,
       Site::CloseNewFile, group_kept},
      {"close of the new file", {"close"}, b_hdr, 1, {}, "EIO", 160,
       Site::CloseNewFile, group_kept},
      {"close of the copy", {"close"}, b_tmp, 1, {}, "EIO", 160, Site::CloseTempCopy,
       group_kept},
      {"flush of the directory", kSyncs, hdr_dir, 1, b_tmp, "EIO", 160,
       Site::SyncDirectory, group_kept},
      {"erase of the copy", {"unlink", "unlinkat"},
       [](const Call& c) { return Quoted(c, "B.TMP"); }, 1, {}, "EBUSY", EBUSY,
       Site::EraseTempCopy,
       {{"HDR/A.HDR", kRewritten}, {"HDR/B.HDR", InProgress(kBRecords * 194)},
        {"HDR/C.HDR", InProgress(4 * 194)}}},
      // Rights beyond the bits, set on B's new file: a refusal stops the
      // run there, B's copy keeping every record and every right.
      {"setting of an attribute on the new file", {"fsetxattr"}, b_hdr, 1, {},
       "EACCES", 5, Site::KeepRights, with_b(InProgress(0)),
       [](const fsys::path& base) {
         return restamp_test::SetAttribute(base / "HDR/B.HDR", "user.area", "2");
       }},
      {"setting of the file flags once the data is written", {"ioctl"},
       [](const Call& c) {
         return OnFile(c, "/HDR/B.HDR") && c.args.find("FS_IOC_SETFLAGS") != std::string::npos;
       },
       1, {}, "EPERM", 5, Site::KeepRights, with_b(InProgress(kBRecords * 194)),
       [](const fsys::path& base) {
         return restamp_test::AddFileFlags(base / "HDR/B.HDR", FS_NOATIME_FL);
       }},
      {"open of the HDR directory on a drive with no medium", {"openat", "open"},
       [](const Call& c) { return c.FirstQuoted().ends_with("/FB/HDR"); },
       1, {}, "ENOMEDIUM", 152, Site::ChangeToPassDirectory, {}},
      {"open of the IDX directory", {"openat", "open"},
       [](const Call& c) { return c.FirstQuoted().ends_with("/FB/IDX"); },
       1, {}, "EIO", 161, Site::ChangeToPassDirectory, hdr_done},
      {"change back to the start directory", {"chdir"},
       [](const Call&) { return true; }, 0, {}, "ENOENT", 3,
       Site::ChangeToStartDirectory, all_done},
  };
}

void PrintTo(const Injection& injection, std::ostream* out) {
  *out << injection.label;
}

class InjectedSiteTest : public SiteTest,
                         public ::testing::WithParamInterface<Injection> {};

TEST_P(InjectedSiteTest, FailsAtItsSiteAndLeavesEveryRecord) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  const Injection& injection = GetParam();
  // The dry run, on a base of its own at the same depth.
  Seed();
  if (injection.prepare && !injection.prepare(base_)) {
    GTEST_SKIP() << "this file system or process can't give B that right";
  }
  const fsys::path log = dir_.Path() / "trace.log";
  RunResult dry = RunProgram(Straced({RunnerPath(), base_.string()}, log));
  ASSERT_EQ(dry.exit_status, 0);
  std::vector<Call> calls = ReadTrace(log);
  int seen = 0;
  bool counting = !injection.after;
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!counting) {
      counting = injection.after(calls[i]);
      continue;
    }
    if (!injection.syscalls.count(calls[i].name) || !injection.matches(calls[i])) {
      continue;
    }
    if (++seen == injection.occurrence || injection.occurrence == 0) target = i;
  }
  ASSERT_TRUE(target) << "the run makes no such call: " << injection.label;
  // strace counts per thread, and a flushing thread flushes one file of
  // each group: a call in a thread of its own is singled out by its file.
  const bool own_thread = calls[*target].pid != calls.front().pid;
  const int when = own_thread ? OrdinalOnItsFile(calls, *target) : Ordinal(calls, *target);
  const std::string inject =
      calls[*target].name + ":error=" + injection.error + ":when=" + std::to_string(when);
  std::vector<std::string> argv = {RunnerPath(), base_.string()};
  std::vector<std::string> command = Straced(argv, log, inject);
  if (own_thread) command.insert(command.begin() + 1, {"-P", calls[*target].FirstPath()});

  fsys::remove_all(base_);
  Seed();
  if (injection.prepare) {
    ASSERT_TRUE(injection.prepare(base_));
  }
  RunResult result = RunProgram(command);
  ExpectFailure(result, injection.code, injection.site);
  // After the fault only the group of files before it is finished (flushed,
  // closed, the directory flushed, the copies erased), and of that nothing
  // that erases a copy once a flush of the group has failed; no file is
  // touched otherwise.
  std::vector<Call> injected = ReadTrace(log);
  auto fault = std::find_if(injected.begin(), injected.end(),
                            [](const Call& c) { return c.Injected(); });
  ASSERT_NE(fault, injected.end()) << "no fault was injected: " << inject;
  // The finishing of a group: its flushes (some from threads of their own,
  // after a pass's first group asks its files' file system whether a flush
  // returns at once), the leases read, the closes, the directory's flush,
  // the writer check and the erases, each copy held by an O_PATH open
  // across its erase so that the freeing thread frees its space.
  const std::set<std::string> kFinishing = {
      "fdatasync", "fsync", "fstatfs", "fcntl", "close", "newfstatat", "lstat", "statx",
      "unlink", "unlinkat", "exit", "exit_group",
      // memory, and the helper threads' own calls (sched_getaffinity and
      // sigaltstack: a sanitizer's look at a new thread's stack and the
      // signal stack it gives the thread)
      "clone3", "clone", "mmap", "munmap", "mprotect", "madvise", "brk", "futex",
      "rt_sigprocmask", "rt_sigaction", "set_robust_list", "rseq",
      "sched_getaffinity", "sigaltstack"};
  const bool finishing_failed =
      injection.site == Site::SyncNewFile || injection.site == Site::CloseNewFile ||
      injection.site == Site::CloseTempCopy || injection.site == Site::SyncDirectory;
  for (auto it = fault + 1; it != injected.end(); ++it) {
    if (it->from_runtime) continue;
    // The report on standard output, the sentence on standard error.
    bool report = it->name == "write" &&
                  (it->args.rfind("1", 0) == 0 || it->args.rfind("2", 0) == 0);
    bool directory = it->name == "openat" && it->FirstQuoted() == ".";
    bool held = it->name == "openat" && it->args.find("O_PATH") != std::string::npos;
    bool erase = it->name == "unlink" || it->name == "unlinkat" || held;
    bool failing_copy = erase && it->FirstQuoted() == "B.TMP";
    // The journal's old dates written out for the group's flush, and its end,
    // each followed by the room it keeps to say that it gave up.
    bool journal = (it->name == "write" || it->name == "fallocate") &&
                   it->FirstPath().ends_with("/RESTAMP.JNL");
    EXPECT_TRUE(report || directory || journal ||
                ((kFinishing.count(it->name) > 0 || held) && !(erase && finishing_failed) &&
                 !failing_copy))
        << "after the fault: " << it->name << "(" << it->args;
  }
  ExpectStates(injection.states);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, InjectedSiteTest, ::testing::ValuesIn(Injections()),
    [](const ::testing::TestParamInfo<Injection>& info) {
      return TestNameOf(info.param.label);
    });

}  // namespace
}  // namespace failure_test
