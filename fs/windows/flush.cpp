// Flushing directories: NTFS takes a directory's own flush; a file system
// that refuses it (FAT, a share) keeps its entries as it keeps them.
#include "fs/flush.h"

#include <windows.h>

#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {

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

Failure SyncWorkingDirectory() { return SyncDirectory("."); }

}  // namespace fs
