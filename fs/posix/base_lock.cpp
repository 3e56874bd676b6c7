#include "fs/base_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fs/posix/io.h"

namespace fs {
namespace {

int OpenDirectory(int at, const std::string& path) {
  return RetryOnInterrupt(
      [&] { return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// Whether the kernel's table of locks shows an exclusive flock on the file;
// false where the table can't be read (`readable` then says so).
bool InLockTable(const struct stat& st, bool& readable) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  readable = locks != nullptr;
  if (!readable) return false;
  char line[256];
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(st.st_dev),
                minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  bool held = false;
  while (!held && std::fgets(line, sizeof line, locks)) {
    std::string_view entry = line;
    held = entry.find(" FLOCK ") != entry.npos && entry.find("->") == entry.npos &&
           entry.find(" WRITE ") != entry.npos && entry.find(wanted) != entry.npos;
  }
  std::fclose(locks);
  return held;
}

}  // namespace

Failure DirectoryLock::Take(const std::string& path) {
  return TakeOn(Descriptor(OpenDirectory(AT_FDCWD, path)));
}

// A lock of its own open of the directory held, so that it lasts as long
// as this lock, whatever becomes of the Directory.
Failure DirectoryLock::Take(const Directory& directory) {
  return TakeOn(Descriptor(OpenDirectory(posix::At(directory), ".")));
}

Failure DirectoryLock::TakeOn(Descriptor fd) {
  if (!fd.IsOpen()) return FailedCall(errno, Operation::ChangeDirectory);
  // A directory this lock holds already, by another path (a base that is
  // its own HDR): a second flock of it would refuse the first.
  struct stat st, held;
  if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &st); }) == 0) {
    for (const Descriptor& other : held_) {
      if (RetryOnInterrupt([&] { return ::fstat(other.Get(), &held); }) == 0 &&
          held.st_dev == st.st_dev && held.st_ino == st.st_ino) {
        return {};
      }
    }
  }
  if (const int error = ErrorOf([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); })) {
    return error == EWOULDBLOCK ? Failure(code::kSharingViolation)
                                : FailedCall(error, Operation::Open);
  }
  held_.push_back(std::move(fd));
  return {};
}

bool DirectoryLock::HeldElsewhere(const std::string& path) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) != 0) return false;
  // The kernel's table of locks, read without taking one: a probe by flock
  // would hold the lock for a moment, and a run starting then would stop.
  bool readable = false;
  const bool listed = InLockTable(st, readable);
  if (readable) return listed;
  const Descriptor fd(OpenDirectory(AT_FDCWD, path));
  if (!fd.IsOpen()) return false;
  // A shared lock is refused only while someone holds the exclusive one.
  return ErrorOf([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); }) == EWOULDBLOCK;
}

}  // namespace fs
