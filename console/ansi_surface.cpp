/*
 * Passes drawing calls to the renderer and sends the gathered bytes in Flush, by one write. A view
 * change resizes the renderer but not size_, so Size keeps its starting value.
 */
#include "console/ansi_surface.h"

#include <string>

namespace console {

AnsiSurface::AnsiSurface(TerminalLink& link, ViewSize size, fs::SystemEncoding glyphs)
    : link_(link), size_(size), renderer_(size.width, size.height, glyphs) {}

void AnsiSurface::Put(Position at, std::uint8_t character, Attribute attribute) {
  renderer_.Put(at, character, attribute);
}

void AnsiSurface::ScrollUp(Attribute blank) { renderer_.ScrollUp(blank); }

void AnsiSurface::Bell() { renderer_.Bell(); }

void AnsiSurface::Clear(Attribute blank) { renderer_.Clear(blank); }

void AnsiSurface::Flush(const Screen& screen) {
  if (std::optional<ViewSize> size = link_.TakeViewChange()) {
    renderer_.Resize(size->width, size->height);
  }
  if (renderer_.Stale(screen.Cursor())) renderer_.Repaint(screen);
  const std::string bytes = renderer_.Finish(screen.Cursor());
  // A failed Send leaves what the terminal shows unknown, so later output must not build on it.
  if (!bytes.empty() && !link_.Send(bytes)) renderer_.Forget();
  link_.Placed(screen.Cursor());
}

}  // namespace console
