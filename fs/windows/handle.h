// Inside fs/windows/ only: a Win32 handle kept as a C runtime descriptor,
// so that fs::Descriptor holds and closes it as it does on POSIX.
#pragma once

#include <windows.h>

#include <string>

#include "fs/errors.h"

namespace fs::windows {

// The handle as a descriptor that owns it (closing it closes the handle);
// -1 for an invalid handle, or when the runtime has no room (then closed).
int AdoptHandle(HANDLE handle);
// The handle behind a descriptor of AdoptHandle's.
HANDLE HandleOf(int fd);

// The failure of the Win32 call that just failed.
inline Failure LastFailure(Operation operation) {
  return FailedCall(static_cast<int>(::GetLastError()), operation);
}

// Opens a file or directory only to ask what it is (no data access, so no
// share mode of another opener stands in the way); links not followed
// where `follow` is false.
HANDLE OpenToQuery(const std::string& path, bool follow = true);

// The volume and file index of an open file: which file it is.
bool IdentityOf(HANDLE handle, std::uint64_t& volume, std::uint64_t& index,
                std::uint32_t* links = nullptr);

}  // namespace fs::windows
