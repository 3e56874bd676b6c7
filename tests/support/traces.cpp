#include "traces.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <system_error>
#include <fstream>
#include <map>

#include "launching.h"

namespace failure_test {
namespace {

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

}  // namespace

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

namespace {

// A call read from a log, with when strace began its line (per-thread logs
// only: they are merged by it).
struct Timed {
  long long at = 0;  // nanoseconds since the epoch
  Call call;
  bool stacked = false;  // its stack read
};

// A thread's file of per-thread logs: "trace.log.4711" for "trace.log".
std::optional<long> ThreadOf(const fsys::path& file, const fsys::path& log) {
  const std::string name = file.filename().string();
  const std::string prefix = log.filename().string() + ".";
  if (!StartsWith(name, prefix) || name.size() == prefix.size() ||
      name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return std::nullopt;
  }
  return std::strtol(name.c_str() + prefix.size(), nullptr, 10);
}

// The calls of one log. In a log of every thread each line starts with the
// thread's id; in a thread's own log (`thread` given) with a timestamp.
// A stack's lines follow what strace wrote last, which in a log of every
// thread may be another thread's call: only a thread's own log ties each
// stack to its call.
std::vector<Timed> ReadLog(const fsys::path& log, std::optional<long> thread) {
  std::vector<Timed> calls;
  std::vector<Frame> stack;  // of the call read last
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t last = kNone;  // the call the stack lines belong to
  // A call that another thread's cut in two: "4711 unlink("A.TMP"
  // <unfinished ...>", then "4711 <... unlink resumed>) = 0".
  std::map<long, std::size_t> unfinished;
  auto end_call = [&] {
    if (last != kNone && !stack.empty()) {
      calls[last].call.from_runtime = MadeByRuntime(stack);
      calls[last].stacked = true;
    }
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
    char* after = nullptr;
    long pid = 0;
    long long at = 0;
    if (thread) {
      // "1799072143.834465345 openat(...": seconds, then nanoseconds.
      pid = *thread;
      at = std::strtoll(line.c_str(), &after, 10) * 1000000000LL;
      if (*after == '.') at += std::strtoll(after + 1, &after, 10);
    } else {
      // "4711 openat(...".
      pid = std::strtol(line.c_str(), &after, 10);
    }
    line.erase(0, static_cast<std::size_t>(after - line.c_str()));
    line.erase(0, line.find_first_not_of(' '));
    if (StartsWith(line, "<... ")) {
      auto resumed = line.find(" resumed>");
      auto it = unfinished.find(pid);
      if (resumed == std::string::npos || it == unfinished.end()) continue;
      Call& call = calls[it->second].call;
      call.args += line.substr(resumed + 9);
      call.result = result_of(call.args);
      // Its stack follows, unless its own line began it.
      if (!calls[it->second].stacked) last = it->second;
      unfinished.erase(it);
      continue;
    }
    auto paren = line.find('(');
    // "???() = ?": a helper thread's call cut short by the process's end.
    if (paren == std::string::npos || line.empty() || line[0] == '-' ||
        line[0] == '+' || line[0] == '<' || StartsWith(line, "?\?\?(")) {
      continue;  // signals and exits
    }
    Timed timed;
    timed.at = at;
    Call& call = timed.call;
    call.pid = pid;
    call.name = line.substr(0, paren);
    call.args = line.substr(paren + 1);
    if (const std::size_t frame = call.args.find(" > /"); frame != std::string::npos) {
      // A stack begun on the call's own line, which strace had not ended
      // ("4711 pipe2( > /lib/libc.so.6(...) [...]"): in a log of every
      // thread, another thread's (one whose end strace was telling), and the
      // call resumes later; in a thread's own log, the call's, one the
      // thread's end cut short.
      call.args.erase(frame);
      call.result = -1;  // not known to have succeeded until it resumes
      calls.push_back(std::move(timed));
      unfinished[pid] = calls.size() - 1;
      if (thread) {
        stack.push_back(ParseFrame(line.substr(paren + 1 + frame)));
        last = calls.size() - 1;
      }
      continue;
    }
    const bool cut = call.args.ends_with(kCut);
    if (cut) {
      call.args.erase(call.args.size() - kCut.size());
      call.result = -1;  // not known to have succeeded until it resumes
    } else {
      call.result = result_of(call.args);
    }
    calls.push_back(std::move(timed));
    if (cut) {
      unfinished[pid] = calls.size() - 1;
    } else {
      last = calls.size() - 1;
    }
  }
  end_call();
  return calls;
}

// The per-thread logs of `log`.
std::vector<fsys::path> ThreadLogs(const fsys::path& log) {
  std::vector<fsys::path> logs;
  std::error_code error;
  const fsys::path directory = log.parent_path().empty() ? "." : log.parent_path();
  for (const auto& entry : fsys::directory_iterator(directory, error)) {
    if (ThreadOf(entry.path(), log)) logs.push_back(entry.path());
  }
  return logs;
}

}  // namespace

std::vector<Call> ReadTrace(const fsys::path& log) {
  std::vector<Timed> timed;
  if (fsys::exists(log)) {
    timed = ReadLog(log, std::nullopt);
  } else {
    // Each thread's calls in its own order, the threads' merged by when
    // strace wrote each line (strace is one thread: its clock never
    // repeats itself).
    for (const fsys::path& file : ThreadLogs(log)) {
      std::vector<Timed> of_thread = ReadLog(file, ThreadOf(file, log));
      timed.insert(timed.end(), std::make_move_iterator(of_thread.begin()),
                   std::make_move_iterator(of_thread.end()));
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
  }
  std::vector<Call> calls;
  calls.reserve(timed.size());
  for (Timed& t : timed) calls.push_back(std::move(t.call));
  return calls;
}

std::vector<std::string> Straced(const std::vector<std::string>& argv,
                                 const fsys::path& log,
                                 const std::string& inject) {
  // Only after an injected error is there something to tell apart (what
  // follows the fault). Unwinding every call is slow enough to upset the
  // timing of a delayed or killed run, so those go without.
  const bool error = inject.find(":error=") != std::string::npos;
  const bool stacks = UnderSanitizers() && error && log != "/dev/null";
  // What an earlier run left under this log's names is no part of this
  // one's trace.
  std::error_code ignored;
  if (log != "/dev/null") {
    fsys::remove(log, ignored);
    for (const fsys::path& file : ThreadLogs(log)) fsys::remove(file, ignored);
  }
  // -f: the flushes of a group run in threads of their own. With stacks,
  // each thread logs to a file of its own (-ff): strace writes a stack's
  // lines without the thread's id, after whatever it wrote last, so in one
  // log a thread's stack can follow another thread's call, as when the
  // process ends while a thread is in a call.
  std::vector<std::string> command = {"strace", stacks ? "-ff" : "-f", "-qq", "-y", "-s", "4",
                                      "-o", log.string()};
  if (stacks) command.insert(command.end(), {"-k", "--timestamps=unix,ns"});
  if (!inject.empty()) command.insert(command.end(), {"-e", "inject=" + inject});
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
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

}  // namespace failure_test
