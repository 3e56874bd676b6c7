// The board's 8-bit character set (the PC's code page 437) and this system's
// own encoding of names. The console draws and reads keys with the same table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fs {

// How this system spells names and the terminal shows text.
enum class SystemEncoding { Utf8, EightBit };

// The encoding of the locale the environment names (LC_ALL, LC_CTYPE, LANG),
// read once; the process's own locale is left untouched.
SystemEncoding LocaleEncoding();

// The glyph of each of the 256 bytes as a Unicode code point: 1-31 and 127
// included (1 is U+263A, 127 U+2302, 177 the shaded block U+2592); 0 is a
// blank, U+0020.
char32_t Cp437Glyph(std::uint8_t byte);

// The byte whose glyph is the code point; nothing where the set has none.
// ASCII code points give themselves.
std::optional<std::uint8_t> Cp437Byte(char32_t code_point);

// The printable ASCII character nearest to a byte's glyph, for terminals
// that can't show the glyphs.
char Cp437Ascii(std::uint8_t byte);

// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t code_point, std::string& out);

// A text typed in the 8-bit set, as this system spells names: unchanged
// below 128, and each byte above as its glyph in UTF-8 where names are UTF-8.
std::string ToSystemText(std::string_view text, SystemEncoding encoding);
std::string ToSystemText(std::string_view text);

// A name as this system spells it, back in the 8-bit set: the reverse of
// ToSystemText. None when a character has no byte of 128 or above there, or
// the name is no valid UTF-8 where names are UTF-8.
std::optional<std::string> FromSystemText(std::string_view name,
                                          SystemEncoding encoding);

}  // namespace fs
