#include "fs/survey.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fs/paths.h"
#include "fs/posix/io.h"

namespace fs {
namespace {

EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

}  // namespace

bool NameTaken(const Directory& directory, const std::string& name) {
  struct stat facts {};
  return posix::Lstat(posix::At(directory), name, facts) == 0;
}

Failure LookAt(const Directory& directory, const std::string& name, DirectoryEntry& out) {
  struct stat st;
  if (posix::Lstat(posix::At(directory), name, st) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = {name, TypeOf(st.st_mode), static_cast<std::int64_t>(st.st_size), st.st_mode & 07777,
         st.st_uid, st.st_gid, static_cast<std::uint64_t>(st.st_ino),
         static_cast<std::uint32_t>(st.st_nlink)};
  return 0;
}

Failure ListEntries(const Directory& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const Failure failure = posix::ListDirectory(
      posix::At(directory), ".", Operation::Open, Operation::Read, [&](int directory, const char* name) {
        struct stat st;
        if (RetryOnInterrupt(
                [&] { return ::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
          // Gone since it was read.
          return errno == ENOENT ? Failure() : FailedCall(errno, Operation::Query);
        }
        entries.push_back({name, TypeOf(st.st_mode), static_cast<std::int64_t>(st.st_size),
                           st.st_mode & 07777, st.st_uid, st.st_gid,
                           static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::uint32_t>(st.st_nlink)});
        return Failure();
      });
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return failure;
}

Failure CanChangeNames(const Directory& directory) {
  return FailedCall(ErrorOf([&] {
                      return ::faccessat(posix::At(directory), ".", W_OK | X_OK, AT_EACCESS);
                    }),
                    Operation::Rename);
}

Failure CanCreateIn(const std::string& path) {
  if (RetryOnInterrupt([&] {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS);
      }) != 0) {
    return FailedCall(errno, Operation::Create);
  }
  struct statvfs st;
  if (RetryOnInterrupt([&] { return ::statvfs(path.c_str(), &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  // Root may use the blocks kept back for it; an inode count of 0 is a file
  // system that counts none.
  const bool root = ::geteuid() == 0;
  const bool no_inode = st.f_files > 0 && (root ? st.f_ffree : st.f_favail) == 0;
  const bool no_block = (root ? st.f_bfree : st.f_bavail) == 0;
  if (no_inode || no_block) {
    return FailedCall(ENOSPC, Operation::Create);
  }
  return 0;
}

Failure CanReadAndWrite(const Directory& directory, const std::string& name) {
  // access() answers for the permission bits, the immutable flag and a
  // read-only mount alike, without opening the file.
  return FailedCall(ErrorOf([&] {
                      return ::faccessat(posix::At(directory), name.c_str(), R_OK | W_OK,
                                         AT_EACCESS);
                    }),
                    Operation::Open);
}

bool DirectoryIgnoresCase(const Directory& directory,
                          const std::vector<DirectoryEntry>& entries) {
  // One entry whose name has a letter tells: the same inode under the name
  // in the other case.
  for (const DirectoryEntry& entry : entries) {
    std::string other = entry.Name;
    for (char& c : other) {
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      else if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    if (other == entry.Name) continue;
    struct stat st;
    return ::fstatat(posix::At(directory), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_ino == entry.Inode;
  }
  return false;
}

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool RefusedByItsRights(const Failure& failure) { return failure.Error == EACCES; }

std::string NotWritableWords(const Failure& failure) {
  return "can't be opened for reading and writing: " + FailureReason(failure);
}

std::string WritableCommand(const std::string& path, const Failure& failure) {
  return failure.Error == EACCES ? "chmod u+w " + ShellWord(path) : "";
}

Failure FreeSpaceOf(const Directory& directory, FreeSpace& space) {
  struct statvfs st;
  // The working directory by its name; a held one by its descriptor.
  if (RetryOnInterrupt([&] {
        return directory.Held() ? ::fstatvfs(directory.Handle(), &st) : ::statvfs(".", &st);
      }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  // Root may write into the blocks kept back for it, as the run would.
  const auto blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  const auto inodes = ::geteuid() == 0 ? st.f_ffree : st.f_favail;
  space.BlockSize = st.f_frsize > 0 ? static_cast<std::int64_t>(st.f_frsize) : 1;
  space.Bytes = static_cast<std::int64_t>(blocks) * space.BlockSize;
  // A file system that counts no inodes (f_files 0) has no such limit.
  space.Inodes = st.f_files == 0 ? -1 : static_cast<std::int64_t>(inodes);
  return 0;
}

Failure ReadStream::Open(const Directory& directory, const std::string& name) {
  fd_.Reset();
  fd_.Reset(RetryOnInterrupt([&] {
    return ::openat(posix::At(directory), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }));
  return fd_.IsOpen() ? Failure() : FailedCall(errno, Operation::Open);
}

Failure ReadStream::Read(std::uint8_t* data, std::size_t size, std::size_t& done) {
  return posix::ReadFully(fd_.Get(), data, size, -1, done);
}

Failure ReadStream::ReadOnce(std::uint8_t* data, std::size_t size, std::size_t& done) {
  done = 0;
  const ssize_t got = RetryOnInterrupt([&] { return ::read(fd_.Get(), data, size); });
  if (got < 0) return FailedCall(errno, Operation::Read);
  done = static_cast<std::size_t>(got);
  return {};
}

Failure ReadStream::Sync() {
  // EINVAL (a file system that can't flush) is no proof: the copy stays.
  // The file's rights with its data, as for a run's new file.
  return FailedCall(ErrorOf([&] { return ::fsync(fd_.Get()); }), Operation::Sync);
}

}  // namespace fs
