#include "app/terminal_line.h"

namespace app {

// Every terminal a POSIX system runs on clears to the line's end on request.
std::string LineInPlace(std::string_view text, int) {
  return "\r" + std::string(text) + "\x1b[K";
}

}  // namespace app
