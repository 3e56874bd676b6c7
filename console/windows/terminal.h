// The operator's console on Windows, reached through CONIN$ and CONOUT$
// whatever the standard handles are: key events read with
// ReadConsoleInputW, processed input off so that Ctrl-C is a key; the
// screen drawn as cells with WriteConsoleOutputW in the console's window;
// its input mode, cursor and colours given back at every end (GiveBack;
// from std::terminate too). OpenTerminal makes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

#include "console/device.h"

namespace console {

// The screen drawn on the console's window as cells, one operation's
// changes in one WriteConsoleOutputW.
class ConsoleSurface : public Surface {
 public:
  // `window` is the part of the console's buffer that is seen; `found` the
  // attribute under the cursor at start.
  ConsoleSurface(HANDLE output, SMALL_RECT window, WORD found);

  ViewSize Size() const override { return size_; }
  Attribute StartAttribute() const override { return Pc(static_cast<std::uint8_t>(found_)); }
  void Put(Position at, std::uint8_t character, Attribute attribute) override;
  void ScrollUp(Attribute blank) override;
  void Bell() override;
  void Clear(Attribute blank) override;
  void Flush(const Screen& screen) override;

  // What the console shows is no longer known: the next Flush draws it all.
  void MarkStale() { stale_ = true; }

 private:
  CHAR_INFO& At(int x, int y) { return cells_[(y - 1) * size_.width + (x - 1)]; }
  void Touch(int top, int bottom);

  HANDLE output_;
  SMALL_RECT window_;
  WORD found_;
  ViewSize size_;
  std::vector<CHAR_INFO> cells_;
  // The rows changed since the last flush; none when top > bottom.
  int top_ = 1;
  int bottom_ = 0;
  bool stale_ = true;
  bool bell_ = false;
};

class WindowsTerminal : public Terminal {
 public:
  WindowsTerminal() = default;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;
  ~WindowsTerminal() override;

  // Opens CONIN$ and CONOUT$; false, with the reason, when there is no
  // console.
  bool Open(std::string& reason);
  // Reads the modes, the window, the cursor and the attribute under it.
  bool Examine(std::string& reason);

  bool IsStandardOutput() const override { return is_standard_output_; }
  void Take(fs::SystemEncoding encoding) override;
  void GiveBack(bool end_line) override;
  std::optional<std::string> Ask(std::string_view prompt) override;

  Surface& surface() override { return *surface_; }
  std::optional<Key> NextKey() override;
  void DiscardKeys() override;
  bool TakeBreak() override;

 private:
  bool ReadEvents();

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  bool is_standard_output_ = false;
  DWORD input_mode_ = 0;
  CONSOLE_SCREEN_BUFFER_INFO found_{};
  CONSOLE_CURSOR_INFO cursor_{};
  bool taken_ = false;
  std::vector<Key> keys_;
  std::size_t next_key_ = 0;
  std::optional<ConsoleSurface> surface_;
};

}  // namespace console
