// Turns the screen's changes into a terminal's bytes: cursor placed by CUP
// (the terminal's autowrap is off for the run, so the console alone decides
// where each cell goes), colours by SGR, each byte drawn as its glyph, never
// as a raw control byte. One operation's bytes are gathered for one write.
#pragma once

#include <cstdint>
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

  // The bytes gathered since the last call, ending with the visible cursor
  // moved to where the screen's cursor is.
  std::string Finish(Position cursor);
  // After a write that may not have reached the terminal whole: the cursor
  // and pen are no longer known.
  void Forget();

 private:
  void MoveTo(Position at);
  void Pen(Attribute attribute);
  void Glyph(std::uint8_t character);
  void BlankRow(int y, Attribute blank);

  int width_;
  int height_;
  fs::SystemEncoding glyphs_;
  std::string out_;
  bool cursor_known_ = false;
  Position cursor_;
  bool pen_known_ = false;
  Attribute pen_;
};

}  // namespace console
