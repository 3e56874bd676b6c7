#include "console/keys.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/pc_key_table.h"

namespace console {
namespace {

constexpr int kWait = 100;

std::vector<Key> Drain(KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (auto key = decoder.Take()) keys.push_back(*key);
  return keys;
}

// All bytes arrive in one read at time 0.
std::vector<Key> AtOnce(KeyDecoder& decoder, std::string_view bytes) {
  for (unsigned char c : bytes) decoder.Add(c, 0);
  return Drain(decoder);
}

Key Char(int c) { return Key{static_cast<std::uint8_t>(c), 0}; }
Key Scan(int s) { return Key{0, static_cast<std::uint8_t>(s)}; }

std::string Show(const std::vector<Key>& keys) {
  std::string text;
  for (Key k : keys) {
    text += "(" + std::to_string(k.character) + "," + std::to_string(k.scan) + ")";
  }
  return text;
}

struct KeyCase {
  const char* sent;  // what the terminal sends for the key, whole
  std::vector<Key> keys;
};

// Whole sequences decode at once, with no wait.
TEST(KeyDecoder, WholeSequencesFromXtermTmuxAndTheLinuxConsole) {
  const KeyCase cases[] = {
      // printable, Enter, the erase key, controls that are ordinary keys
      {"a", {Char('a')}}, {"Z", {Char('Z')}}, {"~", {Char('~')}},
      {"\r", {Char(13)}}, {"\n", {Char(13)}}, {"\x7f", {Char(8)}}, {"\x08", {Char(127)}},
      {"\x03", {Char(3)}}, {"\x1a", {Char(26)}}, {"\t", {Char(9)}},
      {"\x01", {Char(1)}}, {"\x04", {Char(4)}}, {"\x13", {Char(19)}},
      // F1-F12 (xterm, tmux)
      {"\x1bOP", {Scan(59)}}, {"\x1bOQ", {Scan(60)}}, {"\x1bOR", {Scan(61)}},
      {"\x1bOS", {Scan(62)}}, {"\x1b[15~", {Scan(63)}}, {"\x1b[17~", {Scan(64)}},
      {"\x1b[18~", {Scan(65)}}, {"\x1b[19~", {Scan(66)}}, {"\x1b[20~", {Scan(67)}},
      {"\x1b[21~", {Scan(68)}}, {"\x1b[23~", {Scan(133)}}, {"\x1b[24~", {Scan(134)}},
      {"\x1b[11~", {Scan(59)}}, {"\x1b[14~", {Scan(62)}},
      // the Linux console's F1-F5 and its shifted F3-F10
      {"\x1b[[A", {Scan(59)}}, {"\x1b[[C", {Scan(61)}}, {"\x1b[[E", {Scan(63)}},
      {"\x1b[25~", {Scan(86)}}, {"\x1b[29~", {Scan(89)}}, {"\x1b[34~", {Scan(93)}},
      // with Shift, Ctrl, Alt
      {"\x1b[1;2P", {Scan(84)}}, {"\x1b[1;5P", {Scan(94)}}, {"\x1b[1;3P", {Scan(104)}},
      {"\x1b[1;2S", {Scan(87)}}, {"\x1b[15;2~", {Scan(88)}}, {"\x1b[21;5~", {Scan(103)}},
      {"\x1b[24;5~", {Scan(138)}}, {"\x1b[23;3~", {Scan(139)}}, {"\x1b[24;2~", {Scan(136)}},
      {"\x1b[1;7P", {Scan(104)}}, {"\x1bO2P", {Scan(84)}},
      // cursor keys, normal and application mode
      {"\x1b[A", {Scan(72)}}, {"\x1b[B", {Scan(80)}}, {"\x1b[C", {Scan(77)}},
      {"\x1b[D", {Scan(75)}}, {"\x1bOA", {Scan(72)}}, {"\x1bOD", {Scan(75)}},
      {"\x1b[1;5A", {Scan(141)}}, {"\x1b[1;5B", {Scan(145)}}, {"\x1b[1;5D", {Scan(115)}},
      {"\x1b[1;5C", {Scan(116)}}, {"\x1b[1;3A", {Scan(152)}}, {"\x1b[1;3D", {Scan(155)}},
      {"\x1b[1;2A", {Scan(72)}},
      // Home, End, Insert, Delete, Page Up, Page Down in their spellings
      {"\x1b[H", {Scan(71)}}, {"\x1b[F", {Scan(79)}}, {"\x1bOH", {Scan(71)}},
      {"\x1bOF", {Scan(79)}}, {"\x1b[1~", {Scan(71)}}, {"\x1b[4~", {Scan(79)}},
      {"\x1b[7~", {Scan(71)}}, {"\x1b[8~", {Scan(79)}}, {"\x1b[2~", {Scan(82)}},
      {"\x1b[3~", {Scan(83)}}, {"\x1b[5~", {Scan(73)}}, {"\x1b[6~", {Scan(81)}},
      {"\x1b[1;5H", {Scan(119)}}, {"\x1b[1;5F", {Scan(117)}}, {"\x1b[5;5~", {Scan(132)}},
      {"\x1b[6;5~", {Scan(118)}}, {"\x1b[3;5~", {Scan(147)}}, {"\x1b[2;3~", {Scan(162)}},
      {"\x1b[Z", {Scan(15)}},
      // Alt with a letter or digit, by the PC keyboard's rows
      {"\x1bq", {Scan(16)}}, {"\x1bp", {Scan(25)}}, {"\x1b" "a", {Scan(30)}},
      {"\x1bl", {Scan(38)}}, {"\x1bz", {Scan(44)}}, {"\x1bm", {Scan(50)}},
      {"\x1bX", {Scan(45)}}, {"\x1b" "1", {Scan(120)}}, {"\x1b" "0", {Scan(129)}},
      {"\x1b=", {Scan(131)}},
      // the keypad in application mode
      {"\x1bOM", {Char(13)}}, {"\x1bOq", {Char('1')}}, {"\x1bOk", {Char('+')}},
      // sequences that are no key of ours are dropped whole
      {"\x1b[200~x\x1b[201~", {Char('x')}}, {"\x1b[<0;10;5M", {}}, {"\x1b[I", {}},
      {"\x1b[?1;2c", {}}, {"\x1b[E", {}}, {"\x1b[99~", {}},
      // Esc followed by what is no Alt key: Esc, then that key
      {"\x1b\x1b[A", {Char(27), Scan(72)}}, {"\x1b\r", {Char(27), Char(13)}},
      {"\x1b.", {Char(27), Char('.')}},
      // typed ahead: all of it, in order
      {"ab\x1b[Ac\x1bOP\r", {Char('a'), Char('b'), Scan(72), Char('c'), Scan(59), Char(13)}},
  };
  for (const KeyCase& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(Show(AtOnce(decoder, c.sent)), Show(c.keys)) << "sent: " << c.sent + 1;
    EXPECT_FALSE(decoder.Deadline().has_value()) << "sent: " << c.sent + 1;
  }
}

TEST(KeyDecoder, NulIsCtrlAtWithItsScanCode) {
  KeyDecoder decoder;
  EXPECT_EQ(AtOnce(decoder, std::string_view("\0", 1)), std::vector<Key>{Scan(3)});
}

TEST(KeyDecoder, LoneEscIsDecidedByTheWait) {
  KeyDecoder decoder;
  decoder.Add(27, 1000);
  EXPECT_TRUE(Drain(decoder).empty());
  EXPECT_EQ(decoder.Deadline(), 1000 + kWait);
  decoder.Tick(1000 + kWait - 1);
  EXPECT_TRUE(Drain(decoder).empty());
  decoder.Tick(1000 + kWait);
  EXPECT_EQ(Drain(decoder), std::vector<Key>{Char(27)});
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(KeyDecoder, SequenceArrivingInPiecesWithinTheWaitIsOneKey) {
  KeyDecoder decoder;
  decoder.Add(27, 0);
  decoder.Tick(40);
  decoder.Add('[', 50);
  decoder.Tick(90);
  decoder.Add('1', 90);
  decoder.Add('5', 95);
  decoder.Add('~', 99);
  EXPECT_EQ(Drain(decoder), std::vector<Key>{Scan(63)});
}

TEST(KeyDecoder, EscThenKeysAfterTheWaitAreSeparateKeys) {
  KeyDecoder decoder;
  decoder.Add(27, 0);
  decoder.Tick(kWait);
  decoder.Add('[', kWait + 10);
  decoder.Add('A', kWait + 10);
  EXPECT_EQ(Drain(decoder), (std::vector<Key>{Char(27), Char('['), Char('A')}));
}

TEST(KeyDecoder, IncompleteSequenceAtTheDeadline) {
  const KeyCase cases[] = {
      {"\x1b[", {}}, {"\x1b[1;", {}}, {"\x1b[[", {}}, {"\x1bO", {Scan(24)}},
      {"\xc3", {}}, {"\xe2\x96", {}},
  };
  for (const KeyCase& c : cases) {
    KeyDecoder decoder;
    EXPECT_TRUE(AtOnce(decoder, c.sent).empty()) << c.sent + 1;
    decoder.Tick(kWait);
    EXPECT_EQ(Show(Drain(decoder)), Show(c.keys)) << c.sent + 1;
    EXPECT_FALSE(decoder.Deadline().has_value());
    EXPECT_EQ(AtOnce(decoder, "x"), std::vector<Key>{Char('x')}) << c.sent + 1;
  }
}

TEST(KeyDecoder, Utf8TextBecomesThe8BitSetWhereItHasTheCharacter) {
  const KeyCase cases[] = {
      {"\xc3\xa9", {Char(0x82)}},                   // e acute
      {"\xc3\x84\xc3\xb1", {Char(0x8E), Char(0xA4)}},  // A umlaut, n tilde
      {"\xe2\x96\x92", {Char(0xB1)}},               // the shaded block
      {"\xce\xb1", {Char(0xE0)}},                   // alpha
      {"\xc2\xa0", {Char(0xFF)}},                   // no-break space
      {"\xe2\x82\xac", {}},                         // the euro sign: none
      {"\xf0\x9f\x98\x80x", {Char('x')}},           // an emoji: none
      {"\xe2\x98\xba", {}},                         // a control byte's glyph
      {"\xe2\x8c\x82", {}},                         // 127's glyph
      {"\xff" "a", {Char('a')}},                    // not UTF-8 at all
      {"\xc3" "a", {Char('a')}},                    // cut short
  };
  for (const KeyCase& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(Show(AtOnce(decoder, c.sent)), Show(c.keys)) << c.sent;
  }
}

TEST(KeyDecoder, Utf8SplitAcrossReadsWithinTheWait) {
  KeyDecoder decoder;
  decoder.Add(0xC3, 0);
  EXPECT_TRUE(Drain(decoder).empty());
  decoder.Add(0xA9, 30);
  EXPECT_EQ(Drain(decoder), std::vector<Key>{Char(0x82)});
}

TEST(KeyDecoder, EightBitTerminalPassesHighBytes) {
  KeyDecoder decoder(KeyDecoderSetup{.utf8 = false});
  EXPECT_EQ(AtOnce(decoder, "\xe9\x82"), (std::vector<Key>{Char(0xE9), Char(0x82)}));
}

TEST(KeyDecoder, EraseKeyOfCtrlHIsBackspaceAndDelIsCtrlBackspace) {
  KeyDecoder decoder(KeyDecoderSetup{.erase = 8});
  EXPECT_EQ(AtOnce(decoder, "\x08\x7f"), (std::vector<Key>{Char(8), Char(127)}));
}

TEST(KeyDecoder, DiscardDropsKeysAndHeldBytes) {
  KeyDecoder decoder;
  for (unsigned char c : std::string_view("ab\x1b[1")) decoder.Add(c, 0);
  decoder.Discard();
  EXPECT_FALSE(decoder.Deadline().has_value());
  EXPECT_TRUE(Drain(decoder).empty());
  EXPECT_EQ(AtOnce(decoder, "A"), std::vector<Key>{Char('A')});
}

// Any bytes at any times: every key is a character or a scan code, and
// once the wait has passed nothing is left undecided.
TEST(KeyDecoder, RandomBytesNeverLeaveItStuck) {
  std::mt19937 random(12345);
  const std::string alphabet = "\x1b[O;~0123456789ABCDPQRSZa\r\x7f\xc3\xa9\xe2\x96\x92<?M";
  KeyDecoder decoder;
  std::int64_t now = 0;
  for (int i = 0; i < 200000; ++i) {
    now += random() % 3 == 0 ? random() % 150 : 0;
    decoder.Tick(now);
    decoder.Add(static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]), now);
    while (auto key = decoder.Take()) {
      ASSERT_TRUE(key->character != 0 || key->scan != 0);
      ASSERT_TRUE(key->character == 0 || key->scan == 0);
    }
  }
  decoder.Tick(now + kWait);
  Drain(decoder);
  EXPECT_FALSE(decoder.Deadline().has_value());
}

// The table a Windows console's key events are held to as well.
TEST(KeyDecoder, GivesThePcKeyOfTheSharedTable) {
  for (const testing::PcKeyCase& c : testing::kPcKeyCases) {
    KeyDecoder decoder;
    EXPECT_EQ(Show(AtOnce(decoder, c.xterm)), Show({c.key})) << c.name;
  }
}

}  // namespace
}  // namespace console
