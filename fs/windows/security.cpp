/*
 * Gives valid SIDs small numbers within the process, and reads and sets a file's owner and group
 * by them. Reading takes both SIDs from the file's descriptor and looks them up in one shared
 * table behind a mutex, adding those not yet there. Setting goes the other way, so it can use only
 * a number handed out earlier in the same run. It first reads what the file has and stops if
 * nothing differs. The privilege it may need is enabled by an object for the length of the call,
 * then put back.
 */
#include "fs/windows/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "fs/windows/text.h"

namespace fs::windows {
namespace {

// Every SID met, its number its place + 1. Never shrinks: a number stays
// good for the whole run, and a base has few owners.
struct SidTable {
  std::mutex mutex;
  // Each SID has its own heap block, so a growing vector moves the pointers but not the bytes:
  // what SidOfNumber returned stays valid after the lock is released.
  std::vector<std::unique_ptr<BYTE[]>> sids;
};

SidTable& Table() {
  static SidTable table;
  return table;
}

// The owner and group read from `handle`; the descriptor freed by the caller.
bool Read(HANDLE handle, std::uint32_t& owner, std::uint32_t& group) {
  PSID owner_sid = nullptr, group_sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  owner = group = 0;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner_sid,
                        &group_sid, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // Both SIDs point into the descriptor, so they are numbered before it is freed; NumberOfSid
  // keeps copies of its own.
  owner = NumberOfSid(owner_sid);
  group = NumberOfSid(group_sid);
  ::LocalFree(descriptor);
  return true;
}

}  // namespace

std::uint32_t NumberOfSid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return 0;
  SidTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  for (std::size_t i = 0; i < table.sids.size(); ++i) {
    if (::EqualSid(table.sids[i].get(), sid)) return std::uint32_t(i + 1);
  }
  // The copy is added under the same lock as the search, or two threads could give one SID two
  // numbers. With two SIDs held, the third lands at index 2 and gets number 3.
  const DWORD size = ::GetLengthSid(sid);
  auto copy = std::make_unique<BYTE[]>(size);
  if (!::CopySid(size, copy.get(), sid)) return 0;
  table.sids.push_back(std::move(copy));
  return std::uint32_t(table.sids.size());
}

PSID SidOfNumber(std::uint32_t number) {
  SidTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  // Zero is ruled out before 1 is subtracted, as the unsigned number would wrap. With three SIDs
  // held, 3 gives the last and 4 gives nullptr.
  return number == 0 || number > table.sids.size() ? nullptr : table.sids[number - 1].get();
}

std::string NameOfNumber(std::uint32_t number) {
  const PSID sid = SidOfNumber(number);
  if (sid == nullptr) return "unknown";
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    // On success the sizes are lengths without the terminator, so 0 means that the account has no
    // domain, and no backslash is put before the name.
    return domain_size > 0 ? Narrow(domain) + "\\" + Narrow(name) : Narrow(name);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "unknown";
  std::string words = Narrow(text);
  ::LocalFree(text);
  return words;
}

bool OwnerAndGroupOf(HANDLE handle, std::uint32_t& owner, std::uint32_t& group) {
  return Read(handle, owner, group);
}

bool OwnerAndGroupOf(const std::string& path, std::uint32_t& owner, std::uint32_t& group) {
  // Asking for the descriptor only: no share mode of another opener is in
  // the way, and a link is not followed.
  const HANDLE handle = ::CreateFileW(
      SystemPath(path).c_str(), READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    owner = group = 0;
    return false;
  }
  const bool read = Read(handle, owner, group);
  ::CloseHandle(handle);
  return read;
}

void GiveOwnerAndGroup(HANDLE handle, std::uint32_t owner, std::uint32_t group) {
  std::uint32_t now_owner = 0, now_group = 0;
  if (Read(handle, now_owner, now_group) && now_owner == owner && now_group == group) return;
  const PSID owner_sid = SidOfNumber(owner), group_sid = SidOfNumber(group);
  if (owner_sid == nullptr && group_sid == nullptr) return;
  // Another account's owner takes the restore privilege, and an open with
  // backup semantics to use it; the file's own handle needs no WRITE_OWNER,
  // which a directory's rights may not give its creator.
  const EnabledPrivilege restore(kRestorePrivilege);
  const HANDLE writer = ::ReOpenFile(handle, WRITE_OWNER,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     restore.Enabled() ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if (writer == INVALID_HANDLE_VALUE) return;
  // With 1 and 2 on the file and 3 and 4 wanted, one call sets both, and if it is refused, group 4
  // is tried alone. With 1 and 4 wanted, this call is skipped, as the owner is right already. If
  // the read above failed, the present numbers are 0, so any known number counts as a change.
  const bool both = owner_sid != nullptr && owner != now_owner &&
                    ::SetSecurityInfo(writer, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION |
                                          (group_sid != nullptr ? GROUP_SECURITY_INFORMATION : 0),
                                      owner_sid, group_sid, nullptr, nullptr) == ERROR_SUCCESS;
  if (!both && group_sid != nullptr && group != now_group) {
    (void)::SetSecurityInfo(writer, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr,
                            group_sid, nullptr, nullptr);
  }
  ::CloseHandle(writer);
}

namespace {

bool PrivilegeOf(const wchar_t* name, LUID& luid) {
  return ::LookupPrivilegeValueW(nullptr, name, &luid);
}

}  // namespace

EnabledPrivilege::EnabledPrivilege(const wchar_t* name) {
  LUID luid;
  if (!PrivilegeOf(name, luid) ||
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          &token_)) {
    token_ = nullptr;
    return;
  }
  TOKEN_PRIVILEGES wanted{1, {{luid, SE_PRIVILEGE_ENABLED}}};
  // before_ receives only what the call changed: a privilege that was enabled already leaves its
  // count at 0, and the destructor then switches nothing off.
  DWORD size = sizeof before_;
  // Succeeds without a privilege the token lacks, saying so in the last error.
  enabled_ = ::AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof before_, &before_, &size) &&
             ::GetLastError() == ERROR_SUCCESS;
}

EnabledPrivilege::~EnabledPrivilege() {
  if (enabled_) (void)::AdjustTokenPrivileges(token_, FALSE, &before_, 0, nullptr, nullptr);
  if (token_ != nullptr) ::CloseHandle(token_);
}

bool HoldsPrivilege(const wchar_t* name) {
  LUID luid;
  HANDLE token;
  if (!PrivilegeOf(name, luid) ||
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  // Asked with no buffer, the call fails but tells the size needed; if it tells none, size stays 0
  // and the answer is false.
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  bool held = false;
  if (size > 0 && ::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID& held_luid = privileges->Privileges[i].Luid;
      held = held || (held_luid.LowPart == luid.LowPart && held_luid.HighPart == luid.HighPart);
    }
  }
  ::CloseHandle(token);
  return held;
}

}  // namespace fs::windows
