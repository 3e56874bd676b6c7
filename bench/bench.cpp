// Times the two directory passes over a synthetic file base against the
// floor (floor.cpp: the least a safe rewrite does), a plain `cp -r` of the
// same tree and a plain script (rewrite.py), alternating in one run, and
// prints medians, ratios, records per second, the per-file cost on many
// small files with and without the flush, the undo against the run it
// undoes, the system calls a file, and the peak memory of a process running
// the passes. Before each run, untimed, every old date field is written back
// to its own value, all different as on a board, and after each run that
// stamps, every byte is checked.
//
// Usage: restamp_bench [--size BYTES] [--files N] [--small-files N]
//          [--small-file-size BYTES] [--many-files N] [--strace-files N]
//          [--journal-runs N] [--repeat N] [--large-dir DIR] [--small-dir DIR]
//          [--flush-ms N]
//          [--slow-uncached]
//          [--only large|small|many|undo|calls|slow|memory]
// Sizes take a K, M or G suffix. Without --large-dir the large base goes on
// a tmpfs mounted below /tmp for the run when root, else on /dev/shm. The
// slow disk is the tests' FUSE file system over --small-dir, each flush
// taking --flush-ms longer; it needs /dev/fuse. There the kernel keeps names
// and attributes, as for a local disk, so that the figure is the flushes'
// and not the trips to the file system's process for every look; with
// --slow-uncached every look is such a trip.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runend/runend.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#ifdef RESTAMP_TESTFS
#include "tests/support/mounted_testfs.h"
#endif

namespace fsys = std::filesystem;

namespace {

constexpr std::uint16_t kDateWord = 0x1D9F;  // 1994-12-31
constexpr stamp::UploadDate kDate = std::uint32_t{kDateWord} << 16;

double Now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The flush, seen from the bench: the passes run in this process call the
// fdatasync and fsync defined below, which time the real calls or, for the
// runs without the flush, skip them. The product has no such switch.
// The flushes of a group come from threads of their own: the counters are
// atomic, and the time is summed over all of them, overlapping as it may.
std::atomic<bool> skip_flush = false;
std::atomic<std::int64_t> flush_nanoseconds = 0;
std::atomic<std::int64_t> flush_calls = 0;

int TimedFlush(long call, int fd) {
  ++flush_calls;
  if (skip_flush) return 0;
  double t0 = Now();
  int result = static_cast<int>(::syscall(call, fd));
  flush_nanoseconds += static_cast<std::int64_t>((Now() - t0) * 1e9);
  return result;
}

double FlushSeconds() { return static_cast<double>(flush_nanoseconds) * 1e-9; }

}  // namespace

extern "C" int fdatasync(int fd) { return TimedFlush(SYS_fdatasync, fd); }
extern "C" int fsync(int fd) { return TimedFlush(SYS_fsync, fd); }

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "restamp_bench: %s\n", what.c_str());
  std::exit(2);
}

std::int64_t ParseSize(const char* text) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  std::int64_t unit = 1;
  if (*end == 'K' || *end == 'k') unit = 1 << 10, ++end;
  else if (*end == 'M' || *end == 'm') unit = 1 << 20, ++end;
  else if (*end == 'G' || *end == 'g') unit = 1 << 30, ++end;
  if (end == text || *end != '\0' || value < 0) Die(std::string("bad size: ") + text);
  return static_cast<std::int64_t>(value * static_cast<double>(unit));
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string FileSystemName(const fsys::path& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return "unknown";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(st.f_type));
      return hex;
    }
  }
}

// The synthetic base: record files of pseudo-random bytes that any offset
// can regenerate, so that the result can be checked after the runs.
struct BaseFile {
  fsys::path path;
  const stamp::RecordFileKind* kind;
  std::uint64_t seed;
  std::int64_t size;
};

struct Base {
  fsys::path root;
  std::vector<BaseFile> files;
  std::int64_t bytes = 0;
  std::int64_t records = 0;
};

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Bytes [offset, offset + size) of a file; offset a multiple of 8.
void Generate(std::uint64_t seed, std::int64_t offset, std::uint8_t* out,
              std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = Mix(seed * 0x100000000ull + static_cast<std::uint64_t>(offset + i) / 8);
    std::memcpy(out + i, &word, std::min<std::size_t>(8, size - i));
  }
}

// A chunk that holds whole records of both kinds and starts at multiples of 8.
constexpr std::size_t kChunk = 194 * 41 * 8;

// A file as generated, its old date fields pseudo-random like the rest, so
// that they all differ; over what a run left, in place.
void WriteFile(const BaseFile& file, std::vector<std::uint8_t>& chunk) {
  std::FILE* out = std::fopen(file.path.c_str(), "wb");
  if (out == nullptr) Die("cannot create " + file.path.string());
  for (std::int64_t at = 0; at < file.size; at += kChunk) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, file.size - at));
    Generate(file.seed, at, chunk.data(), n);
    if (std::fwrite(chunk.data(), 1, n, out) != n) Die("cannot write " + file.path.string());
  }
  if (std::fclose(out) != 0) Die("cannot write " + file.path.string());
}

void Restore(const Base& base) {
  std::vector<std::uint8_t> chunk(kChunk);
  for (const BaseFile& file : base.files) WriteFile(file, chunk);
}

Base MakeBase(const fsys::path& root, std::int64_t total, int files) {
  Base base{root, {}, 0, 0};
  fsys::remove_all(root);
  fsys::create_directories(root / "HDR");
  fsys::create_directories(root / "IDX");
  std::vector<std::uint8_t> chunk(kChunk);
  for (int i = 0; i < files; ++i) {
    const stamp::RecordFileKind* kind = i % 2 ? &stamp::kIdxKind : &stamp::kHdrKind;
    char name[16];
    std::snprintf(name, sizeof name, "F%06d.%s", i, i % 2 ? "IDX" : "HDR");
    std::int64_t records = std::max<std::int64_t>(1, total / files / kind->RecordSize);
    BaseFile file{root / std::string(kind->SubdirectoryName) / name, kind,
                  static_cast<std::uint64_t>(i + 1), records * kind->RecordSize};
    WriteFile(file, chunk);
    base.bytes += file.size;
    base.records += records;
    base.files.push_back(file);
  }
  return base;
}

// Every file as generated, each record's date stamped (or, unstamped, as
// generated), nothing else changed.
void Verify(const Base& base, bool stamped = true) {
  std::vector<std::uint8_t> expected(kChunk), found(kChunk);
  for (const BaseFile& file : base.files) {
    std::FILE* in = std::fopen(file.path.c_str(), "rb");
    if (in == nullptr) Die("after the runs, missing: " + file.path.string());
    for (std::int64_t at = 0; at < file.size; at += kChunk) {
      std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, file.size - at));
      Generate(file.seed, at, expected.data(), n);
      // The date field as it must read: time word 0, then the date word,
      // least significant byte first.
      const std::uint8_t field[4] = {0, 0, kDateWord & 0xFF, kDateWord >> 8};
      for (std::size_t r = 0; stamped && r + file.kind->RecordSize <= n;
           r += file.kind->RecordSize) {
        std::memcpy(expected.data() + r + file.kind->DateOffset, field, 4);
      }
      if (std::fread(found.data(), 1, n, in) != n ||
          std::memcmp(found.data(), expected.data(), n) != 0) {
        Die("after the runs, wrong bytes in " + file.path.string());
      }
    }
    if (std::fgetc(in) != EOF) Die("after the runs, too long: " + file.path.string());
    std::fclose(in);
    if (fsys::exists(fsys::path(file.path).replace_extension("TMP"))) {
      Die("after the runs, a temporary copy is left beside " + file.path.string());
    }
  }
}

struct ChildResult {
  int status = -1;
  rusage usage{};
  std::string out;
};

// fork and exec, not a spawn sharing this process's memory: the child's
// ru_maxrss must not start from this process's high-water mark.
ChildResult RunChild(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) Die("pipe");
  pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  while (::wait4(pid, &result.status, 0, &result.usage) < 0 && errno == EINTR) {
  }
  return result;
}

bool Succeeded(const ChildResult& r) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

enum class Journal { Kept, None };

// A pass that fails ends the benchmark as it would end the run, said first.
void EndOnFailure(const stamp::PassEnd& end, const runend::Notes& notes) {
  if (!end.Failed()) return;
  std::fprintf(stderr, "restamp_bench: a pass ended the run (its code is the exit status)\n");
  runend::EndRun({end.Failure.Code, stamp::SiteOf(end.Failure.Site), {}, notes});
}

// Both passes as the program runs them: with its journal, begun and
// finished as the command line does (the journal of the round before
// removed first, untimed, so that every round appends to a fresh one), or
// as with --no-journal.
double TimeRestamp(const Base& base, stamp::RunTotals& totals,
                   Journal kept = Journal::None) {
  const fsys::path start = fsys::current_path();
  const stamp::FileBase where{base.root.string(), fs::PathForm::System, start.string(), {}};
  std::error_code ignored;
  if (kept == Journal::Kept) fsys::remove(base.root / std::string(stamp::kJournalName), ignored);
  stamp::PassReport report;
  double t0 = Now();
  runend::Notes notes;
  stamp::JournalWriter journal(notes);
  stamp::JournalWriter* used = nullptr;
  if (kept == Journal::Kept) {
    if (journal.Begin(base.root.string(), {stamp::JournalRunKind::Run, 0, 0, kDate, {}}) != 0) {
      Die("the journal can't be written");
    }
    used = &journal;
  }
  for (const stamp::RecordFileKind* kind : stamp::kRecordFileKinds) {
    EndOnFailure(stamp::RunDirectoryPass(*kind, where, kDate, totals, report, {},
                                         stamp::OwnerChange::Refuse, used),
                 report.Kept());
  }
  journal.Finish();
  double t = Now() - t0;
  fsys::current_path(start);
  if (kept == Journal::Kept && journal.GaveUp() != 0) Die("the journal was given up");
  return t;
}

double TimeCopy(const Base& base) {
  const fsys::path copy = base.root.string() + ".copy";
  fsys::remove_all(copy);
  double t0 = Now();
  ChildResult r = RunChild({"cp", "-r", base.root.string(), copy.string()});
  double t = Now() - t0;
  if (!Succeeded(r)) Die("cp -r failed");
  fsys::remove_all(copy);
  return t;
}

// A copy that is on the disk when it ends, as the run's records are.
double TimeCopyAndSync(const Base& base) {
  const fsys::path copy = base.root.string() + ".copy";
  fsys::remove_all(copy);
  double t0 = Now();
  ChildResult r = RunChild({"cp", "-r", base.root.string(), copy.string()});
  if (!Succeeded(r)) Die("cp -r failed");
  r = RunChild({"sync", "-f", copy.string()});
  double t = Now() - t0;
  if (!Succeeded(r)) Die("sync -f failed");
  fsys::remove_all(copy);
  return t;
}

bool have_python = true;

double TimeScript(const Base& base) {
  double t0 = Now();
  ChildResult r = RunChild({"python3", RESTAMP_BENCH_SCRIPT, base.root.string(),
                            std::to_string(kDateWord)});
  double t = Now() - t0;
  if (!Succeeded(r)) Die("the script failed");
  return t;
}

double TimeChild(const std::vector<std::string>& args, const char* what) {
  double t0 = Now();
  ChildResult r = RunChild(args);
  double t = Now() - t0;
  if (!Succeeded(r)) Die(std::string(what) + " failed: " + r.out);
  return t;
}

double TimeFloor(const Base& base) {
  return TimeChild({RESTAMP_BENCH_FLOOR, base.root.string(), std::to_string(kDateWord)},
                   "the floor");
}

// The whole run as the operator starts it (the preflight, the base lock, the
// journal), from a fresh journal as the in-process run.
const char* const kDateText = "1994-12-31";
std::vector<std::string> ProgramRun(const Base& base) {
  return {RESTAMP_BENCH_PROGRAM, "-y", "-q", "-d", kDateText, base.root.string()};
}
std::vector<std::string> ProgramUndo(const Base& base) {
  return {RESTAMP_BENCH_PROGRAM, "--undo", "-y", "-q", base.root.string()};
}

double TimeProgram(const Base& base) {
  std::error_code ignored;
  fsys::remove(base.root / std::string(stamp::kJournalName), ignored);
  return TimeChild(ProgramRun(base), "restamp");
}

struct Contender {
  std::string name;
  std::function<double()> run;
  std::vector<double> times;
  bool stamps = true;  // leaves every record stamped; cp -r changes nothing
};

// Writes out whatever the runs so far left in memory for the base's file
// system, untimed, so that no run pays for another's: else the flush of the
// next restamp would also carry the writes of cp -r, the script and the
// restamp that skipped its flush.
void Settle(const fsys::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + dir.string());
  if (::syncfs(fd) != 0) Die("syncfs failed on " + dir.string());
  ::close(fd);
}

// The order of round `round` for n contenders: a balanced Latin square
// (with its mirror when n is odd), so that over the rounds each contender
// runs equally often in each place and right after each other one. Merely
// starting one further along each round keeps the cyclic order, so every
// contender would always follow the same one: restamp always after the
// script, --no-journal always after cp -r, and the state of memory they
// leave then fell on one contender only.
std::vector<std::size_t> RoundOrder(std::size_t n, int round) {
  // The first row: 0, 1, n-1, 2, n-2, ...; row r adds r to each.
  std::vector<std::size_t> row(n, 0);
  for (std::size_t i = 1, up = 1, down = n - 1; i < n; ++i) {
    row[i] = i % 2 == 1 ? up++ : down--;
  }
  const std::size_t period = n % 2 == 0 ? n : 2 * n;
  const std::size_t r = static_cast<std::size_t>(round) % period;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = (row[i] + r) % n;
  if (r >= n) std::reverse(order.begin(), order.end());
  return order;
}

// Each round runs every contender once, in the order above, so that drift
// on a shared machine and what one run leaves for the next fall on all of
// them alike.
void RunAlternating(std::vector<Contender>& contenders, int repeat,
                    const fsys::path& dir, const Base& base) {
  for (int round = 0; round < repeat; ++round) {
    for (std::size_t i : RoundOrder(contenders.size(), round)) {
      Contender& c = contenders[i];
      Restore(base);
      Settle(dir);
      c.times.push_back(c.run());
      Verify(base, c.stamps);
    }
  }
}

struct Options {
  std::int64_t size = 256ll << 20;
  int files = 16;
  int small_files = 2000;
  std::int64_t small_file_size = 8 << 10;
  int many_files = 20000;
  int strace_files = 2000;
  int journal_runs = 16;
  int flush_ms = 5;
  bool slow_cached = true;
  int repeat = 5;
  std::string large_dir;
  std::string small_dir = "/var/tmp";
  std::string only;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--size") o.size = ParseSize(value());
    else if (arg == "--files") o.files = std::atoi(value());
    else if (arg == "--small-files") o.small_files = std::atoi(value());
    else if (arg == "--small-file-size") o.small_file_size = ParseSize(value());
    else if (arg == "--many-files") o.many_files = std::atoi(value());
    else if (arg == "--strace-files") o.strace_files = std::atoi(value());
    else if (arg == "--journal-runs") o.journal_runs = std::atoi(value());
    else if (arg == "--repeat") o.repeat = std::atoi(value());
    else if (arg == "--large-dir") o.large_dir = value();
    else if (arg == "--small-dir") o.small_dir = value();
    else if (arg == "--flush-ms") o.flush_ms = std::atoi(value());
    else if (arg == "--slow-uncached") o.slow_cached = false;
    else if (arg == "--only") o.only = value();
    else Die("unknown option " + arg + " (see the head of bench/bench.cpp)");
  }
  if (o.files < 1 || o.small_files < 1 || o.many_files < 1 || o.strace_files < 1 ||
      o.repeat < 1) {
    Die("counts must be at least 1");
  }
  return o;
}

// A scratch directory, on a tmpfs of its own when root and none was given.
class Scratch {
 public:
  Scratch(const std::string& given, const std::string& fallback,
          std::int64_t tmpfs_bytes) {
    std::string parent = given.empty() ? fallback : given;
    std::string pattern = parent + "/restamp-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot make a directory in " + parent);
    path_ = pattern;
    if (given.empty() && tmpfs_bytes > 0 && ::geteuid() == 0) {
      std::string options = "size=" + std::to_string(tmpfs_bytes);
      if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
      } else {
        std::fprintf(stderr, "restamp_bench: no tmpfs mounted (%s), using %s\n",
                     std::strerror(errno), parent.c_str());
      }
    }
  }
  ~Scratch() {
    std::error_code ignored;
    if (mounted_) {
      if (::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    } else {
      fsys::remove_all(path_, ignored);
    }
    fsys::remove(path_, ignored);
  }
  const fsys::path& path() const { return path_; }

 private:
  fsys::path path_;
  bool mounted_ = false;
};

std::string LargeParent() { return ::geteuid() == 0 ? "/tmp" : "/dev/shm"; }

// restamp / floor and restamp / cp -r, for the in-process passes (the first
// contender) and the whole run (the one named "restamp, the command line").
void PrintAgainstFloor(const std::vector<Contender>& contenders, std::size_t floor,
                       std::size_t copy, const char* target,
                       const char* copy_name = "cp -r") {
  const double f = Median(contenders[floor].times), c = Median(contenders[copy].times);
  for (const Contender& r : contenders) {
    const bool whole = r.name == "restamp, the command line";
    if (&r != &contenders[0] && !whole) continue;
    const double m = Median(r.times);
    std::printf("  %-28s %10.2f   / %s %5.2f%s%s\n",
                whole ? "the command line / floor" : "restamp / floor", m / f, copy_name,
                m / c, whole || !*target ? "" : "   ", whole ? "" : target);
  }
}

void LargeBase(const Options& o) {
  Scratch scratch(o.large_dir, LargeParent(), 2 * o.size + (256ll << 20));
  Base base = MakeBase(scratch.path() / "base", o.size, o.files);
  std::printf("\nLarge base: %.1f MiB in %d record files, %" PRId64
              " records, old dates all different, on %s (%s)\n",
              static_cast<double>(base.bytes) / (1 << 20), o.files, base.records,
              FileSystemName(scratch.path()).c_str(), scratch.path().c_str());
  auto run = [&](Journal kept) {
    stamp::RunTotals totals;
    double t = TimeRestamp(base, totals, kept);
    if (totals.RecordsStamped != base.records) Die("wrong record count");
    return t;
  };
  std::uintmax_t journal_bytes = 0;
  std::vector<Contender> contenders = {
      {"restamp", [&] {
         double t = run(Journal::Kept);
         journal_bytes = fsys::file_size(base.root / std::string(stamp::kJournalName));
         return t;
       }, {}},
      {"cp -r", [&] { return TimeCopy(base); }, {}, false},
      {"restamp --no-journal", [&] { return run(Journal::None); }, {}},
      {"floor", [&] { return TimeFloor(base); }, {}},
      {"restamp, the command line", [&] { return TimeProgram(base); }, {}},
  };
  if (have_python) contenders.push_back({"script", [&] { return TimeScript(base); }, {}});
  RunAlternating(contenders, o.repeat, base.root, base);
  fsys::remove(base.root / std::string(stamp::kJournalName));

  const double restamp = Median(contenders[0].times);
  double copy = Median(contenders[1].times);
  std::printf("  %-28s %10s %12s\n", ("median of " + std::to_string(o.repeat) + " runs").c_str(), "seconds",
              "MiB/s");
  for (const Contender& c : contenders) {
    double m = Median(c.times);
    std::printf("  %-28s %10.3f %12.0f\n", c.name.c_str(), m,
                static_cast<double>(base.bytes) / (1 << 20) / m);
  }
  PrintAgainstFloor(contenders, 3, 1, "(target at most 1.05)");
  std::printf("  %-28s %10.2f   (target at most 1.5)\n", "restamp / cp -r", restamp / copy);
  if (have_python) {
    std::printf("  %-28s %10.3f   (target at most 0.2)\n", "restamp / script",
                restamp / Median(contenders[5].times));
  }
  std::printf("  %-28s %10.3f   (target at most 1.05; the journal %.1f KiB)\n",
              "restamp / --no-journal", restamp / Median(contenders[2].times),
              static_cast<double>(journal_bytes) / 1024);
  std::printf("  %-28s %10.2f million\n", "records per second",
              static_cast<double>(base.records) / restamp / 1e6);
}

// One file at a time, as before the groups: the pass makes a group no
// larger than the descriptors allow, one file under 19 of them.
template <typename Run>
double AFileAtATime(const Run& run) {
  rlimit saved;
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit few = saved;
  few.rlim_cur = 18;
  if (::setrlimit(RLIMIT_NOFILE, &few) != 0) Die("cannot lower RLIMIT_NOFILE");
  double t = run();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return t;
}

// The run timed on many small files, with the time spent flushing: the
// grouped run's flush times only, not those of a file at a time.
struct TimedRuns {
  const Base& base;
  std::vector<double> flush_times;
  std::int64_t calls_per_run = 0;

  double Grouped(bool skip = false) {
    stamp::RunTotals totals;
    skip_flush = skip;
    flush_nanoseconds = 0;
    flush_calls = 0;
    double t = TimeRestamp(base, totals, Journal::Kept);
    skip_flush = false;
    if (totals.RecordsStamped != base.records) Die("wrong record count");
    if (!skip) flush_times.push_back(FlushSeconds());
    calls_per_run = flush_calls;
    return t;
  }
  double FileAtATime() {
    double t = AFileAtATime([&] { return Grouped(); });
    flush_times.pop_back();
    return t;
  }
};

// The medians in seconds, per file and against `copy`.
void PrintPerFile(const std::vector<Contender>& contenders, int rounds, double files,
                  double copy) {
  std::printf("  %-28s %10s %14s %12s\n",
              ("median of " + std::to_string(rounds) + " runs").c_str(), "seconds",
              "us per file", "/ cp -r");
  for (const Contender& c : contenders) {
    double m = Median(c.times);
    std::printf("  %-28s %10.3f %14.1f %12.2f\n", c.name.c_str(), m, m / files * 1e6,
                m / copy);
  }
}

void SmallBase(const Options& o) {
  Scratch scratch(o.small_dir, o.small_dir, 0);
  Base base = MakeBase(scratch.path() / "base", o.small_files * o.small_file_size,
                       o.small_files);
  std::printf("\nSmall base: %d record files of about %" PRId64 " bytes, %" PRId64
              " records, on %s (%s)\n",
              o.small_files, o.small_file_size, base.records,
              FileSystemName(scratch.path()).c_str(), scratch.path().c_str());
  TimedRuns runs{base, {}};
  std::vector<Contender> contenders = {
      {"restamp", [&] { return runs.Grouped(); }, {}},
      {"restamp, flush skipped", [&] { return runs.Grouped(true); }, {}},
      {"cp -r", [&] { return TimeCopy(base); }, {}, false},
      {"cp -r, then sync -f", [&] { return TimeCopyAndSync(base); }, {}, false},
      {"restamp, a file at a time", [&] { return runs.FileAtATime(); }, {}},
      {"floor", [&] { return TimeFloor(base); }, {}},
      {"restamp, the command line", [&] { return TimeProgram(base); }, {}},
  };
  if (have_python) contenders.push_back({"script", [&] { return TimeScript(base); }, {}});
  RunAlternating(contenders, o.repeat, base.root, base);

  const double files = o.small_files;
  const double copy = Median(contenders[2].times);
  PrintPerFile(contenders, o.repeat, files, copy);
  const std::vector<double>& flush_times = runs.flush_times;
  const std::int64_t calls_per_run = runs.calls_per_run;
  double with = Median(contenders[0].times), without = Median(contenders[1].times);
  std::printf("  %-28s %10.3f %14.1f   (%" PRId64 " calls per run)\n",
              "inside fdatasync+fsync", Median(flush_times),
              Median(flush_times) / files * 1e6, calls_per_run);
  std::printf("  %-28s %10s %14.1f\n", "flush cost (with - without)", "",
              (with - without) / files * 1e6);
  std::printf("  %-28s %10s %14.1f\n", "over cp -r, with flush", "", (with - copy) / files * 1e6);
  std::printf("  %-28s %10s %14.1f\n", "over cp -r, flush skipped", "",
              (without - copy) / files * 1e6);
  PrintAgainstFloor(contenders, 5, 3, "(target at most 1.2)", "(cp -r, sync -f)");
  std::printf("  %-28s %10.2f   (target at most 3)\n", "restamp / (cp -r, sync -f)",
              with / Median(contenders[3].times));
  std::printf("  %-28s %10.2f\n", "a file at a time / grouped",
              Median(contenders[4].times) / with);
}

// The same many small files on a slow disk: the tests' file system, each
// flush taking flush_ms longer, over the small base's directory.
void SlowDisk(const Options& o) {
#ifdef RESTAMP_TESTFS
  Scratch scratch(o.small_dir, o.small_dir, 0);
  std::string why;
  restamp_testfs::Switches slow;
  slow.flush_ms = o.flush_ms;
  slow.cache = o.slow_cached;
  std::optional<restamp_testfs::Mounted> mount = restamp_testfs::Mounted::Start(
      RESTAMP_TESTFS, scratch.path() / "backing", scratch.path() / "mnt", slow, why);
  if (!mount) {
    std::printf("\nSlow disk: left out (%s)\n", why.c_str());
    return;
  }
  Base base = MakeBase(mount->at() / "base", o.small_files * o.small_file_size,
                       o.small_files);
  std::printf("\nSlow disk: %d record files of about %" PRId64 " bytes on the test"
              " file system, %d ms per flush, names and attributes %s, over %s\n",
              o.small_files, o.small_file_size, o.flush_ms,
              o.slow_cached ? "kept by the kernel" : "asked for each time",
              FileSystemName(scratch.path()).c_str());
  TimedRuns runs{base, {}};
  std::vector<Contender> contenders = {
      {"restamp", [&] { return runs.Grouped(); }, {}},
      {"cp -r", [&] { return TimeCopy(base); }, {}, false},
      {"restamp, a file at a time", [&] { return runs.FileAtATime(); }, {}},
      {"floor", [&] { return TimeFloor(base); }, {}},
  };
  // The flushes alone take seconds a run: fewer rounds.
  const int rounds = std::min(o.repeat, 3);
  RunAlternating(contenders, rounds, scratch.path() / "backing", base);

  const double files = o.small_files;
  PrintPerFile(contenders, rounds, files, Median(contenders[1].times));
  const std::vector<double>& flush_times = runs.flush_times;
  std::printf("  %-28s %10.3f %14.1f   (summed over the threads, last run %" PRId64
              " calls)\n",
              "inside fdatasync+fsync", Median(flush_times),
              Median(flush_times) / files * 1e6, runs.calls_per_run);
  PrintAgainstFloor(contenders, 3, 1, "");
  std::printf("  %-28s %10.2f   (target at least 10)\n", "a file at a time / grouped",
              Median(contenders[2].times) / Median(contenders[0].times));
#else
  (void)o;
  std::printf("\nSlow disk: left out (the test file system was not built)\n");
#endif
}

// Many files of one record each, on a tmpfs: what a file costs beyond its
// bytes.
void ManyFiles(const Options& o) {
  Scratch scratch(o.large_dir, LargeParent(), std::int64_t{o.many_files} * 16384 + (64ll << 20));
  Base base = MakeBase(scratch.path() / "base", 1, o.many_files);
  std::printf("\nMany files: %d record files of one record, old dates all different,"
              " on %s (%s)\n",
              o.many_files, FileSystemName(scratch.path()).c_str(), scratch.path().c_str());
  auto run = [&] {
    stamp::RunTotals totals;
    double t = TimeRestamp(base, totals, Journal::Kept);
    if (totals.RecordsStamped != base.records) Die("wrong record count");
    return t;
  };
  std::vector<Contender> contenders = {
      {"restamp", run, {}},
      {"cp -r", [&] { return TimeCopy(base); }, {}, false},
      {"floor", [&] { return TimeFloor(base); }, {}},
      {"restamp, the command line", [&] { return TimeProgram(base); }, {}},
  };
  RunAlternating(contenders, o.repeat, base.root, base);
  PrintPerFile(contenders, o.repeat, o.many_files, Median(contenders[1].times));
  PrintAgainstFloor(contenders, 2, 1, "(target at most 1.2)");
}

// --undo -y against the run it undoes, both as the operator starts them, on
// the large base: each round a run from a fresh journal, then its undo,
// which must leave every byte as it was before the run.
void Undo(const Options& o) {
  Scratch scratch(o.large_dir, LargeParent(), 2 * o.size + (256ll << 20));
  Base base = MakeBase(scratch.path() / "base", o.size, o.files);
  std::printf("\nUndo: %.1f MiB in %d record files, old dates all different, on %s\n",
              static_cast<double>(base.bytes) / (1 << 20), o.files,
              FileSystemName(scratch.path()).c_str());
  std::vector<double> runs, undos, ratios;
  for (int round = 0; round < o.repeat; ++round) {
    Settle(base.root);
    runs.push_back(TimeProgram(base));
    Verify(base);
    Settle(base.root);
    undos.push_back(TimeChild(ProgramUndo(base), "restamp --undo"));
    Verify(base, false);
    ratios.push_back(undos.back() / runs.back());
  }
  std::printf("  %-28s %10s\n", ("median of " + std::to_string(o.repeat) + " runs").c_str(),
              "seconds");
  std::printf("  %-28s %10.3f\n", "restamp, the command line", Median(runs));
  std::printf("  %-28s %10.3f\n", "restamp --undo -y", Median(undos));
  std::printf("  %-28s %10.2f   (median of the rounds' ratios %.2f; target at most 1.1)\n",
              "undo / run", Median(undos) / Median(runs), Median(ratios));
}

// The system calls a file of each contender, counted by strace -c -f over
// the whole process, on one-record files (a tmpfs: the calls, not the disk).
struct Calls {
  double total = 0;
  std::vector<std::pair<std::string, double>> kinds;  // most first
};

std::optional<Calls> CountCalls(std::vector<std::string> args, const fsys::path& out,
                                double files) {
  std::vector<std::string> traced = {"strace", "-c", "-f", "-o", out.string()};
  traced.insert(traced.end(), args.begin(), args.end());
  if (!Succeeded(RunChild(traced))) Die("strace " + args[0] + " failed");
  std::ifstream in(out);
  Calls calls;
  std::string line;
  // "% time  seconds  usecs/call  calls  [errors]  syscall": calls is the
  // fourth column, the name the last.
  while (std::getline(in, line)) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      std::size_t end = line.find(' ', at);
      words.push_back(line.substr(at, end - at));
      at = end;
    }
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    const double n = std::atof(words[3].c_str()) / files;
    if (words.back() == "total") calls.total = n;
    else calls.kinds.emplace_back(words.back(), n);
  }
  if (calls.total == 0) return std::nullopt;
  std::sort(calls.kinds.begin(), calls.kinds.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return calls;
}

void SystemCalls(const Options& o) {
  if (!Succeeded(RunChild({"strace", "-V"}))) {
    std::printf("\nSystem calls a file: left out (strace not found)\n");
    return;
  }
  Scratch scratch(o.large_dir, LargeParent(), std::int64_t{o.strace_files} * 16384 + (64ll << 20));
  Base base = MakeBase(scratch.path() / "base", 1, o.strace_files);
  const fsys::path out = scratch.path() / "strace.out";
  const double files = o.strace_files;
  std::error_code ignored;
  std::printf("\nSystem calls a file (strace -c -f, whole processes): %d record files of"
              " one record, old dates all different, on %s\n",
              o.strace_files, FileSystemName(scratch.path()).c_str());
  struct Row { const char* name; std::vector<std::string> args; bool stamps; };
  const fsys::path copy = base.root.string() + ".copy";
  const Row rows[] = {
      {"restamp, the command line", ProgramRun(base), true},
      {"floor", {RESTAMP_BENCH_FLOOR, base.root.string(), std::to_string(kDateWord)}, true},
      {"cp -r", {"cp", "-r", base.root.string(), copy.string()}, false},
      {"restamp --undo -y", ProgramUndo(base), false},
  };
  std::optional<Calls> counted[std::size(rows)];
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    Restore(base);
    fsys::remove(base.root / std::string(stamp::kJournalName), ignored);
    // The undo's, untraced: the run it undoes.
    if (i == 3 && !Succeeded(RunChild(ProgramRun(base)))) Die("restamp failed");
    counted[i] = CountCalls(rows[i].args, out, files);
    Verify(base, rows[i].stamps);
    fsys::remove_all(copy, ignored);
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (!counted[i]) {
      std::printf("  %-28s   (no count read)\n", rows[i].name);
      continue;
    }
    std::printf("  %-28s %8.1f   ", rows[i].name, counted[i]->total);
    int shown = 0;
    for (const auto& [name, n] : counted[i]->kinds) {
      if (n < 0.05 || shown++ == 12) break;
      std::printf(" %s %.2f", name.c_str(), n);
    }
    std::printf("\n");
  }
  if (counted[0] && counted[1]) {
    std::printf("  %-28s %8.2f   (target: restamp at most 30 a file)\n", "calls, restamp / floor",
                counted[0]->total / counted[1]->total);
  }
}

struct Peak {
  long maxrss_kib = 0;
  long hwm_kib = 0;
};

// A command's peak, in KiB, and what it wrote.
long PeakOf(std::vector<std::string> args, const char* what, std::string* out = nullptr) {
  args.insert(args.begin(), RESTAMP_BENCH_PEAK);
  ChildResult r = RunChild(args);
  if (!Succeeded(r)) Die(std::string(what) + " failed: " + r.out);
  const std::size_t at = r.out.rfind("peak ");
  if (at == std::string::npos) Die(std::string("no peak read for ") + what);
  if (out != nullptr) *out = r.out.substr(0, at);
  return std::atol(r.out.c_str() + at + 5);
}

Peak MeasurePeak(const Base& base, Journal kept = Journal::Kept) {
  std::string out;
  Peak peak{PeakOf({RESTAMP_BENCH_PASS, base.root.string(),
                    kept == Journal::Kept ? "journal" : "no-journal"},
                   "the pass process", &out),
            0};
  auto at = out.find("VmHWM:");
  if (at != std::string::npos) peak.hwm_kib = std::atol(out.c_str() + at + 6);
  return peak;
}

std::vector<std::string> ProgramOn(const Base& base, std::vector<std::string> args) {
  args.insert(args.begin(), RESTAMP_BENCH_PROGRAM);
  args.push_back(base.root.string());
  return args;
}

// The command line's peak beside a journal of `runs` runs of the large
// base, each over the base as generated, so that each journals every old
// date: what reading, trimming, recovering and undoing hold of it.
void BesideJournal(const Base& base, int runs) {
  for (int i = 0; i < runs; ++i) {
    Restore(base);
    if (!Succeeded(RunChild(ProgramRun(base)))) Die("restamp failed");
  }
  const double journal_mib =
      static_cast<double>(fsys::file_size(base.root / std::string(stamp::kJournalName))) /
      (1 << 20);
  Restore(base);
  struct Row { const char* name; std::vector<std::string> args; };
  const Row rows[] = {
      {"a run", ProgramRun(base)},
      {"--history", ProgramOn(base, {"--history"})},
      {"--recover -n", ProgramOn(base, {"--recover", "-n"})},
      {"--undo -y", ProgramUndo(base)},
  };
  std::printf("\nPeak memory of the command line beside a journal of %d runs (%.1f MiB) of the"
              " large base (ru_maxrss)\n",
              runs, journal_mib);
  for (const Row& row : rows) {
    std::printf("  %-34s %8.2f MiB   (target at most 8)\n", row.name,
                static_cast<double>(PeakOf(row.args, row.name)) / 1024);
  }
  Verify(base, false);
}

void Memory(const Options& o) {
  // A page of the tmpfs at least a file.
  Scratch scratch(o.large_dir, LargeParent(),
                  2 * o.size + std::int64_t{o.files} * 16384 + (256ll << 20));
  Base tiny = MakeBase(scratch.path() / "tiny", 1, 2);
  Peak small = MeasurePeak(tiny);
  fsys::remove(tiny.root / std::string(stamp::kJournalName));
  Restore(tiny);
  const long small_program = PeakOf(ProgramRun(tiny), "restamp");
  fsys::remove_all(tiny.root);
  Base base = MakeBase(scratch.path() / "base", o.size, o.files);
  Peak large = MeasurePeak(base);
  Verify(base);
  Restore(base);
  Peak without = MeasurePeak(base, Journal::None);
  fsys::remove(base.root / std::string(stamp::kJournalName));
  Verify(base);
  Restore(base);
  const long large_program = PeakOf(ProgramRun(base), "restamp");
  fsys::remove(base.root / std::string(stamp::kJournalName));
  Verify(base);
  auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
  std::printf("\nPeak memory of a process running both passes (ru_maxrss; VmHWM), and of the"
              " command line's run (ru_maxrss)\n");
  std::printf("  %-34s %8.2f MiB  %8.2f MiB   the command line %8.2f MiB\n",
              "tiny base (1 + 1 records)", mib(small.maxrss_kib), mib(small.hwm_kib),
              mib(small_program));
  std::printf("  %-34s %8.2f MiB  %8.2f MiB   the command line %8.2f MiB   (target at most 8)\n",
              ("large base, " + std::to_string(base.bytes >> 20) + " MiB, " +
               std::to_string(o.files) + " files").c_str(),
              mib(large.maxrss_kib), mib(large.hwm_kib), mib(large_program));
  std::printf("  %-34s %8.2f MiB                 the command line %8.2f MiB   (target at most 1)\n",
              "difference", mib(large.maxrss_kib - small.maxrss_kib),
              mib(large_program - small_program));
  std::printf("  %-34s %8.2f MiB  %8.2f MiB\n", "large base, --no-journal",
              mib(without.maxrss_kib), mib(without.hwm_kib));
  std::printf("  %-34s %8.2f MiB              (target at most 1)\n", "journal's cost",
              mib(large.maxrss_kib - without.maxrss_kib));
  if (o.journal_runs > 0) BesideJournal(base, o.journal_runs);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::signal(SIGIO, SIG_IGN);  // a lease's break, as the program has it
  have_python = Succeeded(RunChild({"python3", "-c", "pass"}));
  if (!have_python) std::printf("python3 not found: the script is left out\n");
  std::printf("Restamp benchmark: contenders alternate within each round; medians\n");
  // Memory first, while this process is small: a forked child starts from
  // a copy of its anonymous pages.
  if (o.only.empty() || o.only == "memory") Memory(o);
  if (o.only.empty() || o.only == "large") LargeBase(o);
  if (o.only.empty() || o.only == "small") SmallBase(o);
  if (o.only.empty() || o.only == "many") ManyFiles(o);
  if (o.only.empty() || o.only == "undo") Undo(o);
  if (o.only.empty() || o.only == "calls") SystemCalls(o);
  if (o.only.empty() || o.only == "slow") SlowDisk(o);
  return 0;
}
