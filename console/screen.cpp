/*
 * Keeps the cells in one row-by-row vector and applies the output rule to it. Write handles each
 * byte, and LineStep moves down or scrolls for both a line feed and a full row. The cells change
 * before the painter is told, and a null painter changes only the cells.
 */
#include "console/screen.h"

#include <algorithm>

namespace console {

Screen::Screen(int width, int height, Attribute start)
    : width_(width),
      height_(height),
      attribute_(start),
      cells_(static_cast<std::size_t>(width) * height, Cell{' ', start}) {}

// x must be 1 to width_ and y 1 to height_; at width 80, {1, 2} gives index 80.
const Cell& Screen::At(Position at) const {
  return cells_[static_cast<std::size_t>(at.y - 1) * width_ + (at.x - 1)];
}

Cell& Screen::CellAt(Position at) {
  return cells_[static_cast<std::size_t>(at.y - 1) * width_ + (at.x - 1)];
}

std::string Screen::RowText(int y) const {
  std::string row;
  for (int x = 1; x <= width_; ++x) row += static_cast<char>(At({x, y}).character);
  return row;
}

void Screen::Clear(Painter* painter) {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attribute_});
  cursor_ = {1, 1};
  if (painter) painter->Clear(attribute_);
}

// The column is kept, so a lone LF at column 5 goes on at column 5.
void Screen::LineStep(Painter* painter) {
  if (cursor_.y < height_) {
    ++cursor_.y;
    return;
  }
  std::move(cells_.begin() + width_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width_, cells_.end(), Cell{' ', attribute_});
  if (painter) painter->ScrollUp(attribute_);
}

void Screen::Write(std::string_view bytes, Painter* painter) {
  for (unsigned char c : bytes) {
    switch (c) {
      case 13:
        cursor_.x = 1;
        break;
      case 10:
        LineStep(painter);
        break;
      case 8:
        if (cursor_.x > 1) --cursor_.x;
        break;
      case 7:
        if (painter) painter->Bell();
        break;
      default:
        CellAt(cursor_) = Cell{c, attribute_};
        if (painter) painter->Put(cursor_, c, attribute_);
        // At 80 x 25, a byte written at {80, 25} scrolls at once and leaves the cursor at {1, 25}.
        if (++cursor_.x > width_) {
          cursor_.x = 1;
          LineStep(painter);
        }
    }
  }
}

}  // namespace console
