#include "fs/rights.h"

namespace fs {
namespace {

constexpr std::uint32_t kSetGroupId = 02000;  // of the permission bits

}  // namespace

bool OwnershipRights::Member(std::uint32_t group) const {
  for (std::uint32_t g : groups_) {
    if (g == group) return true;
  }
  return false;
}

// As the kernel decides chown and chmod: only CAP_CHOWN gives a file away;
// its owner may give it a group of its own; the bits of a file given away
// take CAP_FOWNER to set, and set-group-id is kept only in the file's group
// or with CAP_FSETID.
Ownership OwnershipRights::Keepable(const FoundEntry& like) const {
  Ownership can;
  can.owner = may_chown_ || uid_ == like.Owner;
  can.group = may_chown_ || born_group_ == like.Group || Member(like.Group);
  const bool given_away = uid_ != like.Owner && may_chown_;
  const std::uint32_t group = can.group ? like.Group : born_group_;
  can.mode = (!given_away || may_fowner_) &&
             (!(like.Mode & kSetGroupId) || may_fsetid_ || Member(group));
  return can;
}

}  // namespace fs
