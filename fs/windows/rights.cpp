// What a new file keeps of the old one on Windows, so far: the attributes
// that say how the file is shown and indexed (hidden, system, not content
// indexed), as Linux keeps the rights. Owner and ACL are not copied yet.
#include "fs/rights.h"

#include <windows.h>

#include "fs/file.h"
#include "fs/survey.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

constexpr DWORD kKept =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool AttributesOf(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  attributes = basic.FileAttributes;
  return true;
}

}  // namespace

Failure File::KeepRightsOf(const File& copy) {
  const HANDLE handle = windows::HandleOf(fd_.Get());
  DWORD old_attributes = 0, new_attributes = 0;
  if (!AttributesOf(windows::HandleOf(copy.fd_.Get()), old_attributes) ||
      !AttributesOf(handle, new_attributes)) {
    return windows::LastFailure(Operation::Query);
  }
  const DWORD wanted = (new_attributes & ~kKept) | (old_attributes & kKept);
  if (wanted == new_attributes) return {};
  // Zero times leave them as they are.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return windows::LastFailure(Operation::KeepRights);
  }
  return {};
}

// No flag waits for the data on Windows.
Failure File::KeepRemainingFlags() { return {}; }

bool HasRightsOf(const std::string& file, const std::string& copy) {
  const DWORD a = ::GetFileAttributesW(windows::SystemPath(file).c_str());
  const DWORD b = ::GetFileAttributesW(windows::SystemPath(copy).c_str());
  return a != INVALID_FILE_ATTRIBUTES && b != INVALID_FILE_ATTRIBUTES &&
         (a & (kKept | FILE_ATTRIBUTE_READONLY)) == (b & (kKept | FILE_ATTRIBUTE_READONLY));
}

// No owner or group numbers here: a new file keeps what a listing shows of
// them (none), and its permission bits stand for the read-only attribute.
OwnershipRights OwnershipRights::Here() { return OwnershipRights(); }

}  // namespace fs
