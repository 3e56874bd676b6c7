#include "traces.h"

#include <cstdlib>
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
    if (StartsWith(call.args, " > ")) {
      // Its stack on its own line, no arguments or result: a call that
      // strace never saw end ("4711 pipe2( > /lib/libc.so.6(...) [...]").
      stack.push_back(ParseFrame(call.args));
      call.args.clear();
      call.result = -1;
      calls.push_back(call);
      last = calls.size() - 1;
      continue;
    }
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
  if (UnderSanitizers() && error) command.push_back("-k");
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
