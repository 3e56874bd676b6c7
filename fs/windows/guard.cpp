// On Windows the share mode of the run's own opens is the guard: each
// record file it holds open (the old one across its rename, the copy, the
// new file) shares reading only, so a board that opens one for writing
// gets 32 while it is held. There is no lease to break, none to lose.
#include "fs/guard.h"

#include <windows.h>

#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

struct Look {
  std::uint64_t volume = 0, index = 0;
  std::int64_t size = 0;
  std::int64_t changed = 0;  // FILETIME's 100 ns
  bool regular = false;
};

Failure LookAt(const std::string& name, Look& out) {
  const HANDLE handle = windows::OpenToQuery(name, false);
  if (handle == INVALID_HANDLE_VALUE) return windows::LastFailure(Operation::Query);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known =
      ::GetFileInformationByHandle(handle, &info) &&
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  const Failure failure = known ? Failure() : windows::LastFailure(Operation::Query);
  ::CloseHandle(handle);
  if (!known) return failure;
  out = {info.dwVolumeSerialNumber,
         (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
         (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, basic.ChangeTime.QuadPart,
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))};
  return {};
}

bool Kept(const Look& now, const FileFacts& then) {
  return now.regular && now.volume == then.Device && now.index == then.Inode &&
         now.size == then.Size &&
         now.changed == then.Changed.Seconds * 10'000'000 + then.Changed.Nanoseconds / 100;
}

}  // namespace

NameGuard::~NameGuard() = default;

Failure NameGuard::Take(const std::string& name, NameGuard& out) {
  // Sharing deletion too, so that the run's own rename of the name passes.
  const HANDLE handle = ::CreateFileW(windows::SystemPath(name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A writer has it open: ours, sharing no writing, is refused.
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Failure(code::kSharingViolation)
                                                       : Failure();
  }
  out.fd_.Reset(windows::AdoptHandle(handle));
  return {};
}

// The file's own open shares reading only: no lease is needed to keep a
// writer out, and none is taken.
Failure File::TakeWriteLease() { return {}; }
Failure File::TakeReadLease() { return {}; }
bool File::LeaseIntact() const { return true; }

Failure CheckNoOtherWriter(const std::string& temp, const FileFacts& began,
                           const std::string& name, const FileFacts& left) {
  Look copy, fresh;
  if (Failure failure = LookAt(temp, copy)) return failure;
  if (Failure failure = LookAt(name, fresh)) return failure;
  return Kept(copy, began) && Kept(fresh, left) ? Failure() : Failure(code::kSharingViolation);
}

}  // namespace fs
