// A run's system calls as strace logs them, and the strace command that
// logs them and injects a fault at one of them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace failure_test {

namespace fsys = std::filesystem;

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
// The calls of a run traced to `log`: from that file, or where the run
// logged each thread to a file of its own (log.TID), from those, merged in
// the order strace wrote them.
std::vector<Call> ReadTrace(const fsys::path& log);
// strace's arguments to run argv with every call traced to `log`, and with
// `inject` (such as "fsync:error=EIO:when=2") when given. Under the
// sanitizers each call's stack is logged too (-k), so that ReadTrace can
// tell the runtime's calls from the program's after an injected error (only
// then: unwinding is slow, and delays and kills depend on timing), and then
// each thread to a file of its own, which alone ties a stack to its call.
// What an earlier run logged under these names is removed.
std::vector<std::string> Straced(const std::vector<std::string>& argv,
                                 const fsys::path& log,
                                 const std::string& inject = "");
// How many calls of the same name by the same thread come up to and
// including calls[index], the runtime's included: strace's `when` for it,
// which counts per thread.
int Ordinal(const std::vector<Call>& calls, std::size_t index);
// The same among that thread's calls on the call's own file: strace -P
// leaves the others uncounted.
int OrdinalOnItsFile(const std::vector<Call>& calls, std::size_t index);

}  // namespace failure_test
