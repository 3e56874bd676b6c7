// What the flushes do alike on every platform; the calls that flush are
// the platform's (FlushData, File::Sync, SyncDirectory).
#include "fs/flush.h"

#include <algorithm>

#include "fs/file.h"
#include "fs/flush_crew.h"

namespace fs {

void HelperThreads::StartWriteback(File& file) {
  if (flushes_ == Flushes::Unknown) {
    flushes_ = FlushReturnsAtOnce(file.fd_.Get()) ? Flushes::Here : Flushes::OnThreads;
  }
  if (flushes_ != Flushes::Here) file.StartWriteback();
}

void HelperThreads::SyncTogether(const std::vector<File*>& files,
                                 std::vector<Failure>& results) {
  results.assign(files.size(), Failure());
  if (flushes_ == Flushes::Unknown && files.size() > 1) {
    flushes_ = std::all_of(files.begin(), files.end(),
                           [](File* file) { return FlushReturnsAtOnce(file->fd_.Get()); })
                   ? Flushes::Here
                   : Flushes::OnThreads;
  }
  if (files.size() == 1 || flushes_ == Flushes::Here) {
    for (std::size_t i = 0; i < files.size(); ++i) results[i] = files[i]->Sync();
    return;
  }
  // Each flush mostly waits for the device, and waiting side by side lets
  // the file system commit them as one. The threads only keep their
  // system error; the failures are made of them here.
  std::vector<int> fds(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) fds[i] = files[i]->fd_.Get();
  std::vector<int> errors(files.size(), 0);
  crew_->FlushAll(fds, errors);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    results[i] = FailedCall(errors[i], Operation::Sync);
  }
}

}  // namespace fs
