#include "fs/system.h"


#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/security.h"

namespace fs {

Failure AppendRecordFiles(const Directory& directory, std::string_view extension,
                          std::vector<FoundEntry>& found) {
  return windows::EachEntry(
      windows::In(directory, "."), [&](const WIN32_FIND_DATAW& entry, const std::string& name) {
        // Directories and links (reparse points) are passed over, as on
        // POSIX; a device can't be listed here.
        if (!ExtensionIs(name, extension) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
          return Failure();
        }
        const std::string path = windows::In(directory, name);
        const HANDLE handle = windows::OpenToQuery(path, false);
        if (handle == INVALID_HANDLE_VALUE) {
          const DWORD error = ::GetLastError();
          // Gone since it was listed.
          return error == ERROR_FILE_NOT_FOUND ? Failure()
                                               : FailedCall(int(error), Operation::Query);
        }
        FoundEntry file;
        file.Name = name;
        file.Size = (std::int64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
        // The rights a mode would carry: a read-only file is not writable.
        file.Mode = entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
        windows::OwnerAndGroupOf(path, file.Owner, file.Group);
        const bool known = windows::IdentityOf(handle, file.Device, file.Inode, &file.Links);
        const Failure asked = known ? Failure() : windows::LastFailure(Operation::Query);
        ::CloseHandle(handle);
        if (known) found.push_back(std::move(file));
        return asked;
      });
}

}  // namespace fs
