#include "fs/flush.h"

#include <cerrno>
#include <fcntl.h>

#include "fs/descriptor.h"
#include "fs/file.h"
#include "fs/flush_crew.h"
#include "fs/posix/helpers.h"
#include "fs/posix/retry.h"

namespace fs {

int FlushData(int fd) {
  return RetryOnInterrupt([&] { return ::fdatasync(fd); }) == 0 ? 0 : errno;
}

bool StartFlushThread(std::thread& thread, std::function<void()> body) {
  return posix::StartHelperThread(thread, std::move(body));
}

Failure SyncWorkingDirectory() { return SyncDirectory("."); }

Failure SyncDirectory(const std::string& path) {
  const Descriptor fd(RetryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.IsOpen()) return FailedCall(errno, Operation::Sync);
  // EINVAL: the file system keeps nothing to flush for a directory.
  const int error = ErrorOf([&] { return ::fsync(fd.Get()); });
  return FailedCall(error == EINVAL ? 0 : error, Operation::Sync);
}

Failure File::Sync() { return FailedCall(FlushData(fd_.Get()), Operation::Sync); }

void File::StartWriteback() {
  (void)RetryOnInterrupt(
      [&] { return ::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE); });
}

HelperThreads::HelperThreads()
    : freer_(std::make_unique<Freer>()), crew_(std::make_unique<FlushCrew>()) {}

HelperThreads::~HelperThreads() { End(); }

void HelperThreads::End() {
  freer_->Dismiss();
  crew_->Dismiss();
}

void HelperThreads::SyncTogether(const std::vector<File*>& files,
                                 std::vector<Failure>& results) {
  results.assign(files.size(), Failure());
  if (files.size() == 1) {
    results[0] = files[0]->Sync();
    return;
  }
  // Each fdatasync mostly waits for the device, and waiting side by side
  // lets the file system commit them as one. The threads only keep their
  // errno; the failures are made of them here.
  std::vector<int> fds(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) fds[i] = files[i]->fd_.Get();
  std::vector<int> errors(files.size(), 0);
  crew_->FlushAll(fds, errors);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    results[i] = FailedCall(errors[i], Operation::Sync);
  }
}

}  // namespace fs
