/*
 * Carries out the system calls on names, descriptors and directories that the file classes build
 * on, going on after a signal interrupts one. Names are resolved against a directory descriptor,
 * `at`. The two transfer loops gather partial reads and writes into one result and report the
 * bytes moved through `done`, even when they fail.
 */
#include "fs/posix/io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs::posix {

int Lstat(int at, const std::string& name, struct stat& st) {
  return RetryOnInterrupt(
      [&] { return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); });
}

// Gives the error number itself, 0 for success. An interrupted attempt may already have removed
// the name, so ENOENT after one counts as done.
int Unlink(int at, const std::string& name) {
  bool interrupted = false;
  const int error = ErrorOf([&] { return ::unlinkat(at, name.c_str(), 0); }, &interrupted);
  return interrupted && error == ENOENT ? 0 : error;
}

// A negative offset uses the descriptor's own position. The file's end is no failure: asked for
// 100 bytes with 60 left, it succeeds with `done` at 60, so callers must compare.
Failure ReadFully(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset,
                  std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n =
        offset < 0 ? ::read(fd, data + done, size - done)
                   : ::pread(fd, data + done, size - done,
                             static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedCall(errno, Operation::Read);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Failure WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                 std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n =
        offset < 0 ? ::write(fd, data + done, size - done)
                   : ::pwrite(fd, data + done, size - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedCall(errno, Operation::Write);
    // Without this, a write that takes nothing would loop forever.
    if (n == 0) return code::kShortWrite;
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Failure ListDirectory(int at, const char* path, Operation open, Operation read,
                      const EntryVisit& visit) {
  // Opened as opendir opens, but from `at`.
  const int fd = RetryOnInterrupt([&] {
    return ::openat(at, path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) return FailedCall(errno, open);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return FailedCall(error, open);
  }
  Failure failure;
  for (;;) {
    // readdir's end and its failure differ only by errno, which the retry
    // clears before each call.
    const dirent* entry = RetryOnInterrupt([&] { return ::readdir(dir); });
    if (entry == nullptr) {
      // At the plain end errno is 0, which makes no failure.
      failure = FailedCall(errno, read);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's name lasts only until the next readdir; a visitor that keeps it must copy it.
    failure = visit(::dirfd(dir), entry->d_name);
    if (failure) break;
  }
  ::closedir(dir);
  return failure;
}

}  // namespace fs::posix
