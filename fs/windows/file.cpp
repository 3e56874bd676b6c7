// The record files through Win32 handles, held as the C runtime's
// descriptors. A record file is shared for reading only: a board that
// writes it meanwhile gets 32.
#include "fs/file.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/security.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

using windows::HandleOf;
using windows::LastFailure;

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME's 100 ns

// Up to `size` bytes at `offset`, or at the handle's own position (the
// journal's appends) where it is negative; fewer only at the end or on a
// failure, `done` saying how many either way.
Failure ReadFully(HANDLE handle, std::uint8_t* data, std::size_t size, std::int64_t offset,
                  std::size_t& done) {
  done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const std::int64_t where = offset + std::int64_t(done);
    at.Offset = DWORD(where);
    at.OffsetHigh = DWORD(where >> 32);
    const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, data + done, want, &got, offset >= 0 ? &at : nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return FailedCall(int(error), Operation::Read);
    }
    if (got == 0) break;
    done += got;
  }
  return {};
}

// All `size` bytes at `offset` (or at the end, for a handle opened to
// append, where it is negative). A write that takes nothing is 101.
Failure WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                 std::size_t& done) {
  done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const std::int64_t where = offset + std::int64_t(done);
    at.Offset = DWORD(where);
    at.OffsetHigh = DWORD(where >> 32);
    const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, data + done, want, &put, offset >= 0 ? &at : nullptr)) {
      return FailedCall(int(::GetLastError()), Operation::Write);
    }
    if (put == 0) return code::kShortWrite;
    done += put;
  }
  return {};
}

// Cuts the file at `size`.
void CutAt(HANDLE handle, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  (void)::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
}

Failure SizeOf(HANDLE handle, std::int64_t& size) {
  LARGE_INTEGER found;
  if (!::GetFileSizeEx(handle, &found)) return LastFailure(Operation::Query);
  size = found.QuadPart;
  return {};
}

HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(windows::SystemPath(name).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

Failure File::Create(const Directory& directory, const std::string& name,
                     const FoundEntry& like, File& out, Ownership* kept) {
  // WRITE_DAC, which a file's creator has, for the old file's DACL.
  File created(windows::AdoptHandle(
      Open(windows::In(directory, name), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, CREATE_NEW)));
  if (!created.IsOpen()) return LastFailure(Operation::Create);
  windows::GiveOwnerAndGroup(HandleOf(created.fd_.Get()), like.Owner, like.Group);
  if (kept != nullptr) {
    FileFacts facts;
    if (Failure failure = created.Facts(facts)) return failure;
    // 0: no owner or group known of the old file, none to keep.
    *kept = {like.Owner == 0 || facts.Owner == like.Owner,
             like.Group == 0 || facts.Group == like.Group,
             facts.Mode == (like.Mode & 07777)};
  }
  out = std::move(created);
  return {};
}

Failure File::OpenReadWrite(const Directory& directory, const std::string& name,
                            File& out) {
  File opened(windows::AdoptHandle(
      Open(windows::In(directory, name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)));
  if (!opened.IsOpen()) return LastFailure(Operation::Open);
  // Windows refuses a read-only file's open for writing itself; wine run by
  // root does not (the attribute is a mode bit there, and root passes it).
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(HandleOf(opened.fd_.Get()), &info)) {
    return LastFailure(Operation::Open);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return code::kAccessDenied;
  out = std::move(opened);
  return {};
}

Failure File::OpenToRead(const Directory& directory, const std::string& name, File& out) {
  // A read-only file is refused as the open for writing would refuse it.
  const std::string path = windows::In(directory, name);
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastFailure(Operation::Open);
  if (attributes & FILE_ATTRIBUTE_READONLY) return code::kAccessDenied;
  File opened(windows::AdoptHandle(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)));
  if (!opened.IsOpen()) return LastFailure(Operation::Open);
  out = std::move(opened);
  return {};
}

namespace {

// A link (a reparse point, opened as itself), a directory or a device is
// refused, with what it is.
Failure OwnFileOnly(HANDLE handle, std::string* what) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return LastFailure(Operation::Query);
  const char* words = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? "a symbolic link"
                      : info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "a directory"
                      : ::GetFileType(handle) != FILE_TYPE_DISK          ? "a device"
                                                                          : nullptr;
  if (words == nullptr) return {};
  if (what != nullptr) *what = words;
  return code::kAccessDenied;
}

HANDLE OpenOwn(const std::string& path, DWORD access, DWORD disposition) {
  // Backup semantics, so that a directory opens and is told apart.
  return ::CreateFileW(windows::SystemPath(path).c_str(), access, FILE_SHARE_READ, nullptr,
                       disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                           FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

}  // namespace

Failure File::OpenOwnFile(const std::string& path, File& out, std::string* what) {
  File opened(windows::AdoptHandle(OpenOwn(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS)));
  if (!opened.IsOpen()) {
    const Failure failure = LastFailure(Operation::Create);
    if (failure == code::kAccessDenied && what != nullptr) {
      // A directory can't be opened for appending: look at it for reading.
      File probe;
      (void)OpenOwnFileToRead(path, probe, what);
    }
    return failure;
  }
  if (Failure failure = OwnFileOnly(HandleOf(opened.fd_.Get()), what)) return failure;
  if (Failure failure = SizeOf(HandleOf(opened.fd_.Get()), opened.position_)) return failure;
  out = std::move(opened);
  return {};
}

// Created in the base directory, the file inherits its ACL: nothing to set.
void File::TakeOwnerOf(const std::string&) {}

Failure File::OpenOwnFileToRead(const std::string& path, File& out, std::string* what) {
  File opened(windows::AdoptHandle(OpenOwn(path, GENERIC_READ, OPEN_EXISTING)));
  if (!opened.IsOpen()) return LastFailure(Operation::Open);
  if (Failure failure = OwnFileOnly(HandleOf(opened.fd_.Get()), what)) return failure;
  out = std::move(opened);
  return {};
}

Failure File::CreateOwnFile(const std::string& path, File& out) {
  File created(windows::AdoptHandle(
      Open(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, CREATE_NEW)));
  if (!created.IsOpen()) return LastFailure(Operation::Create);
  out = std::move(created);
  return {};
}

Failure File::Append(const std::uint8_t* data, std::size_t size) {
  // Opened with append access only: each write lands at the end.
  std::size_t done = 0;
  const HANDLE handle = HandleOf(fd_.Get());
  if (Failure failure = WriteAll(handle, data, size, -1, done)) {
    if (done > 0) CutAt(handle, position_);
    return failure;
  }
  position_ += std::int64_t(size);
  return {};
}

// An allocation past the end is given back when the file is closed there:
// nothing to keep.
Failure File::KeepRoom(std::int64_t) { return {}; }

Failure File::Length(std::int64_t& out) const { return SizeOf(HandleOf(fd_.Get()), out); }

Failure File::ReadPart(std::int64_t offset, std::uint8_t* data, std::size_t size,
                       std::size_t& done) const {
  return ReadFully(HandleOf(fd_.Get()), data, size, offset, done);
}

Failure File::Facts(FileFacts& out) const {
  const HANDLE handle = HandleOf(fd_.Get());
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastFailure(Operation::Query);
  }
  const std::int64_t changed = basic.ChangeTime.QuadPart;
  out = {!(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
             ::GetFileType(handle) == FILE_TYPE_DISK,
         info.dwVolumeSerialNumber,
         (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
         (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
         {changed / kTicksPerSecond, changed % kTicksPerSecond * 100},
         info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444u : 0666u,
         0,
         0};
  windows::OwnerAndGroupOf(handle, out.Owner, out.Group);
  return {};
}

Failure File::ReadRecords(std::uint8_t* data, std::size_t capacity, std::size_t record_size,
                          std::size_t& count) {
  const std::size_t want = capacity / record_size * record_size;
  std::size_t done = 0;
  const Failure failure = ReadAt(data, want, done);
  count = done / record_size;
  if (count > 0) {
    // A part of a record after them is read again, and fails, next time.
    position_ += std::int64_t(count * record_size);
    return {};
  }
  position_ += std::int64_t(done);
  return failure != 0 ? failure : Failure(code::kShortRead);
}

Failure File::WriteRecords(const std::uint8_t* data, std::size_t record_size, std::size_t count,
                           std::size_t& written) {
  const std::size_t size = record_size * count;
  std::size_t done = 0;
  const HANDLE handle = HandleOf(fd_.Get());
  if (Failure failure = WriteAll(handle, data, size, position_, done)) {
    written = done / record_size;
    position_ += std::int64_t(written * record_size);
    if (done % record_size != 0) CutAt(handle, position_);
    return failure;
  }
  written = count;
  position_ += std::int64_t(size);
  return {};
}

Failure File::ReadAt(std::uint8_t* data, std::size_t size, std::size_t& done) {
  return ReadFully(HandleOf(fd_.Get()), data, size, position_, done);
}

Failure File::Close() {
  const int fd = fd_.Release();
  lease_ = -1;
  // The runtime's close is the handle's; the handle is gone whatever it says.
  return ::_close(fd) == 0 ? Failure() : LastFailure(Operation::Close);
}

}  // namespace fs
