// On Windows the share mode of the run's own opens is the guard: the hold
// on the old file (from before its rename to its copy's erase) and the new
// file share reading only, so a board that opens either name for writing
// gets 32 while they are held. There is no lease to break, none to lose.
#include "fs/guard.h"

#include <windows.h>

#include <vector>

#include "fs/erase.h"
#include "fs/rename.h"
#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

using windows::HandleOf;

// FileDispositionInfoEx and its flags (Windows 10 1607 and later), which
// the headers give only to builds for those versions alone.
constexpr auto kDispositionEx = FILE_INFO_BY_HANDLE_CLASS(21);
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosixSemantics = 0x2;

// The path as the rename through a handle takes it: the system's own form
// of the long path, whose prefix has '?' for its second backslash, not the
// W functions' form.
std::wstring RenameTarget(const std::string& name) {
  std::wstring path = windows::SystemPath(name);
  if (path.rfind(L"\\\\?\\", 0) == 0) path[1] = L'?';
  return path;
}

// Marks the held file for erasing: its name goes at once where the system
// and the file system take the POSIX way, else when the last handle on it
// closes (a reader that shares deletion may keep it until then).
// Renames the file open as `held` to the path, by its handle.
Failure RenameHeld(HANDLE held, const std::string& path, BOOL replace) {
  const std::wstring target = RenameTarget(path);
  const DWORD length = DWORD(target.size() * sizeof(wchar_t));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + length);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = length;
  target.copy(info->FileName, target.size());
  if (!::SetFileInformationByHandle(held, FileRenameInfo, info, DWORD(buffer.size()))) {
    return windows::LastFailure(Operation::Rename);
  }
  return {};
}

bool MarkErased(HANDLE held) {
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
  if (::SetFileInformationByHandle(held, kDispositionEx, &flags, sizeof flags)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_NOT_SUPPORTED) {
    return false;
  }
  FILE_DISPOSITION_INFO erase{TRUE};
  return ::SetFileInformationByHandle(held, FileDispositionInfo, &erase, sizeof erase);
}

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

Failure LookForWriters(const Directory& directory, const std::string& name, bool& append_only) {
  append_only = false;
  NameGuard guard;
  return NameGuard::Take(directory, name, guard);
}

Failure NameGuard::Take(const Directory& directory, const std::string& name,
                        NameGuard& out) {
  // Sharing deletion too, so that the run's own rename of the name passes.
  const HANDLE handle = ::CreateFileW(windows::SystemPath(windows::In(directory, name)).c_str(),
                                      GENERIC_READ,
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

FileHold::~FileHold() = default;

Failure FileHold::Take(const Directory& directory, const std::string& name, FileHold& out) {
  out.directory_ = &directory;
  out.name_ = name;
  // Deletion access for the rename and the erase through this handle;
  // reading alone shared, so a writer is refused (and a reader that
  // doesn't share deletion: the rename would fail for it anyway).
  const HANDLE handle =
      ::CreateFileW(windows::SystemPath(windows::In(directory, name)).c_str(),
                    DELETE | GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Failure(code::kSharingViolation)
                                                       : Failure();
  }
  // Without room for it in the runtime, the steps go by the names.
  out.fd_.Reset(windows::AdoptHandle(handle));
  return {};
}

Failure FileHold::Rename(const std::string& to) {
  if (!fd_.IsOpen()) {
    const Failure renamed = RenameNoReplace(*directory_, name_, to);
    if (renamed == 0) name_ = to;
    return renamed;
  }
  // Never replacing: an existing name (also in another case) gives 183.
  if (Failure failure = RenameHeld(HandleOf(fd_.Get()), windows::In(*directory_, to), FALSE)) {
    return failure;
  }
  name_ = to;
  return {};
}

// The copy's stream is a second handle on the held file, for reading: the
// group closes it with the new file, while the hold stays for the erase.
Failure FileHold::OpenCopy(File& out, FileFacts& facts) {
  if (!fd_.IsOpen()) {
    if (Failure failure = File::OpenToRead(*directory_, name_, out)) return failure;
    return out.Facts(facts);
  }
  const HANDLE held = HandleOf(fd_.Get());
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(held, FileBasicInfo, &basic, sizeof basic)) {
    return windows::LastFailure(Operation::Open);
  }
  // A read-only file is refused as the open for writing would refuse it.
  if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) return code::kAccessDenied;
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), held, ::GetCurrentProcess(), &copy,
                         FILE_GENERIC_READ, FALSE, 0)) {
    return windows::LastFailure(Operation::Open);
  }
  File opened(windows::AdoptHandle(copy));
  if (!opened.IsOpen()) return windows::LastFailure(Operation::Open);
  out = std::move(opened);
  return out.Facts(facts);
}

// An erased file's space is freed at once here: nothing for the helpers.
Failure FileHold::EraseCopy(HelperThreads& helpers, std::size_t most) {
  if (!fd_.IsOpen()) return helpers.EraseFreedLater(*directory_, name_, most);
  if (!MarkErased(HandleOf(fd_.Get()))) return windows::LastFailure(Operation::Erase);
  fd_.Reset();
  return {};
}

// A name open without shared deletion can't be renamed over: the new file
// is closed first, and a writer that opens it meanwhile makes the rename
// fail, both names kept.
Failure FileHold::PutBack(const std::string& to, File& over) {
  if (Failure closed = over.Close()) return closed;
  if (!fd_.IsOpen()) {
    const Failure renamed = RenameOver(*directory_, name_, to);
    if (renamed == 0) name_ = to;
    return renamed;
  }
  if (Failure failure = RenameHeld(HandleOf(fd_.Get()), windows::In(*directory_, to), TRUE)) {
    return failure;
  }
  name_ = to;
  return {};
}

// The file's own open shares reading only: no lease is needed to keep a
// writer out, and none is taken.
Failure File::TakeWriteLease() { return {}; }
bool File::LeaseIntact() const { return true; }

Failure CheckNoOtherWriter(const Directory& directory, const std::string& temp,
                           const FileFacts& began, const std::string& name,
                           const FileFacts& left) {
  Look copy, fresh;
  if (Failure failure = LookAt(windows::In(directory, temp), copy)) return failure;
  if (Failure failure = LookAt(windows::In(directory, name), fresh)) return failure;
  return Kept(copy, began) && Kept(fresh, left) ? Failure() : Failure(code::kSharingViolation);
}

}  // namespace fs
