/*
 * Decodes UTF-8 by hand and adds up the terminal columns of its characters. Padding and folding
 * both measure through DisplayWidth, so they agree on what fits. Nothing is kept between calls.
 */
#include "app/columns.h"

#include <cstdint>

namespace app {
namespace {

bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

bool Combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D;
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3
                                                                  : lead >= 0xC0 ? 2 : 0;
    bool valid = length > 0 && i + length <= text.size();
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each following byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60, which Wide makes two
      // columns.
      c = c << 6 | (next & 0x3F);
    }
    if (!valid) {
      ++columns;
      ++i;
      continue;
    }
    columns += Combining(c) ? 0 : Wide(c) ? 2 : 1;
    i += length;
  }
  return columns;
}

std::string PaddedTo(std::string_view text, int columns) {
  std::string padded(text);
  // Counts columns, not bytes: two wide characters, six bytes long, get four blanks to reach 8.
  for (int width = DisplayWidth(text); width < columns; ++width) padded += ' ';
  return padded;
}

std::vector<std::string> Folded(const std::vector<std::string>& words, int columns,
                                std::string_view first, std::string_view indent) {
  std::vector<std::string> lines;
  std::string line(first);
  bool empty = true;
  for (const std::string& word : words) {
    const bool blank_before = line.empty() || line.back() == ' ';
    // The joining blank counts only where one is added: in 10 columns "abcde" takes a word of 4 (5
    // + 1 + 4), but not one of 5. A line without a word yet is never broken, so a prefix isn't
    // left alone before an overlong word.
    if (!empty && DisplayWidth(line) + (blank_before ? 0 : 1) + DisplayWidth(word) > columns) {
      lines.push_back(line);
      line = indent;
      empty = true;
    }
    line += (line.empty() || line.back() == ' ' ? "" : " ") + word;
    empty = false;
  }
  // Without words there are no lines, even if `first` has text.
  if (!empty) lines.push_back(line);
  return lines;
}

}  // namespace app
