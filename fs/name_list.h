// Names joined into one list for a sentence: "A", "A and B", "A, B and C".
// Every list of names the program prints is made here, so all read alike.
#pragma once

#include <string>
#include <vector>

namespace fs {

// The names in their order, the last two joined by " and ", the others by
// ", "; empty for none. The names are taken as they are.
std::string JoinedNames(const std::vector<std::string>& names);

}  // namespace fs
