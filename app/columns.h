// Text laid out in a terminal's columns: how many a name outside ASCII
// takes, and a line cut into lines that fit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The columns a text in UTF-8 takes on a terminal: one for most characters,
// two for the wide ones of East Asian scripts, none for a combining mark;
// a byte that is no UTF-8 takes one.
int DisplayWidth(std::string_view text);

// The text and blanks after it up to `columns`; a wider text is kept whole.
std::string PaddedTo(std::string_view text, int columns);

// Words joined by blanks into lines of at most `columns`, each after the
// first begun with `indent`; a word wider than a line has one of its own.
std::vector<std::string> Folded(const std::vector<std::string>& words, int columns,
                                std::string_view first, std::string_view indent);

}  // namespace app
