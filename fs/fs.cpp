#include "fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "fs/dos_path.h"
#include "fs/retry.h"

namespace fs {
namespace {

int Lstat(const std::string& path, struct stat& st) {
  return RetryOnInterrupt([&] { return ::lstat(path.c_str(), &st); });
}

// After an interrupted rename whose retry finds no `from`: the first attempt
// moved it when `from` is gone and `to` is there. Anything else is a
// failure, and the file is still under one of its two names.
bool Moved(const std::string& from, const std::string& to) {
  struct stat st;
  return Lstat(from, st) != 0 && errno == ENOENT && Lstat(to, st) == 0;
}

// Both names for one file: an interrupted link took effect.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return Lstat(a, sa) == 0 && Lstat(b, sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Removes a name: 0, or the errno it failed with. Gone already after an
// interrupted attempt counts as done.
int Unlink(const std::string& name) {
  bool interrupted = false;
  const int error = ErrorOf([&] { return ::unlink(name.c_str()); }, &interrupted);
  return interrupted && error == ENOENT ? 0 : error;
}

// Without hard links either (vfat, exfat): the name is first taken by an
// exclusive create, an empty placeholder this run owns, and the file is then
// renamed over it, the only file the plain rename may replace. A second run
// meets the taken name at its own exclusive create. A run killed between the
// two leaves the empty placeholder beside the untouched file: a leftover
// like any other, which the next run stops at.
Failure RenameOverPlaceholder(const std::string& from, const std::string& to) {
  // An interrupted create that did take the name gives EEXIST again: 5, the
  // file untouched beside the placeholder, as after a kill between the two.
  int fd = RetryOnInterrupt([&] {
    return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd < 0) return FailedCall(errno, Operation::Rename);
  // Held open to the end, so that its inode number can't pass to another
  // file meanwhile: the check below then names the placeholder for certain.
  struct stat own, now;
  Failure result;
  bool interrupted = false;
  int error = 0;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &own); }) != 0) {
    result = FailedCall(errno, Operation::Rename);
  } else if (Lstat(to, now) != 0) {
    result = errno == ENOENT ? Failure(code::kAccessDenied) : FailedCall(errno, Operation::Rename);
  } else if (now.st_dev != own.st_dev || now.st_ino != own.st_ino) {
    result = code::kAccessDenied;  // not the run's own: it is never replaced
  } else if ((error = ErrorOf([&] { return ::rename(from.c_str(), to.c_str()); },
                              &interrupted)) != 0 &&
             !(interrupted && error == ENOENT && Moved(from, to))) {
    result = FailedCall(error, Operation::Rename);
    // The file is untouched; the placeholder, still the run's own, goes too,
    // so that it doesn't stop the next run.
    if (Lstat(to, now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino) {
      (void)Unlink(to);
    }
  }
  // An empty file that held nothing: how its close ends changes nothing.
  ::close(fd);
  return result;
}

// For file systems that refuse RENAME_NOREPLACE: a hard link fails where the
// name exists.
Failure RenameByLink(const std::string& from, const std::string& to) {
  bool interrupted = false;
  const int error = ErrorOf([&] { return ::link(from.c_str(), to.c_str()); }, &interrupted);
  if (error == 0 || (interrupted && error == EEXIST && SameFile(from, to))) {
    const int unlinked = Unlink(from);
    return unlinked == 0 ? Failure() : FailedCall(unlinked, Operation::Rename);
  }
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) {
    return FailedCall(error, Operation::Rename);
  }
  return RenameOverPlaceholder(from, to);
}

// Gives the new file the old one's owner and group where the process may:
// only a privileged run may give a file away, but a member of the old group
// may still give it that group.
void KeepOwnership(int fd, const FoundEntry& like) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    st.st_uid = like.Owner + 1;  // unknown: try both, as if neither matched
    st.st_gid = like.Group + 1;
  }
  if (st.st_uid == like.Owner && st.st_gid == like.Group) return;
  if (RetryOnInterrupt([&] { return ::fchown(fd, like.Owner, like.Group); }) == 0) {
    return;
  }
  if (st.st_gid != like.Group) {
    (void)RetryOnInterrupt([&] { return ::fchown(fd, static_cast<uid_t>(-1), like.Group); });
  }
}

// Starts a thread of the run's own in `thread`. Signals go to the main
// thread, where the run looks for a break: the helper takes them all
// blocked but those a fault raises. False when no thread is to be had.
template <typename Body>
bool StartHelperThread(std::thread& thread, Body body) {
  sigset_t all, saved;
  ::sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    ::sigdelset(&all, fault);
  }
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}

// Erased files held open so that their space is given back here, by a
// thread of the run's own, when the last reference goes: on a disk that
// discards what is freed, that waits for the device, and the run need not.
class Freer {
 public:
  // Takes `fd` to close, or closes it at once when `most` or more wait.
  void Hand(int fd, std::size_t most) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable() && !failed_) {
        failed_ = !StartHelperThread(thread_, [this] { Work(); });
      }
      if (thread_.joinable() && waiting_.size() + closing_ < most) {
        waiting_.push_back(fd);
        more_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

  // Returns once every descriptor taken is closed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return waiting_.empty() && closing_ == 0; });
  }

  // Once every descriptor taken is closed, ends the thread.
  void Dismiss() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return waiting_.empty() && closing_ == 0; });
      stop_ = true;
      more_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    failed_ = false;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !waiting_.empty() || stop_; });
      if (waiting_.empty()) return;
      const int fd = waiting_.front();
      waiting_.pop_front();
      ++closing_;
      lock.unlock();
      ::close(fd);  // the name is gone: nothing of it to report
      lock.lock();
      --closing_;
      if (waiting_.empty() && closing_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable more_, done_;
  std::deque<int> waiting_;
  std::size_t closing_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

Freer& TheFreer() {
  static Freer& freer = *new Freer;  // never destroyed: a run may end with it busy
  return freer;
}

}  // namespace

std::string CurrentDirectory() {
  const std::string found = WorkingDirectory();
  return found.empty() ? "/" : found;
}

std::string WorkingDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  // The C library reads a deeper one, but no call takes it back.
  return path.size() < PATH_MAX ? path : "";
}

Failure ChangeDirectory(const std::string& path) {
  return FailedCall(ErrorOf([&] { return ::chdir(path.c_str()); }),
                    Operation::ChangeDirectory);
}

Failure ResolvePath(std::string_view path, PathForm form,
                        const std::string& start, std::string& resolved,
                        std::string* problem) {
  if (form == PathForm::Typed) {
    const ResolvedPath found =
        ResolveTypedPath(path, start, DriveMapInUse(), TypedText::Dialogue);
    if (problem != nullptr) *problem = found.Problem;
    resolved = found.Path;
    return found.Code != 0 ? Failure(found.Code) : Failure();
  }
  resolved = path;
  if (resolved.empty() || resolved[0] != '/') {
    // An unreadable start directory names no place for a relative path.
    if (start.empty()) return Failure(code::kPathNotFound);
    resolved = start + (start.back() != '/' ? "/" : "") + resolved;
  }
  return 0;
}

Failure ChangeToTypedDirectory(std::string_view typed,
                                   const std::string& start,
                                   std::string* problem) {
  std::string path;
  if (Failure failure = ResolvePath(typed, PathForm::Typed, start, path, problem)) {
    return failure;
  }
  return ChangeDirectory(path);
}

Failure ResolveSubdirectory(std::string_view base, PathForm form,
                                std::string_view sub, const std::string& start,
                                std::string& resolved, std::string* problem) {
  if (form == PathForm::Typed) {
    return ResolvePath(std::string(base) + "\\" + std::string(sub), form, start,
                       resolved, problem);
  }
  std::string path;
  if (Failure failure = ResolvePath(base, form, start, path)) return failure;
  // The base is taken as given; its HDR and IDX are found as the dialogue
  // finds them, in any case where the exact name is missing.
  const ResolvedPath found = ResolveTypedPath(sub, path, DriveMap{}, TypedText::System);
  if (problem != nullptr) *problem = found.Problem;
  resolved = found.Path;
  return found.Code != 0 ? Failure(found.Code) : Failure();
}

Failure ChangeToSubdirectory(std::string_view base, PathForm form,
                                 std::string_view sub, const std::string& start,
                                 std::string* problem) {
  std::string path;
  if (Failure failure = ResolveSubdirectory(base, form, sub, start, path, problem)) {
    return failure;
  }
  return ChangeDirectory(path);
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return RetryOnInterrupt([&] { return ::stat(a.c_str(), &sa); }) == 0 &&
         RetryOnInterrupt([&] { return ::stat(b.c_str(), &sb); }) == 0 &&
         S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

DirectoryLock::~DirectoryLock() {
  for (int fd : fds_) ::close(fd);
}

Failure DirectoryLock::Take(const std::string& path) {
  int fd = RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return FailedCall(errno, Operation::ChangeDirectory);
  // A directory this lock holds already, by another path (a base that is
  // its own HDR): a second flock of it would refuse the first.
  struct stat st, held;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) == 0) {
    for (int other : fds_) {
      if (RetryOnInterrupt([&] { return ::fstat(other, &held); }) == 0 &&
          held.st_dev == st.st_dev && held.st_ino == st.st_ino) {
        ::close(fd);
        return 0;
      }
    }
  }
  if (const int error = ErrorOf([&] { return ::flock(fd, LOCK_EX | LOCK_NB); })) {
    const Failure failure = error == EWOULDBLOCK ? Failure(code::kSharingViolation)
                                                 : FailedCall(error, Operation::Open);
    ::close(fd);
    return failure;
  }
  fds_.push_back(fd);
  return 0;
}

bool DirectoryLock::HeldElsewhere(const std::string& path) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) != 0) return false;
  // The kernel's table of locks, read without taking one: a probe by flock
  // would hold the lock for a moment, and a run starting then would stop.
  if (std::FILE* locks = std::fopen("/proc/locks", "re")) {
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
  int fd = RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  // A shared lock is refused only while someone holds the exclusive one.
  bool held = RetryOnInterrupt([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0 &&
              errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool SameNameAnyCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool ExtensionIs(std::string_view name, std::string_view extension) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && SameNameAnyCase(name.substr(dot + 1), extension);
}

Failure ListRecordFiles(std::string_view extension,
                            std::vector<FoundEntry>& found) {
  found.clear();
  DIR* dir = RetryOnInterrupt([] { return ::opendir("."); });
  if (dir == nullptr) return FailedCall(errno, Operation::Query);
  Failure failure;
  for (;;) {
    // readdir's end and its failure differ only by errno, which the retry
    // clears before each call.
    dirent* entry = RetryOnInterrupt([&] { return ::readdir(dir); });
    if (entry == nullptr) {
      if (errno != 0) failure = FailedCall(errno, Operation::Query);
      break;
    }
    std::string_view name = entry->d_name;
    if (!ExtensionIs(name, extension)) continue;
    struct stat st;
    if (RetryOnInterrupt([&] {
          return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
        }) != 0) {
      if (errno == ENOENT) continue;  // gone since it was read
      failure = FailedCall(errno, Operation::Query);
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    found.push_back({std::string(name), static_cast<std::int64_t>(st.st_size),
                     st.st_mode & 07777, st.st_uid, st.st_gid, st.st_dev,
                     st.st_ino});
  }
  ::closedir(dir);
  if (failure != 0) {
    found.clear();
    return failure;
  }
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.Name < b.Name; });
  return 0;
}

Failure RenameNoReplace(const std::string& from, const std::string& to) {
  // A retry after an attempt that took effect finds no `from`: ENOENT.
  bool interrupted = false;
  const int error = ErrorOf([&] {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  }, &interrupted);
  if (error == EINVAL || error == ENOSYS) return RenameByLink(from, to);
  if (interrupted && error == ENOENT && Moved(from, to)) return {};
  return FailedCall(error, Operation::Rename);
}

bool ErasedFilesMayBeHeld() {
  // NFS renames an erased file still open to a hidden name, which a cut
  // before the close would leave behind.
  constexpr long kNfs = 0x6969;
  struct statfs st;
  return ::statfs(".", &st) == 0 && st.f_type != kNfs;
}

Failure Erase(const std::string& name, std::size_t freed_later) {
  // Held across the erase, so that the space goes when this is closed, not
  // in the erase. An O_PATH open opens nothing on the file system itself.
  const int held =
      freed_later > 0
          ? RetryOnInterrupt([&] { return ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); })
          : -1;
  if (const int error = Unlink(name)) {
    if (held >= 0) ::close(held);
    return FailedCall(error, Operation::Erase);
  }
  if (held >= 0) TheFreer().Hand(held, freed_later);
  return 0;
}

Failure SyncWorkingDirectory() { return SyncDirectory("."); }

Failure SyncDirectory(const std::string& path) {
  int fd = RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return FailedCall(errno, Operation::Sync);
  // EINVAL: the file system keeps nothing to flush for a directory.
  const int error = ErrorOf([&] { return ::fsync(fd); });
  const Failure result = FailedCall(error == EINVAL ? 0 : error, Operation::Sync);
  ::close(fd);
  return result;
}

Failure RenameOver(const std::string& from, const std::string& to) {
  // A retry after an attempt that took effect finds no `from`.
  bool interrupted = false;
  const int error = ErrorOf([&] { return ::rename(from.c_str(), to.c_str()); }, &interrupted);
  if (interrupted && error == ENOENT && Moved(from, to)) return {};
  return FailedCall(error, Operation::Rename);
}

Failure ReplaceOwnFile(const std::string& from, const std::string& to) {
  return FailedCall(ErrorOf([&] { return ::rename(from.c_str(), to.c_str()); }),
                    Operation::Rename);
}

Failure EraseOwnFile(const std::string& path) {
  const int error = Unlink(path);
  return FailedCall(error == ENOENT ? 0 : error, Operation::Erase);
}

Failure IdentifyPath(const std::string& path, Identity& out) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

std::size_t OpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1024;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    position_ = other.position_;
    lease_ = other.lease_;
    flags_ = other.flags_;
    other.fd_ = -1;
    other.lease_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Failure File::Create(const std::string& name, const FoundEntry& like,
                         File& out, Ownership* kept) {
  // Where an interrupted attempt did create the file (a FUSE or NFS reply
  // lost to the signal), the retry gives EEXIST and the run stops with 5:
  // the records are in the copy, and an empty file under the own name is
  // not taken for ours on a guess.
  int fd = RetryOnInterrupt([&] {
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  like.Mode & 0777);
  });
  if (fd < 0) return FailedCall(errno, Operation::Create);
  out = File(fd);
  KeepOwnership(fd, like);
  // After the owner, because chown clears the set-id bits; the umask must not
  // narrow the rights. Whether it took, and with which bits (set-group-id is
  // dropped silently outside the group), the file itself says.
  (void)!RetryOnInterrupt([&] { return ::fchmod(fd, like.Mode & 07777); });
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd, &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  if (kept != nullptr) {
    *kept = {st.st_uid == like.Owner, st.st_gid == like.Group,
             (st.st_mode & 07777) == (like.Mode & 07777)};
  }
  return 0;
}

Failure File::OpenReadWrite(const std::string& name, File& out) {
  int fd = RetryOnInterrupt(
      [&] { return ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return FailedCall(errno, Operation::Open);
  out = File(fd);
  return 0;
}

Failure File::OpenOwnFile(const std::string& path, File& out) {
  int fd = RetryOnInterrupt([&] {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  if (fd < 0) return FailedCall(errno, Operation::Create);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    Failure failure = FailedCall(errno, Operation::Query);
    ::close(fd);
    return failure;
  }
  out = File(fd);
  out.position_ = end;
  return 0;
}

Failure File::CreateOwnFile(const std::string& path, File& out) {
  int fd = RetryOnInterrupt([&] {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
  });
  if (fd < 0) return FailedCall(errno, Operation::Create);
  out = File(fd);
  return 0;
}

Failure File::Append(const std::uint8_t* data, std::size_t size) {
  // O_APPEND: each write lands at the end, whoever else appends.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Failure failure = n == 0 ? Failure(code::kShortWrite) : FailedCall(errno, Operation::Write);
      if (done > 0) (void)RetryOnInterrupt([&] { return ::ftruncate(fd_, position_); });
      return failure;
    }
    done += static_cast<std::size_t>(n);
  }
  position_ += static_cast<off_t>(size);
  return 0;
}

Failure File::ReadWhole(std::vector<std::uint8_t>& out, std::size_t most) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd_, &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  if (static_cast<std::uint64_t>(st.st_size) > most) return Failure(code::kShortWrite);
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedCall(errno, Operation::Read);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return 0;
}

Failure File::OpenToRead(const std::string& name, File& out) {
  // Asked, not tried: the descriptor must not be open for writing, which
  // would refuse the read lease.
  if (RetryOnInterrupt([&] {
        return ::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS);
      }) != 0) {
    return FailedCall(errno, Operation::Open);
  }
  // Non-blocking, as O_RDWR is: a FIFO put in its place since is opened
  // (and then found no file of the listing), not waited on for a writer.
  int fd = RetryOnInterrupt([&] {
    return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) return FailedCall(errno, Operation::Open);
  if (RetryOnInterrupt([&] { return ::fcntl(fd, F_SETFL, 0); }) != 0) {
    const Failure failure = FailedCall(errno, Operation::Open);
    ::close(fd);
    return failure;
  }
  out = File(fd);
  return 0;
}

Failure File::Facts(FileFacts& out) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd_, &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = {S_ISREG(st.st_mode), st.st_dev, st.st_ino,
         static_cast<std::int64_t>(st.st_size), st.st_ctim,
         st.st_mode & 07777, st.st_uid, st.st_gid};
  return 0;
}

Failure File::AtEnd(bool& at_end) const {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::fstat(fd_, &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  at_end = position_ >= st.st_size;
  return 0;
}

Failure File::ReadRecords(std::uint8_t* data, std::size_t capacity,
                              std::size_t record_size, std::size_t& count) {
  const std::size_t want = capacity / record_size * record_size;
  std::size_t done = 0;
  Failure failure = ReadAt(data, want, done);
  count = done / record_size;
  if (count > 0) {
    // A part of a record after them is read again, and fails, next time.
    position_ += static_cast<off_t>(count * record_size);
    return 0;
  }
  position_ += static_cast<off_t>(done);
  return failure != 0 ? failure : Failure(code::kShortRead);
}

Failure File::WriteRecords(const std::uint8_t* data,
                               std::size_t record_size, std::size_t count,
                               std::size_t& written) {
  const std::size_t size = record_size * count;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, data + done, size - done,
                         position_ + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failure failure =
          n == 0 ? Failure(code::kShortWrite) : FailedCall(errno, Operation::Write);
      written = done / record_size;
      position_ += static_cast<off_t>(written * record_size);
      // Should the cut fail too, the file keeps that part after its whole
      // records; the copy is intact either way, and the run stops with the
      // write's own failure.
      if (done % record_size != 0) {
        (void)RetryOnInterrupt([&] { return ::ftruncate(fd_, position_); });
      }
      return failure;
    }
    done += static_cast<std::size_t>(n);
  }
  written = count;
  position_ += static_cast<off_t>(size);
  return 0;
}

Failure File::ReadAt(std::uint8_t* data, std::size_t size,
                         std::size_t& done) {
  done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, data + done, size - done,
                        position_ + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedCall(errno, Operation::Read);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// 0 when the file's data is on stable storage, else the errno. EINVAL (a
// file system that can't flush) is no proof: the copy must then stay.
int FlushData(int fd) {
  return RetryOnInterrupt([&] { return ::fdatasync(fd); }) == 0 ? 0 : errno;
}

}  // namespace

Failure File::Sync() { return FailedCall(FlushData(fd_), Operation::Sync); }

void File::StartWriteback() {
  (void)RetryOnInterrupt([&] { return ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); });
}

namespace {

// The threads that flush a group's files side by side, kept for the pass's
// later groups: making a thread costs more than a small file's rewrite.
// Thread k always flushes the group's k-th file, so that each thread's
// calls come in the same order in every run.
class FlushCrew {
 public:
  // errors[i] is the errno of fds[i]'s flush, 0 when flushed.
  void FlushAll(const std::vector<int>& fds, std::vector<int>& errors) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (threads_.size() < fds.size() && Hire(threads_.size())) {}
    const std::size_t crewed = std::min(threads_.size(), fds.size());
    fds_ = &fds;
    errors_ = &errors;
    left_ = crewed;
    ++round_;
    go_.notify_all();
    lock.unlock();
    // No thread to be had for these: here, then.
    for (std::size_t i = crewed; i < fds.size(); ++i) errors[i] = FlushData(fds[i]);
    lock.lock();
    done_.wait(lock, [&] { return left_ == 0; });
    fds_ = nullptr;
    errors_ = nullptr;
  }

  // Ends the threads; the next flush makes them again.
  void Dismiss() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      go_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stop_ = false;
  }

 private:
  // Called with the lock held.
  bool Hire(std::size_t slot) {
    std::thread thread;
    if (!StartHelperThread(thread, [this, slot] { Work(slot); })) return false;
    threads_.push_back(std::move(thread));
    return true;
  }

  void Work(std::size_t slot) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      go_.wait(lock, [&] { return round_ != seen || stop_; });
      if (stop_) return;
      seen = round_;
      if (fds_ == nullptr || slot >= std::min(threads_.size(), fds_->size())) continue;
      const int fd = (*fds_)[slot];
      lock.unlock();
      const int error = FlushData(fd);
      lock.lock();
      (*errors_)[slot] = error;
      if (--left_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable go_, done_;
  std::uint64_t round_ = 0;
  std::vector<std::thread> threads_;
  bool stop_ = false;
  std::size_t left_ = 0;
  const std::vector<int>* fds_ = nullptr;
  std::vector<int>* errors_ = nullptr;
};

FlushCrew& TheCrew() {
  static FlushCrew& crew = *new FlushCrew;  // never destroyed: a run may end with it busy
  return crew;
}

}  // namespace

void AwaitFreedSpace() { TheFreer().Drain(); }

void EndHelperThreads() {
  TheFreer().Dismiss();
  TheCrew().Dismiss();
}

void File::SyncTogether(const std::vector<File*>& files,
                        std::vector<Failure>& results) {
  results.assign(files.size(), 0);
  if (files.size() == 1) {
    results[0] = files[0]->Sync();
    return;
  }
  // Each fdatasync mostly waits for the device, and waiting side by side
  // lets the file system commit them as one. The threads only keep their
  // errno; the failures are made of them here.
  std::vector<int> fds(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) fds[i] = files[i]->fd_;
  std::vector<int> errors(files.size(), 0);
  TheCrew().FlushAll(fds, errors);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    results[i] = FailedCall(errors[i], Operation::Sync);
  }
}

Failure File::Close() {
  int fd = fd_;
  fd_ = -1;
  lease_ = -1;  // a lease goes with the descriptor
  // The descriptor is gone whatever close says; EINTR is no failure of it.
  const int error = ::close(fd) == 0 ? 0 : errno;
  return FailedCall(error == EINTR ? 0 : error, Operation::Close);
}

}  // namespace fs
