// What the DOS lookup asks of this system (fs/system.h), in its errno
// terms, and the home directory.
#include "fs/system.h"

#include <cerrno>
#include <cstdlib>

#include "fs/dos_path.h"
#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

// The lookup tells a missing entry from one it can't look at.
Failure Missing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Failure(code::kFileNotFound, static_cast<int>(error));
    default:
      return Failure(code::kAccessDenied, static_cast<int>(error));
  }
}

}  // namespace

// "~" is the home directory only in POSIX shells; Windows names it no place.
bool TypedTildeIsHome() { return false; }

Failure LookUpEntry(const std::string& path) {
  return ::GetFileAttributesW(windows::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES
             ? Failure()
             : Missing(::GetLastError());
}

bool EntryNames(const std::string& directory, std::vector<std::string>& names) {
  return windows::EachEntry(directory, [&](const WIN32_FIND_DATAW&, const std::string& name) {
           names.push_back(name);
           return Failure();
         }) == 0;
}

Failure ReadWholeFile(const std::string& path, std::string& text) {
  const HANDLE handle =
      ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Missing(::GetLastError());
  Failure failure = ::GetFileType(handle) == FILE_TYPE_DISK ? Failure()
                                                            : Failure(code::kAccessDenied);
  char buffer[4096];
  DWORD done = sizeof buffer;
  while (failure == 0 && done > 0) {
    if (!::ReadFile(handle, buffer, sizeof buffer, &done, nullptr)) {
      failure = FailedCall(static_cast<int>(::GetLastError()), Operation::Read);
    }
    text.append(buffer, failure == 0 ? done : 0);
  }
  ::CloseHandle(handle);
  return failure;
}

std::string HomeDirectory() {
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  return home != nullptr ? windows::Narrow(home) : "";
}

}  // namespace fs
