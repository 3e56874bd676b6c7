// What the screen is drawn on. The screen model tells a surface each change
// as it makes it (Painter), and each console operation ends with Flush. A
// terminal driven by control sequences is one kind (console/ansi_surface.h);
// a console that takes cells is another. A surface never reads keys.
#pragma once

#include "console/screen.h"

namespace console {

// A display's size in columns and rows.
struct ViewSize {
  int width = 0;
  int height = 0;
};

// The screen's size where the display reports none.
inline constexpr int kPlainWidth = 80;
inline constexpr int kPlainHeight = 25;

class Surface : public Painter {
 public:
  // The screen's size, fixed for the run.
  virtual ViewSize Size() const = 0;
  // The attribute the screen starts in: the one under the cursor where the
  // display can tell it, kTerminalDefault where it can't.
  virtual Attribute StartAttribute() const = 0;
  // Ends one operation: what was put since the last flush reaches the
  // display at once (in one write where the display takes writes), and its
  // visible cursor then stands where the screen's cursor is. Where the
  // display no longer shows what it was sent (resized, or the run stopped
  // and continued), it is painted again from the screen.
  virtual void Flush(const Screen& screen) = 0;
};

}  // namespace console
