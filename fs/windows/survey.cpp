#include "fs/survey.h"

#include <windows.h>

#include <algorithm>

#include "fs/paths.h"
#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/security.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

EntryType TypeOf(DWORD attributes) {
  // Tested first, as a junction or a link to a directory carries the directory attribute too and
  // would otherwise pass for a plain directory.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  return EntryType::Regular;
}

std::uint32_t ModeOf(DWORD attributes) {
  return attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
}

// Whether the process may open `path` with `access`, asked by an open that
// shares everything, so that it keeps no one out for its moment.
Failure MayOpen(const std::string& path, DWORD access, Operation operation) {
  // Backup semantics let a directory be opened like a file, and a link is asked about itself, not
  // its target.
  const HANDLE handle = ::CreateFileW(
      windows::SystemPath(path).c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::LastFailure(operation);
  ::CloseHandle(handle);
  return {};
}

}  // namespace

bool NameTaken(const Directory& directory, const std::string& name) {
  return ::GetFileAttributesW(windows::SystemPath(windows::In(directory, name)).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

Failure LookAt(const Directory& directory, const std::string& name, DirectoryEntry& out) {
  const std::string path = windows::In(directory, name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(windows::SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return windows::LastFailure(Operation::Query);
  }
  out = {name, TypeOf(data.dwFileAttributes),
         (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
         ModeOf(data.dwFileAttributes), 0, 0, 0};
  windows::OwnerAndGroupOf(path, out.Owner, out.Group);
  const HANDLE handle = windows::OpenToQuery(path, false);
  if (handle != INVALID_HANDLE_VALUE) {
    std::uint64_t volume = 0;
    windows::IdentityOf(handle, volume, out.Inode, &out.Links);
    ::CloseHandle(handle);
  }
  return {};
}

Failure ListEntries(const Directory& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const Failure failure = windows::EachEntry(
      windows::In(directory, "."), [&](const WIN32_FIND_DATAW& entry, const std::string& name) {
        DirectoryEntry found{name, TypeOf(entry.dwFileAttributes),
                             (std::int64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow,
                             ModeOf(entry.dwFileAttributes), 0, 0, 0};
        // Whose a file is, for the run to know whether it could keep that.
        if (found.Type == EntryType::Regular) {
          windows::OwnerAndGroupOf(windows::In(directory, name), found.Owner, found.Group);
        }
        entries.push_back(std::move(found));
        return Failure();
      });
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  // Which file each is, as LookAt tells it: a step planned from the listing
  // (recovery's) knows the file again by it.
  for (DirectoryEntry& entry : entries) {
    const HANDLE handle = windows::OpenToQuery(windows::In(directory, entry.Name), false);
    if (handle == INVALID_HANDLE_VALUE) continue;
    std::uint64_t volume = 0;
    windows::IdentityOf(handle, volume, entry.Inode, &entry.Links);
    ::CloseHandle(handle);
  }
  return failure;
}

Failure CanChangeNames(const Directory& directory) {
  return MayOpen(windows::In(directory, "."), FILE_ADD_FILE | FILE_DELETE_CHILD,
                 Operation::Rename);
}

Failure CanCreateIn(const std::string& path) {
  if (Failure failure = MayOpen(path, FILE_ADD_FILE, Operation::Create)) return failure;
  ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExW(windows::SystemPath(path).c_str(), &free, nullptr, nullptr)) {
    return windows::LastFailure(Operation::Query);
  }
  // No room for a name is refused access, as a full root directory was.
  return free.QuadPart == 0 ? Failure(code::kAccessDenied, ERROR_DISK_FULL) : Failure();
}

Failure CanReadAndWrite(const Directory& directory, const std::string& name) {
  const std::string path = windows::In(directory, name);
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::LastFailure(Operation::Open);
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    return Failure(code::kAccessDenied, ERROR_FILE_READ_ONLY);
  }
  return MayOpen(path, GENERIC_READ | GENERIC_WRITE, Operation::Open);
}

// NTFS and FAT as Windows has them ignore case, whatever a directory holds.
bool DirectoryIgnoresCase(const Directory&, const std::vector<DirectoryEntry>&) { return true; }

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
  const std::wstring wide_a = windows::Wide(a), wide_b = windows::Wide(b);
  const int order = ::CompareStringOrdinal(wide_a.c_str(), int(wide_a.size()), wide_b.c_str(),
                                           int(wide_b.size()), TRUE);
  return order == CSTR_LESS_THAN ? -1 : order == CSTR_GREATER_THAN ? 1 : 0;
}

// Windows has no append-only flag.

bool RefusedByItsRights(const Failure& failure) {
  return failure.Error == ERROR_FILE_READ_ONLY || failure.Error == ERROR_ACCESS_DENIED;
}

std::string NotWritableWords(const Failure& failure) {
  if (failure.Error == ERROR_FILE_READ_ONLY) return "has the read-only attribute";
  return "can't be opened for reading and writing: " + FailureReason(failure);
}

std::string WritableCommand(const std::string& path, const Failure& failure) {
  return failure.Error == ERROR_FILE_READ_ONLY ? "attrib -R " + ShellWord(path) : "";
}

Failure FreeSpaceOf(const Directory& directory, FreeSpace& space) {
  ULARGE_INTEGER free;
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  const std::wstring path = windows::SystemPath(windows::In(directory, "."));
  if (!::GetDiskFreeSpaceExW(path.c_str(), &free, nullptr, nullptr)) {
    return windows::LastFailure(Operation::Query);
  }
  space.Bytes = std::int64_t(free.QuadPart);
  // The cluster size is asked of the volume's root.
  std::wstring root(MAX_PATH + 1, L'\0');
  const bool rooted = ::GetVolumePathNameW(path.c_str(), root.data(), DWORD(root.size()));
  space.BlockSize = ::GetDiskFreeSpaceW(rooted ? root.c_str() : nullptr, &sectors, &bytes,
                                        &free_clusters, &clusters)
                        ? std::int64_t(sectors) * bytes
                        : 1;
  if (space.BlockSize <= 0) space.BlockSize = 1;
  space.Inodes = -1;  // NTFS counts no inodes
  return {};
}

Failure ReadStream::Open(const Directory& directory, const std::string& name) {
  fd_.Reset();
  fd_.Reset(windows::AdoptHandle(::CreateFileW(
      windows::SystemPath(windows::In(directory, name)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  return fd_.IsOpen() ? Failure() : windows::LastFailure(Operation::Open);
}

Failure ReadStream::Read(std::uint8_t* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a request is cut into pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls. A call that gets 0 bytes marks the end of the file, so done below size
    // with no failure means that the file ended first.
    const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
    if (!::ReadFile(windows::HandleOf(fd_.Get()), data + done, want, &got, nullptr)) {
      return windows::LastFailure(Operation::Read);
    }
    if (got == 0) break;
    done += got;
  }
  return {};
}

Failure ReadStream::ReadOnce(std::uint8_t* data, std::size_t size, std::size_t& done) {
  done = 0;
  DWORD got = 0;
  const DWORD want = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(windows::HandleOf(fd_.Get()), data, want, &got, nullptr)) {
    return windows::LastFailure(Operation::Read);
  }
  done = got;
  return {};
}

Failure ReadStream::Sync() {
  // A handle open for reading only may not flush on Windows: the data is
  // flushed through a second handle of the same file that may.
  const HANDLE handle = ::ReOpenFile(windows::HandleOf(fd_.Get()), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (handle == INVALID_HANDLE_VALUE) return windows::LastFailure(Operation::Sync);
  const bool flushed = ::FlushFileBuffers(handle);
  // Taken before CloseHandle, which could replace the last error.
  const Failure failure = flushed ? Failure() : windows::LastFailure(Operation::Sync);
  ::CloseHandle(handle);
  return failure;
}

}  // namespace fs
