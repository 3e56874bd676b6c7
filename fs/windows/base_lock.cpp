// The lock of a directory is a file in it, RESTAMP.LCK, held open with
// share mode 0, so that every other opener gets 32, and deleted when closed,
// by the system also when the process is killed: no leftover stops a run.
#include "fs/base_lock.h"

#include <windows.h>

#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

std::string LockPath(const std::string& directory) {
  const bool separated = !directory.empty() && (directory.back() == '\\' ||
                                                directory.back() == '/');
  return directory + (separated ? "" : "\\") + "RESTAMP.LCK";
}

}  // namespace

Failure DirectoryLock::Take(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return windows::LastFailure(Operation::ChangeDirectory);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return code::kPathNotFound;
  const std::string lock = LockPath(path);
  Descriptor fd(windows::AdoptHandle(::CreateFileW(
      windows::SystemPath(lock).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
  if (fd.IsOpen()) {
    held_.push_back(std::move(fd));
    return {};
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_SHARING_VIOLATION) return FailedCall(int(error), Operation::Open);
  // Refused by a lock this one holds already, by another path (a base that
  // is its own HDR)? Which file the lock is can be asked without sharing.
  std::uint64_t volume, index, held_volume, held_index;
  const HANDLE query = windows::OpenToQuery(lock);
  const bool known = query != INVALID_HANDLE_VALUE && windows::IdentityOf(query, volume, index);
  if (query != INVALID_HANDLE_VALUE) ::CloseHandle(query);
  for (const Descriptor& other : held_) {
    if (known && windows::IdentityOf(windows::HandleOf(other.Get()), held_volume, held_index) &&
        held_volume == volume && held_index == index) {
      return {};
    }
  }
  return code::kSharingViolation;
}

// The lock file in the held directory, by its whole path: the directory
// can't be renamed while held, so the path names that one.
Failure DirectoryLock::Take(const Directory& directory) {
  return Take(directory.Held() ? directory.Path() : std::string("."));
}

bool DirectoryLock::HeldElsewhere(const std::string& path) {
  // The file lives only while a run holds it; the system deletes it with
  // the last handle. An open to test it would take the lock for a moment.
  return ::GetFileAttributesW(windows::SystemPath(LockPath(path)).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

}  // namespace fs
