#include "fs/guard.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

Failure LookForWriters(const Directory& directory, const std::string& name, bool& append_only) {
  append_only = false;
  // Opened without following a link or waiting on a FIFO: what the name is
  // otherwise is the listing's to say. Its close lets the lease go.
  const Descriptor fd(RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!fd.IsOpen()) return InUse(errno) ? Failure(code::kSharingViolation) : Failure();
  int flags = 0;
  append_only = ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  int held = -1;
  return Lease(fd.Get(), F_RDLCK, held);
}

Failure NameGuard::Take(const Directory& directory, const std::string& name,
                        NameGuard& out) {
  return TakeReadLease(directory, name, out.fd_);
}

FileHold::~FileHold() { LetGo(fd_); }

Failure FileHold::Take(const Directory& directory, const std::string& name, FileHold& out) {
  out.directory_ = &directory;
  out.name_ = name;
  // Non-blocking: an open that would break another's lease fails at once,
  // and a FIFO put in the file's place opens (to be found no file of the
  // listing) rather than wait for a writer. Its reads are a regular file's,
  // which the flag does not change.
  const int fd = RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) {
    return InUse(errno) ? Failure(code::kSharingViolation) : FailedCall(errno, Operation::Open);
  }
  out.fd_.Reset(fd);
  // Refused while another process has the file open for writing, never
  // for a reader (a backup, a dry run), which loses nothing.
  Failure failure = Lease(fd, F_RDLCK, out.lease_);
  // Which file is held, looked at while it still has the name it was
  // opened by: a file system that goes by names may know it by no other
  // once the rename took it by a link.
  struct stat st;
  if (failure == 0 && RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    failure = FailedCall(errno, Operation::Open);
  }
  if (failure != 0) {
    out.fd_.Reset();
    return failure;
  }
  out.held_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

// Nobody else may have had the file open as it took the name; the lease
// goes on guarding it under its new one.
Failure FileHold::Rename(const std::string& to) {
  const Failure renamed = posix::RenameNoReplace(*directory_, name_, to, linked_);
  if (renamed == 0) name_ = to;
  return renamed;
}

Failure FileHold::OpenCopy(File& out, FileFacts& facts) {
  // A file system that goes by names (FUSE) may know a descriptor only by
  // the name it was opened by, which a rename by a link erased: the copy
  // is then opened by its own, leased before the hold lets go.
  if (linked_) {
    Descriptor held = std::move(fd_);
    const Identity was = held_;
    const Failure failure = Take(*directory_, name_, *this);
    LetGo(held);
    if (failure != 0) return failure;
    if (held_ != was) return code::kAccessDenied;
  }
  File copy(fd_.Release());
  copy.lease_ = lease_;
  lease_ = -1;
  out = std::move(copy);
  // The rename went by name: what took the temporary name must be the
  // file held, not one put in its place between the open and the rename.
  // Its facts are the copy's as the rename left it (its change time too).
  struct stat st;
  if (posix::Lstat(posix::At(*directory_), name_, st) != 0) {
    return FailedCall(errno, Operation::Open);
  }
  facts = posix::FactsOf(st);
  return facts.Id() == held_ ? Failure() : Failure(code::kAccessDenied);
}

Failure FileHold::EraseCopy(HelperThreads& helpers, std::size_t most) {
  return helpers.EraseFreedLater(*directory_, name_, most);
}

// Renamed while the new file is still open and leased, so that no open by
// name gets in between.
Failure FileHold::PutBack(const std::string& to, File& over) {
  if (Failure renamed = RenameOver(*directory_, name_, to)) return renamed;
  name_ = to;
  return over.Close();
}

Failure File::TakeWriteLease() { return Lease(fd_.Get(), F_WRLCK, lease_); }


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
