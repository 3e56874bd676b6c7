#include "fs/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/posix/io.h"

namespace fs {
namespace {

// Gives the new file the old one's owner and group where the process may:
// only a privileged run may give a file away, but a member of the old group
// may still give it that group. `st` is the file as created.
void KeepOwnership(int fd, const FoundEntry& like, const struct stat& st) {
  if (RetryOnInterrupt([&] { return ::fchown(fd, like.Owner, like.Group); }) == 0) return;
  if (st.st_gid != like.Group) {
    (void)RetryOnInterrupt([&] { return ::fchown(fd, static_cast<uid_t>(-1), like.Group); });
  }
}

}  // namespace

Failure File::Create(const Directory& directory, const std::string& name,
                     const FoundEntry& like, File& out, Ownership* kept) {
  // Where an interrupted attempt did create the file (a FUSE or NFS reply
  // lost to the signal), the retry gives EEXIST and the run stops with 5:
  // the records are in the copy, and an empty file under the own name is
  // not taken for ours on a guess.
  const int fd = RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, like.Mode & 0777);
  });
  if (fd < 0) return FailedCall(errno, Operation::Create);
  out = File(fd);
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  const bool owned = st.st_uid == like.Owner && st.st_gid == like.Group;
  if (!owned) KeepOwnership(fd, like, st);
  // After the owner, because chown clears the set-id bits; the umask (or a
  // default ACL) must not narrow the rights. Where neither was needed, the
  // look above is the file as it stays.
  if (!owned || (st.st_mode & 07777) != (like.Mode & 07777)) {
    (void)!RetryOnInterrupt([&] { return ::fchmod(fd, like.Mode & 07777); });
    // Whether they took, and with which bits (set-group-id is dropped
    // silently outside the group), the file itself says.
    if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
      return FailedCall(errno, Operation::Query);
    }
  }
  if (kept != nullptr) {
    *kept = {st.st_uid == like.Owner, st.st_gid == like.Group,
             (st.st_mode & 07777) == (like.Mode & 07777)};
  }
  return {};
}

Failure File::OpenReadWrite(const Directory& directory, const std::string& name,
                            File& out) {
  const int fd = RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) return FailedCall(errno, Operation::Open);
  out = File(fd);
  return {};
}

namespace {

// What stands where the program's own file should, when it is none.
std::string NoFileWords(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// O_NOFOLLOW and O_NONBLOCK: a link is refused by the open, a FIFO opens at
// once; then only a regular file is kept.
int OpenOwn(const std::string& path, int flags, Operation operation, Failure& failure,
            std::string* what) {
  const int fd = RetryOnInterrupt([&] {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  });
  const int error = errno;
  auto refuse = [&](std::string words) {
    if (what != nullptr) *what = std::move(words);
    failure = Failure(code::kAccessDenied, error);
    return -1;
  };
  if (fd < 0) {
    if (error == ELOOP) return refuse("a symbolic link");
    if (error == EISDIR) return refuse("a directory");
    failure = FailedCall(error, operation);
    return -1;
  }
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    failure = FailedCall(errno, Operation::Query);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(NoFileWords(st.st_mode));
  }
  failure = {};
  return fd;
}

}  // namespace

void File::TakeOwnerOf(const std::string& directory) {
  struct stat dir, st;
  if (RetryOnInterrupt([&] { return ::stat(directory.c_str(), &dir); }) != 0 ||
      RetryOnInterrupt([&] { return ::fstat(fd_.Get(), &st); }) != 0) {
    return;
  }
  if (st.st_uid != dir.st_uid || st.st_gid != dir.st_gid) {
    (void)RetryOnInterrupt([&] { return ::fchown(fd_.Get(), dir.st_uid, dir.st_gid); });
  }
  // After the owner, which clears set-id bits; the umask must not narrow it.
  const mode_t mode = dir.st_mode & S_IWGRP ? 0664 : 0644;
  if ((st.st_mode & 07777) != mode) (void)RetryOnInterrupt([&] { return ::fchmod(fd_.Get(), mode); });
}

Failure File::OpenOwnFileToRead(const std::string& path, File& out, std::string* what) {
  Failure failure;
  const int fd = OpenOwn(path, O_RDONLY, Operation::Open, failure, what);
  if (fd < 0) return failure;
  out = File(fd);
  return {};
}

Failure File::OpenOwnFile(const std::string& path, File& out, std::string* what) {
  Failure failure;
  File opened(OpenOwn(path, O_RDWR | O_APPEND | O_CREAT, Operation::Create, failure, what));
  if (!opened.IsOpen()) return failure;
  const off_t end = ::lseek(opened.fd_.Get(), 0, SEEK_END);
  if (end < 0) return FailedCall(errno, Operation::Query);
  opened.position_ = end;
  out = std::move(opened);
  return {};
}

Failure File::CreateOwnFile(const std::string& path, File& out) {
  const int fd = RetryOnInterrupt([&] {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
  });
  if (fd < 0) return FailedCall(errno, Operation::Create);
  out = File(fd);
  return {};
}

Failure File::Append(const std::uint8_t* data, std::size_t size) {
  // O_APPEND: each write lands at the end, whoever else appends.
  std::size_t done = 0;
  if (Failure failure = posix::WriteAll(fd_.Get(), data, size, -1, done)) {
    if (done > 0) (void)RetryOnInterrupt([&] { return ::ftruncate(fd_.Get(), position_); });
    return failure;
  }
  position_ += static_cast<std::int64_t>(size);
  return {};
}

Failure File::KeepRoom(std::int64_t bytes) {
  const int error = ErrorOf([&] {
    return ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, position_, bytes);
  });
  if (error == 0 || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return {};
  return FailedCall(error, Operation::Write);
}

Failure File::Length(std::int64_t& out) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd_.Get(), &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = static_cast<std::int64_t>(st.st_size);
  return {};
}

Failure File::ReadPart(std::int64_t offset, std::uint8_t* data, std::size_t size,
                       std::size_t& done) const {
  return posix::ReadFully(fd_.Get(), data, size, offset, done);
}

Failure File::OpenToRead(const Directory& directory, const std::string& name, File& out) {
  // Asked, not tried: the descriptor must not be open for writing, which
  // would refuse the read lease.
  if (const int error = ErrorOf([&] {
        return ::faccessat(posix::At(directory), name.c_str(), R_OK | W_OK, AT_EACCESS);
      })) {
    return FailedCall(error, Operation::Open);
  }
  // Non-blocking, as O_RDWR is: a FIFO put in its place since is opened
  // (and then found no file of the listing), not waited on for a writer.
  File opened(RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!opened.IsOpen()) return FailedCall(errno, Operation::Open);
  if (const int error = ErrorOf([&] { return ::fcntl(opened.fd_.Get(), F_SETFL, 0); })) {
    return FailedCall(error, Operation::Open);
  }
  out = std::move(opened);
  return {};
}

Failure File::Facts(FileFacts& out) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd_.Get(), &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = posix::FactsOf(st);
  return {};
}

namespace posix {

FileFacts FactsOf(const struct stat& st) {
  return {S_ISREG(st.st_mode),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          {static_cast<std::int64_t>(st.st_ctim.tv_sec),
           static_cast<std::int64_t>(st.st_ctim.tv_nsec)},
          st.st_mode & 07777,
          st.st_uid,
          st.st_gid};
}

}  // namespace posix

Failure File::ReadRecords(std::uint8_t* data, std::size_t capacity,
                          std::size_t record_size, std::size_t& count) {
  const std::size_t want = capacity / record_size * record_size;
  std::size_t done = 0;
  const Failure failure = ReadAt(data, want, done);
  count = done / record_size;
  if (count > 0) {
    // A part of a record after them is read again, and fails, next time.
    position_ += static_cast<std::int64_t>(count * record_size);
    return {};
  }
  position_ += static_cast<std::int64_t>(done);
  return failure != 0 ? failure : Failure(code::kShortRead);
}

Failure File::WriteRecords(const std::uint8_t* data, std::size_t record_size,
                           std::size_t count, std::size_t& written) {
  const std::size_t size = record_size * count;
  std::size_t done = 0;
  if (Failure failure = posix::WriteAll(fd_.Get(), data, size, position_, done)) {
    written = done / record_size;
    position_ += static_cast<std::int64_t>(written * record_size);
    // Should the cut fail too, the file keeps that part after its whole
    // records; the copy is intact either way, and the run stops with the
    // write's own failure.
    if (done % record_size != 0) {
      (void)RetryOnInterrupt([&] { return ::ftruncate(fd_.Get(), position_); });
    }
    return failure;
  }
  written = count;
  position_ += static_cast<std::int64_t>(size);
  return {};
}

Failure File::ReadAt(std::uint8_t* data, std::size_t size, std::size_t& done) {
  return posix::ReadFully(fd_.Get(), data, size, position_, done);
}

Failure File::Close() {
  const int fd = fd_.Release();
  lease_ = -1;  // a lease goes with the descriptor
  // The descriptor is gone whatever close says; EINTR is no failure of it.
  const int error = ::close(fd) == 0 ? 0 : errno;
  return FailedCall(error == EINTR ? 0 : error, Operation::Close);
}

}  // namespace fs
