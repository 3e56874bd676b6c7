/*
 * Carries out the run's console operations on a screen model, an attached device and a line
 * editor. Output changes the model first, which passes each change to the device's surface; then
 * the surface is flushed and a waiting break acted on. Without a device, only the model changes
 * and a wait for a key gives Enter.
 */
#include "console/session.h"

#include "runend/exit_status.h"

namespace console {
Session::Session() : screen_(kPlainWidth, kPlainHeight, kTerminalDefault) {}

void Session::Attach(Device* device, EndOfRun* end) {
  device_ = device;
  end_ = end;
  Surface& surface = device->surface();
  // Starts afresh in the surface's size: cells written before this are dropped.
  screen_ = Screen(surface.Size().width, surface.Size().height, surface.StartAttribute());
}

Painter* Session::Target() { return device_ ? &device_->surface() : nullptr; }

void Session::Flush() {
  if (device_) device_->surface().Flush(screen_);
}

void Session::Draw(std::string_view bytes) {
  screen_.Write(bytes, Target());
  Flush();
  BreakCheck();
}

void Session::ClearScreen() {
  screen_.Clear(Target());
  Flush();
  BreakCheck();
}

void Session::SetTextColour(std::uint8_t attribute) {
  screen_.SetAttribute(Pc(attribute));
}

void Session::WriteText(std::string_view text) { Draw(text); }

void Session::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Draw(line);
}

std::uint8_t Session::TakeKey() {
  if (!device_) return 13;
  for (;;) {
    if (std::optional<Key> key = device_->NextKey()) {
      if (key->character == 0) pending_scan_code_ = key->scan;
      return key->character;
    }
    // The wait ended for a break, a resize or a continue: at a prompt each
    // is acted on at once.
    Flush();
    BreakCheck();
  }
}

// A key without a character takes two calls: for scan code 72 the first returns 0, the next 72
// without waiting.
std::uint8_t Session::WaitKey() {
  std::uint8_t result;
  if (pending_scan_code_ != 0) {
    result = pending_scan_code_;
    pending_scan_code_ = 0;
  } else {
    result = TakeKey();
  }
  BreakCheck();
  return result;
}

std::string Session::ReadField(std::size_t n) {
  editor_.Begin();
  for (;;) {
    pending_scan_code_ = 0;  // a key without a character is ignored whole
    std::string echo;
    const bool done = editor_.Key(WaitKey(), echo);
    if (!echo.empty()) Draw(echo);
    // The cut comes only here: with n = 3, the line ABCDE returns ABC.
    if (done) return std::string(editor_.Line().substr(0, n));
  }
}

bool Session::TakeBreak() {
  if (!device_ || !device_->TakeBreak()) return false;
  device_->DiscardKeys();
  // Not through Draw, whose BreakCheck would enter this method again.
  screen_.Write("^C\r\n", Target());
  Flush();
  return true;
}

void Session::BreakCheck() {
  // The hold is tested first, so a held break stays untaken in the device for a later check.
  if (!breaks_held_ && TakeBreak()) end_->End(runend::kBreak);
}

}  // namespace console
