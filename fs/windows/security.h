// Inside fs/windows/ only: owners and groups are SIDs, which fs/ carries as
// the numbers a POSIX system would give them. Each SID met is given a number
// of this process's own (1, 2, ...; 0 for none or unknown), the same SID
// always the same one, so that a listing, a file's facts and the rights
// of this process compare owners as on POSIX.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace fs::windows {

std::uint32_t NumberOfSid(PSID sid);
// The SID of a number NumberOfSid gave, alive while the process is; nullptr
// for any other number.
PSID SidOfNumber(std::uint32_t number);
// "DOMAIN\account" as the system names the SID, or its string form
// ("S-1-5-21-...") where no account has it; "unknown" for 0.
std::string NameOfNumber(std::uint32_t number);

// The owner and group of the file behind `handle` (opened with READ_CONTROL)
// or named by `path`; both 0 where they can't be read.
bool OwnerAndGroupOf(HANDLE handle, std::uint32_t& owner, std::uint32_t& group);
bool OwnerAndGroupOf(const std::string& path, std::uint32_t& owner, std::uint32_t& group);

// Gives the file behind `handle` the owner and the group where this process
// may, else the group alone, as a refused chown is tried again for the
// group; the caller reads back what it got.
void GiveOwnerAndGroup(HANDLE handle, std::uint32_t owner, std::uint32_t group);

// Giving any owner; reading and setting a SACL.
inline constexpr wchar_t kRestorePrivilege[] = L"SeRestorePrivilege";
inline constexpr wchar_t kSecurityPrivilege[] = L"SeSecurityPrivilege";

// A privilege of the process's token, enabled while this lasts where the
// token holds it, then left as it was.
class EnabledPrivilege {
 public:
  explicit EnabledPrivilege(const wchar_t* name);
  ~EnabledPrivilege();
  EnabledPrivilege(const EnabledPrivilege&) = delete;
  EnabledPrivilege& operator=(const EnabledPrivilege&) = delete;
  bool Enabled() const { return enabled_; }

 private:
  HANDLE token_ = nullptr;
  bool enabled_ = false;
  TOKEN_PRIVILEGES before_{};
};

// Whether the process's token holds the privilege, enabled or not.
bool HoldsPrivilege(const wchar_t* name);

}  // namespace fs::windows
