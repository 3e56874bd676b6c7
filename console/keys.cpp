#include "console/keys.h"

#include <string_view>
#include <vector>

#include "fs/codepage.h"

namespace console {
namespace {

constexpr std::uint8_t kEsc = 27;
// Longer sequences than this are no key of ours; they are dropped.
constexpr std::size_t kLongestSequence = 32;

// The xterm modifier parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8,
// taken as Alt).
Key XtermKey(Special key, int modifier) {
  const int bits = modifier > 1 ? modifier - 1 : 0;
  return SpecialKey(key, Modifiers{(bits & 1) != 0, (bits & 4) != 0, (bits & (2 | 8)) != 0});
}

// CSI n ~ (and CSI n;m ~): the editing keys and F1-F12; 25-34 are the Linux
// console's Shift-F3 to Shift-F10.
std::optional<Key> TildeKey(int n, int modifier) {
  switch (n) {
    case 1: case 7: return XtermKey(Special::Home, modifier);
    case 2: return XtermKey(Special::Insert, modifier);
    case 3: return XtermKey(Special::Delete, modifier);
    case 4: case 8: return XtermKey(Special::End, modifier);
    case 5: return XtermKey(Special::PageUp, modifier);
    case 6: return XtermKey(Special::PageDown, modifier);
    case 11: case 12: case 13: case 14: case 15:
      return XtermKey(FunctionKey(n - 10), modifier);
    case 17: case 18: case 19: case 20: case 21:
      return XtermKey(FunctionKey(n - 11), modifier);
    case 23: case 24: return XtermKey(FunctionKey(n - 12), modifier);
    case 25: case 26: return XtermKey(FunctionKey(n - 22), 2);
    case 28: case 29: return XtermKey(FunctionKey(n - 23), 2);
    case 31: case 32: case 33: case 34:
      return XtermKey(FunctionKey(n - 24), 2);
    default: return std::nullopt;
  }
}

// The final letters shared by CSI and SS3: cursor keys, Home, End, F1-F4.
std::optional<Key> LetterKey(char final, int modifier) {
  switch (final) {
    case 'A': return XtermKey(Special::Up, modifier);
    case 'B': return XtermKey(Special::Down, modifier);
    case 'C': return XtermKey(Special::Right, modifier);
    case 'D': return XtermKey(Special::Left, modifier);
    case 'H': return XtermKey(Special::Home, modifier);
    case 'F': return XtermKey(Special::End, modifier);
    case 'P': case 'Q': case 'R': case 'S':
      return XtermKey(FunctionKey(final - 'P' + 1), modifier);
    default: return std::nullopt;
  }
}

// Parameters "n;m": digits and semicolons only; an empty one counts as 1.
bool ReadParameters(std::string_view text, int& n, int& modifier) {
  std::vector<int> values(1, 0);
  for (char c : text) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (values.back() < 10000) values.back() = values.back() * 10 + (c - '0');
    } else {
      return false;  // private markers (mouse, replies) and sub-parameters
    }
  }
  n = values[0] > 0 ? values[0] : 1;
  modifier = values.size() > 1 && values[1] > 0 ? values[1] : 1;
  return true;
}

std::optional<Key> CsiKey(std::string_view parameters, char final) {
  int n = 1;
  int modifier = 1;
  if (!ReadParameters(parameters, n, modifier)) return std::nullopt;
  if (final == '~') return TildeKey(n, modifier);
  if (final == 'Z') return Key{0, 15};  // Shift-Tab
  return LetterKey(final, modifier);
}

std::optional<Key> Ss3Key(std::string_view parameters, char final) {
  int n = 1;
  int modifier = 1;
  if (!ReadParameters(parameters, n, modifier)) return std::nullopt;
  if (parameters.find(';') == std::string_view::npos && !parameters.empty()) {
    modifier = n;  // the older ESC O m P form
  }
  // The keypad in application mode.
  if (final == 'M') return Key{13, 0};
  if (final == 'X') return Key{'=', 0};
  if (final >= 'j' && final <= 'y') {
    return Key{static_cast<std::uint8_t>("*+,-./0123456789"[final - 'j']), 0};
  }
  return LetterKey(final, modifier);
}

enum class Outcome { NeedMore, Decoded, Dropped };
struct Parsed {
  Outcome outcome;
  std::size_t length = 0;
  Key key{};
};
constexpr Parsed kNeedMore{Outcome::NeedMore};
Parsed Decoded(std::size_t length, Key key) {
  return {Outcome::Decoded, length, key};
}
Parsed Dropped(std::size_t length) { return {Outcome::Dropped, length}; }
Parsed From(std::size_t length, std::optional<Key> key) {
  return key ? Decoded(length, *key) : Dropped(length);
}
bool IsFinal(std::uint8_t c) { return c >= 0x40 && c <= 0x7E; }
bool IsParameter(std::uint8_t c) { return c >= 0x30 && c <= 0x3F; }
std::uint8_t At(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]);
}

// After ESC [ : the Linux console's ESC [ [ A..E, or parameters,
// intermediates and a final byte.
Parsed ParseCsi(std::string_view b, bool expired) {
  if (b.size() == 2) return expired ? Dropped(2) : kNeedMore;
  if (b[2] == '[') {
    if (b.size() == 3) return expired ? Dropped(3) : kNeedMore;
    const std::uint8_t f = At(b, 3);
    if (f >= 'A' && f <= 'E') return Decoded(4, SpecialKey(FunctionKey(f - 'A' + 1)));
    return Dropped(IsFinal(f) ? 4 : 3);
  }
  std::size_t i = 2;
  while (i < b.size() && IsParameter(At(b, i))) ++i;
  const std::size_t parameters_end = i;
  while (i < b.size() && At(b, i) >= 0x20 && At(b, i) <= 0x2F) ++i;
  if (i == b.size()) {
    return expired || i > kLongestSequence ? Dropped(i) : kNeedMore;
  }
  if (!IsFinal(At(b, i))) return Dropped(i);
  if (parameters_end != i) return Dropped(i + 1);
  return From(i + 1, CsiKey(b.substr(2, parameters_end - 2), b[i]));
}

// After ESC O : SS3 keys; ESC O with anything else is Alt-O (Alt-Shift-O).
Parsed ParseSs3(std::string_view b, bool expired) {
  const Key alt_o{0, 24};
  if (b.size() == 2) return expired ? Decoded(2, alt_o) : kNeedMore;
  std::size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
  if (i == b.size()) {
    return expired || i > kLongestSequence ? Dropped(i) : kNeedMore;
  }
  if (auto key = Ss3Key(b.substr(2, i - 2), b[i])) return Decoded(i + 1, *key);
  if (i == 2) return Decoded(2, alt_o);
  return Dropped(IsFinal(At(b, i)) ? i + 1 : i);
}

Parsed ParseEsc(std::string_view b, bool expired) {
  if (b.size() == 1) return expired ? Decoded(1, Key{kEsc, 0}) : kNeedMore;
  const std::uint8_t c = At(b, 1);
  if (c == '[') return ParseCsi(b, expired);
  if (c == 'O') return ParseSs3(b, expired);
  if (auto alt = AltKey(c)) return Decoded(2, *alt);
  return Decoded(1, Key{kEsc, 0});  // Esc, then the next byte on its own
}

// A character typed in UTF-8: its byte in the 8-bit set when that is 128 or
// above. Glyphs of the control bytes are ignored, so that no typed or pasted
// character acts as a control key.
Parsed ParseUtf8(std::string_view b, bool expired) {
  const std::uint8_t lead = At(b, 0);
  std::size_t need;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
  } else {
    return Dropped(1);
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k == b.size()) return expired ? Dropped(k) : kNeedMore;
    if ((At(b, k) & 0xC0) != 0x80) return Dropped(k);
    cp = (cp << 6) | (At(b, k) & 0x3F);
  }
  auto byte = cp >= 0x80 ? fs::Cp437Byte(cp) : std::nullopt;
  if (byte && *byte >= 128) return Decoded(need + 1, Key{*byte, 0});
  return Dropped(need + 1);
}

Key PlainKey(std::uint8_t c, std::uint8_t erase) {
  if (c == erase) return Key{8, 0};
  if (c == 8 || c == 127) return Key{127, 0};  // Ctrl-Backspace
  if (c == 0) return Key{0, 3};                // Ctrl-@, as on the PC
  // An Enter typed before the run took the terminal arrives as a line feed
  // (the line discipline's CR to NL), and on a Unix terminal Ctrl-J is a
  // line end anyway.
  if (c == 10) return Key{13, 0};
  return Key{c, 0};
}

Parsed Parse(std::string_view b, bool expired, const KeyDecoderSetup& setup) {
  const std::uint8_t c = At(b, 0);
  if (c == kEsc) return ParseEsc(b, expired);
  if (c >= 0x80 && setup.utf8) return ParseUtf8(b, expired);
  return Decoded(1, PlainKey(c, setup.erase));
}

}  // namespace

KeyDecoder::KeyDecoder(KeyDecoderSetup setup) : setup_(setup) {}

void KeyDecoder::Add(std::uint8_t byte, std::int64_t now) {
  if (held_.empty()) held_since_ = now;
  held_ += static_cast<char>(byte);
  const std::size_t before = held_.size();
  Decode(false);
  if (held_.size() != before) held_since_ = now;
}

void KeyDecoder::Tick(std::int64_t now) {
  if (!held_.empty() && now - held_since_ >= setup_.esc_wait_ms) Decode(true);
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
  if (held_.empty()) return std::nullopt;
  return held_since_ + setup_.esc_wait_ms;
}

std::optional<Key> KeyDecoder::Take() {
  if (keys_.empty()) return std::nullopt;
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Discard() {
  held_.clear();
  keys_.clear();
}

void KeyDecoder::Decode(bool expired) {
  while (!held_.empty()) {
    const Parsed parsed = Parse(held_, expired, setup_);
    if (parsed.outcome == Outcome::NeedMore) return;
    if (parsed.outcome == Outcome::Decoded) keys_.push_back(parsed.key);
    held_.erase(0, parsed.length);
  }
}

}  // namespace console
