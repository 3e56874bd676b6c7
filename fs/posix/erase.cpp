#include "fs/erase.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/vfs.h>

#include "fs/flush.h"
#include "fs/posix/helpers.h"
#include "fs/posix/io.h"

namespace fs {
namespace {

// Erases `name`; with a `freer`, its space is given back there, by a thread
// of the run's own, while fewer than `most` erased files wait for that.
Failure EraseThrough(const Directory& directory, const std::string& name, Freer* freer,
                     std::size_t most) {
  const int at = posix::At(directory);
  // Held across the erase, so that the space goes when this is closed, not
  // in the erase. An O_PATH open opens nothing on the file system itself.
  const int held =
      freer != nullptr && most > 0
          ? RetryOnInterrupt(
                [&] { return ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); })
          : -1;
  if (const int error = posix::Unlink(at, name)) {
    if (held >= 0) ::close(held);
    return FailedCall(error, Operation::Erase);
  }
  if (held >= 0) freer->Hand(held, most);
  return {};
}

}  // namespace

Failure Erase(const Directory& directory, const std::string& name) {
  return EraseThrough(directory, name, nullptr, 0);
}

bool ErasedFilesMayBeHeld(const Directory& directory) {
  // NFS renames an erased file still open to a hidden name, which a cut
  // before the close would leave behind.
  constexpr long kNfs = 0x6969;
  struct statfs st;
  const int read =
      directory.Held() ? ::fstatfs(directory.Handle(), &st) : ::statfs(".", &st);
  return read == 0 && st.f_type != kNfs;
}

Failure EraseOwnFile(const std::string& path) {
  const int error = posix::Unlink(AT_FDCWD, path);
  return FailedCall(error == ENOENT ? 0 : error, Operation::Erase);
}

Failure HelperThreads::EraseFreedLater(const Directory& directory, const std::string& name,
                                       std::size_t most) {
  return EraseThrough(directory, name, freer_.get(), most);
}

void HelperThreads::AwaitFreedSpace() { freer_->Drain(); }

void HelperThreads::BatchErases(bool on) { freer_->Batch(on); }

}  // namespace fs
