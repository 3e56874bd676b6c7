#include "fs/rename.h"

#include <windows.h>

#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

Failure Move(const std::string& from, const std::string& to, DWORD flags) {
  if (::MoveFileExW(windows::SystemPath(from).c_str(), windows::SystemPath(to).c_str(), flags)) {
    return {};
  }
  return windows::LastFailure(Operation::Rename);
}

}  // namespace

// Without MOVEFILE_REPLACE_EXISTING the system refuses an existing name
// itself (183), also one that differs only in case: no fallback is needed.
Failure RenameNoReplace(const Directory& directory, const std::string& from,
                        const std::string& to) {
  return Move(windows::In(directory, from), windows::In(directory, to), 0);
}

Failure RenameOver(const Directory& directory, const std::string& from, const std::string& to) {
  return Move(windows::In(directory, from), windows::In(directory, to),
              MOVEFILE_REPLACE_EXISTING);
}

Failure ReplaceOwnFile(const std::string& from, const std::string& to) {
  return Move(from, to, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace fs
