// The pure pieces of the operator dialogue, apart from the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// a to z become A to Z; every other byte, accented letters too, stays.
std::string UpperText(std::string_view text);

// Removes one trailing "\" if there is one; only one.
std::string TrimOneBackslash(std::string_view text);

// The number right-aligned in a field of 12, blanks on the left.
std::string Field12(std::int64_t value);

// Half the records stamped, an exact half going up: the date is kept once
// in the header and once in the index of each file entry.
std::int64_t DatesChanged(std::int64_t records_stamped);

}  // namespace app
