// The keyboard decoder: bytes from the terminal in, PC keys
// (console/pc_keys.h) out. Fed bytes and the passing of time; it never
// reads. A sequence that arrives whole is decoded at once; a lone Esc is
// told from the start of a sequence by a short wait with nothing more.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "console/pc_keys.h"

namespace console {

struct KeyDecoderSetup {
  // Typed text arrives in UTF-8 and is taken back to the 8-bit set.
  bool utf8 = true;
  // The terminal's erase key (termios VERASE); it plays Backspace (8), and
  // the other of 8 and 127 plays Ctrl-Backspace (127).
  std::uint8_t erase = 127;
  // How long a lone Esc waits for the rest of a sequence.
  int esc_wait_ms = 100;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyDecoderSetup setup = {});

  // One byte from the terminal, at the time now (milliseconds, any origin).
  void Add(std::uint8_t byte, std::int64_t now);
  // Time has passed: a sequence still incomplete at its deadline is decided.
  void Tick(std::int64_t now);
  // When Tick must run if no byte comes first; nothing if no bytes wait.
  std::optional<std::int64_t> Deadline() const;
  // The oldest decoded key.
  std::optional<Key> Take();
  // Drops every decoded key and every byte waiting.
  void Discard();

 private:
  void Decode(bool expired);

  KeyDecoderSetup setup_;
  std::string held_;
  std::int64_t held_since_ = 0;
  std::deque<Key> keys_;
};

}  // namespace console
