#include "console/renderer.h"

#include <algorithm>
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
    : width_(width),
      height_(height),
      view_width_(width),
      view_height_(height),
      glyphs_(glyphs) {}

bool Renderer::WholeScreenShown() const {
  return view_width_ == width_ && view_height_ == height_;
}

std::optional<Position> Renderer::Shown(Position at) const {
  const Position shown{at.x, at.y - view_top_ + 1};
  if (shown.y < 1 || shown.y > view_height_ || shown.x > view_width_) {
    return std::nullopt;
  }
  return shown;
}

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
  const std::optional<Position> shown = Shown(at);
  if (!shown) return;
  MoveTo(*shown);
  Pen(attribute);
  Glyph(character);
  // Without autowrap the terminal's cursor stays on the last column.
  if (shown->x < view_width_) ++cursor_.x;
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
  // A view scrolls by being painted again.
  if (!WholeScreenShown()) {
    stale_ = true;
    return;
  }
  MoveTo({1, height_});
  out_ += '\n';
  BlankRow(height_, blank);
}

void Renderer::Bell() { out_ += '\a'; }

void Renderer::Clear(Attribute blank) {
  if (!WholeScreenShown()) {
    stale_ = true;
    return;
  }
  Pen(blank);
  out_ += "\x1b[2J";
  if (!blank.terminal_default) {
    for (int y = 1; y <= height_; ++y) BlankRow(y, blank);
  }
}

void Renderer::Resize(int width, int height) {
  view_width_ = std::max(width, 1);
  view_height_ = std::max(height, 1);
  view_top_ = 1;
  stale_ = true;
}

bool Renderer::Stale(Position cursor) {
  if (view_height_ < height_) {
    const int top =
        std::clamp(view_top_, cursor.y - view_height_ + 1, cursor.y);
    if (top != view_top_) {
      view_top_ = top;
      stale_ = true;
    }
  }
  return stale_;
}

void Renderer::Repaint(const Screen& screen) {
  out_.clear();
  Forget();
  // Everything outside the screen's cells stays blank in the default colours.
  Pen(kTerminalDefault);
  out_ += "\x1b[2J";
  const int rows = std::min(view_height_, height_);
  const int columns = std::min(view_width_, width_);
  for (int row = 1; row <= rows; ++row) {
    const int y = view_top_ + row - 1;
    int last = columns;
    while (last > 0 && screen.At({last, y}) == Cell{}) --last;
    for (int x = 1; x <= last; ++x) {
      const Cell& cell = screen.At({x, y});
      Put({x, y}, cell.character, cell.attribute);
    }
  }
  stale_ = false;
}

std::string Renderer::Finish(Position cursor) {
  // Where the cursor is outside the view, the nearest cell of it.
  MoveTo({std::min(cursor.x, view_width_),
          std::clamp(cursor.y - view_top_ + 1, 1, view_height_)});
  std::string out;
  out.swap(out_);
  return out;
}

void Renderer::Forget() {
  cursor_known_ = false;
  pen_known_ = false;
}

}  // namespace console
