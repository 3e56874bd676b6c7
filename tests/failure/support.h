// What the failure and crash tests share: a seeded file base and the check
// that no original record is lost, child processes, strace, and mounts that
// are undone even when a test fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"

namespace failure_test {

namespace fsys = std::filesystem;
using restamp_test::Bytes;
using restamp_test::TempDir;

// The date every run of these tests gives: 1994-01-02, worked out by hand
// rather than by the code under test.
constexpr std::uint16_t kDateWord = 0x1C22;

bool IsRoot();
// True when `tool` is found on the PATH.
bool HaveTool(const std::string& tool);

// One record file to seed: "HDR/A.HDR" and its number of records, plus
// extra bytes past the last whole record.
struct SeedFile {
  std::string path;
  std::size_t records = 0;
  std::size_t extra_bytes = 0;
};

// Original contents by path relative to the base ("HDR/A.HDR").
using Contents = std::map<std::string, Bytes>;

std::size_t RecordSizeOf(const std::string& path);
// Creates HDR and IDX below base and the files, with random bytes from seed.
Contents SeedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                  unsigned seed = 1);
// Every regular file below base, by relative path.
Contents ReadTree(const fsys::path& base);
// The whole records of the file with the run's date put in; a partial tail
// is kept as it is.
Bytes Restamped(const std::string& path, Bytes bytes);
// "HDR/A.HDR" -> "HDR/A.TMP".
std::string TempPathOf(const std::string& path);

// What became of one original record file.
struct FileState {
  enum Kind {
    Untouched,   // own name holds the original, no temporary copy
    Rewritten,   // own name holds it restamped in full, no temporary copy
    InProgress,  // temporary copy holds the original; own name as below
    Lost,        // anything else: the check fails
  } kind = Lost;
  // InProgress: bytes under the own name, restamped from the start; -1 when
  // the own name is absent.
  long long live_bytes = -1;
  std::string detail;  // what is wrong, for Lost

  static FileState Make(Kind k, long long live = -1) { return {k, live, ""}; }
  bool operator==(const FileState& o) const {
    return kind == o.kind && (kind != InProgress || live_bytes == o.live_bytes);
  }
};
std::string Describe(const FileState& state);
inline void PrintTo(const FileState& state, std::ostream* out) {
  *out << Describe(state);
}

FileState StateOf(const Contents& originals, const Contents& now,
                  const std::string& path);
// How much the own name of the file in progress is held to, beside its
// intact temporary copy.
enum class After {
  Failure,   // the records restamped so far, whole records only
  Kill,      // the same, though a write cut short may end mid-record
  PowerCut,  // anything: data not yet flushed may be lost or stale
};
// How the run takes a temporary name, and so what else a kill may leave
// beside a file untouched: with a hard link, the file under both names (not
// yet unlinked from its own); with a placeholder (neither a no-replace
// rename nor links), an empty file under the temporary name.
enum class TempNameBy { Rename, Link, Placeholder };
// A run ended early leaves at most one group of files not yet flushed,
// each with its temporary copy.
constexpr int kMostTemporaryCopies = 64;
// Empty when every original record is found again: each file intact under
// its temporary name (the own name absent or as above), or under its own
// name intact or restamped completely; at most one group's temporary copies
// and no other file. Otherwise, what is wrong.
std::string CheckNothingLost(const Contents& originals, const Contents& now,
                             After after = After::Failure,
                             TempNameBy taken = TempNameBy::Rename);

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

// True in a build under the address and undefined-behaviour sanitizers.
bool UnderSanitizers();

// One system call from an strace log (-y: descriptors carry their paths).
// Under the sanitizers the runtime's own calls (its start, its alternate
// signal stack, its reports) are in the log too, told by their stacks.
struct Call {
  long pid = 0;  // the thread's
  std::string name;
  std::string args;
  long long result = 0;
  // Made by the sanitizer runtime for itself, not by the program. A check on
  // what the program does (nothing but the report after a fault) skips
  // these; strace's `when` counts them all the same.
  bool from_runtime = false;
  bool Injected() const;
  // The path of the first argument's descriptor (or AT_FDCWD's directory).
  std::string FirstPath() const;
  // The first quoted argument ("B.HDR" for an openat).
  std::string FirstQuoted() const;
};
std::vector<Call> ReadTrace(const fsys::path& log);
// strace's arguments to run argv with every call traced to `log`, and with
// `inject` (such as "fsync:error=EIO:when=2") when given. Under the
// sanitizers each call's stack is logged too (-k), so that ReadTrace can
// tell the runtime's calls from the program's after an injected error (only
// then: unwinding is slow, and delays and kills depend on timing).
std::vector<std::string> Straced(const std::vector<std::string>& argv,
                                 const fsys::path& log,
                                 const std::string& inject = "");
// Whether a kill before the call stops the run at a step of its own. The
// calls that make, feed and wait for the flushing threads (memory, thread
// setup, futex) come and go as the threads are scheduled, and a kill before
// one is a kill before the next file-system call; exit_group is the end.
bool IsKillPoint(const Call& call);
// How many calls of the same name by the same thread come up to and
// including calls[index], the runtime's included: strace's `when` for it,
// which counts per thread.
int Ordinal(const std::vector<Call>& calls, std::size_t index);
// The same among that thread's calls on the call's own file: strace -P
// leaves the others uncounted.
int OrdinalOnItsFile(const std::vector<Call>& calls, std::size_t index);

// Runs both passes over a base seeded with `files` under strace, then once
// more for each system call from the change into the HDR directory on,
// killed before that call, and checks after each kill that nothing is lost.
// Empty when all is well, else what went wrong at which call; `kills` says
// how many runs were killed.
// `seeded`, when given, is called after each seeding, and `also`, after
// each kill, says what else is wrong (empty when nothing).
std::string KillBeforeEachCall(
    const fsys::path& base, const std::vector<SeedFile>& files,
    const fsys::path& log, int& kills, TempNameBy taken = TempNameBy::Rename,
    const std::function<void(const fsys::path&)>& seeded = {},
    const std::function<std::string(const fsys::path&)>& also = {});

// A mount undone, with its loop device, when the guard goes.
class Mount {
 public:
  // tmpfs with these options ("size=64k").
  static std::optional<Mount> Tmpfs(const fsys::path& at,
                                    const std::string& options);
  // A fresh ext4 image of megabytes, loop-mounted.
  static std::optional<Mount> Ext4Image(const fsys::path& image,
                                        const fsys::path& at, int megabytes,
                                        const std::string& options = "");
  // A fresh btrfs image of megabytes (at least 128), loop-mounted.
  static std::optional<Mount> BtrfsImage(const fsys::path& image,
                                         const fsys::path& at, int megabytes);
  // Unmounts, then mounts the same image again (after a shutdown).
  bool Remount();
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&& other) noexcept;
  ~Mount();
  const fsys::path& at() const { return at_; }

 private:
  Mount(fsys::path at, fsys::path image, std::string options)
      : at_(std::move(at)), image_(std::move(image)), options_(std::move(options)) {}
  bool Unmount();
  fsys::path at_;
  fsys::path image_;  // empty for tmpfs
  std::string options_;
  std::string type_ = "ext4";  // of the image
  bool mounted_ = true;
};

// The runner of both passes and the program itself.
// A table row's label as a test name: letters and digits kept, the rest '_'.
std::string TestNameOf(const std::string& label);

std::string RunnerPath();
std::string ProgramPath();
// The launcher that sets limits and signals before it starts the program.
std::string LaunchPath();

}  // namespace failure_test
