// The six console operations and the break check over a Device: the screen
// model, the line editor and the device's surface put together, with no
// system calls of their own, so the whole console can be driven by a fake
// device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/device.h"
#include "console/line_editor.h"
#include "console/screen.h"

namespace console {

class Session {
 public:
  // Before a device is attached, writes change only the screen model and
  // WaitKey gives Enter (13), so ReadField gives an empty line.
  Session();
  // From now on the console draws on the device's surface, on a screen of
  // its size that starts blank in its start attribute, reads the device's
  // keys, and ends the run at a break through `end`.
  void Attach(Device* device, EndOfRun* end);

  // Every cell becomes a blank in the current attribute; cursor to the top
  // left.
  void ClearScreen();
  // Foreground + 16 x background (+ 128 for blink), in the PC's colour order.
  void SetTextColour(std::uint8_t attribute);
  // Writes the bytes at the cursor, in the board's 8-bit character set.
  void WriteText(std::string_view text);
  // WriteText, then carriage return and line feed.
  void WriteLine(std::string_view text);
  // The next key's character, not echoed; 0 for a key without one, whose
  // scan code the next call gives.
  std::uint8_t WaitKey();
  // One edited, echoed line; its first n characters.
  std::string ReadField(std::size_t n);
  // While held, no operation acts on a break; the caller asks TakeBreak
  // when it can stop (the passes, between two files, once their flush is
  // done), and ends the run with status 255 itself.
  void HoldBreaks(bool held) { breaks_held_ = held; }
  // A pending break is acknowledged as the break check does (keys dropped,
  // "^C" on the screen) and true; false when there is none.
  bool TakeBreak();

  const Screen& screen() const { return screen_; }
  const LineEditor& editor() const { return editor_; }

 private:
  Painter* Target();
  void Draw(std::string_view bytes);
  void Flush();
  std::uint8_t TakeKey();
  void BreakCheck();

  Device* device_ = nullptr;
  EndOfRun* end_ = nullptr;
  Screen screen_;
  LineEditor editor_;
  std::uint8_t pending_scan_code_ = 0;
  bool breaks_held_ = false;
};

}  // namespace console
