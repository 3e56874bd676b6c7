// Flushing directories: NTFS takes a directory's own flush; a file system
// that refuses it (FAT, a share) keeps its entries as it keeps them.
#include "fs/flush.h"

#include <windows.h>

#include <system_error>

#include "fs/erase.h"
#include "fs/file.h"
#include "fs/flush_crew.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {

// An erased file can't be held here (fs/erase.h): its space is freed in the
// erase, and nothing waits for a thread.
class Freer {};

void HelperThreads::BatchErases(bool) {}

int FlushData(int fd) {
  return ::FlushFileBuffers(windows::HandleOf(fd)) ? 0 : int(::GetLastError());
}

// Here no file system's type is read: a group's files are always flushed
// side by side, as they were before the type was asked elsewhere.
bool FlushReturnsAtOnce(int) { return false; }

// The word waited on by address, as a futex is: std::atomic's own wait
// can miss a wake on this platform's library.
void Signal::Post() {
  word_ = 1;
  ::WakeByAddressSingle(static_cast<void*>(&word_));
}

void Signal::Wait() {
  for (;;) {
    std::uint32_t seen = 1;
    if (word_.compare_exchange_strong(seen, 0)) return;
    std::uint32_t unposted = 0;
    ::WaitOnAddress(static_cast<void*>(&word_), &unposted, sizeof unposted, INFINITE);
  }
}

// Windows sends a break to a thread of its own (the console's handler),
// never into a helper's call: no mask to set.
bool StartFlushThread(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Failure File::Sync() { return FailedCall(FlushData(fd_.Get()), Operation::Sync); }

// The system writes behind on its own; there is no call to start it.
void File::StartWriteback() {}

Failure SyncDirectory(const std::string& path) {
  const HANDLE handle = ::CreateFileW(
      windows::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Not taken where the process may not open a directory for writing.
  if (handle == INVALID_HANDLE_VALUE) return {};
  const bool flushed = ::FlushFileBuffers(handle);
  const DWORD error = flushed ? 0 : ::GetLastError();
  ::CloseHandle(handle);
  if (flushed || error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_NOT_SUPPORTED) {
    return {};
  }
  return FailedCall(int(error), Operation::Sync);
}

HelperThreads::HelperThreads()
    : freer_(std::make_unique<Freer>()), crew_(std::make_unique<FlushCrew>()) {}

HelperThreads::~HelperThreads() { End(); }

void HelperThreads::End() { crew_->Dismiss(); }


Failure HelperThreads::EraseFreedLater(const Directory& directory, const std::string& name,
                                       std::size_t) {
  return Erase(directory, name);
}

void HelperThreads::AwaitFreedSpace() {}

}  // namespace fs
