// What a new file keeps of the old one on Windows: the owner and the group
// (given at the create, fs/windows/file.cpp), the DACL with its protection
// as it was, the SACL where the process holds the security privilege, and
// the attributes that say how the file is shown and indexed (hidden,
// system, not content indexed), as Linux keeps the rights.
#include "fs/rights.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "fs/file.h"
#include "fs/survey.h"
#include "fs/windows/directory.h"
#include "fs/windows/handle.h"
#include "fs/windows/security.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

constexpr DWORD kKept =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool AttributesOf(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  attributes = basic.FileAttributes;
  return true;
}

// The list's bytes and whether it is protected from inheritance; a null
// list is none at all.
bool SameList(PSECURITY_DESCRIPTOR a, PACL a_list, PSECURITY_DESCRIPTOR b, PACL b_list,
              SECURITY_DESCRIPTOR_CONTROL protection) {
  SECURITY_DESCRIPTOR_CONTROL a_control = 0, b_control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(a, &a_control, &revision) ||
      !::GetSecurityDescriptorControl(b, &b_control, &revision) ||
      (a_control & protection) != (b_control & protection)) {
    return false;
  }
  if (a_list == nullptr || b_list == nullptr) return a_list == b_list;
  const auto* a_bytes = reinterpret_cast<const BYTE*>(a_list);
  const auto* b_bytes = reinterpret_cast<const BYTE*>(b_list);
  return std::equal(a_bytes, a_bytes + a_list->AclSize, b_bytes, b_bytes + b_list->AclSize);
}

// Whether `to` has the DACL of `from` already, as a new file that inherits
// the same list from the same directory does: then it is not set again
// (wine, which keeps a DACL as mode bits, would widen them).
bool HasDaclOf(HANDLE to, PSECURITY_DESCRIPTOR from, PACL from_list) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool same = SameList(descriptor, list, from, from_list, SE_DACL_PROTECTED);
  ::LocalFree(descriptor);
  return same;
}

// The DACL of `from` on `to`, protected from the directory's inheritance
// where it was, inheriting where it did.
Failure CopyDacl(HANDLE from, HANDLE to) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD error = ::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &acl, nullptr, &descriptor)) {
    return FailedCall(int(error), Operation::Query);
  }
  Failure failure;
  if (!HasDaclOf(to, descriptor, acl)) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    (void)::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION how = control & SE_DACL_PROTECTED
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION;
    // A null DACL (no list at all: everyone may do everything) is set as null.
    const DWORD error = ::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | how,
                                          nullptr, nullptr, acl, nullptr);
    if (error != ERROR_SUCCESS) failure = FailedCall(int(error), Operation::KeepRights);
  }
  ::LocalFree(descriptor);
  return failure;
}

// Whether this process may read and set SACLs: it holds the security
// privilege, enabled once for the whole run.
bool MayKeepAuditLists() {
  static const bool may = [] {
    static windows::EnabledPrivilege security(windows::kSecurityPrivilege);
    return security.Enabled();
  }();
  return may;
}

// The SACL, through handles of its own that ask for nothing else. One the
// process may not read after all, or an empty one that inherits nothing
// (the new file's is empty too), is none to set.
Failure CopyAuditList(HANDLE from, HANDLE to) {
  if (!MayKeepAuditLists()) return {};
  const HANDLE reader = ::ReOpenFile(from, ACCESS_SYSTEM_SECURITY, kShareAll, 0);
  if (reader == INVALID_HANDLE_VALUE) return windows::LastFailure(Operation::Query);
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(reader, SE_FILE_OBJECT, SACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, &acl, &descriptor);
  ::CloseHandle(reader);
  if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD) return {};
  if (error != ERROR_SUCCESS) return FailedCall(int(error), Operation::Query);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  (void)::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const bool is_protected = control & SE_SACL_PROTECTED;
  Failure failure;
  if (is_protected || (acl != nullptr && acl->AceCount > 0)) {
    const HANDLE writer = ::ReOpenFile(to, ACCESS_SYSTEM_SECURITY, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE) {
      failure = windows::LastFailure(Operation::KeepRights);
    } else {
      const DWORD set = ::SetSecurityInfo(
          writer, SE_FILE_OBJECT,
          SACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_SACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_SACL_SECURITY_INFORMATION),
          nullptr, nullptr, nullptr, acl);
      if (set != ERROR_SUCCESS) failure = FailedCall(int(set), Operation::KeepRights);
      ::CloseHandle(writer);
    }
  }
  ::LocalFree(descriptor);
  return failure;
}

// What a file's descriptor says of its owner, group and DACL, as text.
bool DescriptorText(const std::string& name, std::wstring& text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const HANDLE handle =
      ::CreateFileW(windows::SystemPath(name).c_str(), READ_CONTROL, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD error =
      ::GetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                        &descriptor);
  ::CloseHandle(handle);
  if (error != ERROR_SUCCESS) return false;
  wchar_t* words = nullptr;
  const bool done = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, what, &words, nullptr);
  ::LocalFree(descriptor);
  if (!done) return false;
  text = words;
  ::LocalFree(words);
  return true;
}

}  // namespace

Failure File::KeepRightsOf(const File& copy, bool) {
  const HANDLE from = windows::HandleOf(copy.fd_.Get());
  const HANDLE handle = windows::HandleOf(fd_.Get());
  if (Failure failure = CopyDacl(from, handle)) return failure;
  if (Failure failure = CopyAuditList(from, handle)) return failure;
  DWORD old_attributes = 0, new_attributes = 0;
  if (!AttributesOf(from, old_attributes) || !AttributesOf(handle, new_attributes)) {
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

bool HasRightsOf(const Directory& directory, const std::string& file_name,
                 const std::string& copy_name) {
  const std::string file = windows::In(directory, file_name);
  const std::string copy = windows::In(directory, copy_name);
  const DWORD a = ::GetFileAttributesW(windows::SystemPath(file).c_str());
  const DWORD b = ::GetFileAttributesW(windows::SystemPath(copy).c_str());
  std::wstring rights_a, rights_b;
  return a != INVALID_FILE_ATTRIBUTES && b != INVALID_FILE_ATTRIBUTES &&
         (a & (kKept | FILE_ATTRIBUTE_READONLY)) == (b & (kKept | FILE_ATTRIBUTE_READONLY)) &&
         DescriptorText(file, rights_a) && DescriptorText(copy, rights_b) &&
         rights_a == rights_b;
}

// The owners a file may be given are the token's user and its groups that
// may own (Administrators, elevated), or any with the restore privilege;
// 0 is none known, none to keep. A file's primary group may be any: it is
// not asked of the token. The permission bits stand for the read-only
// attribute, which anyone may set.
Ownership OwnershipRights::Keepable(const FoundEntry& like) const {
  Ownership can;
  can.owner = like.Owner == 0 || may_chown_ || uid_ == like.Owner || Member(like.Owner);
  return can;
}

namespace {

// The token's information of `kind`, in a buffer of its size; empty where
// it can't be read.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  (void)::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) {
    buffer.clear();
  }
  return buffer;
}

}  // namespace

// Nothing of a directory decides it: a new file's owner is the token's.
OwnershipRights OwnershipRights::Of(const Directory&) {
  OwnershipRights rights;
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return rights;
  const std::vector<BYTE> user = TokenInformation(token, TokenUser);
  if (!user.empty()) {
    rights.uid_ = windows::NumberOfSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  }
  const std::vector<BYTE> primary = TokenInformation(token, TokenPrimaryGroup);
  if (!primary.empty()) {
    rights.born_group_ = windows::NumberOfSid(
        reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(primary.data())->PrimaryGroup);
  }
  const std::vector<BYTE> groups = TokenInformation(token, TokenGroups);
  if (!groups.empty()) {
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
      const DWORD attributes = list->Groups[i].Attributes;
      if ((attributes & SE_GROUP_OWNER) && (attributes & SE_GROUP_ENABLED) &&
          !(attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
        rights.groups_.push_back(windows::NumberOfSid(list->Groups[i].Sid));
      }
    }
  }
  ::CloseHandle(token);
  rights.may_chown_ = windows::HoldsPrivilege(windows::kRestorePrivilege);
  return rights;
}

std::string OwnerWords(const FoundEntry& like) { return windows::NameOfNumber(like.Owner); }
std::string GroupWords(const FoundEntry& like) { return windows::NameOfNumber(like.Group); }

}  // namespace fs
