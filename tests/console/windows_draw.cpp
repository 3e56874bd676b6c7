// A Windows program for the console's test under wine on a pseudo-terminal
// (tests/console/wine_console_test.cpp): the console taken as the dialogue
// takes it, a screen drawn in two colours with glyphs of control bytes and
// of the upper half, one key read; it ends with that key's character, or
// 200 + its scan code for a key without one, or 255 on a break.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/device.h"
#include "console/session.h"
#include "runend/runend.h"

namespace {

// A break ends it with its status, as the program's end would.
struct EndAsIs : console::EndOfRun {
  [[noreturn]] void End(int status) override {
    runend::EndRun({static_cast<std::int16_t>(status), {}, {}, {}});
  }
};

}  // namespace

int main() {
  std::string reason;
  std::unique_ptr<console::Terminal> terminal =
      console::OpenTerminal(console::TerminalUse::Dialogue, reason);
  if (!terminal) {
    std::fprintf(stderr, "no console: %s\n", reason.c_str());
    return 1;
  }
  terminal->Take(fs::SystemEncoding::Utf8);
  console::Session session;
  EndAsIs end;
  session.Attach(terminal.get(), &end);
  session.SetTextColour(0x1F);
  session.WriteLine("Restamp \x01\xb1\xc9\x07");
  session.SetTextColour(0x4E);
  session.WriteText("Key?");
  const std::uint8_t character = session.WaitKey();
  const int status = character != 0 ? character : 200 + session.WaitKey() % 50;
  terminal->GiveBack(true);
  return status;
}
