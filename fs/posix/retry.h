// Inside fs/posix/ only: a system call repeated while a signal interrupts it. The
// break handlers are installed without SA_RESTART, so any call that waits
// (a lease or delegation break, a FUSE or NFS reply) can give EINTR; the
// break itself is acted on at the next check between files. Never for
// close(), whose descriptor is gone whatever it says.
#pragma once

#include <cerrno>
#include <type_traits>

namespace fs {

// Calls `call` until it ends other than by EINTR and gives its last result,
// errno as that call left it. A call yields -1 or a null pointer on failure.
// `interrupted`, when given, is set once an attempt was interrupted: a call
// that may have taken effect before the signal came then needs a look at
// what its retry says.
template <class Call>
auto RetryOnInterrupt(Call call, bool* interrupted = nullptr) {
  for (;;) {
    errno = 0;  // readdir says nothing else at the end of a directory
    auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result == -1;
    }
    if (!failed || errno != EINTR) return result;
    if (interrupted != nullptr) *interrupted = true;
  }
}

// The errno `call` ends with, retried as above; 0 when it succeeded.
template <class Call>
int ErrorOf(Call call, bool* interrupted = nullptr) {
  auto result = RetryOnInterrupt(call, interrupted);
  bool failed;
  if constexpr (std::is_pointer_v<decltype(result)>) {
    failed = result == nullptr;
  } else {
    failed = result == -1;
  }
  return failed ? errno : 0;
}

}  // namespace fs
