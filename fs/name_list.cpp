/*
 * Joins names in one pass, choosing each separator before the name it precedes.
 */
#include "fs/name_list.h"

namespace fs {

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Of three names, i = 1 gets the comma and i = 2 the "and".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace fs
