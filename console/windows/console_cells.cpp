/*
 * Converts between the PC's view of screen and keyboard and the Windows console's, keeping no
 * state and making no console calls. Cells go out through CellInfo, which gets its colours from
 * ConsoleAttribute. Key events come in through KeyFromEvent, which handles keys without a
 * character first, then Alt keys, then plain characters.
 */
#include "console/windows/console_cells.h"

#include "fs/codepage.h"

namespace console {
namespace {

constexpr std::uint8_t kBlink = 0x80;

struct SpecialCodes {
  WORD scan;  // the PC's make code
  WORD virtual_key;
  Special key;
};
constexpr SpecialCodes kSpecials[] = {
    {59, VK_F1, Special::F1},        {60, VK_F2, Special::F2},
    {61, VK_F3, Special::F3},        {62, VK_F4, Special::F4},
    {63, VK_F5, Special::F5},        {64, VK_F6, Special::F6},
    {65, VK_F7, Special::F7},        {66, VK_F8, Special::F8},
    {67, VK_F9, Special::F9},        {68, VK_F10, Special::F10},
    {87, VK_F11, Special::F11},      {88, VK_F12, Special::F12},
    {72, VK_UP, Special::Up},        {80, VK_DOWN, Special::Down},
    {75, VK_LEFT, Special::Left},    {77, VK_RIGHT, Special::Right},
    {71, VK_HOME, Special::Home},    {79, VK_END, Special::End},
    {73, VK_PRIOR, Special::PageUp}, {81, VK_NEXT, Special::PageDown},
    {82, VK_INSERT, Special::Insert}, {83, VK_DELETE, Special::Delete},
};
constexpr WORD kEscScan = 1;

// Two full passes, so that a scan code match in a late row wins over a virtual key match in an
// early one. An event with scan code 0 and VK_F1 matches nothing in the first pass and gives F1 in
// the second.
std::optional<Special> SpecialOf(const KEY_EVENT_RECORD& event) {
  for (const SpecialCodes& codes : kSpecials) {
    if (event.wVirtualScanCode == codes.scan) return codes.key;
  }
  for (const SpecialCodes& codes : kSpecials) {
    if (event.wVirtualKeyCode == codes.virtual_key) return codes.key;
  }
  return std::nullopt;
}

}  // namespace

WORD ConsoleAttribute(Attribute attribute, WORD found) {
  if (attribute.terminal_default) return found;
  // For example 0x9F, blinking white on blue, becomes 0x1F.
  return static_cast<WORD>(attribute.value & ~kBlink);
}

CHAR_INFO CellInfo(std::uint8_t character, Attribute attribute, WORD found) {
  CHAR_INFO info{};
  info.Char.UnicodeChar = static_cast<WCHAR>(fs::Cp437Glyph(character));
  info.Attributes = ConsoleAttribute(attribute, found);
  return info;
}

std::optional<Key> KeyFromEvent(const KEY_EVENT_RECORD& event) {
  if (!event.bKeyDown) return std::nullopt;
  const DWORD state = event.dwControlKeyState;
  const Modifiers held{(state & SHIFT_PRESSED) != 0,
                       (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0,
                       (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0};
  const char32_t typed = event.uChar.UnicodeChar;
  if (typed == 0) {
    if (event.wVirtualKeyCode == VK_ESCAPE || event.wVirtualScanCode == kEscScan) {
      return Key{27, 0};
    }
    if (std::optional<Special> key = SpecialOf(event)) return SpecialKey(*key, held);
    if (held.ctrl && event.wVirtualKeyCode == '2') return Key{0, 3};  // Ctrl-@
    return std::nullopt;
  }
  // Ctrl with Alt is AltGr on many layouts: the character it gives stands.
  if (held.alt && !held.ctrl && typed < 0x80) {
    // Where AltKey has no key for the character, it goes on below as if typed without Alt.
    if (std::optional<Key> alt = AltKey(static_cast<std::uint8_t>(typed))) return alt;
  }
  if (typed < 0x80) {
    if (typed == 9 && held.shift) return Key{0, 15};  // Shift-Tab
    if (typed == 10) return Key{13, 0};               // Ctrl-Enter, as Ctrl-J
    return Key{static_cast<std::uint8_t>(typed), 0};
  }
  // As the POSIX decoder: only a character of 128 or above in the 8-bit
  // set, never a control byte's glyph.
  std::optional<std::uint8_t> byte = fs::Cp437Byte(typed);
  // An e with acute accent gives 130 and passes; the smiling face, the glyph of byte 1, is
  // dropped.
  if (byte && *byte >= 128) return Key{*byte, 0};
  return std::nullopt;
}

DWORD RunInputMode(DWORD found) {
  // Bits not named here stay as they were found.
  DWORD run = found & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                        ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  // Quick edit selects with the mouse and holds the output while it does.
  run |= ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
  // Clearing quick edit takes effect only together with ENABLE_EXTENDED_FLAGS, set just above.
  return run & ~ENABLE_QUICK_EDIT_MODE;
}

}  // namespace console
