// A surface that is a terminal driven by control sequences: the renderer's
// bytes, gathered for one write per operation and sent over a link to the
// terminal. The link is the platform's (a POSIX tty, or a test's record).
#pragma once

#include <optional>
#include <string_view>

#include "console/renderer.h"
#include "console/surface.h"
#include "fs/codepage.h"

namespace console {

// Carries bytes to a terminal and tells what became of it.
class TerminalLink {
 public:
  virtual ~TerminalLink() = default;
  // One operation's bytes in one write. False if they may not all have gone
  // out (the terminal went away or a break interrupted the write).
  virtual bool Send(std::string_view bytes) = 0;
  // The terminal's size when what it shows must be painted again (it was
  // resized, or the run was stopped and continued); nothing otherwise.
  virtual std::optional<ViewSize> TakeViewChange() { return std::nullopt; }
  // Where the screen's cursor stands after each write.
  virtual void Placed(Position) {}
};

class AnsiSurface : public Surface {
 public:
  // A screen of `size`, drawn with the glyphs of the encoding; the terminal
  // can't tell the colours under its cursor, so it starts in its own.
  AnsiSurface(TerminalLink& link, ViewSize size, fs::SystemEncoding glyphs);

  ViewSize Size() const override { return size_; }
  Attribute StartAttribute() const override { return kTerminalDefault; }
  void Put(Position at, std::uint8_t character, Attribute attribute) override;
  void ScrollUp(Attribute blank) override;
  void Bell() override;
  void Clear(Attribute blank) override;
  void Flush(const Screen& screen) override;

 private:
  TerminalLink& link_;
  ViewSize size_;
  Renderer renderer_;
};

}  // namespace console
