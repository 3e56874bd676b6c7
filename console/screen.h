// The screen as the run sees it: W x H cells of a character byte and an
// attribute, the console's own cursor and CurrentAttribute, and the output
// rule that every write follows. No I/O: what changes is told to a Painter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// A cell's colours: a PC attribute byte (foreground + 16 x background, + 128
// for blink), or the terminal's own default colours. A terminal can't report
// the colour under its cursor, so the screen starts in the latter; value then
// holds 7, what a PC would most likely have shown there.
struct Attribute {
  std::uint8_t value = 7;
  bool terminal_default = false;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};
constexpr Attribute kTerminalDefault{7, true};
constexpr Attribute Pc(std::uint8_t value) { return Attribute{value, false}; }

// Column x and row y, both counted from 1 at the top left.
struct Position {
  int x = 1;
  int y = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Cell {
  std::uint8_t character = ' ';
  Attribute attribute = kTerminalDefault;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Told every change the output rule makes, in order.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void Put(Position at, std::uint8_t character, Attribute attribute) = 0;
  // Row 1 lost, the others up one, row H blank in the attribute.
  virtual void ScrollUp(Attribute blank) = 0;
  virtual void Bell() = 0;
  // Every cell blank in the attribute.
  virtual void Clear(Attribute blank) = 0;
};

class Screen {
 public:
  // All blanks in the start attribute, cursor at the top left.
  Screen(int width, int height, Attribute start);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Position Cursor() const { return cursor_; }
  Attribute CurrentAttribute() const { return attribute_; }
  void SetAttribute(Attribute attribute) { attribute_ = attribute; }
  const Cell& At(Position at) const;
  // The character bytes of row y, for tests and traces.
  std::string RowText(int y) const;

  // Every cell a blank in CurrentAttribute; cursor to column 1, row 1.
  void Clear(Painter* painter = nullptr);
  // The output rule, byte by byte: CR, LF (scrolling at row H), BS (stops at
  // column 1), bell; every other byte one cell, the cursor going to the next
  // row as soon as the last column has been written.
  void Write(std::string_view bytes, Painter* painter = nullptr);

 private:
  void LineStep(Painter* painter);
  Cell& CellAt(Position at);

  int width_;
  int height_;
  Position cursor_;
  Attribute attribute_;
  std::vector<Cell> cells_;
};

}  // namespace console
