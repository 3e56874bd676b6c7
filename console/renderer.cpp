#include "console/renderer.h"

#include <cstdio>

namespace console {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, light
// grey) to ANSI's (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string Sgr(Attribute attribute) {
  if (attribute.terminal_default) return "\x1b[0m";
  const int fg = attribute.value & 15;
  const int bg = (attribute.value >> 4) & 7;
  char text[40];
  std::snprintf(text, sizeof text, "\x1b[0;%d;%d%sm",
                (fg < 8 ? 30 : 90) + kAnsiColour[fg & 7], 40 + kAnsiColour[bg],
                attribute.value & 128 ? ";5" : "");
  return text;
}

Renderer::Renderer(int width, int height, fs::SystemEncoding glyphs)
    : width_(width), height_(height), glyphs_(glyphs) {}

void Renderer::MoveTo(Position at) {
  if (cursor_known_ && cursor_ == at) return;
  char text[40];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", at.y, at.x);
  out_ += text;
  cursor_known_ = true;
  cursor_ = at;
}

void Renderer::Pen(Attribute attribute) {
  if (pen_known_ && pen_ == attribute) return;
  out_ += Sgr(attribute);
  pen_known_ = true;
  pen_ = attribute;
}

void Renderer::Glyph(std::uint8_t character) {
  if (glyphs_ == fs::SystemEncoding::Utf8) {
    fs::AppendUtf8(fs::Cp437Glyph(character), out_);
  } else {
    out_ += fs::Cp437Ascii(character);
  }
}

void Renderer::Put(Position at, std::uint8_t character, Attribute attribute) {
  MoveTo(at);
  Pen(attribute);
  Glyph(character);
  // Without autowrap the terminal's cursor stays on the last column.
  if (at.x < width_) ++cursor_.x;
}

void Renderer::BlankRow(int y, Attribute blank) {
  MoveTo({1, y});
  Pen(blank);
  out_.append(static_cast<std::size_t>(width_), ' ');
  cursor_.x = width_;
}

void Renderer::ScrollUp(Attribute blank) {
  // A line feed on the bottom row scrolls the whole screen (OPOST is off,
  // so no carriage return is added). The new row is painted, not left to
  // the terminal's background-colour erase, which not every terminal keeps.
  MoveTo({1, height_});
  out_ += '\n';
  BlankRow(height_, blank);
}

void Renderer::Bell() { out_ += '\a'; }

void Renderer::Clear(Attribute blank) {
  Pen(blank);
  out_ += "\x1b[2J";
  if (!blank.terminal_default) {
    for (int y = 1; y <= height_; ++y) BlankRow(y, blank);
  }
}

std::string Renderer::Finish(Position cursor) {
  MoveTo(cursor);
  std::string out;
  out.swap(out_);
  return out;
}

void Renderer::Forget() {
  cursor_known_ = false;
  pen_known_ = false;
}

}  // namespace console
