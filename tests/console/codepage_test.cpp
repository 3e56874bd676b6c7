/*
 * Checks the code page functions against known values and against each other: bytes to glyphs,
 * glyphs back to bytes, bytes to printable ASCII, code points to UTF-8, and whole strings to the
 * system's encoding. The round trip over the byte values ties the two glyph functions together, so
 * a change to one must keep the other its inverse.
 */
#include "fs/codepage.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Cp437, GlyphsOfControlBytesShadesAndLetters) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {' ', U' '},       {'A', U'A'},
      {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'},
      {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xC4, U'\u2500'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    // The casts make a mismatch print as numbers instead of as raw characters.
    EXPECT_EQ(unsigned(fs::Cp437Glyph(c.byte)), unsigned(c.glyph)) << "byte " << int(c.byte);
  }
}

// Zero is left out because it shares the blank glyph with the space, byte 32, so the way back from
// that glyph can give just one of them.
TEST(Cp437, EveryByteButZeroHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = fs::Cp437Glyph(static_cast<std::uint8_t>(byte));
    SCOPED_TRACE(byte);
    // insert reports false in second when an earlier byte already gave this glyph.
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats";
    EXPECT_EQ(fs::Cp437Byte(glyph), byte) << "byte " << byte;
  }
}

TEST(Cp437, CodePointsOutsideTheSetHaveNoByte) {
  for (char32_t cp : {U'\u20AC', U'\u00E3', U'\u4E2D', U'\U0001F600'}) {
    EXPECT_FALSE(fs::Cp437Byte(cp).has_value()) << std::hex << unsigned(cp);
  }
  EXPECT_EQ(fs::Cp437Byte(U'A'), 'A');
}

TEST(Cp437, NearestAsciiIsPrintableAndClose) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = fs::Cp437Ascii(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(c >= 32 && c < 127) << "byte " << byte;
    if (byte >= 32 && byte < 127) {
      EXPECT_EQ(c, byte);
    }
  }
  EXPECT_EQ(fs::Cp437Ascii(0xB1), '#');
  EXPECT_EQ(fs::Cp437Ascii(0x82), 'e');
  EXPECT_EQ(fs::Cp437Ascii(0x9A), 'U');
  EXPECT_EQ(fs::Cp437Ascii(0xC4), '-');
  EXPECT_EQ(fs::Cp437Ascii(0xB3), '|');
  EXPECT_EQ(fs::Cp437Ascii(0xDA), '+');
}

TEST(Utf8, OneToFourBytes) {
  const struct {
    char32_t cp;
    std::string utf8;
  } cases[] = {{U'A', "A"},
               {U'\u00E9', "\xC3\xA9"},
               {U'\u2592', "\xE2\x96\x92"},
               {U'\U0001F600', "\xF0\x9F\x98\x80"}};
  for (const auto& c : cases) {
    // AppendUtf8 adds to what the string holds, so each case starts with an empty one.
    std::string out;
    fs::AppendUtf8(c.cp, out);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(ToSystemText, HighBytesBecomeTheirGlyphsOnlyWhereNamesAreUtf8) {
  using fs::SystemEncoding;
  EXPECT_EQ(fs::ToSystemText("G:\\FILEBASE", SystemEncoding::Utf8), "G:\\FILEBASE");
  // 0x82 has the glyph U+00E9, which is C3 A9 in UTF-8.
  EXPECT_EQ(fs::ToSystemText("caf\x82", SystemEncoding::Utf8), "caf\xC3\xA9");
  EXPECT_EQ(fs::ToSystemText("\x8E\x99\x9A", SystemEncoding::Utf8),
            "\xC3\x84\xC3\x96\xC3\x9C");
  EXPECT_EQ(fs::ToSystemText("caf\x82", SystemEncoding::EightBit), "caf\x82");
  // Control bytes and 127 keep their values here although Cp437Glyph has pictures for them: 0x01
  // stays 0x01 and does not become U+263A.
  EXPECT_EQ(fs::ToSystemText(std::string("\x01\x7F", 2), SystemEncoding::Utf8),
            std::string("\x01\x7F", 2));
}

}  // namespace
