#include "fs/directory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/posix/io.h"

namespace fs {

Failure Directory::Open(const std::string& path, Directory& out) {
  // Held for reading, so that it can be listed, locked and flushed by this
  // descriptor; one that may be entered but not read is held by its path
  // alone, and its listing fails as it always did.
  int fd = RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && errno == EACCES) {
    fd = RetryOnInterrupt(
        [&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
  if (fd < 0) return FailedCall(errno, Operation::ChangeDirectory);
  Directory opened;
  opened.fd_.Reset(fd);
  // Entered, as a change into it would be: its search right.
  if (const int error = ErrorOf([&] { return ::faccessat(fd, ".", X_OK, AT_EACCESS); })) {
    return FailedCall(error, Operation::ChangeDirectory);
  }
  opened.path_ = path;
  out = std::move(opened);
  return {};
}

Failure Directory::Identify(Identity& out) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstatat(posix::At(*this), "", &st, AT_EMPTY_PATH); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

Failure Directory::Sync() const {
  // EINVAL: the file system keeps nothing to flush for a directory.
  auto flush = [](int fd) {
    const int error = ErrorOf([&] { return ::fsync(fd); });
    return error == EINVAL ? 0 : error;
  };
  int error = Held() ? flush(fd_.Get()) : EBADF;
  // The working directory, or one held by its path alone (EBADF), is
  // opened to be flushed.
  if (error == EBADF) {
    const Descriptor opened(RetryOnInterrupt([&] {
      return ::openat(posix::At(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    if (!opened.IsOpen()) return FailedCall(errno, Operation::Sync);
    error = flush(opened.Get());
  }
  return FailedCall(error, Operation::Sync);
}

}  // namespace fs
