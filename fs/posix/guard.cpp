#include "fs/guard.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/posix/io.h"
#include "fs/rename.h"

namespace fs {
namespace {

// Another process has the file open, or holds a lease on it.
bool InUse(int error) { return error == EAGAIN || error == EBUSY; }

// 0 with the lease of that kind taken (`held` says which, -1 for none) or
// none given; 32 when the file is in use in a way that kind keeps out.
Failure Lease(int fd, int kind, int& held) {
  const bool leased =
      RetryOnInterrupt([&] { return ::fcntl(fd, F_SETLEASE, kind); }) == 0;
  held = leased ? kind : -1;
  return !leased && InUse(errno) ? code::kSharingViolation : 0;
}

bool SameTime(const timespec& a, const ChangeStamp& b) {
  return a.tv_sec == b.Seconds && a.tv_nsec == b.Nanoseconds;
}

// Let go before the close: the run's own open of the file next must not
// wait on its own lease, whatever became of the close.
void LetGo(Descriptor& fd) {
  if (!fd.IsOpen()) return;
  (void)RetryOnInterrupt([&] { return ::fcntl(fd.Get(), F_SETLEASE, F_UNLCK); });
  fd.Reset();
}

Failure TakeReadLease(const Directory& directory, const std::string& name, Descriptor& out) {
  // Non-blocking: an open that would break another's lease fails at once.
  int fd = RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) return InUse(errno) ? code::kSharingViolation : 0;
  // A read lease: refused while another process has the file open for
  // writing, never for a reader (a backup, a dry run), which loses nothing.
  int held = -1;
  Failure failure = Lease(fd, F_RDLCK, held);
  if (held < 0) {
    ::close(fd);
    return failure;
  }
  out.Reset(fd);
  return 0;
}

}  // namespace

NameGuard::~NameGuard() { LetGo(fd_); }

Failure NameGuard::Take(const Directory& directory, const std::string& name,
                        NameGuard& out) {
  return TakeReadLease(directory, name, out.fd_);
}

FileHold::~FileHold() { LetGo(fd_); }

Failure FileHold::Take(const Directory& directory, const std::string& name, FileHold& out) {
  out.directory_ = &directory;
  out.name_ = name;
  return TakeReadLease(directory, name, out.fd_);
}

// Nobody else may have had the file open as it took the name; from then on
// the copy's own lease guards it.
Failure FileHold::Rename(const std::string& to) {
  const Failure renamed = RenameNoReplace(*directory_, name_, to);
  if (renamed != 0) return renamed;
  name_ = to;
  LetGo(fd_);
  return {};
}

Failure FileHold::OpenCopy(File& out) { return File::OpenToRead(*directory_, name_, out); }

Failure FileHold::EraseCopy(HelperThreads& helpers, std::size_t most) {
  return helpers.EraseFreedLater(*directory_, name_, most);
}

Failure File::TakeWriteLease() { return Lease(fd_.Get(), F_WRLCK, lease_); }

Failure File::TakeReadLease() { return Lease(fd_.Get(), F_RDLCK, lease_); }

bool File::LeaseIntact() const {
  // A break under way reads as the kind the lease is to become.
  return lease_ < 0 ||
         RetryOnInterrupt([&] { return ::fcntl(fd_.Get(), F_GETLEASE); }) == lease_;
}

Failure CheckNoOtherWriter(const Directory& directory, const std::string& temp,
                           const FileFacts& began, const std::string& name,
                           const FileFacts& left) {
  struct stat copy;
  struct stat fresh;
  const int at = posix::At(directory);
  if (posix::Lstat(at, temp, copy) != 0 || posix::Lstat(at, name, fresh) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  bool copy_kept = copy.st_dev == began.Device && copy.st_ino == began.Inode &&
                   copy.st_size == began.Size &&
                   SameTime(copy.st_ctim, began.Changed);
  bool fresh_kept = S_ISREG(fresh.st_mode) && fresh.st_dev == left.Device &&
                    fresh.st_ino == left.Inode && fresh.st_size == left.Size &&
                    SameTime(fresh.st_ctim, left.Changed);
  return copy_kept && fresh_kept ? 0 : code::kSharingViolation;
}

}  // namespace fs
