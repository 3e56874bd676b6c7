// The PC's keys as the console gives them, whatever the platform reads:
// a character, or character 0 and the PC's scan code. A terminal's escape
// sequences (console/keys.h) and a console's key events name the key and
// its modifiers; this one table gives the scan code.
#pragma once

#include <cstdint>
#include <optional>

namespace console {

// A PC key: its character, or character 0 and the scan code of a key that
// has none (F1 is 0 and 59).
struct Key {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// The keys without a character.
enum class Special {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
};

// F1 to F12 by number.
constexpr Special FunctionKey(int n) { return static_cast<Special>(n - 1); }

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The key's scan code with the modifiers held. Alt wins over Ctrl, Ctrl
// over Shift; Shift leaves the grey keys as they are.
Key SpecialKey(Special key, Modifiers held = {});

// Alt with a letter (either case), a digit, - or =: the PC's scan code by
// keyboard row; nothing for another character.
std::optional<Key> AltKey(std::uint8_t c);

}  // namespace console
