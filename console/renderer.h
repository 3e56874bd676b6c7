// Turns the screen's changes into a terminal's bytes: cursor placed by CUP
// (the terminal's autowrap is off for the run, so the console alone decides
// where each cell goes), colours by SGR, each byte drawn as its glyph, never
// as a raw control byte. One operation's bytes are gathered for one write.
// A terminal of another size than the screen shows a view of it: the left
// columns and the rows up to the cursor's, with blanks where it is larger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/screen.h"
#include "fs/codepage.h"

namespace console {

// Sent when the run takes the terminal and when it gives it back: autowrap
// off (on again at the end), and Alt sent as Esc + key (xterm's
// metaSendsEscape).
inline constexpr char kTakeModes[] = "\x1b[?7l\x1b[?1036h";
inline constexpr char kGiveBackModes[] = "\x1b[?7h\x1b[?1036l";

// SGR for an attribute: the terminal's default colours as SGR 0; a PC
// attribute as foreground, background (0 is black, not the default) and
// blink, with the PC's colour order mapped onto ANSI's.
std::string Sgr(Attribute attribute);

class Renderer : public Painter {
 public:
  Renderer(int width, int height, fs::SystemEncoding glyphs);

  void Put(Position at, std::uint8_t character, Attribute attribute) override;
  void ScrollUp(Attribute blank) override;
  void Bell() override;
  void Clear(Attribute blank) override;

  // The terminal is now this size (after a resize, or when what it shows is
  // no longer known): the next Stale is true and the view starts at row 1.
  void Resize(int width, int height);
  // Moves the view, if need be, so that it holds the cursor's row; true when
  // the terminal must be painted whole (Repaint) before Finish.
  bool Stale(Position cursor);
  // Drops what was gathered and paints the whole view from the screen.
  void Repaint(const Screen& screen);

  // The bytes gathered since the last call, ending with the visible cursor
  // moved to where the screen's cursor is.
  std::string Finish(Position cursor);
  // After a write that may not have reached the terminal whole: the cursor
  // and pen are no longer known.
  void Forget();

 private:
  bool WholeScreenShown() const;
  // On the terminal, or nothing when the cell is outside the view.
  std::optional<Position> Shown(Position at) const;
  void MoveTo(Position at);
  void Pen(Attribute attribute);
  void Glyph(std::uint8_t character);
  void BlankRow(int y, Attribute blank);

  int width_;
  int height_;
  int view_width_;
  int view_height_;
  int view_top_ = 1;  // the screen's row shown on the terminal's first
  bool stale_ = false;
  fs::SystemEncoding glyphs_;
  std::string out_;
  bool cursor_known_ = false;
  Position cursor_;
  bool pen_known_ = false;
  Attribute pen_;
};

}  // namespace console
