// The board's 8-bit character set (the PC's code page 437) and this system's
// own encoding of names.
#pragma once

#include <string>
#include <string_view>

namespace fs {

// A text typed in the 8-bit set, as this system spells names: unchanged
// below 128, and each byte above as its glyph in UTF-8 where names are UTF-8.
std::string ToSystemText(std::string_view text);

}  // namespace fs
