// The checks of a run over a base, each a site of its failure report
// (runend::FailureSite's second group). The values are fixed, never derived
// from line numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "runend/runend.h"

namespace stamp {

enum class Site : std::uint16_t {
  ChangeToPassDirectory = 0x0010,
  ListPassDirectory = 0x0011,
  RenameToTemp = 0x0020,
  CreateNewFile = 0x0021,
  OpenTempCopy = 0x0022,
  KeepRights = 0x0023,  // the new file's owner, ACLs, attributes and flags
  EndTest = 0x0030,
  ReadRecord = 0x0031,
  WriteRecord = 0x0032,
  SyncNewFile = 0x0040,
  CloseNewFile = 0x0041,
  CloseTempCopy = 0x0042,
  SyncDirectory = 0x0043,
  EraseTempCopy = 0x0044,
  ChangeToStartDirectory = 0x0050,
};

constexpr runend::FailureSite SiteOf(Site site) {
  return runend::FailureSite{0, static_cast<std::uint16_t>(site)};
}

// What the check at the site followed, in a few words ("write").
std::string_view SiteOperation(Site site);

}  // namespace stamp
