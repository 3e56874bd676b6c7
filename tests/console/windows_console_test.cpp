// What the Windows console is told, run under wine: cells for
// WriteConsoleOutputW and PC keys from key events.
#include "console/windows/console_cells.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/console/pc_key_table.h"

namespace console {
namespace {

KEY_EVENT_RECORD Event(WORD scan, WORD virtual_key, WCHAR character, DWORD state) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = TRUE;
  event.wRepeatCount = 1;
  event.wVirtualScanCode = scan;
  event.wVirtualKeyCode = virtual_key;
  event.uChar.UnicodeChar = character;
  event.dwControlKeyState = state;
  return event;
}

std::string Show(std::optional<Key> key) {
  if (!key) return "none";
  return "(" + std::to_string(key->character) + "," + std::to_string(key->scan) + ")";
}

TEST(ConsoleKeys, GiveThePcKeyOfTheSharedTable) {
  for (const testing::PcKeyCase& c : testing::kPcKeyCases) {
    const DWORD state = (c.shift ? SHIFT_PRESSED : 0) | (c.ctrl ? LEFT_CTRL_PRESSED : 0) |
                        (c.alt ? LEFT_ALT_PRESSED : 0);
    EXPECT_EQ(Show(KeyFromEvent(Event(c.scan, c.virtual_key, c.character, state))),
              Show(c.key))
        << c.name;
  }
}

TEST(ConsoleKeys, AsWineAndOtherConsolesReportThem) {
  const struct {
    const char* name;
    KEY_EVENT_RECORD event;
    std::optional<Key> key;
  } cases[] = {
      // Esc comes with character 0.
      {"Esc", Event(1, VK_ESCAPE, 0, 0), Key{27, 0}},
      {"Esc, by its key alone", Event(0, VK_ESCAPE, 0, 0), Key{27, 0}},
      // A console that gives no scan code: the virtual key tells.
      {"F11 by its key", Event(0, VK_F11, 0, 0), Key{0, 133}},
      {"Ctrl-Up by its key", Event(0, VK_UP, 0, RIGHT_CTRL_PRESSED), Key{0, 141}},
      // The grey keys are the keypad's with ENHANCED_KEY: the same PC key.
      {"grey Delete", Event(83, VK_DELETE, 0, ENHANCED_KEY), Key{0, 83}},
      {"keypad 7 with NumLock", Event(71, VK_NUMPAD7, u'7', NUMLOCK_ON), Key{'7', 0}},
      {"Ctrl-Enter", Event(28, VK_RETURN, u'\n', LEFT_CTRL_PRESSED), Key{13, 0}},
      {"Ctrl-@", Event(3, '2', 0, LEFT_CTRL_PRESSED), Key{0, 3}},
      // AltGr (Ctrl and Alt) gives its character, not an Alt key.
      {"AltGr-q", Event(16, 'Q', u'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED), Key{'@', 0}},
      // Nothing for modifiers alone, releases, characters the set lacks,
      // or the glyph of a control byte.
      {"Shift alone", Event(42, VK_SHIFT, 0, SHIFT_PRESSED), std::nullopt},
      {"Ctrl alone", Event(29, VK_CONTROL, 0, LEFT_CTRL_PRESSED), std::nullopt},
      {"the euro sign", Event(18, 'E', u'\u20ac', 0), std::nullopt},
      {"a smiley glyph", Event(0, 0, u'\u263a', 0), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(KeyFromEvent(c.event)), Show(c.key)) << c.name;
  }
  KEY_EVENT_RECORD release = Event(30, 'A', u'a', 0);
  release.bKeyDown = FALSE;
  EXPECT_EQ(Show(KeyFromEvent(release)), "none");
}

TEST(ConsoleCells, GlyphsAsUnicodeAndPcAttributes) {
  const struct {
    std::uint8_t character;
    Attribute attribute;
    WCHAR glyph;
    WORD console;
  } cases[] = {
      {'A', Pc(0x07), u'A', 0x07},
      {' ', Pc(0x1F), u' ', 0x1F},  // white on blue
      {0x01, Pc(0x4E), u'\u263a', 0x4E},  // a control byte: its glyph
      {0x07, Pc(0x07), u'\u2022', 0x07},  // the bell's, never a bell
      {0x0D, Pc(0x07), u'\u266a', 0x07},
      {0x1B, Pc(0x07), u'\u2190', 0x07},
      {0x7F, Pc(0x07), u'\u2302', 0x07},
      {0xB1, Pc(0x30), u'\u2592', 0x30},
      {0xC9, Pc(0x0F), u'\u2554', 0x0F},
      {0x00, Pc(0x07), u' ', 0x07},
      {'x', Pc(0x9C), u'x', 0x1C},  // blink dropped: its bit is a bright background
      {'x', kTerminalDefault, u'x', 0x2A},  // the start attribute
  };
  for (const auto& c : cases) {
    const CHAR_INFO info = CellInfo(c.character, c.attribute, 0x2A);
    EXPECT_EQ(info.Char.UnicodeChar, c.glyph) << int(c.character);
    EXPECT_EQ(info.Attributes, c.console) << int(c.character);
  }
}

TEST(ConsoleInput, RunModeMakesCtrlCAKeyAndKeepsTheRest) {
  const DWORD found = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                      ENABLE_MOUSE_INPUT | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE |
                      ENABLE_EXTENDED_FLAGS;
  const DWORD run = RunInputMode(found);
  EXPECT_EQ(run & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                   ENABLE_MOUSE_INPUT | ENABLE_QUICK_EDIT_MODE),
            0u);
  EXPECT_EQ(run & (ENABLE_WINDOW_INPUT | ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS),
            DWORD{ENABLE_WINDOW_INPUT | ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS});
}

}  // namespace
}  // namespace console
