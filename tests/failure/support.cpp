#include "support.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace failure_test {
namespace {

const restamp_test::RecordLayout& LayoutOf(const std::string& path) {
  return path.rfind("HDR/", 0) == 0 ? restamp_test::kHdrLayout
                                    : restamp_test::kIdxLayout;
}

#ifdef RESTAMP_SANITIZE
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A stack frame of strace -k: " > /lib/libc.so.6(write+0x17) [0x1234]".
struct Frame {
  std::string object;  // the library or program's path
  std::string symbol;  // empty when unknown
};

Frame ParseFrame(const std::string& line) {
  Frame frame;
  const std::size_t start = line.find('/');
  const std::size_t open = line.find('(', start);
  if (start == std::string::npos || open == std::string::npos) return frame;
  frame.object = line.substr(start, open - start);
  const std::size_t end = line.find_first_of("+)", open);
  frame.symbol = line.substr(open + 1, end - open - 1);
  return frame;
}

bool InLibc(const Frame& frame) {
  return frame.object.find("/libc.so") != std::string::npos;
}

// The runtime is linked in as a library (gcc) or into the program (clang).
bool InSanitizerRuntime(const Frame& frame) {
  const std::string name = fsys::path(frame.object).filename().string();
  for (const char* library : {"libasan", "libubsan", "liblsan"}) {
    if (StartsWith(name, library)) return true;
  }
  for (const char* prefix : {"__sanitizer", "__asan", "__ubsan", "__lsan",
                             "__interception"}) {
    if (StartsWith(frame.symbol, prefix)) return true;
  }
  return false;
}

// A call is the runtime's when the code that made it, past libc's wrapper
// and the runtime's interceptor of that call, is the runtime itself: the
// program's write goes through __interceptor_write but is called from the
// program.
bool MadeByRuntime(const std::vector<Frame>& stack) {
  for (const Frame& frame : stack) {
    if (InLibc(frame) || StartsWith(frame.symbol, "__interceptor_") ||
        StartsWith(frame.symbol, "___interceptor_")) {
      continue;
    }
    return InSanitizerRuntime(frame);
  }
  return false;
}

int System(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool IsRoot() { return ::geteuid() == 0; }

bool UnderSanitizers() { return kUnderSanitizers; }

bool HaveTool(const std::string& tool) {
  return System("command -v " + tool) == 0;
}

std::size_t RecordSizeOf(const std::string& path) {
  return LayoutOf(path).record_size;
}

Contents SeedBase(const fsys::path& base, const std::vector<SeedFile>& files,
                  unsigned seed) {
  fsys::create_directories(base / "HDR");
  fsys::create_directories(base / "IDX");
  auto size_of = [](const SeedFile& file) {
    return file.records * RecordSizeOf(file.path) + file.extra_bytes;
  };
  std::size_t total = 0;
  for (const SeedFile& file : files) total += size_of(file);
  // One stream of bytes cut into the files in turn.
  const Bytes stream = restamp_test::RandomBytes(total, seed);
  std::size_t at = 0;
  Contents seeded;
  for (const SeedFile& file : files) {
    Bytes bytes = stream.substr(at, size_of(file));
    at += bytes.size();
    restamp_test::WriteFileBytes(base / file.path, bytes);
    seeded[file.path] = bytes;
  }
  return seeded;
}

Contents ReadTree(const fsys::path& base) {
  Contents found;
  std::error_code error;
  for (auto it = fsys::recursive_directory_iterator(base, error);
       it != fsys::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // The journal is the program's own file, not the board's.
    const std::string relative = fsys::relative(it->path(), base).string();
    if (relative.rfind("RESTAMP.JNL", 0) == 0) continue;
    if (it->is_regular_file()) {
      found[relative] =
          restamp_test::ReadFileBytes(it->path());
    }
  }
  return found;
}

Bytes Restamped(const std::string& path, Bytes bytes) {
  return restamp_test::Restamped(std::move(bytes), LayoutOf(path), kDateWord);
}

std::string TempPathOf(const std::string& path) {
  auto slash = path.find('/');
  auto dot = path.find('.', slash + 1);
  return path.substr(0, dot == std::string::npos ? path.size() : dot + 1) + "TMP";
}

std::string Describe(const FileState& state) {
  switch (state.kind) {
    case FileState::Untouched: return "untouched";
    case FileState::Rewritten: return "rewritten";
    case FileState::InProgress:
      return state.live_bytes < 0
                 ? "in progress, own name absent"
                 : "in progress, own name " + std::to_string(state.live_bytes) +
                       " bytes";
    case FileState::Lost: return "LOST: " + state.detail;
  }
  return "?";
}

FileState StateOf(const Contents& originals, const Contents& now,
                  const std::string& path) {
  const Bytes& original = originals.at(path);
  auto live = now.find(path);
  auto temp = now.find(TempPathOf(path));
  if (temp != now.end()) {
    if (temp->second != original) {
      return {FileState::Lost, -1, "temporary copy differs from the original"};
    }
    if (live == now.end()) return FileState::Make(FileState::InProgress);
    if (!Restamped(path, original).starts_with(live->second)) {
      return {FileState::Lost, -1, "own name holds no restamped prefix"};
    }
    return FileState::Make(FileState::InProgress,
                           static_cast<long long>(live->second.size()));
  }
  if (live == now.end()) return {FileState::Lost, -1, "both names absent"};
  if (live->second == original) {
    // A file of no whole record reads the same either way.
    return FileState::Make(original.size() < RecordSizeOf(path)
                               ? FileState::Rewritten
                               : FileState::Untouched);
  }
  if (live->second == Restamped(path, original)) {
    return FileState::Make(FileState::Rewritten);
  }
  return {FileState::Lost, -1, "own name holds neither the original nor it restamped"};
}

std::string CheckNothingLost(const Contents& originals, const Contents& now,
                             After after, TempNameBy taken) {
  std::ostringstream problems;
  int temps = 0;
  for (const auto& [path, bytes] : originals) {
    FileState state = StateOf(originals, now, path);
    auto temp = now.find(TempPathOf(path));
    if (after == After::PowerCut && state.kind == FileState::Lost &&
        temp != now.end() && temp->second == bytes) {
      state = FileState::Make(FileState::InProgress);
    }
    auto live = now.find(path);
    if (state.kind == FileState::Lost && temp != now.end() && live != now.end() &&
        live->second == bytes &&
        ((taken == TempNameBy::Placeholder && temp->second.empty()) ||
         (taken == TempNameBy::Link && temp->second == bytes))) {
      ++temps;  // the name taken, the file not yet gone from its own
      continue;
    }
    if (state.kind == FileState::Lost) {
      problems << path << ": " << state.detail << "\n";
    }
    if (state.kind == FileState::InProgress) {
      ++temps;
      if (after == After::Failure && state.live_bytes > 0 &&
          state.live_bytes % static_cast<long long>(RecordSizeOf(path)) != 0) {
        problems << path << ": own name ends in part of a record ("
                 << state.live_bytes << " bytes)\n";
      }
    }
  }
  if (temps > kMostTemporaryCopies) problems << temps << " temporary copies left\n";
  for (const auto& [path, bytes] : now) {
    bool known = originals.count(path) > 0;
    for (const auto& [original, unused] : originals) {
      known = known || TempPathOf(original) == path;
    }
    if (!known) problems << path << ": a file that was not there before\n";
  }
  return problems.str();
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int pipe_fds[2] = {-1, -1};
  if (!options.stdout_file && ::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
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
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (options.kill_after_us) {
    ::usleep(static_cast<useconds_t>(*options.kill_after_us));
    if (options.instead_of_kill_pid) {
      options.instead_of_kill_pid(pid);
    } else if (options.instead_of_kill) {
      options.instead_of_kill();
    } else {
      ::kill(pid, SIGKILL);
    }
  }
  if (pipe_fds[0] >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool Call::Injected() const { return args.find("(INJECTED)") != std::string::npos; }

std::string Call::FirstPath() const {
  auto open = args.find('<');
  auto comma = args.find(',');
  if (open == std::string::npos || (comma != std::string::npos && comma < open)) {
    return "";
  }
  auto close = args.find('>', open);
  return args.substr(open + 1, close - open - 1);
}

std::string Call::FirstQuoted() const {
  auto open = args.find('"');
  if (open == std::string::npos) return "";
  auto close = args.find('"', open + 1);
  return args.substr(open + 1, close - open - 1);
}

std::vector<Call> ReadTrace(const fsys::path& log) {
  std::vector<Call> calls;
  std::vector<Frame> stack;  // of the call read last
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t last = kNone;  // the call the stack lines belong to
  // A call that another thread's cut in two: "4711 unlink("A.TMP"
  // <unfinished ...>", then "4711 <... unlink resumed>) = 0".
  std::map<long, std::size_t> unfinished;
  auto end_call = [&] {
    if (last != kNone) calls[last].from_runtime = MadeByRuntime(stack);
    last = kNone;
    stack.clear();
  };
  auto result_of = [](const std::string& text) -> long long {
    // strace pads short calls to a column: "link(...)      = -1 EPERM".
    auto equals = text.rfind(" = ");
    if (equals == std::string::npos) return 0;
    // "= ?": cut short by the process's end, not known to have succeeded.
    return text.compare(equals + 3, 1, "?") == 0 ? -1
                                                   : std::strtoll(text.c_str() + equals + 3, nullptr, 10);
  };
  static const std::string kCut = " <unfinished ...>";
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (StartsWith(line, " > ")) {
      stack.push_back(ParseFrame(line));
      continue;
    }
    end_call();
    // Each line starts with the thread's id: "4711 openat(...".
    char* after_pid = nullptr;
    long pid = std::strtol(line.c_str(), &after_pid, 10);
    line.erase(0, static_cast<std::size_t>(after_pid - line.c_str()));
    line.erase(0, line.find_first_not_of(' '));
    if (StartsWith(line, "<... ")) {
      auto resumed = line.find(" resumed>");
      auto it = unfinished.find(pid);
      if (resumed == std::string::npos || it == unfinished.end()) continue;
      Call& call = calls[it->second];
      call.args += line.substr(resumed + 9);
      call.result = result_of(call.args);
      last = it->second;
      unfinished.erase(it);
      continue;
    }
    auto paren = line.find('(');
    // "???() = ?": a helper thread's call cut short by the process's end.
    if (paren == std::string::npos || line.empty() || line[0] == '-' ||
        line[0] == '+' || line[0] == '<' || StartsWith(line, "?\?\?(")) {
      continue;  // signals and exits
    }
    Call call;
    call.pid = pid;
    call.name = line.substr(0, paren);
    call.args = line.substr(paren + 1);
    const bool cut = call.args.ends_with(kCut);
    if (cut) {
      call.args.erase(call.args.size() - kCut.size());
      call.result = -1;  // not known to have succeeded until it resumes
    } else {
      call.result = result_of(call.args);
    }
    calls.push_back(call);
    if (cut) {
      unfinished[pid] = calls.size() - 1;
    } else {
      last = calls.size() - 1;
    }
  }
  end_call();
  return calls;
}

std::vector<std::string> Straced(const std::vector<std::string>& argv,
                                 const fsys::path& log,
                                 const std::string& inject) {
  // -f: the flushes of a group run in threads of their own.
  std::vector<std::string> command = {"strace", "-f", "-qq", "-y", "-s", "4",
                                      "-o", log.string()};
  // Only after an injected error is there something to tell apart (what
  // follows the fault). Unwinding every call is slow enough to upset the
  // timing of a delayed or killed run, so those go without.
  const bool error = inject.find(":error=") != std::string::npos;
  if (kUnderSanitizers && error) command.push_back("-k");
  if (!inject.empty()) command.insert(command.end(), {"-e", "inject=" + inject});
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool IsKillPoint(const Call& call) {
  static const std::set<std::string> kScheduled = {
      "futex", "mmap", "munmap", "mprotect", "madvise", "brk", "clone", "clone3",
      "set_robust_list", "rseq", "rt_sigprocmask", "exit", "exit_group"};
  return kScheduled.count(call.name) == 0;
}

int Ordinal(const std::vector<Call>& calls, std::size_t index) {
  int count = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    count += calls[i].name == calls[index].name && calls[i].pid == calls[index].pid;
  }
  return count;
}

int OrdinalOnItsFile(const std::vector<Call>& calls, std::size_t index) {
  int count = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    count += calls[i].name == calls[index].name && calls[i].pid == calls[index].pid &&
             calls[i].FirstPath() == calls[index].FirstPath();
  }
  return count;
}

namespace {

bool Killed(const RunResult& result) {
  // strace ends the way its tracee did, by the signal or with 128 + it.
  return result.signal == SIGKILL || result.exit_status == 128 + SIGKILL;
}

}  // namespace

std::string KillBeforeEachCall(
    const fsys::path& base, const std::vector<SeedFile>& files,
    const fsys::path& log, int& kills, TempNameBy taken,
    const std::function<void(const fsys::path&)>& seeded,
    const std::function<std::string(const fsys::path&)>& also) {
  kills = 0;
  fsys::remove_all(base);
  const Contents originals = SeedBase(base, files);
  if (seeded) seeded(base);
  RunResult whole = RunProgram(Straced({RunnerPath(), base.string()}, log));
  if (whole.exit_status != 0) {
    return "the traced run ended with " + std::to_string(whole.exit_status);
  }
  const std::vector<Call> calls = ReadTrace(log);

  // From the change into the HDR directory to the end, every call is a step.
  std::size_t first = 0;
  while (first < calls.size() &&
         !(calls[first].name == "chdir" &&
           calls[first].FirstQuoted().find(base.filename().string() + "/HDR") !=
               std::string::npos)) {
    ++first;
  }
  if (first == calls.size()) return "the run never changed into its HDR directory";
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (!IsKillPoint(calls[i])) continue;
    const std::string at = "killed at " + calls[i].name + "(" + calls[i].args + ": ";
    fsys::remove_all(base);
    SeedBase(base, files);
    if (seeded) seeded(base);
    const std::string inject =
        calls[i].name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, i));
    RunResult result = RunProgram(Straced({RunnerPath(), base.string()}, log, inject));
    if (!Killed(result)) {
      return at + "the run was not killed: status " +
             std::to_string(result.exit_status);
    }
    std::string lost =
        CheckNothingLost(originals, ReadTree(base), After::Failure, taken);
    if (!lost.empty()) return at + lost;
    if (also) {
      const std::string wrong = also(base);
      if (!wrong.empty()) return at + wrong;
    }
    ++kills;
  }
  return "";
}

std::optional<Mount> Mount::Tmpfs(const fsys::path& at, const std::string& options) {
  fsys::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::nullopt;
  }
  return Mount(at, "", options);
}

std::optional<Mount> Mount::Ext4Image(const fsys::path& image, const fsys::path& at,
                                      int megabytes, const std::string& options) {
  fsys::create_directories(at);
  std::string quoted_image = "'" + image.string() + "'";
  if (System("truncate -s " + std::to_string(megabytes) + "M " + quoted_image) != 0 ||
      System("mkfs.ext4 -q -F " + quoted_image) != 0) {
    return std::nullopt;
  }
  Mount mount(at, image, options);
  mount.mounted_ = false;
  if (!mount.Remount()) return std::nullopt;
  return mount;
}

std::optional<Mount> Mount::BtrfsImage(const fsys::path& image, const fsys::path& at,
                                       int megabytes) {
  fsys::create_directories(at);
  std::string quoted_image = "'" + image.string() + "'";
  if (System("truncate -s " + std::to_string(megabytes) + "M " + quoted_image) != 0 ||
      System("mkfs.btrfs -q -f " + quoted_image + " >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  Mount mount(at, image, "");
  mount.type_ = "btrfs";
  mount.mounted_ = false;
  if (!mount.Remount()) return std::nullopt;
  return mount;
}

bool Mount::Remount() {
  if (mounted_ && !Unmount()) return false;
  std::string opts = "loop" + (options_.empty() ? "" : "," + options_);
  mounted_ = System("mount -t " + type_ + " -o " + opts + " '" + image_.string() + "' '" +
                    at_.string() + "'") == 0;
  return mounted_;
}

bool Mount::Unmount() {
  if (!mounted_) return true;
  // A loop device set up by mount is let go with the unmount (autoclear).
  bool done = ::umount(at_.c_str()) == 0 || ::umount2(at_.c_str(), MNT_DETACH) == 0;
  if (done) mounted_ = false;
  return done;
}

Mount::Mount(Mount&& other) noexcept
    : at_(std::move(other.at_)), image_(std::move(other.image_)),
      options_(std::move(other.options_)), type_(std::move(other.type_)),
      mounted_(other.mounted_) {
  other.mounted_ = false;
}

Mount& Mount::operator=(Mount&& other) noexcept {
  if (this != &other) {
    Unmount();
    at_ = std::move(other.at_);
    image_ = std::move(other.image_);
    options_ = std::move(other.options_);
    type_ = std::move(other.type_);
    mounted_ = other.mounted_;
    other.mounted_ = false;
  }
  return *this;
}

Mount::~Mount() { Unmount(); }

std::string TestNameOf(const std::string& label) {
  std::string name;
  for (char c : label) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

std::string RunnerPath() { return PASS_RUNNER; }
std::string ProgramPath() { return RESTAMP_PROGRAM; }
std::string LaunchPath() { return LAUNCH_PROGRAM; }

}  // namespace failure_test
