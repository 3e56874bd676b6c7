#include "app/terminal_line.h"

namespace app {

// A Windows console takes control sequences only in a mode the run would
// have to set and give back on every way out: the rest of the old line is
// overwritten with blanks instead, short of the last column.
std::string LineInPlace(std::string_view text, int columns) {
  const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  std::string line = "\r" + std::string(text);
  if (line.size() - 1 < width) line.append(width - (line.size() - 1), ' ');
  if (text.empty()) line += '\r';
  return line;
}

}  // namespace app
