/*
 * Turns a named key with its modifiers, or a character typed with Alt, into character 0 and a scan
 * code. The first is a table lookup; the second finds the character in a keyboard row and adds its
 * place to the row's first code.
 */
#include "console/pc_keys.h"

#include <string_view>

namespace console {
namespace {

// Plain, with Shift, with Ctrl and with Alt, in the order of Special.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
// Rows are indexed by Special's value, so both orders must change together: Ctrl-F1 reads row 0
// and gives 94.
constexpr ScanCodes kScanCodes[] = {
    {59, 84, 94, 104},    {60, 85, 95, 105},    {61, 86, 96, 106},
    {62, 87, 97, 107},    {63, 88, 98, 108},    {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},
    {68, 93, 103, 113},   {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152},   {80, 80, 145, 160},   {75, 75, 115, 155},
    {77, 77, 116, 157},   {71, 71, 119, 151},   {79, 79, 117, 159},
    {73, 73, 132, 153},   {81, 81, 118, 161},   {82, 82, 146, 162},
    {83, 83, 147, 163},
};

}  // namespace

Key SpecialKey(Special key, Modifiers held) {
  const ScanCodes& codes = kScanCodes[static_cast<int>(key)];
  if (held.alt) return Key{0, codes.alt};
  if (held.ctrl) return Key{0, codes.ctrl};
  if (held.shift) return Key{0, codes.shift};
  return Key{0, codes.plain};
}

std::optional<Key> AltKey(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
  static constexpr struct {
    std::string_view keys;
    std::uint8_t first;
  } kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44},
               {"1234567890", 120}, {"-=", 130}};
  for (const auto& row : kRows) {
    auto at = row.keys.find(static_cast<char>(c));
    if (at != std::string_view::npos) {
      // 'O' was folded to 'o', at place 8 in its row: 16 + 8 = 24.
      return Key{0, static_cast<std::uint8_t>(row.first + at)};
    }
  }
  return std::nullopt;
}

}  // namespace console
