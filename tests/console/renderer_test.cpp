// The renderer's bytes fed to a real terminal emulator (libvterm): after
// every operation the emulator's cells, colours and cursor must be the
// screen model's.
#include "console/renderer.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <vterm.h>

#include "console/screen.h"
#include "fs/codepage.h"

namespace console {
namespace {

// Wraps one libvterm terminal and translates between its zero-based rows and columns and the
// screen model's positions, which count from 1 with x first.
class Emulator {
 public:
  Emulator(int width, int height, bool utf8) {
    // libvterm takes rows before columns.
    vt_ = vterm_new(height, width);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm needs a reset of the screen before its first use; the 1 asks for a hard one.
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void Feed(const std::string& bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  VTermScreenCell CellAt(Position at) const {
    VTermScreenCell cell{};
    // Position {3, 1} becomes row 0, column 2.
    vterm_screen_get_cell(screen_, VTermPos{at.y - 1, at.x - 1}, &cell);
    return cell;
  }
  Position Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return Position{pos.col + 1, pos.row + 1};
  }

 private:
  VTerm* vt_;
  // Belongs to vt_ and goes with it in vterm_free, so it has no release of its own.
  VTermScreen* screen_;
};

// The ANSI palette index a PC colour must arrive as.
int AnsiIndex(int pc) {
  // The PC's lowest colour bit is blue and its third is red, while ANSI has them the other way
  // round, so 1 and 4 trade places, as do 3 and 6. The intensity bit is carried over: yellow, 14,
  // has 6 in its low bits, which becomes 3, and with 8 added gives 11.
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc & 7] + (pc & 8);
}

std::string Describe(const VTermColor& colour) {
  // Being a default is a flag that libvterm keeps beside the indexed or RGB kind, so it must be
  // tested before the kind.
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return "default";
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return std::to_string(colour.indexed.idx);
  return "rgb";
}

std::string Expected(Attribute a, bool foreground) {
  if (a.terminal_default) return "default";
  // The background has only three bits, because the top bit of the attribute is blink. For 0xCE
  // the foreground is 14, giving 11, and the background is 4, giving 1.
  return std::to_string(foreground ? AnsiIndex(a.value & 15) : AnsiIndex((a.value >> 4) & 7));
}

// Every cell and the cursor, as the model has them.
void ExpectSame(const Screen& model, const Emulator& emulator,
                fs::SystemEncoding glyphs, const std::string& trace) {
  for (int y = 1; y <= model.Height(); ++y) {
    for (int x = 1; x <= model.Width(); ++x) {
      const Cell& want = model.At({x, y});
      const VTermScreenCell got = emulator.CellAt({x, y});
      const char32_t glyph = glyphs == fs::SystemEncoding::Utf8
                                 ? fs::Cp437Glyph(want.character)
                                 : static_cast<char32_t>(fs::Cp437Ascii(want.character));
      // libvterm reports a cell that holds no character as 0, which looks the same as a space.
      const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
      // An ASSERT leaves only this function, so a caller that loops has to look for the failure
      // itself.
      ASSERT_EQ(unsigned(shown), unsigned(glyph))
          << "cell " << x << "," << y << " byte " << int(want.character) << trace;
      ASSERT_EQ(Describe(got.fg), Expected(want.attribute, true))
          << "foreground of " << x << "," << y << trace;
      ASSERT_EQ(Describe(got.bg), Expected(want.attribute, false))
          << "background of " << x << "," << y << trace;
      ASSERT_EQ(got.attrs.blink != 0,
                !want.attribute.terminal_default && (want.attribute.value & 128))
          << "blink of " << x << "," << y << trace;
    }
  }
  ASSERT_EQ(emulator.Cursor(), model.Cursor()) << trace;
}

// Turns control and high bytes into visible escapes, so that a failure message shows a sequence
// instead of sending it to the terminal running the test.
std::string Printable(std::string_view bytes) {
  std::string out;
  // The bytes must be unsigned here: a negative char would be widened to eight hex digits.
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Applies random colours, clears and writes to the model, feeds the renderer's bytes to the
// emulator and compares the two after each step. With seven columns and up to 11 bytes in a write,
// text often wraps and scrolls.
void RandomOperations(fs::SystemEncoding glyphs, std::uint32_t seed) {
  constexpr int kWidth = 7;
  constexpr int kHeight = 4;
  std::mt19937 random(seed);
  // The length is passed because the literal contains a NUL. Esc, 0x9B and [ are included so that
  // drawn text can look like the start of a control sequence.
  const std::string alphabet("ab \r\n\x08\x07\t\x1b\0\x7f\x9b\xb1\xc4\x82\x01\xff[", 19);
  Screen model(kWidth, kHeight, kTerminalDefault);
  Renderer renderer(kWidth, kHeight, glyphs);
  Emulator emulator(kWidth, kHeight, glyphs == fs::SystemEncoding::Utf8);
  emulator.Feed(kTakeModes);
  std::string trace;
  for (int step = 0; step < 3000; ++step) {
    // Of 20 picks, five set a colour, one clears and the other 14 write.
    const int pick = random() % 20;
    if (pick < 5) {
      const auto value = static_cast<std::uint8_t>(random());
      model.SetAttribute(Pc(value));
      trace += "\ncolour " + std::to_string(value);
    } else if (pick == 5) {
      model.Clear(&renderer);
      trace += "\nclear";
    } else {
      std::string text;
      for (int n = random() % 12; n > 0; --n) text += alphabet[random() % alphabet.size()];
      model.Write(text, &renderer);
      trace += "\nwrite " + Printable(text);
    }
    // The renderer gathers output while the model reports its changes; Finish hands over those
    // bytes and leaves the terminal's cursor where the model has it. It also runs after a step
    // that only set a colour.
    const std::string bytes = renderer.Finish(model.Cursor());
    if (glyphs != fs::SystemEncoding::Utf8) {
      // With ASCII glyphs no high byte may reach the terminal, whatever bytes the program wrote.
      for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << trace;
    }
    emulator.Feed(bytes);
    // Keeps only the latest part of the trace, enough to show what led to a failure.
    if (trace.size() > 2000) trace.erase(0, trace.size() - 2000);
    ExpectSame(model, emulator, glyphs, trace);
    // Without this the loop would go on after a mismatch and report it again at later steps.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Renderer, TerminalMatchesTheModelCellForCellWithUtf8Glyphs) {
  // The seeds are fixed, so a failure comes back on the next run.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    RandomOperations(fs::SystemEncoding::Utf8, seed);
  }
}

TEST(Renderer, TerminalMatchesTheModelCellForCellWithAsciiGlyphs) {
  RandomOperations(fs::SystemEncoding::EightBit, 4);
}

// On a terminal of another size, after every operation: the left columns
// of the screen's rows from the view's top, which moves only as far as it
// must to hold the cursor's row, and blanks in the default colours around.
void ExpectView(const Screen& model, const Emulator& emulator, int top,
                int view_width, int view_height, const std::string& trace) {
  for (int ty = 1; ty <= view_height; ++ty) {
    for (int x = 1; x <= view_width; ++x) {
      // The view's first row shows screen row top: with top = 2, view row 3 is screen row 4.
      const int y = top + ty - 1;
      const bool inside = x <= model.Width() && y <= model.Height();
      // The model is asked only for positions it has; beyond its edges a default Cell stands for
      // the expected blank.
      const Cell want = inside ? model.At({x, y}) : Cell{};
      const VTermScreenCell got = emulator.CellAt({x, ty});
      const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
      ASSERT_EQ(unsigned(shown), unsigned(fs::Cp437Glyph(want.character)))
          << "view cell " << x << "," << ty << trace;
      ASSERT_EQ(Describe(got.fg), Expected(want.attribute, true))
          << "foreground of view cell " << x << "," << ty << trace;
      ASSERT_EQ(Describe(got.bg), Expected(want.attribute, false))
          << "background of view cell " << x << "," << ty << trace;
    }
  }
  // A cursor to the right of the view is held at its last column: column 7 on a terminal five
  // columns wide is expected at 5.
  const Position cursor{std::min(model.Cursor().x, view_width), model.Cursor().y - top + 1};
  ASSERT_EQ(emulator.Cursor(), cursor) << trace;
}

TEST(Renderer, ATerminalOfAnotherSizeShowsAViewOfTheScreen) {
  constexpr int kWidth = 7;
  constexpr int kHeight = 4;
  const std::string alphabet("ab \r\n\x08\xb1\x01", 8);
  const struct {
    // The screen is 7 by 4, so these cover terminals smaller both ways, larger both ways, each
    // mixture of the two, and a single row.
    int width, height;
  } views[] = {{5, 3}, {9, 6}, {5, 6}, {9, 2}, {7, 1}};
  for (const auto& view : views) {
    SCOPED_TRACE(std::to_string(view.width) + " x " + std::to_string(view.height));
    // Each size gets its own repeatable sequence; 5 by 3 has seed 503.
    std::mt19937 random(view.width * 100 + view.height);
    Screen model(kWidth, kHeight, kTerminalDefault);
    Renderer renderer(kWidth, kHeight, fs::SystemEncoding::Utf8);
    Emulator emulator(view.width, view.height, true);
    emulator.Feed(kTakeModes);
    renderer.Resize(view.width, view.height);
    // A terminal taller than the screen still shows just the screen's four rows, so top then stays
    // at 1.
    const int rows = std::min(view.height, kHeight);
    int top = 1;
    std::string trace;
    for (int step = 0; step < 1500; ++step) {
      const int pick = random() % 20;
      if (pick < 4) {
        model.SetAttribute(Pc(static_cast<std::uint8_t>(random())));
        trace += "\ncolour";
      } else if (pick == 4) {
        model.Clear(&renderer);
        trace += "\nclear";
      } else {
        std::string text;
        for (int n = random() % 10; n > 0; --n) text += alphabet[random() % alphabet.size()];
        model.Write(text, &renderer);
        trace += "\nwrite " + Printable(text);
      }
      // This comes after the write and before Finish, because the new cursor may lie outside the
      // rows in view, and those that come into view have to be drawn from the model.
      if (renderer.Stale(model.Cursor())) renderer.Repaint(model);
      emulator.Feed(renderer.Finish(model.Cursor()));
      // Works out the expected top independently of the renderer. With three rows and top 1, a
      // cursor on row 4 needs top between 2 and 4, so it becomes 2. Back on row 3 the range is 1
      // to 3 and it stays 2; on row 1 it drops to 1.
      top = std::clamp(top, model.Cursor().y - rows + 1, model.Cursor().y);
      if (trace.size() > 1500) trace.erase(0, trace.size() - 1500);
      ExpectView(model, emulator, top, view.width, view.height, trace);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Renderer, ADrawnEscStartsNoSequence) {
  Screen model(20, 2, kTerminalDefault);
  model.SetAttribute(Pc(3));
  Renderer renderer(20, 2, fs::SystemEncoding::Utf8);
  Emulator emulator(20, 2, true);
  emulator.Feed(kTakeModes);
  // The written text holds a colour change, a clear and 0x9B, the one-byte form of Esc [. All of
  // it must appear as characters in cells. The literal is split so that the 1 is not read as part
  // of the hex escape.
  model.Write("\x1b[31m\x1b[2J\x9b" "1m", &renderer);
  emulator.Feed(renderer.Finish(model.Cursor()));
  ExpectSame(model, emulator, fs::SystemEncoding::Utf8, "");
  // A fixed value, the left arrow, so this check does not depend on Cp437Glyph as ExpectSame does.
  EXPECT_EQ(unsigned(emulator.CellAt({1, 1}).chars[0]), 0x2190u);
}

// Each sequence begins with 0, a full reset, so it does not depend on the colours before it: going
// from 0xCE to 0x03 also ends the blinking. Bright foregrounds use 90 to 97, so yellow is 93.
TEST(Renderer, SgrMapsThePcColourOrderOntoAnsi) {
  const struct {
    Attribute attribute;
    const char* sgr;
  } cases[] = {
      {kTerminalDefault, "\x1b[0m"},
      {Pc(0x00), "\x1b[0;30;40m"},  // black on black, not on the default
      {Pc(0x01), "\x1b[0;34;40m"},  // blue
      {Pc(0x02), "\x1b[0;32;40m"},  // green
      {Pc(0x03), "\x1b[0;36;40m"},  // cyan
      {Pc(0x04), "\x1b[0;31;40m"},  // red
      {Pc(0x05), "\x1b[0;35;40m"},  // magenta
      {Pc(0x06), "\x1b[0;33;40m"},  // brown
      {Pc(0x07), "\x1b[0;37;40m"},  // light grey
      {Pc(0x09), "\x1b[0;94;40m"},  // light blue
      {Pc(0x0B), "\x1b[0;96;40m"},  // light cyan
      {Pc(0x0E), "\x1b[0;93;40m"},  // yellow
      {Pc(0x0F), "\x1b[0;97;40m"},  // white
      {Pc(0x1F), "\x1b[0;97;44m"},  // white on blue
      {Pc(0x6E), "\x1b[0;93;43m"},  // yellow on brown
      {Pc(0x70), "\x1b[0;30;47m"},  // black on light grey
      {Pc(0xCE), "\x1b[0;93;41;5m"},  // blinking yellow on red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(Sgr(c.attribute)), Printable(c.sgr)) << int(c.attribute.value);
  }
}

TEST(Renderer, WritesWithinARowMoveTheCursorOnceAndScrollByLineFeed) {
  Screen model(10, 3, kTerminalDefault);
  Renderer renderer(10, 3, fs::SystemEncoding::Utf8);
  model.Clear(&renderer);
  EXPECT_EQ(Printable(renderer.Finish(model.Cursor())), Printable("\x1b[0m\x1b[2J\x1b[1;1H"));
  model.SetAttribute(Pc(3));
  model.Write("ab\xb1", &renderer);
  // No cursor move is sent: after the clear the terminal is already at the first cell, and drawing
  // three characters leaves it where the model's cursor is.
  EXPECT_EQ(Printable(renderer.Finish(model.Cursor())),
            Printable("\x1b[0;36;40mab\xe2\x96\x92"));
  model.Write("\r\n\n\n", &renderer);
  // Two line feeds reach the bottom row and the third scrolls. The terminal is therefore sent to
  // row 3 and given one line feed, then the new row is filled with ten blanks in the colour still
  // in force, and the cursor returns to column 1.
  EXPECT_EQ(Printable(renderer.Finish(model.Cursor())),
            Printable("\x1b[3;1H\n          \x1b[3;1H"));
}

}  // namespace
}  // namespace console
