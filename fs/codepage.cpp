/*
 * Hands typed text on byte for byte, without any conversion.
 */
#include "fs/codepage.h"

namespace fs {

std::string ToSystemText(std::string_view text) { return std::string(text); }

}  // namespace fs
