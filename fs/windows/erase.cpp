#include "fs/erase.h"

#include <windows.h>

#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {

Failure Erase(const Directory& directory, const std::string& name) {
  if (::DeleteFileW(windows::SystemPath(windows::In(directory, name)).c_str())) return {};
  return windows::LastFailure(Operation::Erase);
}

// A file deleted while open keeps its name until the last handle closes:
// it can't be held without leaving a trace.
bool ErasedFilesMayBeHeld(const Directory&) { return false; }

Failure EraseOwnFile(const std::string& path) {
  if (::DeleteFileW(windows::SystemPath(path).c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return {};
  return FailedCall(int(error), Operation::Erase);
}

}  // namespace fs
