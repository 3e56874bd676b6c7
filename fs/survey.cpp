/*
 * Answers what the working directory holds, what this process may do there and how much room is
 * left, and reads single files as byte streams. The checks use lstat, faccessat and statvfs, so
 * they create nothing, and their answer can be outdated by the time the real call is made. A
 * failing system call leaves its reason in errno, which FailedCall joins with the operation tried;
 * no other call may come between the two. ReadStream owns one descriptor, and Open must succeed
 * before Read or Sync.
 */
#include "fs/survey.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fs/retry.h"

namespace fs {
namespace {

// FIFOs, sockets and devices become Other. Link can only come out of a mode taken without
// following links.
EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

}  // namespace

// A dangling link counts as taken, since lstat looks at the link itself. Any failure, not just a
// missing name, gives false.
bool NameTaken(const std::string& name) {
  struct stat facts {};
  return RetryOnInterrupt([&] { return ::lstat(name.c_str(), &facts); }) == 0;
}

FailureCode LookAt(const std::string& name, DirectoryEntry& out) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::lstat(name.c_str(), &st); }) != 0) {
    return FailedCall(Operation::Query);
  }
  // The mask drops the file type but keeps set-id and sticky bits: 0100644 becomes 0644. `out` is
  // untouched when the look fails.
  out = {name, TypeOf(st.st_mode), static_cast<std::int64_t>(st.st_size), st.st_mode & 07777,
         st.st_uid, st.st_gid, static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

FailureCode ListWorkingDirectory(std::vector<DirectoryEntry>& entries) {
  entries.clear();
  DIR* dir = RetryOnInterrupt([] { return ::opendir("."); });
  if (dir == nullptr) return FailedCall(Operation::Open);
  for (;;) {
    dirent* entry = RetryOnInterrupt([&] { return ::readdir(dir); });
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (RetryOnInterrupt([&] {
          // Looked up through the open directory, so the name is resolved in the very directory
          // being listed.
          return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
        }) != 0) {
      if (errno == ENOENT) continue;  // gone since it was read
      // Built before closedir, which may change errno.
      FailureCode failure = FailedCall(Operation::Query);
      ::closedir(dir);
      return failure;
    }
    entries.push_back({name, TypeOf(st.st_mode), static_cast<std::int64_t>(st.st_size),
                       st.st_mode & 07777, st.st_uid, st.st_gid,
                       static_cast<std::uint64_t>(st.st_ino)});
  }
  FailureCode failure = errno != 0 ? FailedCall(Operation::Read) : 0;
  ::closedir(dir);
  // readdir promises no order. Strings compare by byte, so "B" sorts before "a" in any locale.
  // Entries read before a readdir failure are sorted too.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return failure;
}

// Changing names in a directory takes both write and search permission; AT_EACCESS asks for the
// effective ids, which the real calls go by.
FailureCode CanChangeWorkingDirectory() {
  return RetryOnInterrupt([] { return ::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS); }) == 0
             ? 0
             : FailedCall(Operation::Rename);
}

FailureCode CanCreateIn(const std::string& path) {
  if (RetryOnInterrupt([&] {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS);
      }) != 0) {
    return FailedCall(Operation::Create);
  }
  struct statvfs st;
  if (RetryOnInterrupt([&] { return ::statvfs(path.c_str(), &st); }) != 0) {
    return FailedCall(Operation::Query);
  }
  // Root may use the blocks kept back for it; an inode count of 0 is a file
  // system that counts none.
  const bool root = ::geteuid() == 0;
  // With f_files 1000, f_ffree 50 and f_favail 0, root passes and other users are refused.
  const bool no_inode = st.f_files > 0 && (root ? st.f_ffree : st.f_favail) == 0;
  const bool no_block = (root ? st.f_bfree : st.f_bavail) == 0;
  if (no_inode || no_block) {
    // No call failed here, so errno is set by hand to what a create on a full disk would give.
    errno = ENOSPC;
    return FailedCall(Operation::Create);
  }
  return 0;
}

FailureCode CanReadAndWrite(const std::string& name) {
  // access() answers for the permission bits, the immutable flag and a
  // read-only mount alike, without opening the file.
  return RetryOnInterrupt([&] {
           return ::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS);
         }) == 0
             ? 0
             : FailedCall(Operation::Open);
}

FailureCode FreeSpaceHere(FreeSpace& space) {
  struct statvfs st;
  if (RetryOnInterrupt([&] { return ::statvfs(".", &st); }) != 0) {
    return FailedCall(Operation::Query);
  }
  // Root may write into the blocks kept back for it, as the run would.
  const auto blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  const auto inodes = ::geteuid() == 0 ? st.f_ffree : st.f_favail;
  // statvfs counts blocks in units of f_frsize, not f_bsize: 1000 free blocks of 4096 make 4096000
  // bytes. The 1 keeps the block size from being zero.
  space.BlockSize = st.f_frsize > 0 ? static_cast<std::int64_t>(st.f_frsize) : 1;
  space.Bytes = static_cast<std::int64_t>(blocks) * space.BlockSize;
  // A file system that counts no inodes (f_files 0) has no such limit.
  space.Inodes = st.f_files == 0 ? -1 : static_cast<std::int64_t>(inodes);
  return 0;
}

ReadStream::~ReadStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Reopening closes the earlier file first. O_NOFOLLOW makes a link as the last part of the name
// fail; a failed open leaves fd_ negative, so nothing is closed twice.
FailureCode ReadStream::Open(const std::string& name) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = RetryOnInterrupt([&] { return ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  return fd_ >= 0 ? 0 : FailedCall(Operation::Open);
}

// Loops because read may return less than asked before the end. For 5000 bytes and a size of 4096,
// `done` is 4096, then 904, then 0, each with result 0.
FailureCode ReadStream::Read(std::uint8_t* data, std::size_t size,
                             std::size_t& done) {
  done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedCall(Operation::Read);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

FailureCode ReadStream::Sync() {
  // EINVAL (a file system that can't flush) is no proof: the copy stays.
  return RetryOnInterrupt([&] { return ::fdatasync(fd_); }) == 0 ? 0 : FailedCall(Operation::Sync);
}

}  // namespace fs
