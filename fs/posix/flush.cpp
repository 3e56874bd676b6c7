#include "fs/flush.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "fs/descriptor.h"
#include "fs/file.h"
#include "fs/flush_crew.h"
#include "fs/posix/helpers.h"
#include "fs/posix/retry.h"

namespace fs {

// fsync, not fdatasync: a new file's owner, bits, ACLs, attributes and flags
// must be on the disk with its data before its copy goes, and fdatasync
// promises only what reading the data needs. On small files the two cost
// the same (bench/flush_rights.sh).
int FlushData(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

bool FlushReturnsAtOnce(int fd) {
  struct statfs st;
  if (RetryOnInterrupt([&] { return ::fstatfs(fd, &st); }) != 0) return false;
  // The magic's 32 bits, whether f_type is a long or (32-bit builds) an int.
  const auto type = static_cast<std::uint32_t>(st.f_type);
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

// A futex on the word: a Post with nobody asleep makes no call.
void Signal::Post() {
  if (word_.exchange(1) == 2) {
    ::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void Signal::Wait() {
  for (;;) {
    std::uint32_t seen = word_.load();
    if (seen == 1) {
      if (word_.compare_exchange_weak(seen, 0)) return;
      continue;
    }
    if (seen == 0 && !word_.compare_exchange_weak(seen, 2)) continue;
    // Returns at once when the word is no longer 2: posted meanwhile.
    ::syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

bool StartFlushThread(std::thread& thread, std::function<void()> body) {
  return posix::StartHelperThread(thread, std::move(body));
}

Failure SyncDirectory(const std::string& path) {
  const Descriptor fd(RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.IsOpen()) return FailedCall(errno, Operation::Sync);
  // EINVAL: the file system keeps nothing to flush for a directory.
  const int error = ErrorOf([&] { return ::fsync(fd.Get()); });
  return FailedCall(error == EINVAL ? 0 : error, Operation::Sync);
}

Failure File::Sync() { return FailedCall(FlushData(fd_.Get()), Operation::Sync); }

// Offset 0 and length 0 reach to the file's end. This starts writing dirty pages without
// committing metadata, so Sync is still needed for durability.
void File::StartWriteback() {
  (void)RetryOnInterrupt(
      [&] { return ::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE); });
}

HelperThreads::HelperThreads()
    : freer_(std::make_unique<Freer>()), crew_(std::make_unique<FlushCrew>()) {}

HelperThreads::~HelperThreads() { End(); }

void HelperThreads::End() {
  // Waits until every descriptor handed over is closed, then joins the thread.
  freer_->Dismiss();
  crew_->Dismiss();
}


}  // namespace fs
