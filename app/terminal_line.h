// The progress line's terminal: how one line is redrawn in place on it.
#pragma once

#include <string>
#include <string_view>

namespace app {

// What puts `text` (fewer than `columns` characters) in place of the line
// drawn before it, on a terminal `columns` wide; an empty text takes the
// line away, leaving the cursor at the line's start. Never reaches the last
// column, so the terminal never wraps it.
std::string LineInPlace(std::string_view text, int columns);

}  // namespace app
