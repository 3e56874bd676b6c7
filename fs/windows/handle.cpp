/*
 * Moves Win32 handles into C runtime descriptors and back, and asks an open handle for its file's
 * identity.
 */
#include "fs/windows/handle.h"

#include <fcntl.h>
#include <io.h>

#include "fs/windows/text.h"

namespace fs::windows {

int AdoptHandle(HANDLE handle) {
  // Returns before any other call, so the failed open's last error is still there for the caller
  // to read.
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  // The runtime reports through errno, so the last error is set here, after CloseHandle, which
  // could change it.
  if (fd < 0) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

HANDLE OpenToQuery(const std::string& path, bool follow) {
  // Without backup semantics, CreateFileW refuses to open a directory.
  return ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

bool IdentityOf(HANDLE handle, std::uint64_t& volume, std::uint64_t& index,
                std::uint32_t* links) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  // Widened before the shift, which would overflow 32 bits: high 1 and low 2 give 0x100000002.
  index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (links != nullptr) *links = info.nNumberOfLinks;
  return true;
}

}  // namespace fs::windows
