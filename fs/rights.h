// What a new file keeps of the one it replaces: its owner, its group and
// its permission bits, as far as this process may give them. On Windows
// the owner and group are SIDs, numbered by the process (the same SID the
// same number), and the bits stand for the read-only attribute.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/directory.h"
#include "fs/listing.h"

namespace fs {

// Whether a new file could take the owner, the group and the permission
// bits (set-id bits included) of the one it replaces.
struct Ownership {
  bool owner = true;
  bool group = true;
  bool mode = true;
  bool All() const { return owner && group && mode; }
};

// What this process may give a file it creates in a directory:
// its credentials and capabilities, and the directory's set-group-id bit
// (on Windows: its token's user, the groups it may make owners and the
// restore privilege), read once, then asked for each file. Changes nothing.
class OwnershipRights {
 public:
  // Of the directory as it is now.
  static OwnershipRights Of(const Directory& directory);
  static OwnershipRights Here() { return Of(Directory::Working()); }
  // What a new file made here could keep of `like`'s owner, group and bits.
  Ownership Keepable(const FoundEntry& like) const;
  // Whether a new file made here may take an ACL from the directory's
  // default (POSIX), which it must not keep where the old file had none:
  // false only where the directory is known to give none.
  bool GivesAcl() const { return gives_acl_; }

 private:
  std::uint32_t uid_ = 0;
  std::uint32_t born_group_ = 0;  // a new file's group before any chown
  std::vector<std::uint32_t> groups_;  // the effective one and the supplementary
  bool may_chown_ = false, may_fowner_ = false, may_fsetid_ = false;
  bool gives_acl_ = true;
  bool Member(std::uint32_t group) const {
    return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
  }
};

// The owner and the group of `like` as a message names them: the number on
// POSIX, the account ("DOMAIN\name", or the SID where no account has it)
// on Windows.
std::string OwnerWords(const FoundEntry& like);
std::string GroupWords(const FoundEntry& like);

}  // namespace fs
