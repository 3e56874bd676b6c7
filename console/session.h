// The six console operations and the break check over a Device: the screen
// model, the renderer and the line editor put together, with no system
// calls of their own, so the whole console can be driven by a fake device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "console/line_editor.h"
#include "console/renderer.h"
#include "console/screen.h"

namespace console {

// A terminal's size in columns and rows.
struct ViewSize {
  int width = 0;
  int height = 0;
};

// What the console needs of a terminal.
class Device {
 public:
  virtual ~Device() = default;
  // One operation's bytes in one write. False if they may not all have gone
  // out (the terminal went away or a break interrupted the write).
  virtual bool Send(std::string_view bytes) = 0;
  // Blocks until a key comes; nothing once a break has been requested, or
  // when what the terminal shows must be painted again.
  virtual std::optional<Key> NextKey() = 0;
  // The terminal's size when what it shows must be painted again (it was
  // resized, or the run was stopped and continued); nothing otherwise.
  virtual std::optional<ViewSize> TakeViewChange() { return std::nullopt; }
  // Where the screen's cursor stands after each write.
  virtual void Placed(Position) {}
  // Every key waiting, decoded or not yet read, is dropped.
  virtual void DiscardKeys() = 0;
  // Tests and clears the break request.
  virtual bool TakeBreak() = 0;
  // Ends the run with the status; never returns.
  [[noreturn]] virtual void End(int status) = 0;
};

// The screen's size where the terminal reports none.
inline constexpr int kPlainWidth = 80;
inline constexpr int kPlainHeight = 25;

class Session {
 public:
  // Before a device is attached, writes change only the screen model and
  // WaitKey gives Enter (13), so ReadField gives an empty line.
  Session();
  // From now on the console draws on and reads from the device, on a screen
  // of its size; the screen starts blank in the given attribute.
  void Attach(Device* device, int width, int height, Attribute start,
              fs::SystemEncoding glyphs);

  void ClearScreen();
  void SetTextColour(std::uint8_t attribute);
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);
  std::uint8_t WaitKey();
  std::string ReadField(std::size_t n);

  const Screen& screen() const { return screen_; }
  const LineEditor& editor() const { return editor_; }

 private:
  void Draw(std::string_view bytes);
  void Flush();
  std::uint8_t TakeKey();
  void BreakCheck();

  Device* device_ = nullptr;
  Screen screen_;
  std::optional<Renderer> renderer_;
  LineEditor editor_;
  std::uint8_t pending_scan_code_ = 0;
};

}  // namespace console
