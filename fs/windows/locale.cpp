// The run's text is UTF-8 inside and reaches the system through the W
// functions: no locale to ask.
#include "fs/codepage.h"

namespace fs {

SystemEncoding LocaleEncoding() { return SystemEncoding::Utf8; }

std::string ToSystemText(std::string_view text) {
  return ToSystemText(text, SystemEncoding::Utf8);
}

}  // namespace fs
